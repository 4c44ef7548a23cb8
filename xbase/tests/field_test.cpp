// Field definitions as support staff type them, and the width rules.
#include "xbase/field.h"

#include <gtest/gtest.h>

#include "xbase/error.h"

using namespace kova::xbase;

TEST(Field, ListsParseWithNullsDefaultsAndFixedWidths) {
  auto f = parseFieldList("code c(10), NAME C(40) NULL, AMOUNT N(12,2) NOT NULL, DAY D, WHEN T, OK L DEFAULT .T., "
                          "NOTE M, ID I AUTOINC, MSG C(5) DEFAULT 'a, b'");
  ASSERT_EQ(f.size(), 9u);
  EXPECT_EQ(f[0].name, "CODE");
  EXPECT_EQ(f[0].width, 10);
  EXPECT_TRUE(f[1].nullable);
  EXPECT_FALSE(f[2].nullable);
  EXPECT_EQ(f[2].decimals, 2);
  EXPECT_EQ(f[3].width, 8);
  EXPECT_TRUE(f[4].binary);  // the platform marks I, B and T binary
  EXPECT_EQ(f[5].defaultExpr, ".T.");
  EXPECT_EQ(f[6].width, 4);
  EXPECT_TRUE(f[7].autoIncrement);
  EXPECT_EQ(f[8].defaultExpr, "'a, b'");
  EXPECT_EQ(fieldTypeText(f[2]), "N(12,2)");
}

TEST(Field, BadDefinitionsNameTheField) {
  for (const char* bad : {"A C(0)", "A C(255)", "A N(21)", "A N(5,4)", "A Z", "1A C(3)", "TOOLONGNAME1 C(2)",
                          "A C(3), a C(4)", "A C(3) WHATEVER", "A C", "A C(x)", "A N(5) AUTOINC", ""}) {
    try {
      parseFieldList(bad);
      ADD_FAILURE() << bad;
    } catch (const XbaseError& e) {
      EXPECT_EQ(e.code(), ErrorCode::InvalidArgument) << bad;
    }
  }
}
