/*
 * Runs the whole load against a throwaway installation: a test seeds tables, writes XML files into
 * the receive folder, queues the answers to the message boxes and calls procesarxml, then compares
 * the saved rows, the files' new extensions, the boxes and the log. Seeding goes through a second
 * engine and checking through freshly opened tables, so what is compared is what reached the disk.
 * Answers must be queued before the load runs. The lock tests start this same program again as a
 * child that holds a lock while the parent loads. The last tests call the row routines and the
 * folder choice directly, without a file.
 */
#include "kova/exchange/master_load.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "kova/runtime/error_guard.h"
#include "kova/exchange/xml_reader_cursor.h"
#include "kova/exchange/xml_reader.h"
#include "master_load_fixture.h"
#include "platform/process.h"
#include "xbase/lock.h"

namespace kova {
namespace {

using testing::incomingName;
using testing::transmissionOf;
namespace fs = std::filesystem;

using Fields = std::vector<std::pair<std::string, std::string>>;

// Test seeds: character texts as bytes, numbers and logicals from text.
xbase::Value seedValue(const xbase::FieldDef& f, const std::string& v) {
  // Only Numeric and Logical fields are converted. A logical is true for the exact text "true" and
  // false for anything else, and other field types get the text as it stands.
  if (f.type == xbase::FieldType::Numeric) return xbase::Value::number(xbase::Decimal::parse(v));
  if (f.type == xbase::FieldType::Logical) return xbase::Value::logical(v == "true");
  return xbase::Value::string(v);
}

// Two file names serve most tests: one sent under 005000, which carries the general tables, and
// one under 000123, the unit's own. A test that needs a third file builds its name with
// incomingName.
struct LoadTest : testing::LoadFixture {
  std::string general = incomingName("005000", "100", 1, 'M');
  std::string own = incomingName("000123", "100", 2, 'M');

  // The row that announces a transmission. archivo is the name by which data rows refer to it and
  // arc_envio is the file that brought it. estado_envio starts at "0", and the tests expect "1"
  // once that transmission's rows are saved.
  static std::string control(const std::string& file, const std::string& archivo, const std::string& sub) {
    return "<c_control_transmision ano_eje=\"2007\" sec_ejec=\"005000\" archivo=\"" + archivo +
           "\" modulo=\"TM\" submodulo=\"" + sub + "\" tipo_unidad=\"M\" estado_envio=\"0\" arc_envio=\"" + file +
           "\"/>";
  }
  // Values go into the attributes unescaped, so a caller must not pass quotes, ampersands or angle
  // brackets. Accented letters are given as single bytes, such as \xfa for ú, to agree with the
  // encoding that deliver declares.
  static std::string record(const std::string& table, const Fields& fields) {
    std::string out = "<c_" + table;
    for (const auto& [k, v] : fields) out += " " + k + "=\"" + v + "\"";
    return out + "/>";
  }
  // Adds the declaration and the root element, so the body is just a run of records. Tests that
  // need another encoding or broken XML call write themselves.
  void deliver(const std::string& file, const std::string& body) {
    write(receive(file), "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n<NewDataSet>" + body + "</NewDataSet>");
  }
  bool exists(const std::string& name) const { return fs::exists(dir.path / "XML" / "Receive" / name); }
  // Relies on the name having 40 characters before its extension: those are kept and the new
  // extension takes the place of the old one.
  static std::string ext(const std::string& name, const char* e) { return name.substr(0, 40) + e; }

  // Rows written by another program before the load.
  void seed(const std::string& table, const std::vector<Fields>& rowsToAdd, bool deleted = false) {
    // The engine is local to this call, so its tables are not left open in the engine the load
    // uses.
    XbaseEngine other;
    other.openDatabase((dir.path / "DATA" / "kova.dbc").string(), false);
    other.use({table, false, table, false});
    xbase::Table& t = *other.area(table)->table;
    for (const Fields& r : rowsToAdd) {
      auto rec = t.blankRecord();
      for (const auto& [k, v] : r) {
        // Field names in a DBF table hold at most 10 characters, so a longer one is cut before the
        // lookup: "cod_maestro" is looked for as "cod_maestr".
        const int f = t.requireField(k.substr(0, 10));
        t.setValue(rec, f, seedValue(t.field(f), v));
      }
      const auto recno = t.appendRecord(rec);
      // The mark is set after the append, so the row stays in the table as a deleted record that
      // the load can find and bring back.
      if (deleted) t.deleteRecord(recno);
    }
  }
  // Closes every work area first, so the rows are read from a newly opened table and not from
  // buffers the load left behind. A table a test had open before this call must be opened again.
  // With deleted set, deleted rows are listed too, with a leading "*".
  std::vector<std::string> loaded(const std::string& table, const std::vector<std::string>& fields,
                                  bool deleted = false) {
    engine.closeAll();
    engine.use({table, false, table, false});
    auto out = rows(table, fields, deleted);
    engine.close(table);
    return out;
  }
  // Queues n answers and says nothing about how many boxes appear. Tests count the boxes
  // separately, and may queue more answers than are used.
  void answerOk(int n) {
    for (int i = 0; i < n; ++i) boxes.answer(platform::BoxResult::Ok);
  }
};

TEST_F(LoadTest, GeneralFilesFirstThenTheUnitsOwnUpsertingAndUndeletingByPrimaryKey) {
  // The old row 001 is deleted and inactive. The general file must find it by its key, overwrite
  // name and state and take the deletion mark off, not append a second 001.
  seed("Pais", {{{"pais", "001"}, {"nombre", "Viejo"}, {"estado", "I"}}}, true);
  deliver(general, control(general, transmissionOf(general), "") +
                       record("pais", {{"pais", "001"}, {"nombre", "Per\xfa"}, {"estado", "A"}}) +
                       record("pais", {{"pais", "002"}, {"nombre", "General"}}));
  deliver(own, control(own, transmissionOf(own), "") + record("pais", {{"pais", "002"}, {"nombre", "Unidad"}}));
  // This file differs in its type letter, 'R' instead of 'M'. It must stay in the folder under its
  // own name, and its row 009 must not show up in Pais.
  const std::string otherType = incomingName("005000", "100", 3, 'R');
  deliver(otherType, record("pais", {{"pais", "009"}}));
  procesarxml(s);
  EXPECT_TRUE(boxes.boxes().empty());
  // Row 002 comes first as "General" and then as "Unidad". The unit's name is the one that stays,
  // which shows the order in which the two files were loaded. Row 001 has no "*", so it is no
  // longer deleted.
  EXPECT_EQ(loaded("Pais", {"pais", "nombre", "estado"}, true), (std::vector<std::string>{"001|Perú|A", "002|Unidad|"}));
  EXPECT_TRUE(exists(ext(general, ".XMQ")) && exists(ext(own, ".XMQ")));
  EXPECT_FALSE(exists(general) || exists(own));
  EXPECT_TRUE(exists(otherType));
  // The control rows no longer hold the name that was delivered: arc_envio follows the file to its
  // .XMQ name.
  EXPECT_EQ(loaded("Control_Transmision", {"archivo", "estado_envio", "arc_envio"}),
            (std::vector<std::string>{transmissionOf(general) + "|1|" + ext(general, ".XMQ"),
                                      transmissionOf(own) + "|1|" + ext(own, ".XMQ")}));
  // The load must leave nothing behind in the session: its exchange state is dropped, and both the
  // target table and the cursor read from the XML are closed.
  EXPECT_FALSE(s.exchange.has_value());
  EXPECT_FALSE(engine.isOpen("Pais") || engine.isOpen("c_Pais"));
}

// The submodule MAS means the delivery replaces what was active. In Fase, which has a year, only
// the rows of 2007 are touched: 2006 A stays active, 2007 B goes to "I", and 2007 A is marked and
// then set back to "A" by its delivered row. Pais has no year here, so 001 becomes inactive
// although the file does not mention it.
TEST_F(LoadTest, MasMarksTheTablesRowsInactiveBeforeTheDeliveredOnes) {
  seed("Fase", {{{"ano_eje", "2006"}, {"fase", "A"}, {"estado", "A"}},
                {{"ano_eje", "2007"}, {"fase", "A"}, {"estado", "A"}},
                {{"ano_eje", "2007"}, {"fase", "B"}, {"estado", "A"}}});
  seed("Pais", {{{"pais", "001"}, {"estado", "A"}}, {{"pais", "002"}, {"estado", "A"}}});
  deliver(general, control(general, "X", "MAS") +
                       record("fase", {{"ano_eje", "2007"}, {"fase", "A"}, {"estado", "A"}, {"nombre", "n"}}) +
                       record("pais", {{"pais", "002"}, {"estado", "A"}}));
  procesarxml(s);
  EXPECT_EQ(loaded("Fase", {"ano_eje", "fase", "estado", "nombre"}),
            (std::vector<std::string>{"2006|A|A|", "2007|A|A|n", "2007|B|I|"}));
  EXPECT_EQ(loaded("Pais", {"pais", "estado"}), (std::vector<std::string>{"001|I", "002|A"}));
  EXPECT_TRUE(exists(ext(general, ".XMQ")));
}

// One file holds two transmissions, and each data row names its own in archivo. Each is saved or
// undone as a unit: T1 brings the country, T2 two banks with the same name, which the table's
// unique index refuses with error 1884.
TEST_F(LoadTest, TwoTransmissionsTheSecondFailingToSaveKeepsTheFirst) {
  deliver(general, control(general, "T1", "") + control(general, "T2", "") +
                       record("pais", {{"pais", "001"}, {"archivo", "T1"}}) +
                       record("banco", {{"banco", "1"}, {"nombre", "Igual"}, {"archivo", "T2"}}) +
                       record("banco", {{"banco", "2"}, {"nombre", "Igual"}, {"archivo", "T2"}}));
  answerOk(1);  // the class error handler's box for the failed save
  procesarxml(s);
  ASSERT_EQ(boxes.boxes().size(), 1u);
  EXPECT_NE(boxes.boxes()[0].text.find("[  Número: ]       1884"), std::string::npos) << boxes.boxes()[0].text;
  const auto status = boxes.statusTexts();
  EXPECT_NE(std::find(status.begin(), status.end(), "ERROR AL GRABAR EL ARCHIVO : T2 en la Tabla : Banco"),
            status.end());
  EXPECT_EQ(loaded("Pais", {"pais"}), (std::vector<std::string>{"001"}));
  EXPECT_TRUE(loaded("Banco", {"banco"}).empty());
  // T2 keeps state 0 and the name under which the file came, while T1 already points to the .XMQ
  // name. The file itself gets .ERR, since one failed transmission is enough to set it aside.
  EXPECT_EQ(loaded("Control_Transmision", {"archivo", "estado_envio", "arc_envio"}),
            (std::vector<std::string>{"T1|1|" + ext(general, ".XMQ"), "T2|0|" + general}));
  EXPECT_TRUE(exists(ext(general, ".ERR")));
  const std::string log = logs();
  // The log holds ú as the single byte FA and ends its lines with CR LF, whereas the box text is
  // compared with the literal as written in this source.
  EXPECT_NE(log.find("[  N\xfamero: ]       1884\r\n"), std::string::npos);
  EXPECT_NE(log.find("ERROR AL GRABAR EL ARCHIVO : T2 en la Tabla : Banco\r\n\r\n"), std::string::npos);
}

// The bad amount sits in the first of two Fase rows. The row with 1.5 and country 002 are valid,
// but they belong to T2 as well and must vanish with it; country 001 belongs to T1 and stays.
TEST_F(LoadTest, ANumberTooWideInTheSecondTransmissionSetsTheFileAsideAndKeepsTheFirst) {
  deliver(general, control(general, "T1", "") + control(general, "T2", "") +
                       record("pais", {{"pais", "001"}, {"archivo", "T1"}}) +
                       record("pais", {{"pais", "002"}, {"archivo", "T2"}}) +
                       record("fase", {{"ano_eje", "2007"}, {"fase", "A"}, {"monto", "1234567890123.5"}, {"archivo", "T2"}}) +
                       record("fase", {{"ano_eje", "2007"}, {"fase", "B"}, {"monto", "1.5"}, {"archivo", "T2"}}));
  answerOk(1);
  procesarxml(s);
  ASSERT_EQ(boxes.boxes().size(), 1u);
  EXPECT_EQ(boxes.boxes()[0].title, "Error del Sistema - Llamar al Programador");
  EXPECT_EQ(loaded("Pais", {"pais"}), (std::vector<std::string>{"001"}));
  EXPECT_TRUE(loaded("Fase", {"fase"}).empty());
  EXPECT_EQ(loaded("Control_Transmision", {"archivo", "estado_envio"}), (std::vector<std::string>{"T1|1", "T2|0"}));
  EXPECT_TRUE(exists(ext(general, ".ERR")));
  const std::string log = logs();
  // 39 is FoxPro's number for a numeric overflow. The log must also name the field, the value as
  // it was delivered and the table, so that the bad record can be found in the file.
  EXPECT_NE(log.find("[  Error: ]         39\r\n"), std::string::npos) << log;
  EXPECT_NE(log.find("(field monto, value \"1234567890123.5\")"), std::string::npos) << log;
  EXPECT_NE(log.find("[  Table : ] Fase\r\n"), std::string::npos) << log;
  EXPECT_NE(log.find("ERROR AL GRABAR EL ARCHIVO : T2 en la Tabla : Fase\r\n"), std::string::npos) << log;
}

TEST_F(LoadTest, ALongMemberSavedAsItGoesIsStillUndoneWholeWhenItsLastPartFails) {
  // More rows than one save takes, over a thousand keys: the last row's
  // name is one a row saved in an earlier part already holds.
  auto banks = [&](const std::string& archivo, bool clash) {
    std::string body;
    // The keys repeat every 1000 rows, so 20005 rows make 1000 banks, each updated about twenty
    // times. With clash, the last row (i = 20004, bank 4) is named "N19999", the name that row
    // 19999 gave to bank 999.
    const int n = 20005;
    for (int i = 0; i < n; ++i)
      body += record("banco", {{"banco", std::to_string(i % 1000)},
                               {"nombre", "N" + std::to_string(clash && i == n - 1 ? n - 6 : i)},
                               {"archivo", archivo}});
    return body;
  };
  deliver(general, control(general, "T1", "") + banks("T1", true));
  answerOk(1);  // the class error handler's box for the failed save
  procesarxml(s);
  ASSERT_EQ(boxes.boxes().size(), 1u);
  EXPECT_NE(boxes.boxes()[0].text.find("1884"), std::string::npos) << boxes.boxes()[0].text;
  // Earlier parts were already saved when the last row failed, so an empty table shows that one
  // transaction encloses all the parts.
  EXPECT_TRUE(loaded("Banco", {"banco"}).empty());
  EXPECT_EQ(loaded("Control_Transmision", {"archivo", "estado_envio"}), (std::vector<std::string>{"T1|0"}));
  EXPECT_TRUE(exists(ext(general, ".ERR")));

  deliver(own, control(own, "T2", "") + banks("T2", false));
  procesarxml(s);
  const auto rows = loaded("Banco", {"banco", "nombre"});
  ASSERT_EQ(rows.size(), 1000u);
  // The last row for a key decides its name: bank 0 was last written by row 20000 and bank 999 by
  // row 19999. The keys were delivered without zeros and are stored with three digits.
  EXPECT_EQ(rows.front(), "000|N20000");
  EXPECT_EQ(rows.back(), "999|N19999");
  EXPECT_TRUE(exists(ext(own, ".XMQ")));
}

// Run only as the child of the lock tests: in the installation that is its
// working folder, holds a lock until the parent writes the file "release".
void holdUntilReleased(const std::string& table, bool whole_file) {
  // The parent starts this process in the installation's folder, so the current path is all that
  // is needed to find the database and the two signal files.
  const fs::path dir = fs::current_path();
  XbaseEngine other;
  other.openDatabase((dir / "DATA" / "kova.dbc").string(), false);
  other.use({table, false, table, false});
  if (whole_file)
    other.area(table)->locks->lockFile();
  else
    other.area(table)->locks->lockRecord(1);
  // Written only after the lock call, so a parent that sees the file can start its load knowing
  // the lock came first.
  std::ofstream(dir / "held") << "1";
  // Waits 400 times 50 ms, about 20 seconds, and then returns anyway, so the child does not hang
  // on if the parent ends without releasing it.
  for (int i = 0; i < 400 && !fs::exists(dir / "release"); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
}
// The DISABLED_ prefix keeps these two out of an ordinary run, where they would wait for a parent
// that is not there. The child is started with the flag that runs disabled tests and a filter that
// picks just one of them.
TEST(LockHolder, DISABLED_ControlTransmision) { holdUntilReleased("Control_Transmision", true); }
TEST(LockHolder, DISABLED_PaisRecordOne) { holdUntilReleased("Pais", false); }

// The order in a test is seed, hold, load, release, and then check or load again. Seeding comes
// first because the child locks record 1, which has to exist by then.
struct LockTest : LoadTest {
  platform::Process child;
  void holdInAnotherProcess(const char* test) {
    // Two stations share the container; only the locks the load takes keep them apart.
    s.settings.exclusiveByDefault = false;
    // On Linux /proc/self/exe links to the running program, so the child is this same test binary
    // wherever it was built.
    child = platform::Process::start(fs::read_symlink("/proc/self/exe").string(),
                                     {std::string("--gtest_filter=LockHolder.DISABLED_") + test,
                                      "--gtest_also_run_disabled_tests"},
                                     dir.str());
    // Polls for up to 200 times 50 ms, about 10 seconds, which leaves the child time to start and
    // open the database.
    for (int i = 0; i < 200 && !fs::exists(dir.path / "held"); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_TRUE(fs::exists(dir.path / "held"));
  }
  // Waits for the child to end, not just for the file to be written, so its lock is gone before
  // the next load or check. Exit code 0 means the child's own test passed.
  void release() {
    std::ofstream(dir.path / "release") << "1";
    EXPECT_EQ(child.waitFor(std::chrono::seconds(20)), 0);
  }
};

// A lock is a passing condition, not an error in the file: the name stays unchanged and is picked
// up by the next run. The control row is already there with state 0, and the second run completes
// it.
TEST_F(LockTest, ARecordLockedByAnotherProcessKeepsTheFileForTheNextRun) {
  seed("Pais", {{{"pais", "001"}, {"nombre", "Viejo"}}});
  deliver(general, control(general, transmissionOf(general), "") + record("pais", {{"pais", "001"}, {"nombre", "Nuevo"}}));
  holdInAnotherProcess("PaisRecordOne");
  answerOk(1);
  procesarxml(s);
  ASSERT_EQ(boxes.boxes().size(), 1u);
  EXPECT_EQ(boxes.boxes()[0].text, "El Registro está en Uso - Tabla Pais");
  EXPECT_TRUE(exists(general));
  EXPECT_EQ(loaded("Control_Transmision", {"estado_envio"}), (std::vector<std::string>{"0"}));
  release();
  EXPECT_TRUE(procesarxml(s));
  EXPECT_TRUE(exists(ext(general, ".XMQ")));
  EXPECT_EQ(loaded("Pais", {"nombre"}), (std::vector<std::string>{"Nuevo"}));
}

// The control table is locked as a whole, and the load needs it before anything else. It therefore
// returns false with a single box, the file keeps its name, and not even a control row is written.
TEST_F(LockTest, AnotherProcessHoldingControlTransmisionMeansNothingIsLoaded) {
  deliver(general, control(general, transmissionOf(general), "") + record("pais", {{"pais", "001"}}));
  holdInAnotherProcess("ControlTransmision");
  answerOk(1);
  EXPECT_FALSE(procesarxml(s));
  ASSERT_EQ(boxes.boxes().size(), 1u);
  EXPECT_EQ(boxes.boxes()[0].text, "Espere un momento por favor");
  EXPECT_EQ(boxes.boxes()[0].title, "Transmitir Transacciones");
  EXPECT_EQ(boxes.boxes()[0].icon, platform::BoxIcon::Exclamation);
  EXPECT_TRUE(exists(general));
  release();
  EXPECT_TRUE(loaded("Pais", {"pais"}).empty());
  EXPECT_TRUE(loaded("Control_Transmision", {"archivo"}).empty());
}

// Two failures with different ends. The goal row reaches the row checks and is refused, so its
// file becomes .ERR and its transmission stays at 0.
TEST_F(LoadTest, ARafGoalWithoutABudgetTypeIsRefusedAndInvalidFilesCountAsProcessed) {
  deliver(general, control(general, "X", "RAF") +
                       record("pp_meta", {{"ano_eje", "2007"}, {"sec_ejec", "123"}, {"sec_meta", "1"}}));
  // The c_pais element is never closed, so the XML cannot be read at all. Such a file gets a box
  // and a log entry but ends as .XMQ, and it leaves no control row.
  write(receive(own), "<NewDataSet><c_pais pais=\"1\"></NewDataSet>");
  answerOk(2);
  procesarxml(s);
  ASSERT_EQ(boxes.boxes().size(), 2u);
  EXPECT_EQ(boxes.boxes()[0].title, "Error del Sistema - Llamar al Programador");
  EXPECT_TRUE(exists(ext(general, ".ERR")));
  EXPECT_TRUE(exists(ext(own, ".XMQ")));
  EXPECT_TRUE(loaded("Pp_Meta", {"sec_meta"}).empty());
  EXPECT_EQ(loaded("Control_Transmision", {"estado_envio"}), (std::vector<std::string>{"0"}));
  const std::string log = logs();
  EXPECT_NE(log.find("no es un n\xfamero de dos cifras"), std::string::npos);
  EXPECT_NE(log.find("XML Inv\xe1lido, Corrupto \xf3 Incompleto \r\n"), std::string::npos);
}

TEST_F(LoadTest, BadFilesAreReportedAndTheNextFileIsStillLoaded) {
  // Bytes that are not UTF-8 in a file that says it is.
  write(receive(incomingName("005000", "100", 1, 'M')),
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?><NewDataSet><c_pais pais=\"\xff\xfe\"/></NewDataSet>");
  // A number too wide for its field sets the file aside.
  const std::string wide = incomingName("005000", "100", 2, 'M');
  // Both amounts are unusable, one through its exponent and one through its 15 digits, and neither
  // row may remain in Fase.
  deliver(wide, control(wide, transmissionOf(wide), "") + record("fase", {{"ano_eje", "2007"}, {"fase", "A"}, {"monto", "1e999"}}) +
                    record("fase", {{"ano_eje", "2007"}, {"fase", "B"}, {"monto", "123456789012345"}}));
  // Thousands of attributes, names that are no identifiers, duplicates.
  std::string many = "<c_pais";
  for (int i = 0; i < 5000; ++i) many += " a" + std::to_string(i) + "=\"x\"";
  many += " pais=\"003\" nombre=\"Muchos\" n.o-m=\"1\"/>";
  // None of the 5000 made-up attributes is a field of Pais, so they must be passed over while pais
  // and nombre are still taken from the end of the same element.
  deliver(own, control(own, transmissionOf(own), "") + many);
  answerOk(3);
  procesarxml(s);
  // Three answers were queued but only two boxes appear: the unreadable file and the one with the
  // wide number. The third file loads without a word.
  ASSERT_EQ(boxes.boxes().size(), 2u);
  EXPECT_EQ(boxes.boxes()[0].icon, platform::BoxIcon::Exclamation);  // the invalid file
  EXPECT_NE(boxes.boxes()[1].text.find("[  Error: ]         39"), std::string::npos) << boxes.boxes()[1].text;
  EXPECT_TRUE(exists(ext(incomingName("005000", "100", 1, 'M'), ".XMQ")));
  EXPECT_TRUE(exists(ext(wide, ".ERR")));
  EXPECT_TRUE(exists(ext(own, ".XMQ")));
  EXPECT_TRUE(loaded("Fase", {"fase"}).empty());
  EXPECT_EQ(loaded("Pais", {"pais", "nombre"}), (std::vector<std::string>{"003|Muchos"}));
}

// The two records have different years, yet the second overwrites the first instead of being
// added. Deleted rows are listed as well, to show that no old row was left behind with a mark.
TEST_F(LoadTest, ParOpeHoldsOneRowDeletedOrNot) {
  deliver(general, control(general, transmissionOf(general), "") +
                       record("par_ope", {{"ano_eje", "2007"}, {"valor", "1.5"}}) +
                       record("par_ope", {{"ano_eje", "2008"}, {"valor", "2"}}));
  procesarxml(s);
  EXPECT_EQ(loaded("Par_Ope", {"ano_eje", "valor"}, true), (std::vector<std::string>{"2008|2.00"}));
}

// The one row is reused even when it is deleted and its year differs from the delivered one: 2001
// becomes 2007 and the result carries no "*".
TEST_F(LoadTest, ADeletedParOpeRowIsOverwrittenAndUndeleted) {
  seed("Par_Ope", {{{"ano_eje", "2001"}, {"valor", "9"}}}, true);
  deliver(general, control(general, transmissionOf(general), "") +
                       record("par_ope", {{"ano_eje", "2007"}, {"valor", "1.5"}}));
  procesarxml(s);
  EXPECT_EQ(loaded("Par_Ope", {"ano_eje", "valor"}, true), (std::vector<std::string>{"2007|1.50"}));
}

// Old menu rows are marked deleted and the delivered ones added. Of the user rights only those of
// KOVAADMI are replaced; ANA keeps hers. Rows of menu 14 are skipped in both tables.
TEST_F(LoadTest, MasMenusReplaceTheAdministratorsRightsAndSkipSectorMenus) {
  seed("Menus", {{{"cmenu_id", "01"}, {"copcion", "0009"}}});
  seed("Users_Opcion", {{{"cuser_id", "KOVAADMI"}, {"cmenu_id", "01"}, {"copcion", "0009"}},
                        {{"cuser_id", "ANA"}, {"cmenu_id", "01"}, {"copcion", "0009"}}});
  deliver(general, control(general, "X", "MAS") + record("menus", {{"cmenu_id", "01"}, {"copcion", "0001"}}) +
                       record("menus", {{"cmenu_id", "14"}, {"copcion", "0001"}}) +
                       record("users_opcion", {{"cuser_id", "KOVAADMI"}, {"cmenu_id", "01"}, {"copcion", "0001"}}) +
                       record("users_opcion", {{"cuser_id", "KOVAADMI"}, {"cmenu_id", "14"}, {"copcion", "0001"}}));
  procesarxml(s);
  EXPECT_EQ(loaded("Menus", {"cmenu_id", "copcion"}, true), (std::vector<std::string>{"*01|0009", "01|0001"}));
  EXPECT_EQ(loaded("Users_Opcion", {"cuser_id", "cmenu_id", "copcion"}, true),
            (std::vector<std::string>{"*KOVAADMI|01|0009", "ANA|01|0009", "KOVAADMI|01|0001"}));
}

// The submodule is empty here, so this replacement does not depend on MAS. A delivered
// TIPO_OPERACION row deletes the old rows of that code together with their details, and OTRO is
// left alone.
TEST_F(LoadTest, TipoMontoIsTheUnitsAndMaestroReplacesItsOperationTypes) {
  seed("Maestro", {{{"cod_maestro", "TIPO_OPERACION"}, {"codigo", "0001"}}, {{"cod_maestro", "OTRO"}, {"codigo", "0001"}}});
  seed("Maestro_Detalle", {{{"cod_maestro", "TIPO_OPERACION"}, {"codigo", "0001"}, {"detalle", "01"}}});
  deliver(general, control(general, transmissionOf(general), "") +
                       record("maestro", {{"cod_maestro", "TIPO_OPERACION"}, {"codigo", "0002"}}) +
                       record("tipo_monto", {{"tipo_monto", "1"}, {"nombre", "Uno"}}) +
                       record("tipo_monto", {{"tipo_monto", "2"}, {"nombre", "Dos"}}));
  procesarxml(s);
  EXPECT_EQ(loaded("Maestro", {"cod_maestro", "codigo"}, true),
            (std::vector<std::string>{"*TIPO_OPERACION|0001", "OTRO|0001", "TIPO_OPERACION|0002"}));
  EXPECT_EQ(loaded("Maestro_Detalle", {"codigo"}, true), (std::vector<std::string>{"*0001"}));
  EXPECT_EQ(loaded("Tipo_Monto", {"tipo_monto", "nombre"}), (std::vector<std::string>{"01|Uno", "02|Dos"}));
  // Although the file came under 005000, the rows derived from tipo_monto are written for the
  // installation's own unit 000123: one for the unit itself and one active row per type, "1" and
  // "2" being widened to "01" and "02".
  EXPECT_EQ(loaded("Entidad_Estado", {"sec_ejec"}), (std::vector<std::string>{"000123"}));
  EXPECT_EQ(loaded("Tipo_Monto_Ejec", {"sec_ejec", "tipo_monto", "estado_envio"}),
            (std::vector<std::string>{"000123|01|A", "000123|02|A"}));
}

// Only a missing name row is made, with an empty name and state "A". The existing one for 1000001
// keeps its name and its state "V". The unit "123" is stored as "000123".
TEST_F(LoadTest, AnActivityOfAUnitGetsANameRowWhenItHasNone) {
  seed("Act_Proy_Nombre", {{{"ano_eje", "2008"}, {"act_proy", "1000001"}, {"nombre", "Existe"}, {"estado", "V"}}});
  deliver(general, control(general, transmissionOf(general), "") +
                       record("act_proy_x_entidad", {{"ano_eje", "2008"}, {"sec_ejec", "123"}, {"act_proy", "1000001"}}) +
                       record("act_proy_x_entidad", {{"ano_eje", "2008"}, {"sec_ejec", "123"}, {"act_proy", "2000002"}}));
  procesarxml(s);
  EXPECT_EQ(loaded("Act_Proy_Nombre", {"act_proy", "nombre", "estado"}),
            (std::vector<std::string>{"1000001|Existe|V", "2000002||A"}));
  EXPECT_EQ(loaded("Act_Proy_x_Entidad", {"sec_ejec", "act_proy"}),
            (std::vector<std::string>{"000123|1000001", "000123|2000002"}));
}

TEST_F(LoadTest, ModuleControlCode000MeansElementForm) {
  // The second part of the name is "000" instead of "100". In this form each field is a child
  // element of its record and not an attribute, and the check by verifica_xml must accept it too.
  const std::string element = incomingName("005000", "000", 1, 'M');
  deliver(element, "<c_control_transmision><ano_eje>2007</ano_eje><sec_ejec>005000</sec_ejec><archivo>" +
                       transmissionOf(element) + "</archivo><modulo>TM</modulo><submodulo></submodulo>"
                       "<tipo_unidad>M</tipo_unidad><estado_envio>0</estado_envio><arc_envio>" + element +
                       "</arc_envio></c_control_transmision><c_pais><pais>001</pais><nombre>Per\xfa</nombre></c_pais>");
  EXPECT_TRUE(verifica_xml(receive(element)));
  procesarxml(s);
  EXPECT_EQ(loaded("Pais", {"pais", "nombre"}), (std::vector<std::string>{"001|Perú"}));
  EXPECT_TRUE(exists(ext(element, ".XMQ")));
}

// What gets cleared depends on the table. Responsable_Ejecutora is set inactive for the delivered
// unit only, so 000999 stays active. The validation tables lose the rows of the delivered
// accounting year, 2008, although the control row says 2007.
TEST_F(LoadTest, MasPreparesByUnitByAccountingYearAndTheAnnexDetails) {
  seed("Responsable_Ejecutora", {{{"sec_ejec", "000123"}, {"codigo", "02"}, {"estado", "A"}},
                                 {{"sec_ejec", "000999"}, {"codigo", "01"}, {"estado", "A"}}});
  seed("Validacion_Contable", {{{"ano_ctb", "2008"}, {"codigo", "0009"}}, {{"ano_ctb", "2007"}, {"codigo", "0009"}}});
  seed("Validacion_Presupuestal", {{{"ano_ctb", "2008"}, {"codigo", "0005"}}});
  seed("Maestro_Anexo_Det", {{{"ano_eje", "2008"}, {"grupo", "7"}, {"secuencia", "1"}},
                             {{"ano_eje", "2007"}, {"grupo", "7"}, {"secuencia", "1"}}});
  deliver(general, control(general, "X", "MAS") +
                       record("responsable_ejecutora", {{"sec_ejec", "123"}, {"codigo", "01"}, {"estado", "A"}}) +
                       record("validacion_contable", {{"ano_ctb", "2008"}, {"codigo", "0001"}}) +
                       record("maestro_anexo_cab", {{"ano_eje", "2008"}, {"grupo", "7"}, {"estado", "A"}}));
  procesarxml(s);
  EXPECT_EQ(loaded("Responsable_Ejecutora", {"sec_ejec", "codigo", "estado"}),
            (std::vector<std::string>{"000123|02|I", "000999|01|A", "000123|01|A"}));
  EXPECT_EQ(loaded("Validacion_Contable", {"ano_ctb", "codigo"}, true),
            (std::vector<std::string>{"*2008|0009", "2007|0009", "2008|0001"}));
  // No validacion_presupuestal row was delivered: the rows of Validacion_Contable clear this table
  // for their year as well. In the same way the annex headings of 2008 clear the details of 2008.
  EXPECT_EQ(loaded("Validacion_Presupuestal", {"ano_ctb"}, true), (std::vector<std::string>{"*2008"}));
  EXPECT_EQ(loaded("Maestro_Anexo_Det", {"ano_eje"}, true), (std::vector<std::string>{"*2008", "2007"}));
  EXPECT_EQ(loaded("Maestro_Anexo_Cab", {"ano_eje", "grupo", "estado"}), (std::vector<std::string>{"2008|7|A"}));
}

TEST_F(LoadTest, TheDemoFilesLoad) {
  for (const auto& e : fs::directory_iterator(fs::path(KOVA_TESTDATA) / "demo-xml"))
    if (e.path().extension() == ".XML") fs::copy(e.path(), dir.path / "XML" / "Receive" / e.path().filename());
  // A bank the demo files do not contain. Since the unit's file is a MAS delivery, it must end up
  // inactive and not be removed.
  seed("Banco", {{{"banco", "099"}, {"nombre", "CERRADO"}, {"estado", "A"}}});
  procesarxml(s);
  EXPECT_TRUE(boxes.boxes().empty());
  EXPECT_EQ(loaded("Pais", {"pais", "nombre"}), (std::vector<std::string>{"604|PERÚ", "152|CHILE", "068|BOLIVIA"}));
  EXPECT_EQ(loaded("Banco", {"banco", "nombre", "estado"}),
            (std::vector<std::string>{"099|CERRADO|I", "018|BANCO DE LA NACIÓN|A", "002|BANCO DE CRÉDITO|A"}));
  EXPECT_EQ(loaded("Control_Transmision", {"sec_ejec", "submodulo", "estado_envio"}),
            (std::vector<std::string>{"005000|VEX|1", "000123|MAS|1"}));
  for (const auto& e : fs::directory_iterator(dir.path / "XML" / "Receive")) EXPECT_EQ(e.path().extension(), ".XMQ");
}

// Ok lets the load go on after a failed save; Cancel leaves it through ProgramEnd. The open
// transaction must be rolled back on the way out, so the valid country row is lost too and the
// file keeps its name for another run.
TEST_F(LoadTest, CancelInTheErrorHandlerRollsBackAndEndsTheProgram) {
  deliver(general, control(general, "T1", "") + record("pais", {{"pais", "001"}, {"archivo", "T1"}}) +
                       record("banco", {{"banco", "001"}, {"nombre", "Igual"}, {"archivo", "T1"}}) +
                       record("banco", {{"banco", "002"}, {"nombre", "Igual"}, {"archivo", "T1"}}));
  boxes.answer(platform::BoxResult::Cancel);
  EXPECT_THROW(procesarxml(s), ProgramEnd);
  EXPECT_EQ(engine.transaction().level(), 0);
  EXPECT_TRUE(exists(general));
  EXPECT_TRUE(loaded("Pais", {"pais"}).empty());
}

TEST_F(LoadTest, RowRoutinesForTheExchangeServices) {
  openTables({"Pais"});
  // The cursor has the pair nombre_old and nombre_new but no plain nombre, so the first routine
  // can bring over just the key 007 and the name has to come from the replace routine.
  makeWorkCursor(s, "c_x", {testing::fld("pais", 'C', 3), testing::fld("nombre_old", 'C', 30),
                            testing::fld("nombre_new", 'C', 30), testing::fld("otro", 'C', 1)});
  xbase::Table& c = *engine.area("c_x")->table;
  c.appendBlank();
  c.setValue("pais", xbase::Value::string("007"));
  c.setValue("nombre_old", xbase::Value::string("A"));
  c.setValue("nombre_new", xbase::Value::string("B"));
  EXPECT_TRUE(dbc_loadxml_normal(s, "c_x", "Pais", "1"));
  ASSERT_TRUE(RowMerger(s).save("Pais", nullptr));
  xbase::Table& t = *engine.area("Pais")->table;
  t.goTop();
  dbc_replace_campo(s, "c_x", "Pais", "nombre");
  // The new name is emptied before the call for estado. If that call touched nombre in any way,
  // the "B" saved below would be lost.
  c.setValue("nombre_new", xbase::Value::string(""));
  dbc_replace_campo(s, "c_x", "Pais", "estado");  // no such pair: nothing
  ASSERT_TRUE(RowMerger(s).save("Pais", nullptr));
  EXPECT_EQ(rows("Pais", {"pais", "nombre"}), (std::vector<std::string>{"007|B"}));
  makeWorkCursor(s, "c_y", {testing::fld("otro", 'C', 1)});
  EXPECT_FALSE(dbc_loadxml_normal(s, "c_y", "Pais", "1"));
}

// Rows appended and not saved are found by the merger, not by the index:
// by their whole key, the first of two rows with one key, and by a key's
// beginning, the smallest key that has it, also for rows appended after
// such a search.
TEST_F(LoadTest, UnsavedRowsAreFoundByTheirWholeKeyOrItsBeginning) {
  openTables({"Fase"});
  // Without a buffer the appended rows would go straight to the table and its index, and the
  // searches below would not test the merger's own lookup.
  ASSERT_NE(engine.area("Fase")->buffer, nullptr);
  makeWorkCursor(s, "c_f", {testing::fld("ano_eje", 'C', 4), testing::fld("fase", 'C', 1), testing::fld("nombre", 'C', 30)});
  xbase::Table& c = *engine.area("c_f")->table;
  RowMerger m(s);
  // insert appends without looking for the key, which is how a second 2009A row comes about.
  // upsert, used at the end, looks first.
  auto add = [&](const char* year, const char* phase, const char* name) {
    c.appendBlank();
    c.setValue("ano_eje", xbase::Value::string(year));
    c.setValue("fase", xbase::Value::string(phase));
    c.setValue("nombre", xbase::Value::string(name));
    return m.insert("Fase", CursorRow{&c, c.currentRecord()});
  };
  // The declarations run from left to right, so 2009B is appended before 2009A. Append order and
  // key order differ on purpose, so a search that returned the first row appended would be caught.
  const xbase::RowId b2009 = add("2009", "B", "first"), a2009 = add("2009", "A", "second");
  add("2009", "A", "same key");
  const xbase::RowId c2008 = add("2008", "C", "third");
  struct Case {
    std::string key;
    std::optional<xbase::RowId> row;
  };
  auto check = [&](const std::vector<Case>& cases) {
    for (const Case& k : cases) EXPECT_EQ(m.findKey("Fase", "fase", k.key), k.row) << "key " << k.key;
  };
  // The key is the four-character year followed by the phase. 2009A must give the earlier of its
  // two rows, and "2009AX", longer than any key, must find nothing.
  check({{"2009A", a2009}, {"2009B", b2009}, {"2008C", c2008}, {"2008A", std::nullopt}, {"2009AX", std::nullopt}});
  // For a beginning, the smallest matching key wins: "20" and the empty text both give 2008C, and
  // "2009" gives 2009A although 2009B was appended earlier.
  check({{"2009", a2009}, {"2008", c2008}, {"20", c2008}, {"", c2008}, {"2007", std::nullopt}});
  // Appended after the searches above, this row has the smallest key, so "20" must now lead to it.
  // An order built for the earlier searches has to take in later rows.
  const xbase::RowId a2007 = add("2007", "A", "after");
  check({{"2007A", a2007}, {"20", a2007}, {"2009", a2009}});
  c.appendBlank();
  c.setValue("ano_eje", xbase::Value::string("2009"));
  c.setValue("fase", xbase::Value::string("A"));
  // The row being matched has not been saved yet, and it must still be found and updated: the id
  // returned is that of the first 2009A row, not a new one.
  EXPECT_EQ(m.upsert("Fase", CursorRow{&c, c.currentRecord()}), a2009);
}

// Only "1" and "2" lead to other folders. An unknown setting such as "9" falls back to
// XML\Receive, as "0" and "4" do.
TEST(ReceiveFolder, FollowsTheTransmissionSetting) {
  EXPECT_EQ(receiveFolderFor("C:\\K\\", "0"), "C:\\K\\XML\\Receive\\");
  EXPECT_EQ(receiveFolderFor("C:\\K\\", "4"), "C:\\K\\XML\\Receive\\");
  EXPECT_EQ(receiveFolderFor("C:\\K\\", "1"), "C:\\K\\Receive\\");
  EXPECT_EQ(receiveFolderFor("C:\\K\\", "2"), "C:\\K\\Ftp\\Receive\\");
  EXPECT_EQ(receiveFolderFor("C:\\K\\", "9"), "C:\\K\\XML\\Receive\\");
}

}  // namespace
}  // namespace kova
