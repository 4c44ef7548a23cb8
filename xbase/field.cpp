#include "xbase/field.h"

#include <algorithm>
#include <cctype>

#include "xbase/error.h"
#include "platform/text.h"

namespace text = kova::platform::text;

namespace kova::xbase {

namespace {

[[noreturn]] void bad(std::string_view field, const std::string& why) {
  throw XbaseError(ErrorCode::InvalidArgument, "", "field " + std::string(field) + ": " + why);
}

// Splits on commas outside parentheses and quotes.
std::vector<std::string_view> splitItems(std::string_view text) {
  // The items are views into the caller's text, which must outlive them. "A N(12,2), B C(5)
  // DEFAULT 'x,y'" gives two items, as the other commas lie inside parentheses or quotes.
  std::vector<std::string_view> items;
  int depth = 0;
  char quote = 0;
  std::size_t start = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    // Inside quotes only the same quote character matters, so a parenthesis or the other quote in
    // a default does not upset the split.
    if (quote) {
      if (c == quote) quote = 0;
    } else if (c == '\'' || c == '"') {
      quote = c;
    } else if (c == '(') {
      ++depth;
    } else if (c == ')') {
      --depth;
    } else if (c == ',' && depth == 0) {
      items.push_back(text::trimSpaceView(text.substr(start, i - start)));
      start = i + 1;
    }
  }
  // The last item is added even when empty, so a trailing comma or an empty list reaches the
  // callers' "empty field definition" error.
  items.push_back(text::trimSpaceView(text.substr(start)));
  return items;
}

}  // namespace

// The bits add up: a nullable binary column gives 0x02 + 0x04 = 0x06.
std::uint8_t FieldDef::flagsByte() const {
  std::uint8_t f = 0;
  if (system) f |= 0x01;
  if (nullable) f |= 0x02;
  if (binary) f |= 0x04;
  if (autoIncrement) f |= 0x08;
  return f;
}

std::vector<std::string> shortFieldNames(const std::vector<std::string>& names) {
  constexpr std::size_t kMax = 10;
  auto upper = [](std::string s) {
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
  };
  std::vector<std::string> out;
  out.reserve(names.size());
  for (const auto& n : names) out.push_back(upper(n.substr(0, kMax)));
  // Looks at the names as they stand now, including numbers already given out, so a later group
  // cannot repeat an earlier group's name.
  auto taken = [&](const std::string& s, std::size_t except) {
    for (std::size_t j = 0; j < out.size(); ++j)
      if (j != except && out[j] == s) return true;
    return false;
  };
  std::vector<bool> done(names.size(), false);
  for (std::size_t i = 0; i < names.size(); ++i) {
    // Only a long name whose cut form collides is renumbered; short names are left as they are.
    // The other name may be a short one, in which case the group can have a single member.
    if (done[i] || names[i].size() <= kMax || !taken(out[i], i)) continue;
    // Has to be a copy: out[i] is overwritten while the group is numbered, and the later members
    // still need the original prefix.
    const std::string prefix = out[i];
    std::vector<std::size_t> group;
    for (std::size_t j = i; j < names.size(); ++j)
      if (names[j].size() > kMax && out[j] == prefix) group.push_back(j);
    int number = 0;
    for (std::size_t j : group) {
      std::string candidate;
      do {
        const std::string digits = std::to_string(++number);
        // The prefix gives up as many characters as the number has digits, so the result stays at
        // ten: SEC_COMPON becomes SEC_COMPO1, and with number 10 SEC_COMP10. The count runs on
        // across the group and skips taken names.
        candidate = prefix.substr(0, kMax - digits.size()) + digits;
      } while (taken(candidate, j) || std::any_of(names.begin(), names.end(), [&](const std::string& n) {
                 return n.size() <= kMax && sameFieldName(n, candidate);
               }));
      out[j] = candidate;
      done[j] = true;
    }
  }
  return out;
}

bool sameFieldName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (std::toupper(static_cast<unsigned char>(a[i])) != std::toupper(static_cast<unsigned char>(b[i])))
      return false;
  return true;
}

FieldDef makeField(std::string_view rawName, char type, int width, int decimals, bool nullable,
                   bool dbase3Memo) {
  FieldDef f;
  // The name is trimmed and upper-cased before the checks, so the length limit applies to the
  // stored form; messages quote the name as given.
  f.name = text::upperAscii(text::trimSpaceView(rawName));
  if (f.name.empty() || f.name.size() > 10) bad(rawName, "a name has 1 to 10 characters");
  for (char c : f.name)
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_')) bad(rawName, "bad character in name");
  if (std::isdigit(static_cast<unsigned char>(f.name[0]))) bad(rawName, "a name starts with a letter");
  type = static_cast<char>(std::toupper(static_cast<unsigned char>(type)));
  if (!isKnownFieldType(type) || type == '0' || type == 'P') bad(rawName, std::string("unknown type ") + type);
  f.type = static_cast<FieldType>(type);
  f.nullable = nullable;
  f.decimals = 0;
  switch (f.type) {
    case FieldType::Character:
    case FieldType::Varchar:
    case FieldType::Varbinary:
      if (width < 1 || width > 254) bad(rawName, "width must be 1 to 254");
      f.width = width;
      f.binary = f.type == FieldType::Varbinary;
      break;
    case FieldType::Numeric:
    case FieldType::Float:
      if (width < 1 || width > 20) bad(rawName, "width must be 1 to 20");
      // A number with decimals needs a place for the point and one for a digit before it: N(5,3)
      // holds 9.999, while N(5,4) is refused. Without decimals even a width of 1 is allowed.
      if (decimals < 0 || (decimals > 0 && decimals > width - 2) || decimals > 18)
        bad(rawName, "decimals must leave room for the point and a digit");
      f.width = width;
      f.decimals = decimals;
      break;
    case FieldType::Integer: f.width = 4; f.binary = true; break;
    case FieldType::Double:
      f.width = 8;
      f.binary = true;
      if (decimals < 0 || decimals > 18) bad(rawName, "decimals must be 0 to 18");
      f.decimals = decimals;
      break;
    case FieldType::Currency: f.width = 8; f.decimals = 4; f.binary = true; break;
    case FieldType::Date: f.width = 8; break;
    case FieldType::DateTime: f.width = 8; f.binary = true; break;
    case FieldType::Logical: f.width = 1; break;
    case FieldType::Memo:
    case FieldType::General:
    case FieldType::Blob:
      // The width is that of the pointer in the record, not of the memo text.
      f.width = dbase3Memo ? 10 : 4;
      f.binary = f.type != FieldType::Memo;
      break;
    default: bad(rawName, "unsupported type");
  }
  return f;
}

std::string fieldTypeText(const FieldDef& f) {
  std::string t(1, static_cast<char>(f.type));
  switch (f.type) {
    case FieldType::Character:
    case FieldType::Varchar:
    case FieldType::Varbinary:
      return t + "(" + std::to_string(f.width) + ")";
    case FieldType::Numeric:
    case FieldType::Float:
      return t + "(" + std::to_string(f.width) + (f.decimals ? "," + std::to_string(f.decimals) : "") + ")";
    case FieldType::Double:
      // A double's width is fixed, so the parentheses hold only its decimals, as in B(4).
      return f.decimals ? t + "(" + std::to_string(f.decimals) + ")" : t;
    default:
      return t;
  }
}

std::vector<FieldDef> parseFieldList(std::string_view text) {
  std::vector<FieldDef> fields;
  for (std::string_view item : splitItems(text)) {
    if (item.empty()) throw XbaseError(ErrorCode::InvalidArgument, "", "empty field definition");
    std::size_t i = 0;
    while (i < item.size() && !std::isspace(static_cast<unsigned char>(item[i]))) ++i;
    std::string_view name = item.substr(0, i);
    std::string_view rest = text::trimSpaceView(item.substr(i));
    if (rest.empty()) bad(name, "type missing");
    // The type is a single letter; a word such as CHAR leaves "HAR" behind, which fails below as
    // unexpected text.
    char type = rest[0];
    rest.remove_prefix(1);
    int width = 0, decimals = 0;
    rest = text::trimSpaceView(rest);
    if (!rest.empty() && rest[0] == '(') {
      std::size_t close = rest.find(')');
      if (close == std::string_view::npos) bad(name, "missing ')'");
      std::string inner(rest.substr(1, close - 1));
      std::size_t comma = inner.find(',');
      try {
        // For "12,2" the comma is at 2, giving width 12 and decimals 2. Without a comma, substr()
        // takes the whole text. stoi() throws on text that has no number or one too large, and the
        // handler turns that into an error naming the column.
        width = std::stoi(inner.substr(0, comma));
        if (comma != std::string::npos) decimals = std::stoi(inner.substr(comma + 1));
      } catch (const std::exception&) {
        bad(name, "bad width '" + inner + "'");
      }
      rest = text::trimSpaceView(rest.substr(close + 1));
    }
    bool nullable = false, autoInc = false;
    std::string defaultExpr;
    while (!rest.empty()) {
      // The upper-cased copy serves only for matching keywords; what is kept is cut from rest, so
      // a default keeps its letter case.
      std::string u = text::upperAscii(rest);
      if (u.rfind("NOT NULL", 0) == 0) {
        rest = text::trimSpaceView(rest.substr(8));
      } else if (u.rfind("AUTOINC", 0) == 0) {
        autoInc = true;
        rest = text::trimSpaceView(rest.substr(7));
      } else if (u.rfind("NULL", 0) == 0) {
        nullable = true;
        rest = text::trimSpaceView(rest.substr(4));
      } else if (u.rfind("DEFAULT", 0) == 0) {
        // DEFAULT takes everything up to the end of the item, so it must be the last option.
        defaultExpr = std::string(text::trimSpaceView(rest.substr(7)));
        if (defaultExpr.empty()) bad(name, "DEFAULT without a value");
        rest = {};
      } else {
        bad(name, "unexpected '" + std::string(rest) + "'");
      }
    }
    // dbase3Memo is left at false, so memo columns get the 4-byte pointer.
    FieldDef f = makeField(name, type, width, decimals, nullable);
    f.defaultExpr = defaultExpr;
    if (autoInc) {
      if (f.type != FieldType::Integer) bad(name, "only integer fields number themselves");
      f.autoIncrement = true;
      f.autoIncNext = 1;
      f.autoIncStep = 1;
    }
    for (const FieldDef& g : fields)
      if (sameFieldName(g.name, f.name)) bad(name, "defined twice");
    fields.push_back(std::move(f));
  }
  return fields;
}

std::vector<FieldDef> parseLongFieldList(std::string_view text) {
  std::vector<FieldDef> fields;
  for (std::string_view item : splitItems(text)) {
    item = text::trimSpaceView(item);
    std::size_t i = 0;
    while (i < item.size() && !std::isspace(static_cast<unsigned char>(item[i]))) ++i;
    const std::string name = text::upperAscii(item.substr(0, i));
    if (name.empty()) throw XbaseError(ErrorCode::InvalidArgument, "", "empty field definition");
    // The definition is checked under a short stand-in name, then takes the long one.
    FieldDef f = parseFieldList("X" + std::string(item.substr(i))).at(0);
    f.name = name;
    for (const FieldDef& g : fields)
      if (sameFieldName(g.name, f.name)) bad(name, "defined twice");
    fields.push_back(std::move(f));
  }
  return fields;
}

}  // namespace kova::xbase
