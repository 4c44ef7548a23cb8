/*
 * Checks how starting and stopping an exchange operation changes the session. Kind 01 builds the
 * exchange context, with its folders, state letters, escape rows and table sets, and stopping it
 * removes that context; kind 02 does the same for the zip component alone. Table sets are then
 * filled through the session by module code and read back from the context, so the tests rely on
 * the start done in the fixture.
 */
#include <gtest/gtest.h>

#include "kova/exchange/exchange_context.h"
#include "kova/runtime/session.h"
#include "kova/runtime/tests/test_support.h"
#include "ui/scripted/scripted_ui.h"

namespace kova {
namespace {

struct ContextTest : ::testing::Test {
  ui::ScriptedUi boxes;
  Session s{platform::WorkingFolder("/inst"), boxes, testing::fixedNow};
  void SetUp() override {
    varmain(s);
    s.globals.gcrutacli = "C:\\KOVA\\";
    inicia(s, "01");
  }
};

TEST_F(ContextTest, IniciaSetsFoldersLettersAndEscapes) {
  ASSERT_TRUE(s.exchange);
  const ExchangeContext& c = *s.exchange;
  EXPECT_FALSE(s.deletedVisible());
  EXPECT_EQ(c.wcpathsnd, "C:\\KOVA\\XML\\Send\\");
  EXPECT_EQ(c.wcpathrec, "C:\\KOVA\\XML\\Receive\\");
  EXPECT_EQ(c.wcpathcor, "C:\\KOVA\\Correo\\");
  EXPECT_EQ(c.c_caracter.size(), 6u);
  const std::string letters = c.wcflagpnd + c.wcflagpro + c.wcflagenv + c.wcflagtra + c.wcflagrenv +
                              c.wcflagapr + c.wcflagver + c.wcflagrec + c.wcflaganu + c.wcflagpen;
  EXPECT_EQ(letters, "01NTMAVRZP");
  EXPECT_TRUE(c.oCollectionTable.empty());
  // The result is no ordering: 0 means equal apart from trailing spaces, 1 means different, and -1
  // means that the first text is empty.
  EXPECT_EQ(c.compareFrames("ABC  ", "ABC"), 0);
  EXPECT_EQ(c.compareFrames("ABC", "ABD"), 1);
  EXPECT_EQ(c.compareFrames("", "ABD"), -1);
  destruye(s, "01");
  EXPECT_FALSE(s.exchange);
  EXPECT_THROW(arma_arreglo(s, "CS"), GlobalNotDeclared);
}

TEST_F(ContextTest, ArmaArregloAppendsAndKeepsDuplicates) {
  arma_arreglo(s, "CS");
  EXPECT_EQ(s.exchange->oCollectionTable, (TableSet{"Control_Transmision", "Sys_Cont"}));
  arma_arreglo(s, "CS");
  EXPECT_EQ(s.exchange->oCollectionTable,
            (TableSet{"Control_Transmision", "Sys_Cont", "Control_Transmision", "Sys_Cont"}));
  inicia(s, "01");  // a second start replaces the first
  // XX has no members, so a set of one name also shows that the four earlier names went away with
  // the replaced context.
  arma_arreglo(s, "XX");
  EXPECT_EQ(s.exchange->oCollectionTable, (TableSet{"Control_Transmision"}));
}

TEST_F(ContextTest, MemberListsByModuleCode) {
  struct {
    const char* code;
    const char* unitType;
    std::size_t members;
    const char* first;
    const char* last;
  } cases[] = {
      {"KV", "E", 72, "Expediente", "Pago_Servicio"},
      {"PS", "E", 50, "Adquiriente_Sin_Ruc", "Pregunta_Bak"},
      {"PN", "E", 44, "Tmp_Meta", "Act_Proy_Participativo"},
      {"EF", "E", 35, "Control_Contable", "Tmp_Registro_Contador"},
      {"PL", "E", 13, "Padron_Persona", "Padron_Novedad"},
      {"FP", "M", 19, "Control_Presupuesto", "Control_Techo_Formulacion"},
      {"FP", "E", 38, "Control_Presupuesto", "Pp_Resultado_Ind"},
      {"DP", "E", 13, "Persona", "Pagos"},
      {"DM", "E", 184, "Control_Transmision", "Catalogo_Bien_Serv"},
      {"PC", "E", 1, "Sys_Cont", "Sys_Cont"},
  };
  for (const auto& c : cases) {
    const auto m = moduleMembers(c.code, c.unitType);
    // Stops the test on a wrong count, since front and back of an empty span are undefined.
    ASSERT_EQ(m.size(), c.members) << c.code << c.unitType;
    EXPECT_EQ(m.front(), c.first) << c.code;
    EXPECT_EQ(m.back(), c.last) << c.code;
  }
  const auto fpOther = moduleMembers("FP", "E");
  EXPECT_EQ(fpOther[4], "Act_Proy_Nombre");
}

TEST_F(ContextTest, MasterSetIsFilledOnlyByDm) {
  s.globals.gctipo_unidad = "M";
  arma_arreglo(s, "DM");
  EXPECT_TRUE(s.exchange->oCollectionTable.empty());
  EXPECT_EQ(s.exchange->oCollectionMaster.size(), 184u);
  EXPECT_EQ(s.exchange->set("oCollectionMaster").size(), 184u);
  arma_arreglo(s, "FP");
  EXPECT_EQ(s.exchange->set("").size(), 20u);  // Control_Transmision and the type-M list
  // A name that belongs to no set yields an empty set, not an error.
  EXPECT_TRUE(s.exchange->set("mine").empty());
}

TEST_F(ContextTest, OtherKindsProvideTheZipComponent) {
  inicia(s, "02");
  EXPECT_TRUE(s.zip);
  EXPECT_TRUE(s.exchange);  // the context is untouched
  destruye(s, "02");
  EXPECT_FALSE(s.zip);
  EXPECT_TRUE(s.exchange);
}

}  // namespace
}  // namespace kova
