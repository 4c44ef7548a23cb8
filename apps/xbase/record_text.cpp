/*
 * Turns the field values of a table record into JSON or CSV text, and JSON back into values. Both
 * writers share plain(), which gives unquoted text plus a string flag and a null flag; each writer
 * then adds its own quoting. The record-level functions look at the raw bytes as well as the
 * value, because a blank numeric field can't be told from zero by its number. On the way in,
 * jsonToValue gives zero for such blanks, so the separate flag of setFieldValue has to carry the
 * difference.
 */
#include "record_text.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "xbase/codepage_mark.h"
#include "xbase/error.h"
#include "platform/text.h"

namespace text = kova::platform::text;

namespace kova::xbase_tool {

using xbase::FieldDef;
using xbase::FieldType;
using xbase::Value;

namespace {

// The plain text of a value (no JSON quoting); `isString` says whether JSON needs quotes.
std::string plain(const xbase::Table& t, const FieldDef& f, const Value& v, const TextForm& form, bool& isString,
                  bool& isNull) {
  // Both flags are set before any return, since the callers pass them uninitialized.
  isString = false;
  isNull = false;
  switch (v.kind()) {
    case Value::Kind::Null:
      isNull = true;
      return "";
    case Value::Kind::String:
      isString = true;
      // Raw bytes skip the trimming and decoding below: a trailing space may be data here, not
      // padding.
      if (isBinaryField(f)) return base64Encode(v.asString());
      return xbase::decodeText(text::rtrim(v.asString()), t.codepageMark());
    case Value::Kind::Number:
      // Currency always carries four decimals, whatever its descriptor says.
      return v.asDecimal().toString(f.type == FieldType::Currency ? 4 : f.decimals);
    case Value::Kind::Double: {
      double d = v.asDouble();
      // JSON has no spelling for infinity or NaN, so these become null, and an empty cell in CSV.
      if (!std::isfinite(d)) {
        isNull = true;
        return "";
      }
      char buf[64];
      if (f.decimals > 0) {
        std::snprintf(buf, sizeof buf, "%.*f", f.decimals, d);
        return buf;
      }
      // No display decimals given: the shortest text that reads back as the same double.
      for (int p = 1; p <= 17; ++p) {
        // Seventeen significant digits are enough for any double, so the loop ends with an exact
        // text. 0.1 stops at one digit, one third at sixteen, and 100 comes out as 1e+02, which is
        // still a valid JSON number.
        std::snprintf(buf, sizeof buf, "%.*g", p, d);
        if (std::strtod(buf, nullptr) == d) break;
      }
      return buf;
    }
    case Value::Kind::Integer:
      return std::to_string(v.asInteger());
    case Value::Kind::Logical:
      return v.asLogical() ? "true" : "false";
    case Value::Kind::Date:
      isString = true;
      // An empty date sets both flags, so callers must test isNull before isString.
      isNull = v.asDate().isEmpty();
      return v.asDate().iso();
    case Value::Kind::DateTime:
      isString = true;
      isNull = v.asDateTime().isEmpty();
      return form.rounded ? v.asDateTime().iso() : v.asDateTime().isoExact();
  }
  return "";
}

[[noreturn]] void bad(const FieldDef& f, const std::string& why) {
  throw std::invalid_argument("field " + f.name + ": " + why);
}

}  // namespace

bool isBinaryField(const FieldDef& f) {
  switch (f.type) {
    case FieldType::General:
    case FieldType::Blob:
    case FieldType::Varbinary:
    case FieldType::Picture:
      return true;
    // These types hold either text or raw bytes; only the descriptor's flag tells which.
    case FieldType::Character:
    case FieldType::Varchar:
    case FieldType::Memo:
      return f.binary;
    default:
      return false;
  }
}

std::string valueToJson(const xbase::Table& t, const FieldDef& f, const Value& v, const TextForm& form) {
  bool isString, isNull;
  std::string s = plain(t, f, v, form, isString, isNull);
  if (isNull) return "null";
  return isString ? jsonString(s) : s;
}

std::string valueToCsv(const xbase::Table& t, const FieldDef& f, const Value& v, const TextForm& form) {
  bool isString, isNull;
  std::string s = plain(t, f, v, form, isString, isNull);
  if (isNull) return "";
  if (s.find_first_of(",\"\r\n") == std::string::npos) return s;
  std::string q = "\"";
  // Inner quotes are doubled inside the outer pair: a"b becomes "a""b".
  for (char c : s) q += c == '"' ? std::string("\"\"") : std::string(1, c);
  return q + "\"";
}

bool isBlankNumeric(const xbase::Table& t, const xbase::RecordBuffer& rec, int field) {
  const FieldDef& f = t.field(field);
  if (f.type != FieldType::Numeric && f.type != FieldType::Float) return false;
  // A field reaching past the record counts as not blank, which keeps the loop inside the buffer:
  // offset 10 with width 5 needs at least 15 bytes. The sign is tested first because a negative
  // offset would wrap in the cast.
  if (f.offset < 0 || static_cast<std::size_t>(f.offset) + static_cast<std::size_t>(f.width) > rec.size()) return false;
  const std::uint8_t* p = rec.data() + f.offset;
  for (int i = 0; i < f.width; ++i)
    if (p[i] != ' ') return false;
  return true;
}

std::string fieldToJson(const xbase::Table& t, const xbase::RecordBuffer& rec, int field, const TextForm& form) {
  const FieldDef& f = t.field(field);
  Value v = t.getValue(rec, field);
  // Null is tested before blanks, so a null field whose bytes are spaces still gives null.
  if (!form.rounded && !v.isNull() && isBlankNumeric(t, rec, field)) return "\"\"";
  return valueToJson(t, f, v, form);
}

std::string fieldToCsv(const xbase::Table& t, const xbase::RecordBuffer& rec, int field, const TextForm& form) {
  const FieldDef& f = t.field(field);
  Value v = t.getValue(rec, field);
  // The cell is two literal quote characters, which keeps it distinct from the bare empty cell of
  // a null.
  if (!form.rounded && !v.isNull() && isBlankNumeric(t, rec, field)) return "\"\"";
  return valueToCsv(t, f, v, form);
}

bool jsonMeansBlanks(const FieldDef& f, const JsonValue& j) {
  // Other numeric types have no blank form: an empty string for Integer, Currency or Double ends
  // in the "expects a number" error.
  return (f.type == FieldType::Numeric || f.type == FieldType::Float) && j.kind == JsonValue::Kind::String &&
         j.text.empty();
}

void setFieldValue(xbase::Table& t, xbase::RecordBuffer& rec, int field, const Value& v, bool blanks) {
  // With `blanks` set, v is ignored.
  if (!blanks) {
    t.setValue(rec, field, v);
    return;
  }
  // Setting a value first clears the field's null flag; the blanks then
  // replace the digits.
  t.setValue(rec, field, Value::number(xbase::Decimal()));
  const FieldDef& f = t.field(field);
  // Writes over the stored characters directly, so the field must lie wholly within rec and be of
  // a type that keeps its digits as text.
  std::memset(rec.data() + f.offset, ' ', static_cast<std::size_t>(f.width));
}

Value jsonToValue(const xbase::Table& t, const FieldDef& f, const JsonValue& j) {
  using K = JsonValue::Kind;
  if (j.kind == K::Null) {
    // Mirrors plain(), which writes empty dates as null, so a dumped empty date reads back as an
    // empty date rather than a null.
    if (f.type == FieldType::Date) return Value::date(xbase::Date());
    if (f.type == FieldType::DateTime) return Value::dateTime(xbase::DateTime());
    return Value::null();
  }
  switch (f.type) {
    case FieldType::Character:
    case FieldType::Varchar:
    case FieldType::Memo:
    case FieldType::General:
    case FieldType::Blob:
    case FieldType::Varbinary:
    case FieldType::Picture: {
      if (j.kind != K::String) bad(f, "expects a string");
      if (isBinaryField(f)) {
        try {
          return Value::string(base64Decode(j.text));
        } catch (const std::invalid_argument&) {
          // Rethrown through bad() so that the message names the field.
          bad(f, "expects base64");
        }
      }
      bool replaced = false;
      std::string bytes = xbase::encodeText(j.text, t.codepageMark(), &replaced);
      // Refused rather than stored, as the substituted characters could not be turned back into
      // the original text.
      if (replaced) bad(f, "has characters the table's code page cannot hold");
      return Value::string(bytes);
    }
    case FieldType::Numeric:
    case FieldType::Float:
    case FieldType::Currency:
    case FieldType::Integer:
    case FieldType::Double: {
      // Zero is only a placeholder; the spaces are written by setFieldValue when its flag is set.
      if (jsonMeansBlanks(f, j)) return Value::number(xbase::Decimal());
      if (j.kind != K::Number) bad(f, "expects a number");
      if (j.text.find_first_of("eE") != std::string::npos) {
        double d = std::strtod(j.text.c_str(), nullptr);
        if (f.type == FieldType::Double) return Value::dbl(d);
        // Exponent forms go through a double and keep at least four decimals, even for a field
        // declared with two.
        return Value::number(xbase::Decimal::fromDouble(d, std::max(f.decimals, 4)));
      }
      if (f.type == FieldType::Double) return Value::dbl(std::strtod(j.text.c_str(), nullptr));
      xbase::Decimal d = xbase::Decimal::parse(j.text);
      if (f.type == FieldType::Integer) {
        // 12.5 is refused because rescaling to no decimals changes it, whichever way it rounds.
        if (d.rescaled(0) != d) bad(f, "expects a whole number");
        return Value::integer(Value::number(d).asInteger());
      }
      return Value::number(d);
    }
    case FieldType::Date:
      if (j.kind != K::String) bad(f, "expects a date string YYYY-MM-DD");
      return Value::date(xbase::Date::parse(j.text));
    case FieldType::DateTime:
      if (j.kind != K::String) bad(f, "expects a date-time string YYYY-MM-DDTHH:MM:SS");
      return Value::dateTime(xbase::DateTime::parse(j.text));
    case FieldType::Logical:
      if (j.kind != K::Bool) bad(f, "expects true or false");
      return Value::logical(j.boolean);
    // Leaves the switch for the final bad(), which never returns, so no value is needed after it.
    case FieldType::NullFlags:
      break;
  }
  bad(f, "cannot be set");
}

}  // namespace kova::xbase_tool
