/*
 * Checks that decimal numbers add without drift, parse and print with a chosen number of decimals,
 * and refuse bad text and oversized results with XbaseError. Text enters through Decimal::parse
 * and leaves through toString, so the table cases exercise both directions at once. Halves round
 * away from zero for either sign.
 */
#include "xbase/decimal.h"

#include <gtest/gtest.h>

#include "xbase/error.h"

using namespace kova::xbase;

TEST(Decimal, SumsOfTenthsAreExact) {
  Decimal sum, tenth = Decimal::parse("0.10");
  for (int i = 0; i < 100000; ++i) sum += tenth;
  EXPECT_EQ(sum.toString(2), "10000.00");
  // Equality goes by value: a sum built from two-decimal text equals a Decimal made from a whole
  // number.
  EXPECT_EQ(sum, Decimal(10000));
}

TEST(Decimal, ParseFormatAndRoundHalfAwayFromZero) {
  struct Case { const char* in; int decimals; const char* out; } cases[] = {
      {"  12.345 ", 2, "12.35"}, {"-12.345", 2, "-12.35"}, {"12.344", 2, "12.34"},
      {"+.5", 0, "1"},           {"-0.5", 0, "-1"},        {"7", 3, "7.000"},
      {"", 2, "0.00"},           {"-0.004", 2, "0.00"},    {"123456789012345678.99", 1, "123456789012345679.0"},
      // Either side of 2^32 and 2^64, where formatting changes to wider steps.
      {"42949672.95", 2, "42949672.95"}, {"-4294967.296", 3, "-4294967.296"},
      {"184467440737095516.15", 2, "184467440737095516.15"}, {"-184467440737095516.16", 2, "-184467440737095516.16"},
      {"-1844674407370955161.6", 1, "-1844674407370955161.6"}, {"-0.05", 3, "-0.050"},
  };
  for (const auto& c : cases) EXPECT_EQ(Decimal::parse(c.in).toString(c.decimals), c.out) << c.in;
  // Parsing takes the whole text or throws. Exponents, commas, a lone sign or point, a second
  // point and too many digits are refused, not cut short.
  for (const char* badText : {"1e3", "12,5", "-", ".", "1.2.3", "abc", "1234567890123456789012345678901234567890"})
    EXPECT_THROW(Decimal::parse(badText), XbaseError) << badText;
}

TEST(Decimal, ArithmeticAndOverflow) {
  Decimal a = Decimal::parse("1.25"), b = Decimal::parse("-0.5");
  EXPECT_EQ((a * b).toString(), "-0.625");
  EXPECT_EQ(a.divide(Decimal(3), 4).toString(), "0.4167");
  EXPECT_LT(b, a);
  EXPECT_EQ(Decimal::fromDouble(0.1, 2).toString(), "0.10");
  EXPECT_EQ(Decimal::fromDouble(2.675, 2).toString(), "2.68");  // shortest text is 2.675
  // This value still parses, but doubling it must raise NumericOverflow rather than wrap.
  Decimal big = Decimal::parse("99999999999999999999999999999999999999");
  try {
    (void)(big + big);
    FAIL();
  } catch (const XbaseError& e) {
    EXPECT_EQ(e.code(), ErrorCode::NumericOverflow);
  }
  EXPECT_THROW(a.divide(Decimal(), 2), XbaseError);
}
