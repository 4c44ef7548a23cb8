/*
 * Converts between the raw bytes of a property memo and typed values. PropertyList::parse() cuts
 * the memo into records without interpreting their values, and encode() joins them again in the
 * same order. Meaning is applied only on access: the typed getters find a record by id and check
 * that its bytes have the right shape. Lengths are stored low byte first but int32 values high
 * byte first, so the two need separate code.
 */
#include "xbase/dbc_property.h"

#include <algorithm>
#include <array>

#include "xbase/error.h"

namespace kova::xbase {

namespace {

struct IdInfo {
  std::uint8_t id;
  PropertyKind kind;
  const char* name;
};

// In this code the kind steers only display(); asString(), asByte() and asInt32() check the stored
// bytes and do not consult the table. The array size is deduced, so a new entry needs no count
// changed. Ids not listed fall back to String.
constexpr std::array kIds = {
    IdInfo{1, PropertyKind::String, "Path"},
    IdInfo{2, PropertyKind::Byte, "SubType"},
    IdInfo{7, PropertyKind::String, "Comment"},
    IdInfo{9, PropertyKind::String, "RuleExpression"},
    IdInfo{10, PropertyKind::String, "RuleText"},
    IdInfo{11, PropertyKind::String, "DefaultValue"},
    IdInfo{12, PropertyKind::String, "ParameterList"},
    IdInfo{13, PropertyKind::String, "ChildTag"},
    IdInfo{14, PropertyKind::String, "InsertTrigger"},
    IdInfo{15, PropertyKind::String, "UpdateTrigger"},
    IdInfo{16, PropertyKind::String, "DeleteTrigger"},
    IdInfo{17, PropertyKind::Byte, "IsCandidate"},
    IdInfo{18, PropertyKind::String, "ParentTable"},
    IdInfo{19, PropertyKind::String, "ParentTag"},
    IdInfo{20, PropertyKind::String, "PrimaryKey"},
    IdInfo{24, PropertyKind::Int32, "Version"},
    IdInfo{28, PropertyKind::Int32, "BatchUpdateCount"},
    IdInfo{35, PropertyKind::String, "UpdateName"},
    IdInfo{36, PropertyKind::Byte, "FetchMemo"},
    IdInfo{37, PropertyKind::Int32, "FetchSize"},
    IdInfo{38, PropertyKind::Byte, "KeyField"},
    IdInfo{39, PropertyKind::Int32, "MaxRecords"},
    IdInfo{40, PropertyKind::Byte, "ShareConnection"},
    IdInfo{41, PropertyKind::Byte, "SourceType"},
    IdInfo{42, PropertyKind::String, "SQL"},
    IdInfo{43, PropertyKind::String, "Tables"},
    IdInfo{44, PropertyKind::Byte, "SendUpdates"},
    IdInfo{45, PropertyKind::Byte, "Updatable"},
    IdInfo{46, PropertyKind::Byte, "UpdateType"},
    IdInfo{47, PropertyKind::Int32, "UseMemoSize"},
    IdInfo{48, PropertyKind::Byte, "WhereType"},
    IdInfo{50, PropertyKind::String, "DisplayClass"},
    IdInfo{51, PropertyKind::String, "DisplayClassLibrary"},
    IdInfo{54, PropertyKind::String, "InputMask"},
    IdInfo{55, PropertyKind::String, "Format"},
    IdInfo{56, PropertyKind::String, "Caption"},
    IdInfo{77, PropertyKind::String, "DataType"},
    IdInfo{80, PropertyKind::Byte, "Prepared"},
    IdInfo{81, PropertyKind::Byte, "CompareMemo"},
    IdInfo{82, PropertyKind::Byte, "FetchAsNeeded"},
    IdInfo{88, PropertyKind::Byte, "AllowSimultaneousFetch"},
};

const IdInfo* lookup(std::uint8_t id) {
  for (const auto& i : kIds)
    if (i.id == id) return &i;
  return nullptr;
}

// Each byte is widened before the shift, since a top byte of 128 or more shifted by 24 would not
// fit a signed int. The caller must ensure four readable bytes.
std::uint32_t le32(const std::uint8_t* p) {
  return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 |
         std::uint32_t(p[3]) << 24;
}

void putLe32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// The container name is left empty because a Property does not know which container it came from.
XbaseError badValue(const Property& p, const char* want) {
  return XbaseError(ErrorCode::Corrupt, "",
                    "property " + propertyName(p.id) + " does not hold " + want);
}

}  // namespace

PropertyKind propertyKind(std::uint8_t id) {
  const IdInfo* i = lookup(id);
  return i ? i->kind : PropertyKind::String;
}

std::string propertyName(std::uint8_t id) {
  const IdInfo* i = lookup(id);
  return i ? i->name : "Property" + std::to_string(id);
}

// Adds the closing NUL that asString() insists on. Empty text thus becomes a single zero byte,
// which stays distinct from having no property at all.
Property Property::string(std::uint8_t id, std::string_view text) {
  Property p;
  p.id = id;
  p.value.assign(text.begin(), text.end());
  p.value.push_back(0);
  return p;
}

Property Property::byte(std::uint8_t id, std::uint8_t b) {
  Property p;
  p.id = id;
  p.value = {b};
  return p;
}

// The high byte goes first: 10 is stored as 00 00 00 0A. Going through an unsigned value keeps the
// shifts well defined for negative numbers.
Property Property::int32(std::uint8_t id, std::int32_t v) {
  Property p;
  p.id = id;
  auto u = static_cast<std::uint32_t>(v);
  p.value = {static_cast<std::uint8_t>(u >> 24), static_cast<std::uint8_t>(u >> 16),
             static_cast<std::uint8_t>(u >> 8), static_cast<std::uint8_t>(u)};
  return p;
}

// Only the last byte is checked and dropped, so a NUL earlier in the value stays in the result.
std::string Property::asString() const {
  if (value.empty() || value.back() != 0) throw badValue(*this, "a NUL-terminated text");
  return std::string(value.begin(), value.end() - 1);
}

std::uint8_t Property::asByte() const {
  if (value.size() != 1) throw badValue(*this, "one byte");
  return value[0];
}

std::int32_t Property::asInt32() const {
  if (value.size() != 4) throw badValue(*this, "a 4-byte number");
  std::uint32_t u = std::uint32_t(value[0]) << 24 | std::uint32_t(value[1]) << 16 |
                    std::uint32_t(value[2]) << 8 | value[3];
  return static_cast<std::int32_t>(u);
}

// The shape is tested before each typed reading, so a value that does not fit its kind is shown in
// hex where asString() or asInt32() would throw. An unlisted id holding 01 02 gives 0x0102.
std::string Property::display() const {
  switch (propertyKind(id)) {
    case PropertyKind::Byte:
      if (value.size() == 1) return std::to_string(value[0]);
      break;
    case PropertyKind::Int32:
      if (value.size() == 4) return std::to_string(asInt32());
      break;
    case PropertyKind::String:
      if (!value.empty() && value.back() == 0) return "\"" + asString() + "\"";
      break;
  }
  static const char* hex = "0123456789abcdef";
  std::string s = "0x";
  for (auto b : value) {
    s += hex[b >> 4];
    s += hex[b & 15];
  }
  return s;
}

PropertyList PropertyList::parse(const std::vector<std::uint8_t>& memo, const std::string& where) {
  PropertyList list;
  std::size_t pos = 0;
  while (pos < memo.size()) {
    auto fail = [&](const std::string& what) {
      return XbaseError(ErrorCode::Corrupt, where,
                        "damaged property memo at byte " + std::to_string(pos) + ": " + what);
    };
    // Seven bytes are the fixed header: four for the length, two for the id length, one for the
    // id. The subtraction cannot wrap, as pos is below the size inside the loop.
    if (memo.size() - pos < 7) throw fail("record header cut short");
    std::uint32_t total = le32(&memo[pos]);
    // A length under 7 could not cover its own header, and 0 would keep the loop on the same spot
    // for good. Comparing with the bytes left also keeps pos from passing the end. Example: 08 00
    // 00 00 01 00 02 01 has length 8, id 2 and the one-byte value 01.
    if (total < 7 || total > memo.size() - pos)
      throw fail("record length " + std::to_string(total) + " does not fit the memo's " +
                 std::to_string(memo.size()) + " bytes");
    Property p;
    p.idLength = static_cast<std::uint16_t>(memo[pos + 4] | memo[pos + 5] << 8);
    if (p.idLength != 1) throw fail("id length " + std::to_string(p.idLength) + " is not 1");
    p.id = memo[pos + 6];
    p.value.assign(memo.begin() + static_cast<std::ptrdiff_t>(pos + 7),
                   memo.begin() + static_cast<std::ptrdiff_t>(pos + total));
    list.items_.push_back(std::move(p));
    pos += total;
  }
  return list;
}

std::vector<std::uint8_t> PropertyList::encode() const {
  std::vector<std::uint8_t> out;
  for (const auto& p : items_) {
    // The length is worked out again from the value, so edited values need no upkeep: a four-byte
    // number gives 7 + 4 = 11.
    putLe32(out, static_cast<std::uint32_t>(7 + p.value.size()));
    out.push_back(static_cast<std::uint8_t>(p.idLength));
    out.push_back(static_cast<std::uint8_t>(p.idLength >> 8));
    out.push_back(p.id);
    out.insert(out.end(), p.value.begin(), p.value.end());
  }
  return out;
}

// With duplicate ids the first record wins. The pointer leads into items_, so a later set() or
// remove() can invalidate it.
const Property* PropertyList::find(std::uint8_t id) const {
  auto it = std::find_if(items_.begin(), items_.end(), [&](const Property& p) { return p.id == id; });
  return it == items_.end() ? nullptr : &*it;
}

// An absent id gives nullopt, while a record that is there but badly shaped throws; callers using
// value_or() cover only the first case.
std::optional<std::string> PropertyList::string(std::uint8_t id) const {
  const Property* p = find(id);
  if (!p) return std::nullopt;
  return p->asString();
}

std::optional<std::uint8_t> PropertyList::byte(std::uint8_t id) const {
  const Property* p = find(id);
  if (!p) return std::nullopt;
  return p->asByte();
}

std::optional<std::int32_t> PropertyList::int32(std::uint8_t id) const {
  const Property* p = find(id);
  if (!p) return std::nullopt;
  return p->asInt32();
}

void PropertyList::set(Property p) {
  for (auto& q : items_)
    if (q.id == p.id) {
      q = std::move(p);
      return;
    }
  items_.push_back(std::move(p));
}

// Drops all records with the id, whereas set() replaces just the first. An id that is not there
// changes nothing.
void PropertyList::remove(std::uint8_t id) {
  std::erase_if(items_, [&](const Property& p) { return p.id == id; });
}

RiInfo RiInfo::parse(std::string_view field) {
  std::string s(field);
  // Bringing the text to exactly six characters makes the fixed positions below valid for any
  // input. "CR" becomes update C, remove R, a blank insert and three blanks of rest.
  s.resize(6, ' ');
  RiInfo r;
  r.update = s[0];
  r.remove = s[1];
  r.insert = s[2];
  r.rest = s.substr(3);
  return r;
}

std::string RiInfo::encode() const {
  std::string s{update, remove, insert};
  s += rest;
  // rest is a public member and may have any length, so the result is padded or cut to the field's
  // width.
  s.resize(6, ' ');
  return s;
}

}  // namespace kova::xbase
