/*
 * Ties together three views of a date: calendar parts, Julian day number and text. The date-time
 * cases add milliseconds since midnight and check how they round when shown.
 */
#include "xbase/date.h"

#include <gtest/gtest.h>

#include "xbase/error.h"

using namespace kova::xbase;

TEST(Date, JulianDayMatchesStoredDateTimes) {
  // A T field holding day 2458113 is Christmas 2017.
  EXPECT_EQ(Date::fromYmd(2017, 12, 25).julian(), 2458113);
  EXPECT_EQ(Date::fromJulian(2458113).iso(), "2017-12-25");
  for (int jd : {1721426, 2299161, 2451545, 2451604, 2488069}) {
    int y, m, d;
    Date::fromJulian(jd).toYmd(y, m, d);
    EXPECT_EQ(Date::fromYmd(y, m, d).julian(), jd);
  }
}

TEST(Date, TextFormsAndTwoDigitYearRule) {
  struct Case { const char* in; const char* iso; } cases[] = {
      {"20240229", "2024-02-29"}, {"2024-02-29", "2024-02-29"}, {"31/12/1999", "1999-12-31"},
      {"01/02/90", "1990-02-01"}, {"01/02/99", "1999-02-01"},   {"01/02/00", "2000-02-01"},
      {"1.2.89", "2089-02-01"},   {"   ", ""},
  };
  // Slashed and dotted dates read day first, and two-digit years turn at 90: 89 gives 2089 while
  // 90 gives 1990.
  for (const auto& c : cases) EXPECT_EQ(Date::parse(c.in).iso(), c.iso) << c.in;
  for (const char* b : {"2023-02-29", "32/01/2020", "2020/13/01", "12345", "01/02/2020x", "1-2"})
    EXPECT_THROW(Date::parse(b), XbaseError) << b;
  EXPECT_EQ(Date::fromDtos("        ").isEmpty(), true);
  EXPECT_THROW(Date::fromDtos("2020 101"), XbaseError);
}

TEST(DateTime, ParseAndDisplayRoundsToSecond) {
  DateTime t = DateTime::parse("2017-12-25T05:30:00");
  EXPECT_EQ(t.julian(), 2458113);
  // Half past five is 5.5 hours of 3,600,000 milliseconds each, so 19,800,000.
  EXPECT_EQ(t.millis(), 19800000);
  EXPECT_EQ(DateTime::fromRaw(2458113, 19799999).iso(), "2017-12-25T05:30:00");
  // One millisecond short of midnight rounds up to a full day of 86,400,000, so the carry has to
  // move the date as well.
  EXPECT_EQ(DateTime::fromRaw(2458113, 86399999).iso(), "2017-12-26T00:00:00");
  EXPECT_EQ(DateTime::parse("25/12/17 01:15 PM").iso(), "2017-12-25T13:15:00");
  EXPECT_TRUE(DateTime::parse("").isEmpty());
  EXPECT_THROW(DateTime::parse("2017-12-25T25:00"), XbaseError);
}
