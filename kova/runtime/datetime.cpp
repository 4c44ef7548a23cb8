/*
 * Checks calendar dates, formats dates and times as fixed-width text, and converts between the
 * program's DateTime and the engine's date types, with empty values staying empty in the
 * conversions.
 */
#include "kova/runtime/datetime.h"

#include <cstdio>

namespace kova {

bool validDate(int year, int month, int day) {
  if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1) return false;
  static constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // Century years are leap only when divisible by 400: February has 29 days in 2000 but 28 in
  // 1900.
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  const int last = kDays[month - 1] + (month == 2 && leap ? 1 : 0);
  return day <= last;
}

std::string formatDate(const DateTime& d) {
  if (d.empty()) return {};
  // Every exported date passes here: the usual ranges skip the formatter.
  if (d.day >= 0 && d.day <= 99 && d.month >= 0 && d.month <= 99 && d.year >= 0 && d.year <= 9999) {
    // The array has no terminating zero, so the string is built with its length of 10. Year 2024
    // splits into 2, 0, 2 and 4.
    char b[10] = {static_cast<char>('0' + d.day / 10),    static_cast<char>('0' + d.day % 10),
                  '/',
                  static_cast<char>('0' + d.month / 10),  static_cast<char>('0' + d.month % 10),
                  '/',
                  static_cast<char>('0' + d.year / 1000), static_cast<char>('0' + d.year / 100 % 10),
                  static_cast<char>('0' + d.year / 10 % 10), static_cast<char>('0' + d.year % 10)};
    return std::string(b, sizeof b);
  }
  // Three int values of up to 11 characters, two slashes and the terminator need 36 bytes, so odd
  // values fit as well.
  char buf[48];
  std::snprintf(buf, sizeof buf, "%02d/%02d/%04d", d.day, d.month, d.year);
  return buf;
}

std::string formatTime24(const DateTime& d) {
  char buf[48];
  std::snprintf(buf, sizeof buf, "%02d:%02d:%02d", d.hour, d.minute, d.second);
  return buf;
}

std::string formatCompactDate(const DateTime& d) {
  char buf[48];
  std::snprintf(buf, sizeof buf, "%04d%02d%02d", d.year, d.month, d.day);
  return buf;
}

std::string formatCompactTime(const DateTime& d) {
  char buf[48];
  std::snprintf(buf, sizeof buf, "%02d%02d%02d", d.hour, d.minute, d.second);
  return buf;
}

DateTime fromEngine(const xbase::Date& d) {
  if (d.isEmpty()) return {};
  DateTime out;
  d.toYmd(out.year, out.month, out.day);
  return out;
}

DateTime fromEngine(const xbase::DateTime& t) {
  if (t.isEmpty()) return {};
  DateTime out = fromEngine(t.date());
  // Fractions of a second are dropped: 3725999 ms becomes 3725 s, which gives 01:02:05.
  const int s = t.millis() / 1000;
  out.hour = s / 3600;
  out.minute = s / 60 % 60;
  out.second = s % 60;
  return out;
}

xbase::Date toEngineDate(const DateTime& d) {
  return d.empty() ? xbase::Date() : xbase::Date::fromYmd(d.year, d.month, d.day);
}

xbase::DateTime toEngineDateTime(const DateTime& d) {
  if (d.empty()) return {};
  // The last second of a day gives 86399000 ms, well within an int.
  return xbase::DateTime(toEngineDate(d), ((d.hour * 60 + d.minute) * 60 + d.second) * 1000);
}

}  // namespace kova
