/*
 * Checks how a named set of tables is opened, emptied and closed, against a fake engine that logs
 * calls and touches no table files. A test fills a collection in s.exchange, calls abre_tablas,
 * cierra_dbf or zap_cursor, and looks at the engine's log and its map of open areas. Which tables
 * count as installed is decided by engine.members; names outside it can be in a set but are not
 * opened. The reader of the system settings is replaced by one that notes the path.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "kova/runtime/tests/fake_engine.h"
#include "kova/exchange/exchange_context.h"
#include "kova/runtime/session.h"
#include "kova/exchange/table_set_ops.h"
#include "kova/runtime/tests/test_support.h"
#include "ui/scripted/scripted_ui.h"

namespace kova {
namespace {

namespace fs = std::filesystem;

// The readSystemSettings hook lives in s.exchange, so it is set after inicia has prepared that. It
// writes to settingsRead of this fixture through the captured this pointer.
struct TableSetOpsTest : ::testing::Test {
  testing::TempFolder dir;
  ui::ScriptedUi boxes;
  Session s{platform::WorkingFolder(dir.str()), boxes, testing::fixedNow};
  testing::FakeEngine engine;
  std::vector<std::string> settingsRead;
  void SetUp() override {
    s.setEngine(&engine);
    varmain(s);
    s.globals.gcrutacli = dir.str() + "/";
    inicia(s, "01");
    s.exchange->readSystemSettings = [this](Session&, const std::string& path) { settingsRead.push_back(path); };
    engine.members["Control_Transmision"] = testing::tagsWithPrimaryAt(2, 1);
    engine.members["Sys_Cont"] = {};
    engine.members["Ejecutora"] = testing::tagsWithPrimaryAt(1, 1);
    engine.members["Expediente_Enlace"] = testing::tagsWithPrimaryAt(2, 1);
    engine.members["Tmp_Ht_Ev_Gasto"] = {};
  }
};

TEST_F(TableSetOpsTest, OpensMembersSharedWithOrderAndTableBufferingPassingOverOthers) {
  s.exchange->oCollectionTable = {"Control_Transmision", "Nope", "Ejecutora", "Expediente_Enlace",
                                  "Tmp_Ht_Ev_Gasto"};
  abre_tablas(s, "");
  EXPECT_EQ(engine.dbOpens, 1);
  // The first log entry is not a table use and is skipped.
  const std::vector<std::string> uses(engine.log.begin() + 1, engine.log.end());
  // Nope is missing because it is not a member. Expediente_Enlace has the same tags as
  // Control_Transmision but gets the order exp_enlace, and Tmp_Ht_Ev_Gasto gets semestre though
  // its member lists no tags: for some tables a fixed order goes before the primary tag.
  EXPECT_EQ(uses, (std::vector<std::string>{
                      "use Control_Transmision as Control_Transmision shared order t1",
                      "use Ejecutora as Ejecutora shared again order t1",
                      "use Expediente_Enlace as Expediente_Enlace shared order exp_enlace",
                      "use Tmp_Ht_Ev_Gasto as Tmp_Ht_Ev_Gasto shared order semestre"}));
  // 4 is pessimistic table buffering: changes stay in the buffer until they are saved for the
  // whole table.
  for (const auto& [alias, area] : engine.areas) EXPECT_EQ(area.buffering, 4) << alias;
}

// Control_Transmision is an installed member and in the set, yet the master set does not open it.
TEST_F(TableSetOpsTest, MasterSetPassesOverControlTransmision) {
  s.exchange->oCollectionMaster = {"Control_Transmision", "Ejecutora"};
  abre_tablas(s, "oCollectionMaster");
  EXPECT_FALSE(engine.areas.count("Control_Transmision"));
  EXPECT_TRUE(engine.areas.count("Ejecutora"));
}

// Of two matching files SYS_CONT_A.XML is taken, although it was written second, and only one is
// read. With glindicador_ovr set, opening the set again reads none, so the count stays at 1.
TEST_F(TableSetOpsTest, SysContReadsTheFirstSettingsFileUnlessTheOvrExists) {
  fs::create_directories(dir.path / "SYS");
  std::ofstream(dir.path / "SYS" / "Sys_Cont_B.xml") << "<x/>";
  std::ofstream(dir.path / "SYS" / "SYS_CONT_A.XML") << "<x/>";
  arma_arreglo(s, "CS");
  abre_tablas(s, "");
  ASSERT_EQ(settingsRead.size(), 1u);
  EXPECT_EQ(fs::path(settingsRead[0]).filename(), "SYS_CONT_A.XML");
  s.globals.glindicador_ovr = true;
  abre_tablas(s, "");
  EXPECT_EQ(settingsRead.size(), 1u);
}

// Mode 01 closes the work cursors, including cUpdate01, which is not in the set, and leaves
// installed tables; mode 02 does the reverse. Members that are not open, such as Meta, are passed
// over.
TEST_F(TableSetOpsTest, CierraDbfClosesWorkCursorsOrInstalledTables) {
  s.exchange->oCollectionTable = {"Ejecutora", "Meta"};
  engine.use({"Ejecutora", false, "Ejecutora"});
  engine.use({"x", true, "c_Ejecutora"});
  engine.use({"x", true, "c_Meta"});
  engine.use({"x", true, "cUpdate01"});
  cierra_dbf(s, "01", "");
  EXPECT_TRUE(engine.areas.count("Ejecutora"));
  EXPECT_EQ(engine.areas.size(), 1u);
  engine.use({"x", true, "c_Meta"});
  cierra_dbf(s, "02", "");
  EXPECT_FALSE(engine.areas.count("Ejecutora"));
  EXPECT_TRUE(engine.areas.count("c_Meta"));
}

// The result is an error flag, so false means success. c_Ejecutora is not open and is passed over,
// while control_xml is emptied without being in the set.
TEST_F(TableSetOpsTest, ZapCursorEmptiesOpenWorkCursorsAndControlXml) {
  s.exchange->oCollectionTable = {"Ejecutora", "Meta"};
  engine.use({"x", true, "control_xml"});
  engine.use({"x", true, "c_Meta"});
  EXPECT_FALSE(zap_cursor(s, ""));
  EXPECT_EQ(engine.areas.at("control_xml").zaps, 1);
  EXPECT_EQ(engine.areas.at("c_Meta").zaps, 1);
}

TEST_F(TableSetOpsTest, ZapCursorFailureIsShownLoggedAndReported) {
  fs::create_directories(dir.path / "Correo");
  s.exchange->wclogerror = "DM_TEST.LOG";
  s.exchange->oCollectionTable = {"Meta"};
  engine.use({"x", true, "c_Meta"});
  engine.failZap.insert("c_Meta");
  boxes.answer(platform::BoxResult::Ok);
  EXPECT_TRUE(zap_cursor(s, ""));
  ASSERT_EQ(boxes.boxes().size(), 1u);
  EXPECT_EQ(boxes.boxes()[0].title, "Error del Sistema - Se recomienda llamar a Soporte KOVA");
  EXPECT_NE(boxes.boxes()[0].text.find("[  Error: ]          3\n"), std::string::npos);
  // Read as binary, so the carriage returns of the log survive for the comparison below.
  std::ifstream in(dir.path / "Correo" / "DM_TEST.LOG", std::ios::binary);
  std::stringstream log;
  log << in.rdbuf();
  // rfind with start 0 can match only at the beginning, so this checks that the log starts with
  // the text. The log ends its lines with CR LF, the box above with LF.
  EXPECT_EQ(log.str().rfind("Error occurred in CATCH block\r\n\r\n[  Error: ]          3\r\n", 0), 0u);
  EXPECT_NE(log.str().find("[  Table : ] c_Meta\r\n"), std::string::npos);
}

}  // namespace
}  // namespace kova
