/*
 * Converts values to the fixed text forms used by expression functions, and parses texts back into
 * dates and numbers. ttoc() rounds through clockOf() before formatting, and display() picks a form
 * by the kind of the value, reusing dtoc() and ttoc(). The functions keep no state between calls.
 * ctod() answers bad input with the empty date, while val() reads as far as it can and throws when
 * the integer part is too long.
 */
#include "xbase/expr_text.h"

#include <algorithm>
#include <cstdio>

#include "xbase/error.h"

namespace kova::xbase::exprtext {

namespace {

std::string twoDigits(int v) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "%02d", v % 100);
  return buf;
}

std::string fourDigits(int v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04d", v);
  return buf;
}

struct Clock {
  Date date;
  int hour = 0, minute = 0, second = 0;
};

// Date and time of day rounded to the nearest second, carrying into the next day.
Clock clockOf(DateTime t) {
  // Adding 500 before the division rounds halves up: 86399500 ms gives 86400 seconds, which
  // becomes 00:00:00 of the next day, while 86399499 ms stays at 23:59:59.
  std::int64_t secs = (static_cast<std::int64_t>(t.millis()) + 500) / 1000;
  Date d = t.date();
  if (secs >= 86400) {
    d = d.plusDays(static_cast<std::int32_t>(secs / 86400));
    secs %= 86400;
  }
  return Clock{d, static_cast<int>(secs / 3600), static_cast<int>(secs / 60 % 60), static_cast<int>(secs % 60)};
}

std::string time12(const Clock& c) {
  // Hours 0 and 12 both show as 12, as 12 AM and 12 PM; hour 13 shows as 01 PM.
  int h = c.hour % 12 == 0 ? 12 : c.hour % 12;
  return twoDigits(h) + ":" + twoDigits(c.minute) + ":" + twoDigits(c.second) + (c.hour < 12 ? " AM" : " PM");
}

bool isBlank(char c) { return c == ' ' || c == '\t'; }

}  // namespace

std::string str(const Decimal& n, int width, int decimals) {
  if (width <= 0) return "";
  decimals = std::clamp(decimals, 0, Decimal::kMaxScale);
  // Decimals give way first; only an integer part wider than the field overflows.
  for (int d = decimals; d >= 0; --d) {
    // Formats again with one decimal fewer until the text fits. For 100 with 2 decimals in width
    // 4, "100.00" and "100.0" are too long and " 100" is returned; in width 2 the result is "**".
    std::string s = n.toString(d);
    if (static_cast<int>(s.size()) <= width) return std::string(static_cast<size_t>(width) - s.size(), ' ') + s;
  }
  return std::string(static_cast<size_t>(width), '*');
}

std::string dtoc(Date d) {
  if (d.isEmpty()) return "  /  /    ";
  int y = 0, m = 0, day = 0;
  d.toYmd(y, m, day);
  return twoDigits(day) + "/" + twoDigits(m) + "/" + fourDigits(y);
}

std::string ttoc(DateTime t, int format) {
  // Text lengths of formats 0 to 3. An empty value gives that many blanks, so its text is as wide
  // as any other. A format outside the range is treated as 0 here and in the switch below.
  static constexpr size_t kWidths[] = {22, 14, 11, 19};
  size_t width = kWidths[format >= 0 && format <= 3 ? format : 0];
  if (t.isEmpty()) return std::string(width, ' ');
  Clock c = clockOf(t);
  int y = 0, m = 0, d = 0;
  c.date.toYmd(y, m, d);
  switch (format) {
    case 1:
      return fourDigits(y) + twoDigits(m) + twoDigits(d) + twoDigits(c.hour) + twoDigits(c.minute) + twoDigits(c.second);
    case 2: return time12(c);
    case 3:
      return fourDigits(y) + "-" + twoDigits(m) + "-" + twoDigits(d) + "T" + twoDigits(c.hour) + ":" +
             twoDigits(c.minute) + ":" + twoDigits(c.second);
    default: return dtoc(c.date) + " " + time12(c);
  }
}

Date ctod(std::string_view text) {
  // The three parts are day, month and year in the order read, and k is the one being filled. A
  // separator counts only after at least one digit, and a fifth digit in a part gives the empty
  // date.
  int parts[3] = {0, 0, 0};
  int digits[3] = {0, 0, 0};
  int k = 0;
  size_t i = 0;
  while (i < text.size() && isBlank(text[i])) ++i;
  for (; i < text.size() && k < 3; ++i) {
    char c = text[i];
    if (c >= '0' && c <= '9') {
      if (++digits[k] > 4) return Date();
      parts[k] = parts[k] * 10 + (c - '0');
    } else if ((c == '/' || c == '-' || c == '.') && digits[k] > 0 && k < 2) {
      ++k;
    } else {
      break;
    }
  }
  while (i < text.size() && isBlank(text[i])) ++i;
  // All three parts must be present and nothing but blanks may follow, so "31/12" and
  // "31/12/2024x" both give the empty date.
  if (k != 2 || digits[2] == 0 || i != text.size()) return Date();
  // The number of digits decides, not the value: 24 is expanded to a full year, while 0024 is
  // taken as the year 24.
  int year = digits[2] <= 2 ? expandTwoDigitYear(parts[2]) : parts[2];
  try {
    return Date::fromYmd(year, parts[1], parts[0]);
  } catch (const XbaseError&) {
    return Date();
  }
}

Decimal val(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && isBlank(text[i])) ++i;
  std::string number;
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) number += text[i++];
  int intDigits = 0, fracDigits = 0;
  while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
    // Leading zeros are dropped and not counted, so the limit of 36 below applies to significant
    // digits: "007" counts as 1.
    if (intDigits > 0 || text[i] != '0') number += text[i], ++intDigits;
    ++i;
  }
  if (i < text.size() && text[i] == '.') {
    number += '.';
    ++i;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
      // Digits beyond the maximum scale are read but dropped, so the fraction is cut, not rounded.
      if (fracDigits < Decimal::kMaxScale) number += text[i], ++fracDigits;
      ++i;
    }
  }
  if (intDigits + fracDigits == 0) return Decimal();
  if (intDigits > 36) throw XbaseError(ErrorCode::NumericOverflow, "", "VAL(): number too large");
  // Puts a zero before a bare fraction and after any sign: "-.5" has length 3 and one fraction
  // digit, so the zero goes in at 3 - 1 - 1 = 1, giving "-0.5".
  if (intDigits == 0) number.insert(number.size() - fracDigits - (fracDigits ? 1 : 0), "0");
  if (!number.empty() && number.back() == '.') number.pop_back();
  return Decimal::parse(number);
}

std::string display(const Value& v) {
  switch (v.kind()) {
    case Value::Kind::Null: return ".NULL.";
    case Value::Kind::String: return v.asString();
    case Value::Kind::Number: return v.asDecimal().toString();
    case Value::Kind::Double: {
      std::string s = Decimal::fromDouble(v.asDouble(), 10).toString();
      // Zeros are stripped only when there is a point, otherwise 100 would shrink to 1. With a
      // point, 3.0000000000 first becomes "3." and then "3".
      if (s.find('.') != std::string::npos) {
        while (s.back() == '0') s.pop_back();
        if (s.back() == '.') s.pop_back();
      }
      return s;
    }
    case Value::Kind::Integer: return std::to_string(v.asInteger());
    case Value::Kind::Logical: return v.asLogical() ? ".T." : ".F.";
    case Value::Kind::Date: return dtoc(v.asDate());
    case Value::Kind::DateTime: return ttoc(v.asDateTime(), 0);
  }
  return "";
}

}  // namespace kova::xbase::exprtext
