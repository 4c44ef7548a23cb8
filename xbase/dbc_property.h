// Catalogue properties of a database container: the PROPERTY memo of every
// catalogue row is a list of (id, value) records, and the RIINFO field of a
// relation row holds its referential-integrity rules.
//
// PropertyList keeps each record's raw bytes, so a memo read here is written
// back byte for byte even when it holds ids this engine does not know. A
// record is: u32 LE total length (including itself), u16 LE id length
// (always 1), the id byte, then the value - a NUL-terminated string, one byte,
// or a big-endian int32, fixed per id (propertyKind()).
//
// parse() throws XbaseError(Corrupt) naming the container and the catalogue
// object when a memo does not consume exactly to its length.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kova::xbase {

// Property ids met in containers (the names are the platform's).
namespace prop {
inline constexpr std::uint8_t Path = 1;
inline constexpr std::uint8_t SubType = 2;
inline constexpr std::uint8_t Comment = 7;
inline constexpr std::uint8_t RuleExpression = 9;
inline constexpr std::uint8_t RuleText = 10;
inline constexpr std::uint8_t DefaultValue = 11;
inline constexpr std::uint8_t ParameterList = 12;
inline constexpr std::uint8_t ChildTag = 13;
inline constexpr std::uint8_t InsertTrigger = 14;
inline constexpr std::uint8_t UpdateTrigger = 15;
inline constexpr std::uint8_t DeleteTrigger = 16;
inline constexpr std::uint8_t IsCandidate = 17;
inline constexpr std::uint8_t ParentTable = 18;
inline constexpr std::uint8_t ParentTag = 19;
inline constexpr std::uint8_t PrimaryKey = 20;
inline constexpr std::uint8_t Version = 24;
inline constexpr std::uint8_t BatchUpdateCount = 28;
inline constexpr std::uint8_t UpdateName = 35;
inline constexpr std::uint8_t SqlText = 42;
inline constexpr std::uint8_t Tables = 43;
inline constexpr std::uint8_t InputMask = 54;
inline constexpr std::uint8_t Format = 55;
inline constexpr std::uint8_t Caption = 56;
inline constexpr std::uint8_t DataType = 77;
}  // namespace prop

enum class PropertyKind { String, Byte, Int32 };

// The value encoding of an id; unknown ids are read as strings when they end
// in NUL, else kept as raw bytes (their kind only matters when typed access is
// asked for).
PropertyKind propertyKind(std::uint8_t id);
// The platform's name of a property id, or "Property<id>" for ids not listed.
std::string propertyName(std::uint8_t id);

struct Property {
  std::uint8_t id = 0;
  std::vector<std::uint8_t> value;  // the bytes after the id, as stored
  std::uint16_t idLength = 1;       // bytes 4-5 of the record, kept for rebuilding

  static Property string(std::uint8_t id, std::string_view text);
  static Property byte(std::uint8_t id, std::uint8_t b);
  static Property int32(std::uint8_t id, std::int32_t v);

  // Typed readings; they throw XbaseError(Corrupt) when the stored value has
  // the wrong shape for the asked kind.
  std::string asString() const;
  std::uint8_t asByte() const;
  std::int32_t asInt32() const;
  // A readable form for tools: strings quoted, numbers in decimal.
  std::string display() const;
  bool operator==(const Property&) const = default;
};

class PropertyList {
 public:
  PropertyList() = default;
  // `where` names the container and object for error messages, e.g.
  // "data1.dbc: Table docpag".
  static PropertyList parse(const std::vector<std::uint8_t>& memo, const std::string& where);
  std::vector<std::uint8_t> encode() const;

  const std::vector<Property>& items() const { return items_; }
  bool empty() const { return items_.empty(); }
  const Property* find(std::uint8_t id) const;
  std::optional<std::string> string(std::uint8_t id) const;
  std::optional<std::uint8_t> byte(std::uint8_t id) const;
  std::optional<std::int32_t> int32(std::uint8_t id) const;

  // Replaces the first record with the same id in place (keeping the order the
  // platform wrote), else appends.
  void set(Property p);
  void remove(std::uint8_t id);
  bool operator==(const PropertyList&) const = default;

 private:
  std::vector<Property> items_;
};

// Referential-integrity rules of a relation, stored in the 6-character RIINFO
// field: update, delete and insert rule, each 'C' cascade, 'R' restrict,
// 'I' ignore, or ' ' none; the last three characters are kept as read.
struct RiInfo {
  char update = ' ';
  char remove = ' ';
  char insert = ' ';
  std::string rest = "   ";

  static RiInfo parse(std::string_view field);  // shorter fields are padded
  std::string encode() const;                   // always 6 characters
  bool none() const { return update == ' ' && remove == ' ' && insert == ' '; }
  bool operator==(const RiInfo&) const = default;
};

}  // namespace kova::xbase
