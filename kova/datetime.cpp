/*
 * Checks calendar dates and renders a DateTime as zero-padded text. Only formatDate gives an empty
 * value special treatment, returning an empty string; the other formatters print whatever the
 * fields hold, without validating them.
 */
#include "kova/datetime.h"

#include <cstdio>

namespace kova {

bool validDate(int year, int month, int day) {
  if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1) return false;
  static constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  // The range test above keeps the index within 0 to 11. February 2000 gets 29 days, February 1900
  // only 28.
  const int last = kDays[month - 1] + (month == 2 && leap ? 1 : 0);
  return day <= last;
}

std::string formatDate(const DateTime& d) {
  if (d.empty()) return {};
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

}  // namespace kova
