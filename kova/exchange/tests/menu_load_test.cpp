/*
 * Loads a menu transmission into a small installation built on disk and checks what the load
 * leaves behind: table rows, the name of the delivered file, boxes shown and accounts added. In
 * the load tests menuXml is written to XML/Receive, lee_sys does the work, and rows or column read
 * the tables through a second opening of the container, so that saved data is compared and not the
 * engine's own buffers. Two marks tell the outcome: the file's extension (.XMQ handled, .ERR set
 * aside, unchanged when it is to be tried again) and the state of its row in Control_Transmision,
 * 1 once loaded and 0 before.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>

#include "kova/exchange/exchange_context.h"
#include "kova/exchange/exchange_names.h"
#include "kova/exchange/table_set_ops.h"
#include "kova/runtime/globals.h"
#include "kova/runtime/installer_settings.h"
#include "kova/runtime/kova_error.h"
#include "kova/exchange/lee_sys.h"
#include "kova/exchange/menu_load.h"
#include "kova/runtime/session.h"
#include "kova/runtime/xbase_engine.h"
#include "master_load_fixture.h"
#include "kova/runtime/tests/test_support.h"
#include "ui/scripted/scripted_ui.h"
#include "xbase/dbc.h"
#include "xbase/index_set.h"

namespace kova {
namespace {

namespace fs = std::filesystem;
using Row = std::map<std::string, std::string>;

// 40 characters of base name: FTDMA, 005000, ambiente 01, 20 characters,
// module control 100, 3 more, the unit-type letter.
const std::string kMenuFile = std::string("FTDMA00500001") + "20070620180509000001" + "100" + "000" + "M" + ".INI";
// The name under which a load is recorded in Control_Transmision, derived by the same function the
// program uses, so the tests follow it if the rule changes.
const std::string kTransmission = exchange::transmissionName(kMenuFile);

// Binary mode keeps the bytes and line ends as given. The stream is a temporary, so the file is
// flushed and closed before the function returns and can be read at once.
void writeText(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

// One table to build. The fields carry long names, while the seed must use the shortened
// upper-case ones: estado_envio is declared, ESTADO_ENV is stored.
struct Member {
  const char* name;
  std::vector<xbase::FieldDef> fields;
  std::vector<testing::TagDef> tags;
  std::vector<Row> seed;  // by stored field name
};

using testing::fld;

// The container of the menu tables, with long names as the container keeps
// them (the table files hold their first 10 characters).
void makeDatabase(const fs::path& root, const std::vector<Member>& members) {
  // The tables are all created first and filled afterwards through the reopened container, so
  // seeded rows go through the same index handling as other appended rows.
  std::vector<testing::TableDef> defs;
  for (const Member& m : members) defs.push_back({m.name, m.fields, m.tags});
  testing::buildInstallation(root, defs);
  auto db = xbase::Database::open((root / "DATA" / "kova.dbc").string());
  for (const Member& m : members) {
    if (m.seed.empty()) continue;
    xbase::Member member = db->openTable(m.name, true);  // comes with its index
    auto& t = member.table;
    for (const Row& r : m.seed) {
      auto rec = t->blankRecord();
      // Values are stored as strings whatever the field, so a seed can only name character fields;
      // requireField is given the stored name, such as TIPO_UNIDA for tipo_unidad.
      for (const auto& [f, v] : r) t->setValue(rec, t->requireField(f), xbase::Value::string(v));
      t->appendRecord(rec);
    }
  }
}

// Tables and starting rows of the load tests. The seeds are chosen to show what a load must
// replace and what it must leave: menu 01 is delivered again and menu 05 is not, and user OTRO
// owns a row for menu 01 beside the one of KOVAADMI.
std::vector<Member> menuTables(bool uniqueMenuNames) {
  std::vector<testing::TagDef> menuTags = {{"cmenu_id", "cmenu_id", true}};
  // The extra tag makes two menus with one name impossible to save, which gives the rollback test
  // a failure in the middle of a load.
  if (uniqueMenuNames) menuTags.push_back({"nombre", "nombre", false, true});
  return {
      {"Control_Transmision",
       {fld("archivo", 'C', 40), fld("arc_envio", 'C', 44), fld("modulo", 'C', 2), fld("submodulo", 'C', 10),
        fld("sec_ejec", 'C', 6), fld("ambiente", 'C', 2), fld("estado_envio", 'C', 1)},
       {{"archivo", "archivo", true}}, {}},
      {"Users",
       {fld("cuser_id", 'C', 10), fld("cuserlname", 'C', 30), fld("cpassword", 'C', 12), fld("tipo_ue", 'C', 2),
        fld("sec_ejec", 'C', 6), fld("cmenu_id", 'C', 2), fld("cestado", 'N', 1), fld("ambiente", 'C', 2),
        fld("cpassword_ctb", 'C', 12)},
       {{"user_id", "cuser_id", true}}, {{{"CUSER_ID", "OTRO"}}}},
      {"Menus", {fld("cmenu_id", 'C', 2), fld("nombre", 'C', 30)}, menuTags,
       {{{"CMENU_ID", "01"}, {"NOMBRE", "Viejo"}}, {{"CMENU_ID", "05"}, {"NOMBRE", "Otro"}}}},
      {"Users_Menu", {fld("cuser_id", 'C', 10), fld("cmenu_id", 'C', 2)}, {{"users_menu", "cuser_id+cmenu_id", true}},
       {{{"CUSER_ID", "KOVAADMI"}, {"CMENU_ID", "01"}}, {{"CUSER_ID", "OTRO"}, {"CMENU_ID", "01"}}}},
      {"Users_Opcion", {fld("cuser_id", 'C', 10), fld("cmenu_id", 'C', 2), fld("orden", 'C', 3)},
       {{"users_opc", "cuser_id+cmenu_id+orden", true}}, {}},
      {"Users_Menu_Tp", {fld("cuser_id", 'C', 10), fld("cmenu_id", 'C', 2)},
       {{"users_mtp", "cuser_id+cmenu_id", true}}, {}},
      {"Users_Opcion_Tp", {fld("cuser_id", 'C', 10), fld("cmenu_id", 'C', 2), fld("orden", 'C', 3)},
       {{"users_otp", "cuser_id+cmenu_id+orden", true}}, {}},
      {"Menu_x_Tipo_Unidad", {fld("tipo_unidad", 'C', 1), fld("cmenu_id", 'C', 2), fld("estado", 'C', 1)},
       {{"mxtu", "cmenu_id", true}}, {{{"TIPO_UNIDA", "M"}, {"CMENU_ID", "09"}, {"ESTADO", "A"}}}},
  };
}

// A transmission with one control record, three menus, two menu rights and one unit-type row. The
// attribute otro has no field in Menus, and second_name goes to menu 03; giving it the name of
// menu 01 makes the two collide under the unique tag.
std::string menuXml(const std::string& submodulo, const std::string& second_name = "Nuevo") {
  return "<?xml version=\"1.0\" encoding=\"ISO-8859-1\" standalone=\"yes\" ?>\n<NewDataSet>\n"
         "   <c_control_transmision archivo=\"" + kMenuFile.substr(0, 40) + "\" arc_envio=\"" + kMenuFile + "\" modulo=\"MN\" submodulo=\"" +
         submodulo + "\" tipo_unidad=\"M\" sec_ejec=\"000000\" ambiente=\"\" estado_envio=\"0\" />\n"
         "   <c_menus cmenu_id=\"01\" nombre=\"Presupuesto\" />\n"
         "   <c_menus cmenu_id=\"02\" nombre=\"Sector\" />\n"
         "   <c_menus cmenu_id=\"03\" nombre=\"" + second_name + "\" otro=\"x\" />\n"
         "   <c_users_menu cuser_id=\"KOVAADMI\" cmenu_id=\"03\" />\n"
         "   <c_users_menu cuser_id=\"KOVAADMI\" cmenu_id=\"02\" />\n"
         "   <c_menu_x_tipo_unidad tipo_unidad=\"M\" cmenu_id=\"1\" estado=\"A\" />\n"
         "</NewDataSet>\n";
}

// Members are destroyed in reverse order: the session goes before the engine it points to, and the
// folder with the table files goes last.
struct MenuLoadTest : ::testing::Test {
  testing::TempFolder dir;
  ui::ScriptedUi boxes;
  XbaseEngine engine;
  Session s{platform::WorkingFolder(dir.str()), boxes, testing::fixedNow};
  InstallerSettings passwords{std::string("adm1n"), std::string("pr0c")};

  void SetUp() override { setUpWith(false); }
  // Can run a second time in one test to build other tables, but the engine must have closed its
  // databases first, because the DATA folder is deleted and built anew.
  void setUpWith(bool uniqueMenuNames) {
    fs::remove_all(dir.path / "DATA");
    makeDatabase(dir.path, menuTables(uniqueMenuNames));
    s.setEngine(&engine);
    s.setTransactions(&engine);
    varmain(s);
    // The checks read the tables through a second opening of the container.
    s.settings.exclusiveByDefault = false;
    // Set after varmain, so that these values are the ones in force during the load: unit type M,
    // unit 005000, and N for a unit that does not get the sector menus.
    s.globals.gctipo_unidad = std::string("M");
    s.globals.gcsec_ejec = std::string("005000");
    s.globals.gcespliego = std::string("N");
    s.globals.gcrutacli = dir.str() + "\\";
    fs::create_directories(dir.path / "XML" / "Receive");
  }
  fs::path receive(const std::string& name = kMenuFile) const { return dir.path / "XML" / "Receive" / name; }

  // The table's visible rows as field -> trimmed text, read through a fresh container.
  std::vector<Row> rows(const char* table) {
    // Opened shared, because the engine under test may still hold the same files; an exclusive
    // opening would collide with it.
    xbase::DatabaseOptions shared;
    shared.exclusive = false;
    auto db = xbase::Database::open((dir.path / "DATA" / "kova.dbc").string(), shared);
    xbase::Member member = db->openTable(table, false);
    auto& t = member.table;
    std::vector<Row> out;
    t->scan([&](std::uint32_t, const xbase::RecordBuffer& rec) {
      Row r;
      for (int i = 0; i < t->fieldCount(); ++i) {
        const xbase::Value v = t->getValue(rec, i);
        // Other kinds are turned into text by debugString, so the numeric field cestado can be
        // compared as "1".
        std::string text = v.kind() == xbase::Value::Kind::String ? v.asString() : v.debugString();
        while (!text.empty() && text.back() == ' ') text.pop_back();
        // Keys are the names held in the table file, at most 10 characters and in upper case; a
        // test that asks for ESTADO_ENVIO would make at() throw.
        r[t->field(i).name] = text;
      }
      out.push_back(r);
      return true;
    });
    return out;
  }
  // One or two fields of each row as "a/b", sorted, so a test does not depend on the order in
  // which rows were appended. Sorting is by text: "09/I" comes before "1/A".
  std::vector<std::string> column(const char* table, const char* a, const char* b = nullptr) {
    std::vector<std::string> out;
    for (const Row& r : rows(table)) out.push_back(r.at(a) + (b ? "/" + r.at(b) : std::string()));
    std::sort(out.begin(), out.end());
    return out;
  }
  using Strings = std::vector<std::string>;
};

TEST_F(MenuLoadTest, AMasTransmissionReplacesTheMenusAndLeavesOutSectorMenus) {
  writeText(receive(), menuXml("MAS"));
  lee_sys(s, "34", passwords);
  // The streamed text is evaluated only when the expectation fails, so boxes()[0] is not touched
  // while the list is empty.
  EXPECT_TRUE(boxes.boxes().empty()) << boxes.boxes()[0].text;
  EXPECT_TRUE(fs::exists(receive(kMenuFile.substr(0, 40) + ".XMQ")));
  EXPECT_FALSE(fs::exists(receive()));
  // Menu 01 takes its new name, 03 is added and 05, which was not delivered, stays. Menu 02 is the
  // sector menu and is left out for a unit with N.
  EXPECT_EQ(column("Menus", "CMENU_ID", "NOMBRE"), (Strings{"01/Presupuesto", "03/Nuevo", "05/Otro"}));
  // The administrator's rows of a delivered menu are replaced; other users' stay.
  EXPECT_EQ(column("Users_Menu", "CUSER_ID", "CMENU_ID"), (Strings{"KOVAADMI/03", "OTRO/01"}));
  // A table with a field estado gets "I" on every row first.
  EXPECT_EQ(column("Menu_x_Tipo_Unidad", "CMENU_ID", "ESTADO"), (Strings{"09/I", "1/A"}));
  // The file's own control record gives modulo MN, sec_ejec 000000 and state 0; the stored row
  // differs in all three.
  const auto ct = rows("Control_Transmision");
  ASSERT_EQ(ct.size(), 1u);
  EXPECT_EQ(ct[0].at("ARCHIVO"), kTransmission);
  EXPECT_EQ(ct[0].at("ESTADO_ENV"), "1");
  EXPECT_EQ(ct[0].at("ARC_ENVIO"), kMenuFile.substr(0, 40) + ".XMQ");
  EXPECT_EQ(ct[0].at("MODULO"), "TM");
  // 01 is what stands at characters 12 and 13 of the delivered archivo, after FTDMA and 005000.
  EXPECT_EQ(ct[0].at("AMBIENTE"), "01");
  EXPECT_EQ(ct[0].at("SEC_EJEC"), "005000");
  // Both built-in accounts, with the passwords of the installer settings.
  const auto users = rows("Users");
  // rows keeps the order of the table: the seeded OTRO is at 0 and the two accounts follow in the
  // order they were added.
  ASSERT_EQ(users.size(), 3u);
  EXPECT_EQ(users[1].at("CUSER_ID"), "KOVAADMI");
  EXPECT_EQ(users[1].at("CPASSWORD"), "adm1n");
  EXPECT_EQ(users[1].at("CMENU_ID"), "00");
  EXPECT_EQ(users[1].at("SEC_EJEC"), "005000");
  EXPECT_EQ(users[1].at("CESTADO"), "1");
  EXPECT_EQ(users[2].at("CUSER_ID"), "PROCESOS");
  // The name is held in the table's single-byte code page, where the accented letter is the one
  // byte F3, and rows does not convert it.
  EXPECT_EQ(users[2].at("CUSERLNAME"), "Versi\xF3n");
  EXPECT_EQ(users[2].at("CPASSWORD"), "pr0c");
  EXPECT_EQ(users[2].at("CMENU_ID"), "03");
  // A finished load closes both the installed table and its work cursor, so the next one starts
  // with neither open.
  EXPECT_FALSE(engine.isOpen("Menus"));
  EXPECT_FALSE(engine.isOpen("c_Menus"));
}

// The same file as in the test above, but with S the sector menu 02 and its right for KOVAADMI are
// kept.
TEST_F(MenuLoadTest, ASectorUnitGetsTheSectorMenusAndNoAccountTwice) {
  s.globals.gcespliego = std::string("S");
  writeText(receive(), menuXml("MAS"));
  lee_sys(s, "34", passwords);
  EXPECT_EQ(column("Menus", "CMENU_ID"), (Strings{"01", "02", "03", "05"}));
  EXPECT_EQ(column("Users_Menu", "CUSER_ID", "CMENU_ID"), (Strings{"KOVAADMI/02", "KOVAADMI/03", "OTRO/01"}));
  // A second file: the accounts exist now and are not added again.
  writeText(receive(), menuXml("MAS", "Otra vez"));
  // The first load renamed its file, so the second is found under the original name again. It is
  // applied although its transmission is already in state 1, because it is MAS.
  lee_sys(s, "34", passwords);
  EXPECT_EQ(column("Users", "CUSER_ID"), (Strings{"KOVAADMI", "OTRO", "PROCESOS"}));
  EXPECT_EQ(column("Menus", "CMENU_ID", "NOMBRE")[2], "03/Otra vez");
}

// A transmission in state 1 is skipped, except under submodulo MAS. Three loads of one name are
// made: ACT is applied, ACT again is skipped, MAS is applied.
TEST_F(MenuLoadTest, ALoadedTransmissionIsNotAppliedAgainUnlessItIsMas) {
  writeText(receive(), menuXml("ACT"));
  lee_sys(s, "34", passwords);
  EXPECT_EQ(column("Menus", "CMENU_ID"), (Strings{"01", "02", "03", "05"}));  // not MAS: nothing left out
  // The same transmission again, now in state 1: the file is handled, nothing changes.
  writeText(receive(), menuXml("ACT", "Cambiado"));
  lee_sys(s, "34", passwords);
  // This file is there since the first load; that the incoming name is gone again is what proves
  // the second file was handled, with a .XMQ already in place.
  EXPECT_TRUE(fs::exists(receive(kMenuFile.substr(0, 40) + ".XMQ")));
  EXPECT_FALSE(fs::exists(receive()));
  EXPECT_EQ(column("Menus", "CMENU_ID", "NOMBRE")[2], "03/Nuevo");
  // As MAS it is applied again.
  writeText(receive(), menuXml("MAS", "Cambiado"));
  lee_sys(s, "34", passwords);
  // Index 1 and not 2 as before: under MAS the sector menu 02 stored by the first load has been
  // removed, so 03 moves up one place.
  EXPECT_EQ(column("Menus", "CMENU_ID", "NOMBRE")[1], "03/Cambiado");
  // The three loads share one control row, which is updated and not added again.
  EXPECT_EQ(rows("Control_Transmision").size(), 1u);
}

// A lock held elsewhere is taken as a passing state: the file keeps its name and its control row
// stays at 0, so a later start can load it.
TEST_F(MenuLoadTest, ARecordHeldByAnotherUserKeepsTheFileAndChangesNothing) {
  writeText(receive(), menuXml("MAS"));
  XbaseEngine other;
  other.openDatabase((dir.path / "DATA" / "kova.dbc").string(), false);
  other.use({"Menus", false, "Menus", false});
  // Record 1 is the seeded menu 01, which the transmission replaces, so the load is bound to meet
  // the lock.
  other.area("Menus")->locks->lockRecord(1);
  // The box opens inside lee_sys, so its answer has to be queued before the call.
  boxes.answer(platform::BoxResult::Ok);
  lee_sys(s, "34", passwords);
  ASSERT_EQ(boxes.boxes().size(), 1u);
  EXPECT_EQ(boxes.boxes()[0].text, "El Registro está en Uso - Tabla Menus");
  EXPECT_EQ(boxes.boxes()[0].title, "Error del Sistema - Llamar al Programador");
  EXPECT_TRUE(fs::exists(receive()));
  other.closeAll();
  EXPECT_EQ(column("Menus", "CMENU_ID", "NOMBRE"), (Strings{"01/Viejo", "05/Otro"}));
  EXPECT_EQ(column("Users_Menu", "CUSER_ID", "CMENU_ID"), (Strings{"KOVAADMI/01", "OTRO/01"}));
  // The control row itself has been saved, but in state 0, so the transmission does not count as
  // loaded.
  EXPECT_EQ(rows("Control_Transmision").at(0).at("ESTADO_ENV"), "0");
}

TEST_F(MenuLoadTest, AFailedSaveRollsBackTheTransmissionAndTheFileGetsErr) {
  // SetUp has already built the tables without the unique tag; the engine lets go of them before
  // they are replaced.
  engine.closeDatabases();
  setUpWith(true);  // menu names unique: two menus of one name cannot be saved
  // Menus 01 and 03 are both named Presupuesto here.
  writeText(receive(), menuXml("MAS", "Presupuesto"));
  boxes.answer(platform::BoxResult::Ok);
  lee_sys(s, "34", passwords);
  ASSERT_EQ(boxes.boxes().size(), 1u);
  EXPECT_EQ(boxes.boxes()[0].title, "Error del Sistema - Se recomienda llamar a Soporte KOVA");
  EXPECT_NE(boxes.boxes()[0].text.find("[  Tabla : ] Menus"), std::string::npos) << boxes.boxes()[0].text;
  // Held in one vector, since std::find needs both ends from the same container.
  const auto status = boxes.statusTexts();
  EXPECT_NE(std::find(status.begin(), status.end(),
                      "ERROR AL GRABAR EL ARCHIVO : " + kTransmission + " en la Tabla : Menus"),
            status.end());
  EXPECT_TRUE(fs::exists(receive(kMenuFile.substr(0, 40) + ".ERR")));
  EXPECT_EQ(column("Menus", "CMENU_ID", "NOMBRE"), (Strings{"01/Viejo", "05/Otro"}));
  EXPECT_EQ(column("Menu_x_Tipo_Unidad", "CMENU_ID", "ESTADO"), (Strings{"09/A"}));
  EXPECT_EQ(rows("Control_Transmision").at(0).at("ESTADO_ENV"), "0");
}

// Files that can never load are reported once and renamed, so their box
// does not return at every start: an invalid one counts as handled (.XMQ),
// one with a value its field cannot hold is set aside (.ERR); neither
// changes a table.
TEST_F(MenuLoadTest, AFileThatCanNeverLoadIsRenamedAndChangesNothing) {
  // Cutting 20 characters takes the closing root tag and its line end (14) and 6 more, so the text
  // stops inside the last attribute, right after estado=" and is no longer well formed.
  const std::string valid = menuXml("MAS");
  // cestado is numeric with a width of 1, so 12 is well-formed XML but does not fit the field.
  const std::string wide = "   <c_users cuser_id=\"NUEVO\" cestado=\"12\" />\n";
  const struct {
    std::string xml, extension, boxTitle;
  } cases[] = {
      {valid.substr(0, valid.size() - 20), ".XMQ", "Error del Sistema - Se recomienda llamar a Soporte KOVA"},
      {valid.substr(0, valid.find("   <c_menus")) + wide + valid.substr(valid.find("   <c_menus")), ".ERR",
       "Error del Sistema - Llamar al Programador"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.extension);
    // The renamed file of the case before is removed, so the extension checked below belongs to
    // this case.
    fs::remove_all(dir.path / "XML" / "Receive");
    fs::create_directories(dir.path / "XML" / "Receive");
    writeText(receive(), c.xml);
    boxes.answer(platform::BoxResult::Ok);
    lee_sys(s, "34", passwords);
    ASSERT_GE(boxes.boxes().size(), 1u);
    // Boxes pile up over the cases, hence back() and the lower bound above instead of an exact
    // count.
    EXPECT_EQ(boxes.boxes().back().title, c.boxTitle) << boxes.boxes().back().text;
    EXPECT_TRUE(fs::exists(receive(kMenuFile.substr(0, 40) + c.extension)));
    EXPECT_FALSE(fs::exists(receive()));
    EXPECT_EQ(column("Menus", "CMENU_ID", "NOMBRE"), (Strings{"01/Viejo", "05/Otro"}));
    // The built-in accounts are not added either when a file is refused.
    EXPECT_EQ(column("Users", "CUSER_ID"), (Strings{"OTRO"}));
  }
}

TEST_F(MenuLoadTest, TheMenuFileIsLookedForInTheOwnFolderThenInReceive) {
  // The global is written Propio with a backslash while the folder on disk is PROPIO; the search
  // has to match it without regard to case and gives back the name on disk.
  s.globals.gcruta_destino_xml = std::string("Propio\\");
  fs::create_directories(dir.path / "PROPIO");
  writeText(receive(), menuXml("MAS"));
  // The own folder exists but is still empty, so the search goes on to Receive.
  EXPECT_EQ(findMenuFile(s), receive().string());
  writeText(dir.path / "PROPIO" / kMenuFile, menuXml("MAS"));
  EXPECT_EQ(fs::path(*findMenuFile(s)).parent_path().filename(), "PROPIO");
  // For unit type R the M file in the own folder does not count, and this one is found in Receive.
  // Its name shares only the FTDMA005000 start and the letter before the extension, so the length
  // of the middle part is not checked.
  writeText(receive("FTDMA005000_other_R.INI"), "");
  s.globals.gctipo_unidad = std::string("R");
  EXPECT_EQ(fs::path(*findMenuFile(s)).filename(), "FTDMA005000_other_R.INI");
}

// The process account has no password in the settings, so PROCESOS is left out while the rest of
// the load goes on.
TEST_F(MenuLoadTest, AnAccountWithoutItsPasswordIsNotAdded) {
  writeText(receive(), menuXml("MAS"));
  lee_sys(s, "34", InstallerSettings{std::string("adm1n"), std::nullopt});
  EXPECT_EQ(column("Users", "CUSER_ID"), (Strings{"KOVAADMI", "OTRO"}));
}

TEST_F(MenuLoadTest, WithoutTheDatabaseTheMenuFileStaysForTheNextStart) {
  // Nothing has opened the container through the engine yet, so the folder can go and the load
  // fails at its first opening.
  fs::remove_all(dir.path / "DATA");
  writeText(receive(), menuXml("MAS"));
  boxes.answer(platform::BoxResult::Ok);
  lee_sys(s, "34", passwords);
  ASSERT_EQ(boxes.boxes().size(), 1u);
  EXPECT_EQ(boxes.boxes()[0].title, "Error del Sistema - Se recomienda llamar a Soporte KOVA");
  EXPECT_TRUE(fs::exists(receive()));
  // A load that could not open the database leaves no exchange context behind in the session.
  EXPECT_FALSE(s.exchange);
}

TEST_F(MenuLoadTest, OpeningTheSettingsMemberReadsTheSettingsFile) {
  fs::create_directories(dir.path / "SYS");
  fs::copy(fs::path(KOVA_TESTDATA) / "sys" / "Sys_Cont_2007.XML", dir.path / "SYS" / "Sys_Cont_2007.XML");
  // The order matters: inicia prepares the exchange state, arma_arreglo fills the set that
  // abre_tablas then opens, and opening Sys_Cont triggers the reading of the file in SYS.
  inicia(s, "01");
  arma_arreglo(s, "CS");
  abre_tablas(s, "");
  ASSERT_TRUE(engine.isOpen("c_Sys_Cont"));
  EXPECT_EQ(engine.area("c_Sys_Cont")->table->recordCount(), 1u);
  EXPECT_TRUE(engine.isOpen("Control_Transmision"));
}

// Quotes keep the blanks inside them, keys match in any case, and a line is split at its first
// equals sign, so PROCESS_PASSWORD=x=y gives x=y. A missing key leaves the password unset; an
// unknown key or a line without an equals sign throws.
TEST(InstallerSettings, PasswordsAreReadAsStored) {
  const auto s = parseInstallerSettings("# initial passwords\nadmin_password = \" a b \"\nPROCESS_PASSWORD=x=y\n", "t");
  EXPECT_EQ(s.adminInitialPassword, " a b ");
  EXPECT_EQ(s.processInitialPassword, "x=y");
  EXPECT_FALSE(parseInstallerSettings("", "t").adminInitialPassword);
  EXPECT_THROW(parseInstallerSettings("admin = 1\n", "t"), KovaError);
  EXPECT_THROW(parseInstallerSettings("no equals\n", "t"), KovaError);
}

}  // namespace
}  // namespace kova
