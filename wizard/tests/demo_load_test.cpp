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
    process("000123", unitType);
    for (const std::string& n : names) {
      EXPECT_TRUE(fs::exists(receive / (n + ".XMQ"))) << n;
      EXPECT_FALSE(fs::exists(receive / (n + ".XML"))) << n;
    }
  }
  // The post-install step's load for the unit, then the tables opened for reading.
  void process(const std::string& unit, const std::string& unitType) {
    ui::ScriptedUi ui;
    Session s(platform::WorkingFolder(demo.installation), ui, demoNow);
    s.setEngine(&engine);
    s.setTransactions(&engine);
    varmain(s);
    s.globals.gcsec_ejec = unit;
    s.globals.gctipo_unidad = unitType;
    procesarxml(s);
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

// A payload file sent to another unit or type: the unit code (positions 6-11)
// and the type (the last character) of its name and of its control rows.
void retarget(const fs::path& from, const fs::path& folder, const std::string& unit, char unitType) {
  std::string name = from.filename().string(), text = readFile(from);
  auto replaceAll = [](std::string& in, const std::string& what, const std::string& with) {
    for (std::size_t at = 0; (at = in.find(what, at)) != std::string::npos; at += with.size()) in.replace(at, what.size(), with);
  };
  const std::string code = name.substr(5, 6);
  for (std::string* s : {&name, &text}) {
    replaceAll(*s, "DMA" + code, "DMA" + unit);
    replaceAll(*s, "00000M", std::string("00000") + unitType);
  }
  replaceAll(text, "sec_ejec=\"" + code + "\" archivo=\"TMDMA", "sec_ejec=\"" + unit + "\" archivo=\"TMDMA");
  replaceAll(text, "tipo_unidad=\"M\"", std::string("tipo_unidad=\"") + unitType + "\"");
  writeFile(folder / name, text);
}

TEST_F(DemoLoad, ARegionalUnitTakesTheFilesOfItsOwnCodeAndTheGeneralOnesOfItsTypeOnly) {
  demo = makeDemo(t.str());
  const fs::path receive = fs::path(demo.installation) / "Xml" / "Receive";
  fs::create_directories(receive);
  // Every payload file as delivered (type M) and again as type R, and the
  // bank file (MAS) also under the regional unit's code, as M and as R.
  const std::string bank = "FTDMA0001230120070620180000000002100000M.XML";
  for (const auto& e : fs::directory_iterator(t / "payload" / "files"))
    if (e.path().filename().string().starts_with("FTDMA") && e.path().extension() == ".XML") {
      fs::copy_file(e.path(), receive / e.path().filename());
      retarget(e.path(), receive, e.path().filename().string().substr(5, 6), 'R');
    }
  for (char type : {'M', 'R'}) retarget(t / "payload" / "files" / bank, receive, "000456", type);
  auto masterData = [&] {
    std::vector<std::string> out;
    for (const std::string& n : namesIn(receive))
      if (n.starts_with("FTDMA")) out.push_back(n);
    return out;
  };
  ASSERT_EQ(masterData().size(), 14u);
  process("000456", "R");

  // Only the general file of type R and the unit's own of type R were loaded.
  std::vector<std::string> loaded, waiting;
  for (const std::string& n : masterData()) (n.ends_with(".XMQ") ? loaded : waiting).push_back(n);
  EXPECT_EQ(loaded, (std::vector<std::string>{"FTDMA0004560120070620180000000002100000R.XMQ",
                                              "FTDMA0050000120070620180000000001100000R.XMQ"}));
  EXPECT_EQ(waiting.size(), 12u);
  for (const std::string& n : waiting) EXPECT_TRUE(n.ends_with(".XML")) << n;
  std::vector<std::string> transmissions;
  for (const std::string& r : rows("Control_Transmision", {"archivo", "estado_env"}))
    if (r.starts_with("TMDMA")) transmissions.push_back(r);
  EXPECT_EQ(transmissions, (std::vector<std::string>{"TMDMA0050000120070620180000000001100000R|1",
                                                     "TMDMA0004560120070620180000000002100000R|1"}));
  // Their rows: the countries and the banks (the MAS transmission turns the
  // bank it does not deliver inactive).
  EXPECT_EQ(rows("Pais", {"pais", "nombre"}), (std::vector<std::string>{"604|PERÚ", "152|CHILE", "068|BOLIVIA"}));
  EXPECT_EQ(rows("Banco", {"banco", "nombre", "estado"}),
            (std::vector<std::string>{"018|BANCO DE LA NACIÓN|A", "099|BANCO CERRADO|I", "002|BANCO DE CRÉDITO|A"}));
  // Nothing of the files it does not take: no formulation, no finality, no chain.
  for (const char* table : {"Pp_Meta", "Pp_Formulacion_Gastos", "Tmp_Finalidad", "Tmp_Componente_Ejec"})
    EXPECT_EQ(rows(table, {"SEC_EJEC"}), (std::vector<std::string>{})) << table;
}

}  // namespace
}  // namespace kova::wizard::test
