// A calendar date and time of day as the system shows and exchanges them.
//
// The run-time globals of type date-time, the value texts of date and
// date-time fields and the stamps of the error report blocks all use this
// one value. An "empty" date-time (year 0) is the platform's blank date; it
// is a value of its own, not an error. Nothing here reads a clock: the
// session supplies "now".
#pragma once

#include <compare>
#include <string>

#include "xbase/date.h"

namespace kova {

struct DateTime {
  int year = 0;  // 0: the empty date-time
  int month = 0;
  int day = 0;
  int hour = 0;
  int minute = 0;
  int second = 0;

  bool empty() const { return year == 0; }
  auto operator<=>(const DateTime&) const = default;
};

// True when year/month/day name a day of the Gregorian calendar (years 1-9999).
bool validDate(int year, int month, int day);

// "dd/mm/yyyy"; empty text for the empty date-time.
std::string formatDate(const DateTime& d);
// "hh:mm:ss", hours 00 to 23.
std::string formatTime24(const DateTime& d);
// "yyyymmdd" and "hhmmss", as used in file names.
std::string formatCompactDate(const DateTime& d);
std::string formatCompactTime(const DateTime& d);

// The engine's stored forms. An engine date-time's milliseconds are dropped.
DateTime fromEngine(const xbase::Date& d);
DateTime fromEngine(const xbase::DateTime& t);
xbase::Date toEngineDate(const DateTime& d);          // time of day dropped
xbase::DateTime toEngineDateTime(const DateTime& d);

}  // namespace kova
