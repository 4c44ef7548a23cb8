// The demo installation and its payload's master-data files go through the
// master-data load as the post-install step runs it.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "kova/runtime/datetime.h"
#include "kova/runtime/globals.h"
#include "kova/exchange/master_load.h"
#include "kova/runtime/session.h"
#include "kova/runtime/xbase_engine.h"
#include "platform/workfolder.h"
#include "support.h"
#include "ui/scripted/scripted_ui.h"
#include "wizard/demo.h"
#include "xbase/codepage_mark.h"

namespace kova::wizard::test {
namespace {

DateTime demoNow() { return {2007, 6, 20, 18, 0, 0}; }

// "f1|f2|..." of every visible row, by the names the table file keeps.
std::vector<std::string> rowsOf(XbaseEngine& e, const std::string& table, const std::vector<std::string>& fields) {
  e.use({table, false, table, false});
  const xbase::Table& t = *e.area(table)->table;
  std::vector<std::string> out;
  for (std::uint32_t r = 1; r <= t.recordCount(); ++r) {
    const auto rec = t.readRecord(r);
    if (rec.deleted()) continue;
    std::string line;
    for (std::size_t i = 0; i < fields.size(); ++i) {
      const int f = t.fieldIndex(fields[i]);
      EXPECT_GE(f, 0) << table << "." << fields[i];
      if (f < 0) return {};
      const xbase::Value v = t.getValue(rec, f);
      std::string text = v.kind() == xbase::Value::Kind::String ? xbase::decodeText(v.asString(), t.codepageMark())
                                                                : v.debugString();
      while (!text.empty() && text.back() == ' ') text.pop_back();
      line += (i ? "|" : "") + text;
    }
    out.push_back(line);
  }
  return out;
}

// The demo with its payload's master-data files in the receive folder,
// loaded as the post-install step loads them, for a unit of the given type.
struct DemoLoad : ::testing::Test {
  TempDir t;
  DemoPaths demo;
  std::vector<std::string> names;
  XbaseEngine engine;

  void load(const std::string& unitType) {
    demo = makeDemo(t.str());
    const fs::path receive = fs::path(demo.installation) / "Xml" / "Receive";
    fs::create_directories(receive);
    for (const auto& e : fs::directory_iterator(t / "payload" / "files"))
      if (e.path().filename().string().starts_with("FTDMA") && e.path().extension() == ".XML") {
        // The files a unit takes carry its type at the end of their name and
        // in their control rows.
        std::string name = e.path().stem().string();
        name.back() = unitType.at(0);
        names.push_back(name);
        std::string text = readFile(e.path());
        for (std::size_t at = 0; (at = text.find("00000M", at)) != std::string::npos; ++at) text[at + 5] = unitType[0];
        for (std::size_t at = 0; (at = text.find("tipo_unidad=\"M\"", at)) != std::string::npos; ++at)
          text[at + 13] = unitType[0];
        writeFile(receive / (name + ".XML"), text);
      }
    ASSERT_EQ(names.size(), 6u);
    ui::ScriptedUi ui;
    Session s(platform::WorkingFolder(demo.installation), ui, demoNow);
    s.setEngine(&engine);
    s.setTransactions(&engine);
    varmain(s);
    s.globals.gcsec_ejec = std::string("000123");
    s.globals.gctipo_unidad = unitType;
    procesarxml(s);
    for (const std::string& n : names) {
      EXPECT_TRUE(fs::exists(receive / (n + ".XMQ"))) << n;
      EXPECT_FALSE(fs::exists(receive / (n + ".XML"))) << n;
    }
    engine.closeAll();
    engine.openDatabase((fs::path(demo.installation) / "DATA" / "KOVA.DBC").string(), false);
  }
  std::vector<std::string> rows(const std::string& table, const std::vector<std::string>& fields) {
    return rowsOf(engine, table, fields);
  }
};

TEST_F(DemoLoad, AUnitOfTypeMTakesEachGoalUnderTwoTypesAndTheChainTransmissionsAddWhatIsNamed) {
  load("M");
  // Type 03 also goes under 12, type 12 under 21, but 21 only for the unit's own row.
  EXPECT_EQ(rows("Pp_Meta", {"SEC_EJEC", "TIPO_PRESU", "SEC_META"}),
            (std::vector<std::string>{"000123|03|0001", "000123|12|0001", "000123|12|0002", "000123|21|0002",
                                      "000456|12|0001"}));
  EXPECT_EQ(rows("Pp_Formulacion_Gastos", {"TIPO_PRESU", "SEC_META", "MONTO"}),
            (std::vector<std::string>{"03|0001|12500.50", "12|0001|12500.50"}));
  // No accumulation for a unit of type M.
  EXPECT_EQ(rows("Pp_Formulacion_Tap", {"TIPO_PRESU", "MONTO_DIST"}),
            (std::vector<std::string>{"03|0.00", "12|0.00"}));
  EXPECT_EQ(rows("Pp_Resultado_Cab", {"TIPO_PRESU"}), (std::vector<std::string>{"02"}));
  // The RAF goals' finality (once per unit and type: the group leaves the
  // type out), then CFP's and NOV's (through Finalidad_GURT), named from Finalidad.
  EXPECT_EQ(rows("Tmp_Finalidad", {"SEC_EJEC", "TIPO_PRESU", "SEC_FINALI", "NOMBRE"}),
            (std::vector<std::string>{"000123|03|0000001|GESTION MUNICIPAL", "000123|12|0000001|GESTION MUNICIPAL",
                                      "000456|12|0000001|GESTION MUNICIPAL", "000123|03|0000002|MANTENIMIENTO VIAL",
                                      "000123|03|0000003|LIMPIEZA PUBLICA"}));
  // CFF's named chain takes the next number of its type; the chain whose
  // activity has no name is passed over; NOV's (through
  // Cadena_Funcional_Programatica) takes the one after.
  EXPECT_EQ(rows("Tmp_Componente_Ejec", {"SEC_EJEC", "TIPO_PRESU", "ACT_PROY", "SEC_COMPO2"}),
            (std::vector<std::string>{"000123|03|1000001|0000", "000123|12|1000001|0001", "000456|12|1000001|0002",
                                      "000123|03|2000456|0001", "000123|03|1000001|0002"}));
  const auto heads = rows("Tmp_Act_Proy", {"TIPO_PRESU", "SEC_ACT_PR", "NOMBRE"});
  ASSERT_GE(heads.size(), 2u);
  EXPECT_EQ(heads[heads.size() - 2], "03|2000456|CONSTRUCCION DE PISTAS");
  EXPECT_EQ(heads.back(), "03|1000001|GESTION ADMINISTRATIVA");
}

TEST_F(DemoLoad, AUnitOfTypeERecomputesTheDistributionAndCopiesItsSheets) {
  load("E");
  // For type E a type-12 goal goes under 31, again only for the unit's own row.
  EXPECT_EQ(rows("Pp_Meta", {"SEC_EJEC", "TIPO_PRESU", "SEC_META"}),
            (std::vector<std::string>{"000123|03|0001", "000123|12|0001", "000123|12|0002", "000123|31|0002",
                                      "000456|12|0001"}));
  // acumula_mfp on 2008 + 000123 + 12: the spending of that type lands on
  // the distribution rows of its source and kind of activity.
  EXPECT_EQ(rows("Pp_Formulacion_Tap", {"TIPO_PRESU", "TIPO_ACT_P", "MONTO_DIST"}),
            (std::vector<std::string>{"03|1|0.00", "12|1|12500.50"}));
  EXPECT_EQ(rows("Pp_Formulacion", {"TIPO_PRESU", "MONTO_DIS2"}), (std::vector<std::string>{"03|0.00", "12|12500.50"}));
  // carga_fichas on 2008 + 01 + 000123 + 02: the sheets go to type 12; the
  // project sheet because a type-12 goal carries its chain.
  EXPECT_EQ(rows("Pp_Proy_Comp_Cab", {"TIPO_PRESU", "ACT_PROY"}),
            (std::vector<std::string>{"02|1000001", "12|1000001"}));
  EXPECT_EQ(rows("Pp_Resultado_Cab", {"TIPO_PRESU"}), (std::vector<std::string>{"02", "12"}));
}

}  // namespace
}  // namespace kova::wizard::test
