/*
 * Turns rows of the definition cursors into checked table names, column names and field
 * definitions. A caller copies the rows of a cursor with definitionRows and hands each one to the
 * checked... and columnFrom... functions; both column builders end in makeColumn, which checks the
 * type. A value that fails a check goes to DefinitionRow::refuse, which throws, so a builder that
 * returns has a complete result. A row keeps a plain pointer to the cursor's table, so the cursor
 * must stay open while its rows are read.
 */
#include "kova/upgrade/schema_definitions.h"

#include <algorithm>
#include <cctype>

#include "kova/exchange/master_load_rows.h"
#include "kova/runtime/kova_error.h"
#include "kova/runtime/session.h"
#include "kova/runtime/table_access.h"
#include "platform/codepage.h"
#include "platform/text.h"
#include "xbase/error.h"

namespace kova {

namespace x = xbase;

namespace {

// The cast matters: std::toupper is undefined for a negative char, which a Windows-1252 letter
// above 127 can be.
std::string upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// An empty text is not a number here, which keeps std::stoi from being called on one.
bool allDigits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// A whole number from a cursor value (a number without a fraction, or a
// text of digits); nullopt for anything else.
std::optional<int> wholeNumber(const x::Value& v) {
  if (v.isNull()) return std::nullopt;
  if (v.isNumeric()) {
    // Integers are wrapped as decimals so that one set of checks serves both kinds. 12.00 equals
    // its form without decimals and passes; 12.5 does not. The upper limit makes the cast to int
    // exact.
    const x::Decimal d = v.kind() == x::Value::Kind::Integer ? x::Decimal(v.asInteger()) : v.asDecimal();
    if (d.rescaled(0) != d || d.isNegative() || d.toInt64() > 100000) return std::nullopt;
    return static_cast<int>(d.toInt64());
  }
  if (v.kind() == x::Value::Kind::String) {
    const std::string t = platform::text::trimBlankNul(v.asString());
    // A blank text counts as zero, not as an error; makeField then decides whether the type can
    // have width 0.
    if (t.empty()) return 0;
    // Six digits at most, so std::stoi cannot overflow.
    if (!allDigits(t) || t.size() > 6) return std::nullopt;
    return std::stoi(t);
  }
  return std::nullopt;
}

// The type letters a definition may name.
constexpr std::string_view kTypes = "CNFDTLMIYBGVQW";

std::string shown(const std::string& s) { return "\"" + platform::toUtf8(s, platform::CodePage::Windows1252) + "\""; }

}  // namespace

bool DefinitionRow::has(std::string_view field) const { return cursor->fieldIndex(field) >= 0; }

x::Value DefinitionRow::get(std::string_view field) const {
  const int i = cursor->fieldIndex(field);
  // A cursor without the field reads like one holding null; callers that must tell the two apart
  // use has().
  return i < 0 ? x::Value() : cursor->getValue(record, i);
}

std::string DefinitionRow::text(std::string_view field) const {
  const x::Value v = get(field);
  switch (v.kind()) {
    // Leading blanks stay, which is why callers trim again before they compare or check a name.
    case x::Value::Kind::String: return platform::text::rtrimBlankNul(v.asString());
    case x::Value::Kind::Number: return v.asDecimal().toString();
    case x::Value::Kind::Integer: return std::to_string(v.asInteger());
    case x::Value::Kind::Double: return x::Decimal::fromDouble(v.asDouble()).toString();
    case x::Value::Kind::Logical: return v.asLogical() ? "T" : "F";
    default: return {};
  }
}

DateTime DefinitionRow::dateTime(std::string_view field) const {
  const x::Value v = get(field);
  if (v.kind() == x::Value::Kind::DateTime) return fromEngine(v.asDateTime());
  if (v.kind() == x::Value::Kind::Date) return fromEngine(v.asDate());
  if (v.kind() == x::Value::Kind::String) {
    try {
      return fromEngine(x::DateTime::parse(platform::text::trimBlankNul(v.asString())));
    } catch (const x::XbaseError&) {
      // A text that is no date gives the empty DateTime instead of refusing the row.
      return {};
    }
  }
  return {};
}

std::string DefinitionRow::where() const { return alias + " row " + std::to_string(recno); }

// Since this never returns, callers use the value they checked right after the call, such as *w in
// columnFromFieldRow, without another branch.
void DefinitionRow::refuse(const std::string& what) const {
  throw KovaError(error_number::kInvalidArgument, where() + ": " + what, alias);
}

std::vector<DefinitionRow> definitionRows(Session& s, const std::string& alias) {
  XbaseEngine::WorkArea& a = openArea(s, alias);
  std::vector<DefinitionRow> rows;
  a.table->scan([&](std::uint32_t recno, const x::RecordBuffer& rec) {
    // The record is copied into the row, so it outlives the scan; the table pointer is only
    // borrowed.
    rows.push_back({a.table.get(), alias, recno, rec});
    return true;
  });
  return rows;
}

std::string checkedTableFile(const DefinitionRow& row, const std::string& file) {
  const std::string f = platform::text::trimBlankNul(file);
  const auto dot = f.find('.');
  const std::string name = f.substr(0, dot);
  // The test for a missing dot must come first, because f.substr(npos) would throw. The split is
  // at the first dot, so A.B.DBF leaves ".B.DBF" and is refused; the extension may be in either
  // case.
  if (dot == std::string::npos || upper(f.substr(dot)) != ".DBF" || !isPlainIdentifier(name) || name.size() > 128)
    row.refuse("table file " + shown(f) + " is not a plain name with the extension .DBF");
  return name;
}

std::string checkedColumnName(const DefinitionRow& row, const std::string& name) {
  const std::string n = platform::text::trimBlankNul(name);
  if (!isPlainIdentifier(n) || n.size() > 128) row.refuse("column name " + shown(n) + " is not a plain name");
  return n;
}

namespace {

x::FieldDef makeColumn(const DefinitionRow& row, const std::string& name, char type, int width, int decimals,
                       bool nullable) {
  if (kTypes.find(type) == std::string_view::npos)
    row.refuse("column " + name + ": unknown type " + shown(std::string(1, type)));
  x::FieldDef f;
  try {
    // makeField sees only the ten characters a table file keeps; the full upper-case name is put
    // back afterwards for the catalogue. Its own error is turned into a refusal that names the
    // row.
    f = x::makeField(upper(name.substr(0, 10)), type, width, decimals, nullable);
  } catch (const x::XbaseError& e) {
    row.refuse("column " + name + ": " + e.message());
  }
  f.name = upper(name);
  return f;
}

}  // namespace

x::FieldDef columnFromTypeText(const DefinitionRow& row, const std::string& name, const std::string& type_text) {
  // Blanks are dropped and letters raised first, so "n( 12, 2 )" is read as "N(12,2)".
  std::string t;
  for (char c : type_text)
    if (c != ' ') t += c;
  t = upper(t);
  if (t.empty()) row.refuse("column " + name + ": no type");
  const char type = t[0];
  int width = 0, decimals = 0;
  if (t.size() > 1) {
    if (t[1] != '(' || t.back() != ')') row.refuse("column " + name + ": type " + shown(type_text) + " is not of the form N(12,2)");
    // For "N(12,2)", seven characters, this takes four from position 2: "12,2". The test above
    // ensures at least three characters, so the length cannot wrap; "C()" gives an empty width,
    // which is refused next.
    const std::string inner = t.substr(2, t.size() - 3);
    const auto comma = inner.find(',');
    const std::string w = inner.substr(0, comma), d = comma == std::string::npos ? "0" : inner.substr(comma + 1);
    // A second comma ends up in d, so "12,2,1" fails the digit test. Four digits keep std::stoi in
    // range.
    if (!allDigits(w) || !allDigits(d) || w.size() > 4 || d.size() > 4)
      row.refuse("column " + name + ": type " + shown(type_text) + " has a width or decimals that are not whole numbers");
    width = std::stoi(w);
    decimals = std::stoi(d);
  }
  return makeColumn(row, name, type, width, decimals, false);
}

x::FieldDef columnFromFieldRow(const DefinitionRow& row) {
  const std::string name = checkedColumnName(row, row.text("field_name"));
  const std::string letter = upper(platform::text::trimBlankNul(row.text("field_type")));
  if (letter.size() != 1) row.refuse("column " + name + ": unknown type " + shown(letter));
  const char type = letter[0];
  int width = 0, decimals = 0;
  // Dates and date-times have no width to give, so field_len is not even looked at for them;
  // likewise field_dec counts only for N.
  if (type != 'T' && type != 'D') {
    const auto w = wholeNumber(row.get("field_len"));
    if (!w) row.refuse("column " + name + ": width " + shown(row.text("field_len")) + " is not a whole number");
    width = *w;
  }
  if (type == 'N') {
    const auto d = wholeNumber(row.get("field_dec"));
    if (!d) row.refuse("column " + name + ": decimals " + shown(row.text("field_dec")) + " are not a whole number");
    decimals = *d;
  }
  const x::Value nul = row.get("field_null");
  // The flag may be stored as a number or as text; anything other than 1, null included, means not
  // nullable.
  const bool nullable = nul.isNumeric() ? nul.asDecimal() == x::Decimal(1) : platform::text::trimBlankNul(row.text("field_null")) == "1";
  x::FieldDef f = makeColumn(row, name, type, width, decimals, nullable);
  const std::string def = platform::text::trimBlankNul(row.text("field_defa"));
  if (!def.empty()) {
    // The default is checked after the column is built because the text check needs its type and
    // width.
    if (!isLiteralOf(def, f))
      row.refuse("column " + name + ": default " + shown(def) + " is not a literal of type " + x::fieldTypeText(f));
    f.defaultExpr = def;
  }
  return f;
}

bool isLiteralOf(const std::string& text, const x::FieldDef& c) {
  const std::string t = platform::text::trimBlankNul(text);
  if (t.empty()) return false;
  auto quotedText = [&] {
    // A lone quote would otherwise serve as both opening and closing mark. The closing mark may
    // not occur inside, so 'a'b' is refused, and 'ABC' fits C(3) but not C(2); memo text has no
    // limit.
    if (t.size() < 2) return false;
    const char open = t.front(), close = open == '[' ? ']' : open;
    if ((open != '\'' && open != '"' && open != '[') || t.back() != close) return false;
    const std::string inner = t.substr(1, t.size() - 2);
    if (inner.find(close) != std::string::npos) return false;
    return c.type == x::FieldType::Memo || static_cast<int>(inner.size()) <= c.width;
  };
  auto number = [&](bool fraction) {
    // For "-1.5" the whole part is "1" and the fraction "5". "5." and ".5" pass, while "." and "-"
    // have no digit and fail; a second point lands in the fraction and fails the digit test.
    std::size_t i = t[0] == '-' || t[0] == '+' ? 1 : 0;
    const auto point = t.find('.');
    if (point != std::string::npos && !fraction) return false;
    const std::string whole = t.substr(i, point == std::string::npos ? std::string::npos : point - i);
    const std::string frac = point == std::string::npos ? "" : t.substr(point + 1);
    if (whole.empty() && frac.empty()) return false;
    return (whole.empty() || allDigits(whole)) && (frac.empty() || allDigits(frac)) &&
           (point == std::string::npos || !frac.empty() || !whole.empty());
  };
  auto date = [&](bool time) {
    if (t == "{}" || t == "{ / / }") return true;
    // {^2006-01-01} has exactly 13 characters, the shortest dated form; the body between "{^" and
    // "}" is then the 10 characters that a plain date must have.
    if (t.size() < 13 || t.substr(0, 2) != "{^" || t.back() != '}') return false;
    const std::string body = t.substr(2, t.size() - 3);
    try {
      if (time) {
        (void)x::DateTime::parse(body);
      } else {
        if (body.size() != 10) return false;
        (void)x::Date::parse(body);
      }
    } catch (const x::XbaseError&) {
      return false;
    }
    return true;
  };
  switch (c.type) {
    case x::FieldType::Character:
    case x::FieldType::Varchar:
    case x::FieldType::Memo: return quotedText();
    case x::FieldType::Numeric:
    case x::FieldType::Float:
    case x::FieldType::Double:
    case x::FieldType::Currency: return number(true);
    case x::FieldType::Integer: return number(false);
    case x::FieldType::Logical: {
      const std::string u = upper(t);
      return u == ".T." || u == ".F." || u == ".Y." || u == ".N.";
    }
    case x::FieldType::Date: return date(false);
    case x::FieldType::DateTime: return date(true);
    // Types not listed accept no literal, so columnFromFieldRow refuses a row that gives one of
    // them a default.
    default: return false;
  }
}

}  // namespace kova
