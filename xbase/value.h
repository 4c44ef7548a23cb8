// Value: one field's content, typed. Texts, memos and binary fields hold raw
// bytes in the table's code page (decoding to UTF-8 is the caller's choice,
// see codepage_mark.h). A Value is a plain copyable object with no tie to a
// table; which kind each field type gives:
//
//   Kind::Null      the field's null bit is set (only where the field allows null)
//   Kind::String    C, V, M (bytes); G, Q, W, P and binary memos (bytes)
//   Kind::Number    N and Y as an exact Decimal (F is read as a Decimal too)
//   Kind::Double    B
//   Kind::Integer   I
//   Kind::Logical   L
//   Kind::Date      D (possibly the empty date)
//   Kind::DateTime  T (possibly empty)
//
// The as...() accessors convert between the numeric kinds (Number, Double,
// Integer) and otherwise throw XbaseError(InvalidArgument) on a kind mismatch.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <variant>

#include "xbase/date.h"
#include "xbase/decimal.h"

namespace kova::xbase {

// The type letters of field descriptors.
enum class FieldType : char {
  Character = 'C',
  Varchar = 'V',
  Numeric = 'N',
  Float = 'F',
  Integer = 'I',
  Double = 'B',
  Currency = 'Y',
  Date = 'D',
  DateTime = 'T',
  Logical = 'L',
  Memo = 'M',
  General = 'G',
  Blob = 'W',
  Varbinary = 'Q',
  Picture = 'P',
  NullFlags = '0',
};

// True for the letters this engine knows.
bool isKnownFieldType(char letter);
// "Character", "Numeric", ... for messages and `xbase info`.
const char* fieldTypeName(FieldType t);

class Value {
 public:
  enum class Kind { Null, String, Number, Double, Integer, Logical, Date, DateTime };

  Value() = default;  // null
  static Value null() { return Value(); }
  // Built in place: a copied text is copied once, a moved one only moved.
  static Value string(const std::string& bytes) { return Value(InPlaceString{}, bytes); }
  static Value string(std::string&& bytes) { return Value(InPlaceString{}, std::move(bytes)); }
  static Value number(Decimal d) { return Value(d); }
  static Value number(std::int64_t units, int scale = 0) { return Value(Decimal(units, scale)); }
  static Value dbl(double d) { return Value(d); }
  static Value integer(std::int32_t i) { return Value(i); }
  static Value logical(bool b) { return Value(Bool{b}); }
  static Value date(Date d) { return Value(d); }
  static Value dateTime(DateTime t) { return Value(t); }

  Kind kind() const { return static_cast<Kind>(v_.index()); }
  bool isNull() const { return kind() == Kind::Null; }
  bool isNumeric() const {
    return kind() == Kind::Number || kind() == Kind::Double || kind() == Kind::Integer;
  }

  // The common kinds are answered here, inline: every field written asks.
  const std::string& asString() const {
    if (const std::string* s = std::get_if<std::string>(&v_)) return *s;
    mismatch("string");
  }
  Decimal asDecimal() const {  // Double converts with up to 10 decimals
    if (const Decimal* d = std::get_if<Decimal>(&v_)) return *d;
    return otherAsDecimal();
  }
  double asDouble() const;
  std::int32_t asInteger() const;  // truncates; NumericOverflow outside int32
  bool asLogical() const;
  Date asDate() const {  // a DateTime gives its date
    if (const Date* d = std::get_if<Date>(&v_)) return *d;
    return otherAsDate();
  }
  DateTime asDateTime() const;  // a Date gives midnight

  // Same kind and same content (Number compares by value: 1.50 == 1.5).
  bool operator==(const Value& o) const;
  // A short readable form for messages and tests: 'abc', 12.50, 2024-01-31, .T., NULL.
  std::string debugString() const;

 private:
  struct Bool {
    bool b;
    bool operator==(const Bool&) const = default;
  };
  struct InPlaceString {};
  template <typename S>
  Value(InPlaceString, S&& s) : v_(std::in_place_type<std::string>, std::forward<S>(s)) {}
  explicit Value(Decimal d) : v_(d) {}
  explicit Value(double d) : v_(d) {}
  explicit Value(std::int32_t i) : v_(i) {}
  explicit Value(Bool b) : v_(b) {}
  explicit Value(Date d) : v_(d) {}
  explicit Value(DateTime t) : v_(t) {}
  [[noreturn]] void mismatch(const char* wanted) const;
  Decimal otherAsDecimal() const;
  Date otherAsDate() const;

  std::variant<std::monostate, std::string, Decimal, double, std::int32_t, Bool, Date, DateTime> v_;
};

const char* kindName(Value::Kind k);

}  // namespace kova::xbase
