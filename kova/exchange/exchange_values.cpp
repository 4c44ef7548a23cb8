/*
 * Converts field values to exchange text and back, with the field's type choosing the route.
 * `writeValue` and `readValue` are the entry points by field; the text functions they call can
 * also be used alone. Numbers go through decimal text: the reader takes the leading number with
 * `readNumber`, rounds it with `writeNumber` and only then builds the engine value. A text that is
 * no date reads as an empty one, while a wrong logical, an integer out of range or a type without
 * a text form throws. No state is kept apart from the constant escape rows.
 */
#include "kova/exchange/exchange_values.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <limits>

#include "xbase/error.h"
#include "platform/text.h"

namespace text = kova::platform::text;

namespace kova::exchange {

const std::vector<EscapeRow>& defaultEscapeRows() {
  static const std::vector<EscapeRow> rows = {
      {'1', "10", ""},       {'1', "13", ""},      {'2', "&", "&amp;"},
      {'2', "<", "&lt;"},    {'2', ">", "&gt;"},   {'2', "\"", "&quot;"},
  };
  return rows;
}

namespace {

void replaceAll(std::string& text, std::string_view from, std::string_view to) {
  // An empty search text would be found again and again at the same position, so the loop would
  // not end.
  if (from.empty()) return;
  std::string out;
  std::size_t pos = 0;
  // Searching resumes after the hit in the source, so what was just put in is not searched again
  // within the row: "&" becomes "&amp;" once.
  for (std::size_t hit; (hit = text.find(from, pos)) != std::string::npos; pos = hit + from.size()) {
    out.append(text, pos, hit - pos);
    out += to;
  }
  out.append(text, pos);
  text = std::move(out);
}

// `prefix` must be in lower case, since only `text` is folded.
bool startsWithNoCase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(text[i])) != prefix[i]) return false;
  return true;
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

std::string equivalencia(std::string_view text, const std::vector<EscapeRow>& rows) {
  std::string out(text);
  // Each row works on the result of the rows before it, so the order counts: were "<" handled
  // before "&", "&lt;" would turn into "&amp;lt;".
  for (const EscapeRow& row : rows) {
    const std::string_view what = text::trimView(row.caracter);
    const std::string with(text::trimView(row.equivalencia));
    // Type '1' holds the character as a decimal code ("10" is a line feed); other rows hold it
    // literally.
    if (row.tipo == '1') {
      int code = 0;
      auto [p, ec] = std::from_chars(what.data(), what.data() + what.size(), code);
      // A code that is not wholly a number from 0 to 255 skips its row instead of failing the
      // text.
      if (ec != std::errc() || p != what.data() + what.size() || code < 0 || code > 255) continue;
      const char c = static_cast<char>(code);
      replaceAll(out, std::string_view(&c, 1), with);
    } else {
      replaceAll(out, what, with);
    }
  }
  return out;
}

std::string writeCharacter(std::string_view value, const std::vector<EscapeRow>* escapes) {
  const std::string_view t = text::trimView(value);
  return escapes ? equivalencia(t, *escapes) : std::string(t);
}

std::string writeMemo(std::string_view value, const std::vector<EscapeRow>* escapes) {
  return escapes ? equivalencia(value, *escapes) : std::string(value);
}

// Rounds on the digits themselves, without binary floating point. With two decimals "12.345" gives
// digits "1234", the next digit 5 raises them to "1235", and the point goes back in as "12.35".
std::optional<std::string> writeNumber(std::string_view s, int decimals) {
  if (decimals < 0) decimals = 0;
  bool negative = false;
  if (!s.empty() && (s.front() == '-' || s.front() == '+')) {
    negative = s.front() == '-';
    s.remove_prefix(1);
  }
  const std::size_t dot = s.find('.');
  std::string_view whole = s.substr(0, dot);
  std::string_view frac = dot == std::string_view::npos ? std::string_view() : s.substr(dot + 1);
  if (whole.empty() && frac.empty()) return std::nullopt;
  for (char c : whole)
    if (!isDigit(c)) return std::nullopt;
  for (char c : frac)
    if (!isDigit(c)) return std::nullopt;

  // Digits of the value scaled by 10^decimals, then rounded on the next digit.
  std::string digits(whole);
  const std::size_t d = static_cast<std::size_t>(decimals);
  digits.append(frac.substr(0, std::min(d, frac.size())));
  digits.append(d > frac.size() ? d - frac.size() : 0, '0');
  // Only the first dropped digit decides. A carry runs left over nines: "9.99" with one decimal
  // goes from "99" to "00" and gets a leading 1, giving "10.0".
  if (frac.size() > d && frac[d] >= '5') {
    bool carry = true;
    for (std::size_t i = digits.size(); carry && i > 0;) {
      --i;
      if (digits[i] == '9') {
        digits[i] = '0';
      } else {
        ++digits[i];
        carry = false;
      }
    }
    if (carry) digits.insert(digits.begin(), '1');
  }
  // Catches values that round to nothing before the sign is added, so "-0.004" with two decimals
  // is "0" and not "-0.00".
  if (digits.find_first_not_of('0') == std::string::npos) return std::string("0");
  // Leading zeros go, but one digit stays before the point.
  while (digits.size() > d + 1 && digits.front() == '0') digits.erase(0, 1);
  // Supplies the digit before the point: ".5" with two decimals is "50" here, becomes "050" and
  // ends as "0.50".
  if (digits.size() < d + 1) digits.insert(0, d + 1 - digits.size(), '0');
  std::string out = negative ? "-" : "";
  out.append(digits, 0, digits.size() - d);
  if (d > 0) {
    out += '.';
    out.append(digits, digits.size() - d, d);
  }
  return out;
}

std::string writeNumber(double value, int decimals) {
  if (decimals < 0) decimals = 0;
  char buf[400];
  auto [p, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, decimals);
  if (ec != std::errc()) return "0";  // not finite: no plain decimal exists
  // `to_chars` has already left exactly `decimals` decimals, so nothing is rounded twice. This
  // pass turns "-0.00" into "0", and the words written for infinity and NaN fail the digit test
  // and fall back to "0".
  return writeNumber(std::string_view(buf, static_cast<std::size_t>(p - buf)), decimals).value_or("0");
}

std::string writeDate(const DateTime& d) { return formatDate(d); }

std::string writeDateTime(const DateTime& d) {
  return d.empty() ? std::string() : formatDate(d) + " " + formatTime24(d);
}

std::string writeLogical(bool v) { return v ? "true" : "false"; }

std::string readNumber(std::string_view t) {
  std::size_t i = 0;
  while (i < t.size() && (t[i] == ' ' || t[i] == '\t')) ++i;
  std::string out;
  if (i < t.size() && (t[i] == '-' || t[i] == '+')) {
    if (t[i] == '-') out += '-';
    ++i;
  }
  std::string whole, frac;
  while (i < t.size() && isDigit(t[i])) whole += t[i++];
  if (i < t.size() && t[i] == '.') {
    ++i;
    while (i < t.size() && isDigit(t[i])) frac += t[i++];
  }
  if (whole.empty() && frac.empty()) return "0";
  // For "000" the search gives npos, which `min` limits to the length, so the text is emptied and
  // then set to "0".
  whole.erase(0, std::min(whole.find_first_not_of('0'), whole.size()));
  if (whole.empty()) whole = "0";
  while (!frac.empty() && frac.back() == '0') frac.pop_back();
  // Returns without `out`, so that "-0.0" loses its sign.
  if (whole == "0" && frac.empty()) return "0";
  out += whole;
  if (!frac.empty()) out += "." + frac;
  return out;
}

namespace {

// Reads 1..max digits at t[i]; -1 when there is none.
int readInt(std::string_view t, std::size_t& i, std::size_t max_digits, std::size_t* count = nullptr) {
  std::size_t n = 0;
  int v = 0;
  while (i < t.size() && n < max_digits && isDigit(t[i])) {
    v = v * 10 + (t[i] - '0');
    ++i;
    ++n;
  }
  if (count) *count = n;
  return n == 0 ? -1 : v;
}

bool isDateSeparator(char c) { return c == '/' || c == '-' || c == '.'; }

// Parses the date part; i ends after the year.
bool parseDate(std::string_view t, std::size_t& i, DateTime& out) {
  while (i < t.size() && t[i] == ' ') ++i;
  const int day = readInt(t, i, 2);
  if (day < 0 || i >= t.size() || !isDateSeparator(t[i])) return false;
  ++i;
  const int month = readInt(t, i, 2);
  if (month < 0 || i >= t.size() || !isDateSeparator(t[i])) return false;
  ++i;
  std::size_t ydigits = 0;
  int year = readInt(t, i, 4, &ydigits);
  if (year < 0 || (ydigits != 2 && ydigits != 4)) return false;
  // `readInt` stops after four digits; a fifth means the year was longer, as in "01/02/20245".
  if (i < t.size() && isDigit(t[i])) return false;
  if (ydigits == 2) year += year >= 90 ? 1900 : 2000;
  if (!validDate(year, month, day)) return false;
  out = DateTime{year, month, day, 0, 0, 0};
  return true;
}

}  // namespace

DateTime readDate(std::string_view t) {
  std::size_t i = 0;
  DateTime d;
  if (!parseDate(t, i, d)) return {};
  // After the year only a blank or 'T' may follow, so "01/02/2024x" is not taken for a date.
  if (i < t.size() && t[i] != ' ' && t[i] != 'T') return {};
  return d;
}

DateTime readDateTime(std::string_view t) {
  std::size_t i = 0;
  DateTime d;
  if (!parseDate(t, i, d)) return {};
  while (i < t.size() && t[i] == ' ') ++i;
  if (i == t.size()) return d;
  const int h = readInt(t, i, 2);
  if (h < 0 || i >= t.size() || t[i] != ':') return {};
  ++i;
  const int m = readInt(t, i, 2);
  if (m < 0) return {};
  int s = 0;
  if (i < t.size() && t[i] == ':') {
    ++i;
    s = readInt(t, i, 2);
    if (s < 0) return {};
  }
  while (i < t.size() && t[i] == ' ') ++i;
  int hour = h;
  std::string_view rest = t.substr(i);
  if (!rest.empty()) {
    const bool am = startsWithNoCase(rest, "am"), pm = startsWithNoCase(rest, "pm");
    // A 12-hour time must end in exactly these two letters and have an hour from 1 to 12; "13:00
    // PM" gives the empty date-time.
    if ((!am && !pm) || rest.size() != 2 || h < 1 || h > 12) return {};
    // The remainder handles twelve: 12 AM is 0, 12 PM is 12 and 3 PM is 15.
    hour = (h % 12) + (pm ? 12 : 0);
  }
  if (hour > 23 || m > 59 || s > 59) return {};
  d.hour = hour;
  d.minute = m;
  d.second = s;
  return d;
}

std::optional<bool> readLogical(std::string_view t) {
  // Only the beginning is compared, and blanks are not skipped, so " true" gives nullopt.
  if (t.empty() || startsWithNoCase(t, "false")) return false;
  if (startsWithNoCase(t, "true")) return true;
  return std::nullopt;
}

std::string zeroFillLeft(std::string_view text, std::size_t width) {
  if (text.size() >= width) return std::string(text.substr(0, width));
  return std::string(width - text.size(), '0') + std::string(text);
}

namespace {

[[noreturn]] void notExchanged(xbase::FieldType t) {
  throw xbase::XbaseError(xbase::ErrorCode::NotSupported, "",
                          std::string("a ") + xbase::fieldTypeName(t) +
                              " field cannot be exchanged as text");
}

// The leading number of a text, rounded to the field's decimals first so
// that a long fraction in a file never exceeds what a decimal can hold.
xbase::Decimal roundedNumber(std::string_view text, int decimals) {
  return xbase::Decimal::parse(writeNumber(readNumber(text), std::max(0, decimals)).value_or("0"));
}

}  // namespace

std::string writeValue(const xbase::Value& v, const FieldSpec& f,
                       const std::vector<EscapeRow>* escapes) {
  using T = xbase::FieldType;
  // This check comes before the null test so that a field of such a type is refused even when its
  // value is null.
  switch (f.type) {
    case T::Currency:
    case T::General:
    case T::Blob:
    case T::Varbinary:
    case T::Picture:
    case T::NullFlags:
      notExchanged(f.type);
    default:
      break;
  }
  if (v.isNull()) return {};
  switch (f.type) {
    case T::Character:
    case T::Varchar:
      return writeCharacter(v.asString(), escapes);
    case T::Memo:
      return writeMemo(v.asString(), escapes);
    case T::Numeric:
    case T::Float:
      // Going through the decimal's own text keeps amounts exact, where a double could change the
      // last digits.
      return writeNumber(v.asDecimal().toString(), f.decimals).value_or("0");
    case T::Integer:
      return writeNumber(v.asDecimal().toString(), 0).value_or("0");
    case T::Double:
      return writeNumber(v.asDouble(), f.decimals);
    case T::Date:
      return writeDate(fromEngine(v.asDate()));
    case T::DateTime:
      return writeDateTime(fromEngine(v.asDateTime()));
    case T::Logical:
      return writeLogical(v.asLogical());
    default:
      notExchanged(f.type);
  }
}

xbase::Value readValue(std::string_view text, const FieldSpec& f) {
  using T = xbase::FieldType;
  switch (f.type) {
    case T::Character:
    case T::Varchar:
    case T::Memo:
      return xbase::Value::string(std::string(text));
    case T::Numeric:
    case T::Float:
    case T::Currency:
      // `writeNumber` shortens zero to "0", so the field's number of decimals is set again here.
      return xbase::Value::number(roundedNumber(text, f.decimals).rescaled(std::max(0, f.decimals)));
    case T::Integer: {
      // Checked in 64 bits first, since narrowing an out-of-range number would silently give
      // another value.
      const std::int64_t n = roundedNumber(text, 0).toInt64();
      if (n < std::numeric_limits<std::int32_t>::min() || n > std::numeric_limits<std::int32_t>::max())
        throw xbase::XbaseError(xbase::ErrorCode::NumericOverflow, "",
                                "integer value out of range: " + std::string(text));
      return xbase::Value::integer(static_cast<std::int32_t>(n));
    }
    case T::Double:
      return xbase::Value::dbl(roundedNumber(text, std::max(0, f.decimals)).toDouble());
    case T::Date:
      return xbase::Value::date(toEngineDate(readDate(text)));
    case T::DateTime:
      return xbase::Value::dateTime(toEngineDateTime(readDateTime(text)));
    case T::Logical: {
      const auto b = readLogical(text);
      if (!b)
        throw xbase::XbaseError(xbase::ErrorCode::InvalidArgument, "",
                                "not a logical value: \"" + std::string(text) + "\"");
      return xbase::Value::logical(*b);
    }
    default:
      notExchanged(f.type);
  }
}

}  // namespace kova::exchange
