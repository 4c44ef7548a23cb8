// Key encodings: byte order must be value order.
#include "xbase/cdx_key.h"

#include <gtest/gtest.h>

#include <limits>

using namespace kova::xbase;

TEST(CdxKey, ByteOrderIsValueOrderForEveryEncoding) {
  const std::vector<double> doubles = {-std::numeric_limits<double>::infinity(), -1e300, -12345.5, -1.0, -0.001,
                                       0.0, 1e-300, 0.001, 1.0, 1.5, 2.0, 12345.5, 1e300};
  for (std::size_t i = 1; i < doubles.size(); ++i) {
    EXPECT_LT(cdxDoubleKey(doubles[i - 1]), cdxDoubleKey(doubles[i])) << doubles[i];
    EXPECT_EQ(cdxDecodeDoubleKey(cdxDoubleKey(doubles[i])), doubles[i]);
  }
  EXPECT_EQ(cdxDoubleKey(-0.0), cdxDoubleKey(0.0));
  EXPECT_EQ(cdxDoubleKey(1.0), std::string("\xBF\xF0\0\0\0\0\0\0", 8));
  const std::vector<std::int32_t> ints = {std::numeric_limits<std::int32_t>::min(), -70000, -1, 0, 1, 256, 70000,
                                          std::numeric_limits<std::int32_t>::max()};
  for (std::size_t i = 1; i < ints.size(); ++i) {
    EXPECT_LT(cdxIntegerKey(ints[i - 1]), cdxIntegerKey(ints[i]));
    EXPECT_EQ(cdxDecodeIntegerKey(cdxIntegerKey(ints[i])), ints[i]);
  }
  EXPECT_EQ(cdxIntegerKey(1), std::string("\x80\0\0\x01", 4));  // as the platform's integer tags hold it
  // Dates by day; date-times by day and then time of day; the empty date first.
  EXPECT_LT(cdxDateKey(0), cdxDateKey(2451545));
  EXPECT_LT(cdxDateKey(2451545), cdxDateKey(2451546));
  EXPECT_LT(cdxDateTimeKey(2451545, 86399999), cdxDateTimeKey(2451546, 0));
  EXPECT_LT(cdxDateTimeKey(2451545, 1), cdxDateTimeKey(2451545, 2));
  EXPECT_LT(cdxLogicalKey(false), cdxLogicalKey(true));
  // Character keys pad with blanks and cut at the key length.
  EXPECT_EQ(cdxCharacterKey("AB", 4), "AB  ");
  EXPECT_EQ(cdxCharacterKey("ABCDEF", 4), "ABCD");
  // A NULL sorts before every value of a nullable source.
  std::string low = cdxCharacterKey("", 3);
  EXPECT_LT(cdxNullableKey(nullptr, 3), cdxNullableKey(&low, 3));
  EXPECT_EQ(cdxNullableKey(nullptr, 3).size(), 4u);
}
