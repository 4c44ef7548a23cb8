/*
 * Names field types and value kinds, and implements the Value accessors that are not answered
 * inline in the header. Each accessor switches on kind(), which is the index of the variant's held
 * alternative, so the Kind enumerators and the variant's types must stay in the same order. A kind
 * that an accessor cannot convert ends in mismatch(), which throws; null is among these for every
 * accessor.
 */
#include "xbase/value.h"

#include <cmath>
#include <cstdio>

#include "xbase/error.h"

namespace kova::xbase {

// Letters are matched in upper case only. Nothing ties this list to FieldType, so a new type must
// be added here as well as in fieldTypeName.
bool isKnownFieldType(char c) {
  switch (c) {
    case 'C': case 'V': case 'N': case 'F': case 'I': case 'B': case 'Y': case 'D':
    case 'T': case 'L': case 'M': case 'G': case 'W': case 'Q': case 'P': case '0':
      return true;
    default:
      return false;
  }
}

const char* fieldTypeName(FieldType t) {
  switch (t) {
    case FieldType::Character: return "Character";
    case FieldType::Varchar: return "Varchar";
    case FieldType::Numeric: return "Numeric";
    case FieldType::Float: return "Float";
    case FieldType::Integer: return "Integer";
    case FieldType::Double: return "Double";
    case FieldType::Currency: return "Currency";
    case FieldType::Date: return "Date";
    case FieldType::DateTime: return "DateTime";
    case FieldType::Logical: return "Logical";
    case FieldType::Memo: return "Memo";
    case FieldType::General: return "General";
    case FieldType::Blob: return "Blob";
    case FieldType::Varbinary: return "Varbinary";
    case FieldType::Picture: return "Picture";
    case FieldType::NullFlags: return "NullFlags";
  }
  // Reached when a letter outside the enumerators was cast to FieldType.
  return "Unknown";
}

const char* kindName(Value::Kind k) {
  switch (k) {
    case Value::Kind::Null: return "null";
    case Value::Kind::String: return "string";
    case Value::Kind::Number: return "number";
    case Value::Kind::Double: return "double";
    case Value::Kind::Integer: return "integer";
    case Value::Kind::Logical: return "logical";
    case Value::Kind::Date: return "date";
    case Value::Kind::DateTime: return "datetime";
  }
  return "?";
}

// Never returns, which is why callers need no return statement after it.
void Value::mismatch(const char* wanted) const {
  throw XbaseError(ErrorCode::InvalidArgument, "",
                   std::string("value is ") + kindName(kind()) + ", expected " + wanted);
}

Decimal Value::otherAsDecimal() const {
  switch (kind()) {
    case Kind::Number: return std::get<Decimal>(v_);
    case Kind::Double: return Decimal::fromDouble(std::get<double>(v_));
    case Kind::Integer: return Decimal(std::get<std::int32_t>(v_));
    default: mismatch("number");
  }
}

double Value::asDouble() const {
  switch (kind()) {
    case Kind::Number: return std::get<Decimal>(v_).toDouble();
    case Kind::Double: return std::get<double>(v_);
    case Kind::Integer: return std::get<std::int32_t>(v_);
    default: mismatch("number");
  }
}

std::int32_t Value::asInteger() const {
  std::int64_t i;
  switch (kind()) {
    case Kind::Integer: return std::get<std::int32_t>(v_);
    case Kind::Number: i = std::get<Decimal>(v_).toInt64(); break;
    case Kind::Double: {
      // Truncation comes before the range test, so 2147483647.9 becomes 2147483647 and is
      // accepted.
      double d = std::trunc(std::get<double>(v_));
      // Written as a negated range so that NaN, which fails every comparison, throws too. The test
      // must precede the cast, since converting an out-of-range double is undefined.
      if (!(d >= INT32_MIN && d <= INT32_MAX))
        throw XbaseError(ErrorCode::NumericOverflow, "", "numeric overflow");
      i = static_cast<std::int64_t>(d);
      break;
    }
    default: mismatch("number");
  }
  // Catches Decimals that fit in 64 bits but not in 32.
  if (i < INT32_MIN || i > INT32_MAX)
    throw XbaseError(ErrorCode::NumericOverflow, "", "numeric overflow");
  return static_cast<std::int32_t>(i);
}

bool Value::asLogical() const {
  if (kind() != Kind::Logical) mismatch("logical");
  return std::get<Bool>(v_).b;
}

Date Value::otherAsDate() const {
  if (kind() == Kind::Date) return std::get<Date>(v_);
  if (kind() == Kind::DateTime) return std::get<DateTime>(v_).date();
  mismatch("date");
}

DateTime Value::asDateTime() const {
  if (kind() == Kind::DateTime) return std::get<DateTime>(v_);
  if (kind() == Kind::Date) {
    Date d = std::get<Date>(v_);
    // An empty date maps to the empty date-time rather than to midnight of no day.
    return d.isEmpty() ? DateTime() : DateTime(d, 0);
  }
  mismatch("datetime");
}

// The variant compares the held alternative first, so integer 1 and number 1 are unequal.
bool Value::operator==(const Value& o) const { return v_ == o.v_; }

std::string Value::debugString() const {
  switch (kind()) {
    case Kind::Null: return "NULL";
    case Kind::String: return "'" + std::get<std::string>(v_) + "'";
    case Kind::Number: return std::get<Decimal>(v_).toString();
    case Kind::Double: {
      char buf[40];
      // Seventeen significant digits identify a double exactly, so 0.1 shows as
      // 0.10000000000000001. The longest result, about 24 characters, fits the buffer.
      std::snprintf(buf, sizeof buf, "%.17g", std::get<double>(v_));
      return buf;
    }
    case Kind::Integer: return std::to_string(std::get<std::int32_t>(v_));
    case Kind::Logical: return std::get<Bool>(v_).b ? ".T." : ".F.";
    case Kind::Date: {
      Date d = std::get<Date>(v_);
      return d.isEmpty() ? "{}" : d.iso();
    }
    case Kind::DateTime: {
      DateTime t = std::get<DateTime>(v_);
      return t.isEmpty() ? "{/:}" : t.iso();
    }
  }
  return "?";
}

}  // namespace kova::xbase
