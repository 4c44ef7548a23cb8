// Field definitions as support staff type them, and the width rules.
#include "xbase/field.h"

#include <gtest/gtest.h>

#include "xbase/error.h"

using namespace kova::xbase;

TEST(Field, ListsParseWithNullsDefaultsAndFixedWidths) {
  // The comma inside N(12,2) and the one inside the quoted default must not split the list, so
  // nine definitions come out.
  auto f = parseFieldList("code c(10), NAME C(40) NULL, AMOUNT N(12,2) NOT NULL, DAY D, WHEN T, OK L DEFAULT .T., "
                          "NOTE M, ID I AUTOINC, MSG C(5) DEFAULT 'a, b'");
  ASSERT_EQ(f.size(), 9u);
  EXPECT_EQ(f[0].name, "CODE");
  EXPECT_EQ(f[0].width, 10);
  EXPECT_TRUE(f[1].nullable);
  EXPECT_FALSE(f[2].nullable);
  EXPECT_EQ(f[2].decimals, 2);
  // D and M are typed without a width; the parser supplies 8 and 4.
  EXPECT_EQ(f[3].width, 8);
  EXPECT_TRUE(f[4].binary);  // the platform marks I, B and T binary
  EXPECT_EQ(f[5].defaultExpr, ".T.");
  EXPECT_EQ(f[6].width, 4);
  EXPECT_TRUE(f[7].autoIncrement);
  EXPECT_EQ(f[8].defaultExpr, "'a, b'");
  EXPECT_EQ(fieldTypeText(f[2]), "N(12,2)");
}

TEST(Field, BadDefinitionsNameTheField) {
  // Each string breaks one rule. In N(5,4) the point and four decimals fill all five places,
  // leaving no digit in front; "A C(3), a C(4)" repeats a name in another case.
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

TEST(Field, ShortNamesAreUniqueUpperCaseAndNumberedOnAClash) {
  struct Case {
    std::vector<std::string> names, want;
  };
  // Names are cut to ten characters, and a clash costs the last ones. Both sec_componente names
  // shorten to SEC_COMPON, so they become SEC_COMPO1 and SEC_COMPO2, while estado_envio clashes
  // with nothing and stays ESTADO_ENV.
  const Case cases[] = {
      {{"code", "Nombre"}, {"CODE", "NOMBRE"}},
      {{"estado_envio", "fecha"}, {"ESTADO_ENV", "FECHA"}},
      {{"sec_componente", "nombre", "sec_componente_ejec"}, {"SEC_COMPO1", "NOMBRE", "SEC_COMPO2"}},
      {{"monto_distribuido_gasto", "monto_distribuido_ingreso", "monto_dist_x", "monto_dis"},
       {"MONTO_DIS1", "MONTO_DIS2", "MONTO_DIS3", "MONTO_DIS"}},
      // A name that fits keeps it; the long names sharing its ten characters are numbered.
      {{"sec_compon", "sec_componente"}, {"SEC_COMPON", "SEC_COMPO1"}},
      // A number another field already holds is passed over.
      {{"sec_compo1", "sec_componente", "sec_componente_ejec"}, {"SEC_COMPO1", "SEC_COMPO2", "SEC_COMPO3"}},
  };
  for (const Case& c : cases) EXPECT_EQ(shortFieldNames(c.names), c.want);
  std::vector<std::string> many;
  // All twelve names share ABCDEFGHIJ. From the tenth on, the number takes two places, so another
  // letter goes and the length stays ten.
  for (int i = 0; i < 12; ++i) many.push_back("abcdefghijk_" + std::to_string(i));
  const auto got = shortFieldNames(many);
  EXPECT_EQ(got[0], "ABCDEFGHI1");
  EXPECT_EQ(got[9], "ABCDEFGH10");
  EXPECT_EQ(got[11], "ABCDEFGH12");
}
