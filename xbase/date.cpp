/*
 * Converts between text, calendar parts and Julian day numbers. Both parse methods share one
 * routine for the date part, which leaves impossible days to fromYmd; DateTime::parse goes on from
 * the position where that routine stopped. Formatting runs the other way through toYmd, after the
 * empty value has been handled apart.
 */
#include "xbase/date.h"

#include <cstdint>
#include <cstdio>

#include "xbase/error.h"
#include "platform/text.h"

namespace text = kova::platform::text;

namespace kova::xbase {

namespace {

[[noreturn]] void bad(std::string_view text) {
  throw XbaseError(ErrorCode::InvalidArgument, "", "not a date: '" + std::string(text) + "'");
}

bool leap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int daysIn(int y, int m) {
  static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && leap(y) ? 29 : kDays[m - 1];
}

// Reads 1..maxDigits digits at s[i]; -1 when there is none.
int digits(std::string_view s, std::size_t& i, int maxDigits, int* count = nullptr) {
  // Callers ask for at most 8 digits, so v stays below 100,000,000 and fits an int.
  int v = 0, k = 0;
  while (i < s.size() && k < maxDigits && s[i] >= '0' && s[i] <= '9') {
    v = v * 10 + (s[i] - '0');
    ++i;
    ++k;
  }
  if (count) *count = k;
  return k ? v : -1;
}

// Parses the date part at the front of s; returns the characters used.
std::size_t parseDatePart(std::string_view s, Date& out) {
  std::size_t i = 0;
  int n1 = 0;
  // The length of the first digit run picks the form: 8 digits are a whole date, 4 begin a
  // year-first date, 1 or 2 a day-first one.
  int a = digits(s, i, 8, &n1);
  if (a < 0) bad(s);
  if (n1 == 8) {  // YYYYMMDD
    // 20240315 splits into 2024, 202403 % 100 = 3 and 15.
    out = Date::fromYmd(a / 10000, a / 100 % 100, a % 100);
    return i;
  }
  if (i >= s.size()) bad(s);
  char sep = s[i];
  if (sep != '/' && sep != '-' && sep != '.') bad(s);
  ++i;
  int b = digits(s, i, 2);
  // The second separator must repeat the first, so "2024-03/15" is refused.
  if (b < 0 || i >= s.size() || s[i] != sep) bad(s);
  ++i;
  int n3 = 0;
  int c = digits(s, i, 4, &n3);
  if (c < 0) bad(s);
  if (n1 == 4) {  // YYYY-MM-DD
    if (n3 > 2) bad(s);
    out = Date::fromYmd(a, b, c);
  } else {  // DD/MM/YY[YY]
    // A three-digit year is neither short nor full and is refused.
    if (n1 > 2 || n3 == 3) bad(s);
    out = Date::fromYmd(n3 <= 2 ? expandTwoDigitYear(c) : c, b, a);
  }
  return i;
}

}  // namespace

int expandTwoDigitYear(int yy) { return yy >= 90 ? 1900 + yy : 2000 + yy; }

Date Date::fromYmd(int y, int m, int d) {
  // daysIn indexes its table by month, so the month test has to come before that call.
  if (y < 1 || y > 9999 || m < 1 || m > 12 || d < 1 || d > daysIn(y, m)) {
    char buf[48];
    std::snprintf(buf, sizeof buf, "impossible date %04d-%02d-%02d", y, m, d);
    throw XbaseError(ErrorCode::InvalidArgument, "", buf);
  }
  // Fliegel and Van Flandern's day number for the Gregorian calendar.
  int a = (14 - m) / 12;
  // January and February count as months 10 and 11 of the year before, which puts the leap day at
  // the end of the counted year. For 2000-01-01, a = 1, yy = 6799 and mm = 10, and the result is
  // 2451545.
  int yy = y + 4800 - a;
  int mm = m + 12 * a - 3;
  return fromJulian(d + (153 * mm + 2) / 5 + 365 * yy + yy / 4 - yy / 100 + yy / 400 - 32045);
}

void Date::toYmd(int& year, int& month, int& day) const {
  // The lower bound keeps jd_ + 32044 from going below zero, where unsigned arithmetic would wrap.
  if (jd_ >= -32044 && jd_ <= 100'000'000) {
    // The same steps in unsigned arithmetic, which divides by constants faster;
    // it agrees with the signed form over the whole range it takes.
    std::uint32_t a = static_cast<std::uint32_t>(jd_ + 32044);
    std::uint32_t b = (4 * a + 3) / 146097;
    std::uint32_t c = a - 146097 * b / 4;
    std::uint32_t d = (4 * c + 3) / 1461;
    std::uint32_t e = c - 1461 * d / 4;
    std::uint32_t m = (5 * e + 2) / 153;
    day = static_cast<int>(e - (153 * m + 2) / 5 + 1);
    month = static_cast<int>(m + 3 - 12 * (m / 10));
    year = static_cast<int>(100 * b + d + m / 10) - 4800;
    return;
  }
  int a = jd_ + 32044;
  int b = (4 * a + 3) / 146097;
  int c = a - 146097 * b / 4;
  int d = (4 * c + 3) / 1461;
  int e = c - 1461 * d / 4;
  int m = (5 * e + 2) / 153;
  day = e - (153 * m + 2) / 5 + 1;
  month = m + 3 - 12 * (m / 10);
  year = 100 * b + d - 4800 + m / 10;
}

Date Date::parse(std::string_view text) {
  std::string_view s = text::trimView(text);
  if (s.empty()) return Date();
  Date d;
  // Text left over after the date is an error here, while DateTime::parse reads it as the time.
  if (parseDatePart(s, d) != s.size()) bad(text);
  return d;
}

Date Date::fromDtos(std::string_view s) {
  if (text::trimView(s).empty()) return Date();
  if (s.size() != 8) bad(s);
  // Without this test "1/1/2024", also 8 characters long, would pass through parse() as a
  // day-first date.
  for (char c : s)
    if (c < '0' || c > '9') bad(s);
  return parse(s);
}

std::string Date::dtos() const {
  if (isEmpty()) return "        ";
  int y, m, d;
  toYmd(y, m, d);
  // Keeps the year to four digits, so that y / 1000 below gives a single digit.
  y %= 10000;
  // Written by hand: this runs for every date field of every record written.
  std::string s(8, '0');
  s[0] = static_cast<char>('0' + y / 1000);
  s[1] = static_cast<char>('0' + y / 100 % 10);
  s[2] = static_cast<char>('0' + y / 10 % 10);
  s[3] = static_cast<char>('0' + y % 10);
  s[4] = static_cast<char>('0' + m / 10);
  s[5] = static_cast<char>('0' + m % 10);
  s[6] = static_cast<char>('0' + d / 10);
  s[7] = static_cast<char>('0' + d % 10);
  return s;
}

std::string Date::iso() const {
  if (isEmpty()) return "";
  int y, m, d;
  toYmd(y, m, d);
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", y % 10000, m, d);
  return buf;
}

DateTime DateTime::parse(std::string_view text) {
  std::string_view s = text::trimView(text);
  if (s.empty()) return DateTime();
  Date d;
  std::size_t i = parseDatePart(s, d);
  std::int32_t ms = 0;
  if (i < s.size()) {
    if (s[i] != 'T' && s[i] != ' ') bad(text);
    while (i < s.size() && (s[i] == 'T' || s[i] == ' ')) ++i;
    int h = digits(s, i, 2), mi = 0, se = 0, milli = 0;
    if (h < 0 || i >= s.size() || s[i] != ':') bad(text);
    ++i;
    mi = digits(s, i, 2);
    if (mi < 0) bad(text);
    if (i < s.size() && s[i] == ':') {
      ++i;
      se = digits(s, i, 2);
      if (se < 0) bad(text);
      if (i < s.size() && s[i] == '.') {
        ++i;
        int k = 0;
        milli = digits(s, i, 3, &k);
        if (milli < 0) bad(text);
        // Scales a short fraction to milliseconds: ".5" gives 5 with k = 1 and becomes 500 after
        // two rounds.
        for (; k < 3; ++k) milli *= 10;
      }
    }
    while (i < s.size() && s[i] == ' ') ++i;
    if (i < s.size()) {
      std::string_view ap = s.substr(i);
      bool pm = ap == "PM" || ap == "pm", am = ap == "AM" || ap == "am";
      if (!pm && !am) bad(text);
      if (h < 1 || h > 12) bad(text);
      // 12 AM becomes hour 0, 12 PM stays 12 and 1 PM becomes 13.
      h = (h % 12) + (pm ? 12 : 0);
    }
    // digits() limits the length, not the value, so 10:75 gets this far.
    if (h > 23 || mi > 59 || se > 59) bad(text);
    ms = ((h * 60 + mi) * 60 + se) * 1000 + milli;
  }
  return DateTime(d, ms);
}

std::string DateTime::iso() const {
  if (isEmpty()) return "";
  // Rounding can carry into the next day: 23:59:59.500 becomes 86,400,000 ms, which adds one to jd
  // and leaves 00:00:00. The 64-bit type keeps the added 500 from overflowing.
  std::int64_t jd = jd_, ms = ms_ + 500;  // round to the second for display
  jd += ms / kMsPerDay;
  ms %= kMsPerDay;
  std::int64_t sec = ms / 1000;
  std::string day = Date::fromJulian(static_cast<std::int32_t>(jd)).iso();
  char buf[48];
  std::snprintf(buf, sizeof buf, "%sT%02d:%02d:%02d", day.c_str(), static_cast<int>(sec / 3600),
                static_cast<int>(sec / 60 % 60), static_cast<int>(sec % 60));
  return buf;
}

std::string DateTime::isoExact() const {
  if (isEmpty()) return "";
  // A stored time past midnight is shown as the next day, as iso() does.
  std::int64_t jd = jd_ + ms_ / kMsPerDay, ms = ms_ % kMsPerDay;
  // The remainder of a negative time is negative, so a day is borrowed: -1 ms becomes 86,399,999
  // ms of the day before.
  if (ms < 0) {
    ms += kMsPerDay;
    --jd;
  }
  std::int64_t sec = ms / 1000;
  std::string day = Date::fromJulian(static_cast<std::int32_t>(jd)).iso();
  char buf[56];
  int n = std::snprintf(buf, sizeof buf, "%sT%02d:%02d:%02d", day.c_str(), static_cast<int>(sec / 3600),
                        static_cast<int>(sec / 60 % 60), static_cast<int>(sec % 60));
  // n is the length written so far, so the fraction starts on the terminating zero.
  if (ms % 1000 && n > 0) std::snprintf(buf + n, sizeof buf - static_cast<std::size_t>(n), ".%03d", static_cast<int>(ms % 1000));
  return buf;
}

}  // namespace kova::xbase
