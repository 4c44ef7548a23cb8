/*
 * Pins the text form of field values in exchange files, in both directions. The first tests take
 * the plain converters for numbers, dates, logicals and characters; the later ones go through the
 * conversion by field type, which adds the field's decimals and throws where a value cannot be
 * represented. Reading is more lenient than writing for numbers, so a round trip is judged by the
 * text and not by the original value.
 */
#include <gtest/gtest.h>

#include "kova/exchange/exchange_values.h"
#include "xbase/error.h"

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
  // Halves round away from zero: 0.125 gives 0.13 and -0.125 gives -0.13. A value that is zero
  // after rounding is written as a bare 0, so -0.001 leaves neither sign nor decimals. The
  // question mark makes a refused number show up as a mismatch.
  for (const auto& c : cases)
    EXPECT_EQ(writeNumber(c.value, c.decimals).value_or("?"), c.text) << c.value;
  EXPECT_FALSE(writeNumber("12a", 2));
  EXPECT_FALSE(writeNumber("", 2));
  EXPECT_EQ(writeNumber(5.0, 2), "5.00");
  EXPECT_EQ(writeNumber(-1.5, 2), "-1.50");
  EXPECT_EQ(writeNumber(0.0, 4), "0");
  EXPECT_EQ(writeNumber(42.0, 0), "42");
}

TEST(ExchangeValues, NumbersAreReadFromTheLeadingNumber) {
  struct {
    const char* text;
    const char* value;
  } cases[] = {
      {"12abc", "12"}, {"", "0"},        {"abc", "0"},     {"-1.50", "-1.5"},
      {"  7", "7"},    {"-.5", "-0.5"},  {"00012.300", "12.3"}, {"-0", "0"},
      {"+4x", "4"},    {"1e3", "1"},     {"5.", "5"},
  };
  // Reading stops at the first character that cannot continue the number and never refuses: 1e3 is
  // 1, because exponents are not known, and abc is 0, where writeNumber would return nothing.
  for (const auto& c : cases) EXPECT_EQ(readNumber(c.text), c.value) << c.text;
}

TEST(ExchangeValues, NumberTextsRoundTrip) {
  // readNumber strips trailing zeros, so 5.00 becomes 5, and writeNumber puts them back from the
  // decimals.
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
  EXPECT_EQ(readDate("01/12/95"), (DateTime{1995, 12, 1, 0, 0, 0}));
  // Two-digit years fall in either century: 95 is read as 1995 and 05 as 2005.
  EXPECT_EQ(readDate("01/12/05"), (DateTime{2005, 12, 1, 0, 0, 0}));
  for (const char* bad : {"29/02/2007", "32/01/2007", "00/01/2007", "2007-06-20", "1/1/123", "abc",
                          "20/06/20071"})
    EXPECT_TRUE(readDate(bad).empty()) << bad;
  // With a PM mark the hour has to be a twelve-hour one, so 06 PM is 18 and 13 PM makes the whole
  // value empty.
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
  EXPECT_EQ(readLogical("True "), true);
  // Only the beginning of the text counts, in either case; a text that is neither word gives no
  // value, while an empty one is false.
  EXPECT_EQ(readLogical("truex"), true);
  EXPECT_EQ(readLogical(".T."), std::nullopt);
  EXPECT_EQ(readLogical("1"), std::nullopt);
}

TEST(ExchangeValues, CharacterEscapesInPlainFiles) {
  const auto& rows = defaultEscapeRows();
  // Each character is replaced once: the ampersand brought in by &lt; is not escaped again, but
  // one already in the data is, as the third check shows.
  EXPECT_EQ(writeCharacter("<&\"\n", &rows), "&lt;&amp;&quot;");
  EXPECT_EQ(writeCharacter("  a\r\nb > c's  ", &rows), "ab &gt; c's");
  EXPECT_EQ(writeCharacter("&lt;", &rows), "&amp;lt;");
  // Structure-carrying files are written without escapes.
  EXPECT_EQ(writeCharacter(" <a> ", nullptr), "<a>");
  EXPECT_EQ(writeCharacter("   ", &rows), "");
  // A memo loses its line breaks like a character field but keeps its leading and trailing blanks.
  EXPECT_EQ(writeMemo(" x\n<y> ", &rows), " x&lt;y&gt; ");
  // Rows as they stand in the cursor: padded to their width.
  std::vector<EscapeRow> padded = {{'1', "10                            ", ""},
                                   {'2', "&                             ", "&amp;                         "}};
  // A row of kind 1 holds a character code, here 10 for the line feed, and a row of kind 2 holds
  // the character itself; the padding must not take part in the match.
  EXPECT_EQ(equivalencia("a\n&", padded), "a&amp;");
}

TEST(ExchangeValues, ZeroFill) {
  EXPECT_EQ(zeroFillLeft("5000", 6), "005000");
  EXPECT_EQ(zeroFillLeft("", 6), "000000");
  EXPECT_EQ(zeroFillLeft("1234567", 6), "123456");
}

}  // namespace
}  // namespace kova::exchange

namespace kova::exchange {
namespace {

using xbase::FieldType;
using xbase::Value;

TEST(ExchangeValuesByField, RoundTripByFieldType) {
  struct Case {
    FieldSpec field;
    Value value;
    const char* text;
  } cases[] = {
      {{FieldType::Character, 10, 0}, Value::string("  Meta 1  "), "Meta 1"},
      {{FieldType::Numeric, 12, 2}, Value::number(5), "5.00"},
      {{FieldType::Numeric, 12, 2}, Value::number(0), "0"},
      {{FieldType::Numeric, 12, 2}, Value::number(-15, 1), "-1.50"},
      {{FieldType::Float, 10, 3}, Value::number(1250, 3), "1.250"},
      {{FieldType::Integer, 4, 0}, Value::integer(-42), "-42"},
      {{FieldType::Double, 8, 2}, Value::dbl(2.5), "2.50"},
      {{FieldType::Date, 8, 0}, Value::date(xbase::Date::fromYmd(2007, 6, 20)), "20/06/2007"},
      {{FieldType::Date, 8, 0}, Value::date({}), ""},
      {{FieldType::DateTime, 8, 0},
       Value::dateTime(xbase::DateTime(xbase::Date::fromYmd(2007, 6, 20), (18 * 3600 + 5 * 60 + 9) * 1000)),
       "20/06/2007 18:05:09"},
      {{FieldType::Logical, 1, 0}, Value::logical(true), "true"},
      {{FieldType::Logical, 1, 0}, Value::logical(false), "false"},
  };
  for (const Case& c : cases) {
    const std::string text = writeValue(c.value, c.field, nullptr);
    EXPECT_EQ(text, c.text);
    const Value back = readValue(text, c.field);
    // Compares the second writing with the first text, because blanks around a character value are
    // lost on the way out and could not be found again in the value.
    EXPECT_EQ(writeValue(back, c.field, nullptr), c.text) << c.text;
  }
  // Numbers read into a field carry its decimals; "12abc" reads as 12.
  EXPECT_EQ(readValue("12abc", {FieldType::Numeric, 12, 2}).asDecimal(), xbase::Decimal(1200, 2));
  EXPECT_EQ(readValue("", {FieldType::Numeric, 12, 2}).asDecimal(), xbase::Decimal(0));
  EXPECT_EQ(readValue("0.125", {FieldType::Numeric, 12, 2}).asDecimal(), xbase::Decimal(13, 2));
  // Reading does not undo escapes; the text is taken as it stands.
  EXPECT_EQ(readValue("&<\"", {FieldType::Character, 3, 0}).asString(), "&<\"");
}

TEST(ExchangeValuesByField, RefusalsNameTheProblem) {
  EXPECT_THROW(writeValue(Value::number(1), {FieldType::Currency, 8, 4}, nullptr), xbase::XbaseError);
  EXPECT_THROW(readValue("yes", {FieldType::Logical, 1, 0}), xbase::XbaseError);
  // The number is beyond what a four-byte integer holds, and it is refused, not cut.
  EXPECT_THROW(readValue("99999999999", {FieldType::Integer, 4, 0}), xbase::XbaseError);
  EXPECT_EQ(writeValue(Value::null(), {FieldType::Numeric, 5, 0}, nullptr), "");
}

}  // namespace
}  // namespace kova::exchange
