/*
 * Runs procesarxml against a temporary installation and checks what it leaves behind. A test seeds
 * tables, puts files in the receive folder, queues box answers and then starts the load. Results
 * are read from three places: the table rows, the state in Control_Transmision, and the file's
 * extension, where .XMQ means processed, .ERR means failed and an unchanged name means the file
 * waits for the next run. Locks held through a second engine stand for another station.
 */
#include "kova/master_load.h"

#include <gtest/gtest.h>

#include "kova/xml_reader.h"
#include "master_load_fixture.h"
#include "xbase/lock.h"

namespace kova {
namespace {

using testing::incomingName;
using testing::transmissionOf;
namespace fs = std::filesystem;

using Fields = std::vector<std::pair<std::string, std::string>>;

// Test seeds: character texts as bytes, numbers and logicals from text.
xbase::Value seedValue(const xbase::FieldDef& f, const std::string& v) {
  // The column's type decides how the text is read; a logical is true for exactly "true" and false
  // for other texts.
  if (f.type == xbase::FieldType::Numeric) return xbase::Value::number(xbase::Decimal::parse(v));
  if (f.type == xbase::FieldType::Logical) return xbase::Value::logical(v == "true");
  return xbase::Value::string(v);
}

// The two file names differ in the sending unit, 005000 or 000123, and are both of type M, the
// type these tests expect to be loaded.
struct LoadTest : testing::LoadFixture {
  std::string general = incomingName("005000", "100", 1, 'M');
  std::string own = incomingName("000123", "100", 2, 'M');

  // The arc_envio value has to equal the name the file is delivered under, because control rows
  // are matched to their file by it. The state starts at 0 and becomes 1 once the transmission is
  // loaded.
  static std::string control(const std::string& file, const std::string& archivo, const std::string& sub) {
    return "<c_control_transmision ano_eje=\"2007\" sec_ejec=\"005000\" archivo=\"" + archivo +
           "\" modulo=\"TM\" submodulo=\"" + sub + "\" tipo_unidad=\"M\" estado_envio=\"0\" arc_envio=\"" + file +
           "\"/>";
  }
  // Values go into the attributes unescaped, so a test must not pass quotes, ampersands or angle
  // brackets.
  static std::string record(const std::string& table, const Fields& fields) {
    std::string out = "<c_" + table;
    for (const auto& [k, v] : fields) out += " " + k + "=\"" + v + "\"";
    return out + "/>";
  }
  // The declared encoding makes one byte one letter: "Per\xfa" in a body is expected in the table
  // as "Perú".
  void deliver(const std::string& file, const std::string& body) {
    write(receive(file), "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n<NewDataSet>" + body + "</NewDataSet>");
  }
  bool exists(const std::string& name) const { return fs::exists(dir.path / "XML" / "Receive" / name); }
  // Relies on the name having 40 characters before its extension; a shorter name would throw or
  // keep part of the extension.
  static std::string ext(const std::string& name, const char* e) { return name.substr(0, 40) + e; }

  // Rows written by another program before the load.
  void seed(const std::string& table, const std::vector<Fields>& rowsToAdd, bool deleted = false) {
    // A separate engine, gone when the function returns, so the load does not meet tables still
    // held by the seeding.
    XbaseEngine other;
    other.openDatabase((dir.path / "DATA" / "kova.dbc").string(), false);
    other.use({table, false, table, false});
    xbase::Table& t = *other.area(table)->table;
    for (const Fields& r : rowsToAdd) {
      auto rec = t.blankRecord();
      for (const auto& [k, v] : r) {
        // Tables keep 10 characters of a field name, so "estado_envio" has to be looked up as
        // "estado_env".
        const int f = t.requireField(k.substr(0, 10));
        t.setValue(rec, f, seedValue(t.field(f), v));
      }
      const auto recno = t.appendRecord(rec);
      // The row is appended first and then marked, so its record and key stay in the table for the
      // load to find.
      if (deleted) t.deleteRecord(recno);
    }
  }
  // Opens the table shared in another engine, as another station would.
  std::unique_ptr<XbaseEngine> station(const std::string& table) {
    // The caller owns this engine, and the table stays open in it until the pointer is reset or
    // goes out of scope.
    auto other = std::make_unique<XbaseEngine>();
    other->openDatabase((dir.path / "DATA" / "kova.dbc").string(), false);
    other->use({table, false, table, false});
    return other;
  }
  std::vector<std::string> loaded(const std::string& table, const std::vector<std::string>& fields,
                                  bool deleted = false) {
    // Starts from closed tables and closes the one it read, so a test can call procesarxml again
    // afterwards.
    engine.closeAll();
    engine.use({table, false, table, false});
    auto out = rows(table, fields, deleted);
    engine.close(table);
    return out;
  }
  // Answers have to be queued before the load starts, since it runs to its end within one call.
  void answerOk(int n) {
    for (int i = 0; i < n; ++i) boxes.answer(platform::BoxResult::Ok);
  }
};

// Key 001 exists as a deleted row and must come back to life with the new values. Key 002 is in
// both files, and its final name "Unidad" shows that the unit's own file was loaded after the
// general one.
TEST_F(LoadTest, GeneralFilesFirstThenTheUnitsOwnUpsertingAndUndeletingByPrimaryKey) {
  seed("Pais", {{{"pais", "001"}, {"nombre", "Viejo"}, {"estado", "I"}}}, true);
  deliver(general, control(general, transmissionOf(general), "") +
                       record("pais", {{"pais", "001"}, {"nombre", "Per\xfa"}, {"estado", "A"}}) +
                       record("pais", {{"pais", "002"}, {"nombre", "General"}}));
  deliver(own, control(own, transmissionOf(own), "") + record("pais", {{"pais", "002"}, {"nombre", "Unidad"}}));
  // Type R is left alone: the file keeps its name and key 009 does not appear.
  const std::string otherType = incomingName("005000", "100", 3, 'R');
  deliver(otherType, record("pais", {{"pais", "009"}}));
  procesarxml(s);
  EXPECT_TRUE(boxes.boxes().empty());
  // Deleted rows are asked for as well, so a leftover copy of 001 would show up here.
  EXPECT_EQ(loaded("Pais", {"pais", "nombre", "estado"}, true), (std::vector<std::string>{"001|Perú|A", "002|Unidad|"}));
  EXPECT_TRUE(exists(ext(general, ".XMQ")) && exists(ext(own, ".XMQ")));
  EXPECT_FALSE(exists(general) || exists(own));
  EXPECT_TRUE(exists(otherType));
  // Besides the new state, each control row takes the renamed file's name.
  EXPECT_EQ(loaded("Control_Transmision", {"archivo", "estado_envio", "arc_envio"}),
            (std::vector<std::string>{transmissionOf(general) + "|1|" + ext(general, ".XMQ"),
                                      transmissionOf(own) + "|1|" + ext(own, ".XMQ")}));
  // The load must clean up after itself: the session's exchange state is cleared and both the
  // table and its work cursor are closed.
  EXPECT_FALSE(s.exchange.has_value());
  EXPECT_FALSE(engine.isOpen("Pais") || engine.isOpen("c_Pais"));
}

// Fase carries a year, so only its 2007 rows are marked inactive and 2006 stays A. Row 2007 B is
// not delivered and ends as I, while 2007 A is set back to A by its record. Pais has no year here,
// and its undelivered 001 goes inactive.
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

// One file carries T1 and T2, and each record names its transmission in archivo. The two banks of
// T2 have different keys but the same nombre, which makes the save fail with error 1884.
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
  // Neither bank remains: a failed transmission is undone as a whole.
  EXPECT_TRUE(loaded("Banco", {"banco"}).empty());
  // T2 keeps state 0 and the name as delivered. One failed transmission is enough for the file to
  // end as .ERR, though T1 has been stored.
  EXPECT_EQ(loaded("Control_Transmision", {"archivo", "estado_envio", "arc_envio"}),
            (std::vector<std::string>{"T1|1|" + ext(general, ".XMQ"), "T2|0|" + general}));
  EXPECT_TRUE(exists(ext(general, ".ERR")));
  const std::string log = logs();
  // The log holds single-byte text, hence \xfa here, while the box text is compared as UTF-8.
  EXPECT_NE(log.find("[  N\xfamero: ]       1884\r\n"), std::string::npos);
  EXPECT_NE(log.find("ERROR AL GRABAR EL ARCHIVO : T2 en la Tabla : Banco\r\n\r\n"), std::string::npos);
}

// The other station locks record 1, the row the file wants to update. The file must keep its name
// and its control row state 0, so that the second run, after the unlock, loads it without a
// further box.
TEST_F(LoadTest, ARecordLockedByAnotherStationKeepsTheFileForTheNextRun) {
  seed("Pais", {{{"pais", "001"}, {"nombre", "Viejo"}}});
  deliver(general, control(general, transmissionOf(general), "") + record("pais", {{"pais", "001"}, {"nombre", "Nuevo"}}));
  auto other = station("Pais");
  other->area("Pais")->locks->lockRecord(1);
  answerOk(1);
  procesarxml(s);
  ASSERT_EQ(boxes.boxes().size(), 1u);
  EXPECT_EQ(boxes.boxes()[0].text, "El Registro está en Uso - Tabla Pais");
  EXPECT_TRUE(exists(general));
  EXPECT_EQ(loaded("Control_Transmision", {"estado_envio"}), (std::vector<std::string>{"0"}));
  other->area("Pais")->locks->unlockRecord(1);
  procesarxml(s);
  EXPECT_TRUE(exists(ext(general, ".XMQ")));
  EXPECT_EQ(loaded("Pais", {"nombre"}), (std::vector<std::string>{"Nuevo"}));
}

// Here the whole control table is locked, so the load stops with a notice before storing anything,
// and the file stays for a later run.
TEST_F(LoadTest, AnotherStationHoldingControlTransmisionMeansNothingIsLoaded) {
  deliver(general, control(general, transmissionOf(general), "") + record("pais", {{"pais", "001"}}));
  auto other = station("Control_Transmision");
  other->area("Control_Transmision")->locks->lockFile();
  answerOk(1);
  procesarxml(s);
  ASSERT_EQ(boxes.boxes().size(), 1u);
  EXPECT_EQ(boxes.boxes()[0].text, "Espere un momento por favor");
  EXPECT_EQ(boxes.boxes()[0].title, "Transmitir Transacciones");
  EXPECT_EQ(boxes.boxes()[0].icon, platform::BoxIcon::Exclamation);
  EXPECT_TRUE(exists(general));
  // The other station has to be gone before the table is opened for checking.
  other.reset();
  EXPECT_TRUE(loaded("Pais", {"pais"}).empty());
}

// Two files fail in different ways. The RAF file is refused and becomes .ERR; the other is not
// well-formed and still becomes .XMQ, so it is not tried again. Each shows one box, hence two
// answers.
TEST_F(LoadTest, FormulationRulesAreRefusedAndInvalidFilesCountAsProcessed) {
  deliver(general, control(general, "X", "RAF") +
                       record("pp_meta", {{"ano_eje", "2007"}, {"sec_ejec", "123"}, {"sec_meta", "1"}}));
  write(receive(own), "<NewDataSet><c_pais pais=\"1\"></NewDataSet>");
  answerOk(2);
  procesarxml(s);
  ASSERT_EQ(boxes.boxes().size(), 2u);
  EXPECT_EQ(boxes.boxes()[0].title, "Error del Sistema - Llamar al Programador");
  EXPECT_TRUE(exists(ext(general, ".ERR")));
  EXPECT_TRUE(exists(ext(own, ".XMQ")));
  EXPECT_TRUE(loaded("Pp_Meta", {"sec_meta"}).empty());
  // The control row of the refused file was merged before the refusal and stays at 0.
  EXPECT_EQ(loaded("Control_Transmision", {"estado_envio"}), (std::vector<std::string>{"0"}));
  const std::string log = logs();
  EXPECT_NE(log.find("no est\xe1 disponible"), std::string::npos);
  EXPECT_NE(log.find("XML Inv\xe1lido, Corrupto \xf3 Incompleto \r\n"), std::string::npos);
}

// The second record replaces the first instead of adding a row, and 2 is stored with the column's
// two decimals.
TEST_F(LoadTest, ParOpeHoldsOneRowDeletedOrNot) {
  deliver(general, control(general, transmissionOf(general), "") +
                       record("par_ope", {{"ano_eje", "2007"}, {"valor", "1.5"}}) +
                       record("par_ope", {{"ano_eje", "2008"}, {"valor", "2"}}));
  procesarxml(s);
  EXPECT_EQ(loaded("Par_Ope", {"ano_eje", "valor"}, true), (std::vector<std::string>{"2008|2.00"}));
}

// The deleted row is reused: with deleted rows listed too, nothing of 2001 is left.
TEST_F(LoadTest, ADeletedParOpeRowIsOverwrittenAndUndeleted) {
  seed("Par_Ope", {{{"ano_eje", "2001"}, {"valor", "9"}}}, true);
  deliver(general, control(general, transmissionOf(general), "") +
                       record("par_ope", {{"ano_eje", "2007"}, {"valor", "1.5"}}));
  procesarxml(s);
  EXPECT_EQ(loaded("Par_Ope", {"ano_eje", "valor"}, true), (std::vector<std::string>{"2007|1.50"}));
}

TEST_F(LoadTest, TheDemoFilesLoad) {
  for (const auto& e : fs::directory_iterator(fs::path(KOVA_TESTDATA) / "demo-xml"))
    if (e.path().extension() == ".XML") fs::copy(e.path(), dir.path / "XML" / "Receive" / e.path().filename());
  // Bank 099 is not in the demo files, so it should end inactive while the delivered banks are
  // active.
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

// An unknown setting such as 9 gives the same folder as 0 and 4.
TEST(ReceiveFolder, FollowsTheTransmissionSetting) {
  EXPECT_EQ(receiveFolderFor("C:\\K\\", "0"), "C:\\K\\XML\\Receive\\");
  EXPECT_EQ(receiveFolderFor("C:\\K\\", "4"), "C:\\K\\XML\\Receive\\");
  EXPECT_EQ(receiveFolderFor("C:\\K\\", "1"), "C:\\K\\Receive\\");
  EXPECT_EQ(receiveFolderFor("C:\\K\\", "2"), "C:\\K\\Ftp\\Receive\\");
  EXPECT_EQ(receiveFolderFor("C:\\K\\", "9"), "C:\\K\\XML\\Receive\\");
}

}  // namespace
}  // namespace kova
