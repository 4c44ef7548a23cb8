/*
 * Pins down how numbers, dates, logicals and character values are written to and read from
 * exchange text. The write functions go from value to text and the read functions go back, so
 * several tests run one through the other. The two sides treat bad input differently: writeNumber
 * and readLogical give no value, the date readers give an empty date, and readNumber settles for
 * 0.
 */
#include <gtest/gtest.h>

#include "kova/exchange_values.h"

namespace kova::exchange {
namespace {

TEST(ExchangeValues, NumbersAreWrittenWithTheFieldsDecimals) {
  struct {
    const char* value;
    int decimals;
    const char* text;
  } cases[] = {
      {"5", 2, "5.00"},       {"0", 2, "0"},          {"0.00", 2, "0"},
      {"-1.5", 2, "-1.50"},   {"-0.001", 2, "0"},     {"1234567890123.45", 2, "1234567890123.45"},
      {"0.125", 2, "0.13"},   {"-0.125", 2, "-0.13"}, {"9.995", 2, "10.00"},
      {"007", 0, "7"},        {".5", 0, "1"},         {"0.5", 1, "0.5"},
      {"999", 0, "999"},      {"+3", 1, "3.0"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(writeNumber(c.value, c.decimals).value_or("?"), c.text) << c.value;
  // Writing wants the whole text to be a number, whereas readNumber takes the 12 from "12abc".
  EXPECT_FALSE(writeNumber("12a", 2));
  EXPECT_FALSE(writeNumber("", 2));
  EXPECT_EQ(writeNumber(5.0, 2), "5.00");
  EXPECT_EQ(writeNumber(-1.5, 2), "-1.50");
  EXPECT_EQ(writeNumber(0.0, 4), "0");
  EXPECT_EQ(writeNumber(42.0, 0), "42");
}

// Reading skips leading blanks, takes sign, digits and point as far as they go and drops the rest,
// so "1e3" is 1: exponents are not understood.
TEST(ExchangeValues, NumbersAreReadFromTheLeadingNumber) {
  struct {
    const char* text;
    const char* value;
  } cases[] = {
      {"12abc", "12"}, {"", "0"},        {"abc", "0"},     {"-1.50", "-1.5"},
      {"  7", "7"},    {"-.5", "-0.5"},  {"00012.300", "12.3"}, {"-0", "0"},
      {"+4x", "4"},    {"1e3", "1"},     {"5.", "5"},
  };
  for (const auto& c : cases) EXPECT_EQ(readNumber(c.text), c.value) << c.text;
}

TEST(ExchangeValues, NumberTextsRoundTrip) {
  // The texts already have two decimals, or are the bare zero; "5" would come back as "5.00".
  for (const char* v : {"5.00", "-1.50", "0", "123456789012.99"})
    EXPECT_EQ(writeNumber(readNumber(v), 2).value_or("?"), v);
}

TEST(ExchangeValues, DatesAndDateTimes) {
  EXPECT_EQ(writeDate({}), "");
  EXPECT_TRUE(readDate("").empty());
  EXPECT_EQ(writeDateTime({2007, 6, 20, 18, 5, 9}), "20/06/2007 18:05:09");
  EXPECT_EQ(readDateTime("20/06/2007 18:05:09"), (DateTime{2007, 6, 20, 18, 5, 9}));
  EXPECT_EQ(readDateTime("20/06/2007 06:05:09 PM"), (DateTime{2007, 6, 20, 18, 5, 9}));
  EXPECT_EQ(readDateTime("20/06/2007"), (DateTime{2007, 6, 20, 0, 0, 0}));
  EXPECT_EQ(writeDate({2008, 2, 29, 0, 0, 0}), "29/02/2008");
  EXPECT_EQ(readDate("29/02/2008 10:00:00"), (DateTime{2008, 2, 29, 0, 0, 0}));
  // Two-digit years fall in either century: 95 is 1995 and 05 is 2005.
  EXPECT_EQ(readDate("01/12/95"), (DateTime{1995, 12, 1, 0, 0, 0}));
  EXPECT_EQ(readDate("01/12/05"), (DateTime{2005, 12, 1, 0, 0, 0}));
  // 2007 is not a leap year, and years of three or five digits are refused.
  for (const char* bad : {"29/02/2007", "32/01/2007", "00/01/2007", "2007-06-20", "1/1/123", "abc",
                          "20/06/20071"})
    EXPECT_TRUE(readDate(bad).empty()) << bad;
  for (const char* bad : {"20/06/2007 24:00:00", "20/06/2007 13:00:00 PM", "20/06/2007 x"})
    EXPECT_TRUE(readDateTime(bad).empty()) << bad;
  const DateTime t{1999, 12, 31, 23, 59, 59};
  EXPECT_EQ(readDateTime(writeDateTime(t)), t);
  EXPECT_TRUE(readDateTime(writeDateTime({})).empty());
}

TEST(ExchangeValues, Logicals) {
  EXPECT_EQ(writeLogical(true), "true");
  EXPECT_EQ(writeLogical(false), "false");
  EXPECT_EQ(readLogical(""), false);
  EXPECT_EQ(readLogical("FALSE"), false);
  // Case and trailing text do not matter once the word is recognized.
  EXPECT_EQ(readLogical("True "), true);
  EXPECT_EQ(readLogical("truex"), true);
  EXPECT_EQ(readLogical(".T."), std::nullopt);
  EXPECT_EQ(readLogical("1"), std::nullopt);
}

TEST(ExchangeValues, CharacterEscapesInPlainFiles) {
  const auto& rows = defaultEscapeRows();
  EXPECT_EQ(writeCharacter("<&\"\n", &rows), "&lt;&amp;&quot;");
  EXPECT_EQ(writeCharacter("  a\r\nb > c's  ", &rows), "ab &gt; c's");
  // Text that looks escaped is escaped again, so that reading it back gives the same characters.
  EXPECT_EQ(writeCharacter("&lt;", &rows), "&amp;lt;");
  // Structure-carrying files are written without escapes.
  EXPECT_EQ(writeCharacter(" <a> ", nullptr), "<a>");
  EXPECT_EQ(writeCharacter("   ", &rows), "");
  // Memo text keeps its outer blanks, which writeCharacter removes.
  EXPECT_EQ(writeMemo(" x\n<y> ", &rows), " x&lt;y&gt; ");
  // Rows as they stand in the cursor: padded to their width.
  std::vector<EscapeRow> padded = {{'1', "10                            ", ""},
                                   {'2', "&                             ", "&amp;                         "}};
  // The padding of code and replacement must not reach the result.
  EXPECT_EQ(equivalencia("a\n&", padded), "a&amp;");
}

TEST(ExchangeValues, ZeroFill) {
  EXPECT_EQ(zeroFillLeft("5000", 6), "005000");
  EXPECT_EQ(zeroFillLeft("", 6), "000000");
  // A text longer than the width loses its last characters.
  EXPECT_EQ(zeroFillLeft("1234567", 6), "123456");
}

}  // namespace
}  // namespace kova::exchange
