/*
 * Exercises a voucher send end to end against a temporary installation, with the web service
 * replaced by a scripted fake and the operator by scripted boxes. A test puts rows straight into
 * the tables, makes one header current, scripts the office and runs the send. It then reads back
 * the report, the tables, the folders and the ordered list of client calls. Table states follow a
 * row from "P" (pending) through "T" (waiting for its verdict) to the verdict the response
 * carries. A second engine on the same database plays another station, to hold locks or to probe
 * whether they were released.
 */
#include "kova/services/transaction_send.h"

#include <gtest/gtest.h>

#include "kova/exchange/tests/master_load_fixture.h"
#include "platform/file.h"

namespace kova {
namespace {

using testing::fld;
using xbase::Value;
using Row = std::vector<std::pair<std::string, Value>>;
namespace fs = std::filesystem;

// The office as the fake client sees it: what each call answers, what was
// asked, and the response it hands out for a key.
struct FakeOffice {
  // Return codes of the three calls, where 0 lets the send go on. A login of 1 counts as refused
  // and -1 as unreachable, and the two end differently.
  int initialise = 0, login = 0, registration = 0;
  // The default answer is an empty string, which the send takes as registered with no response
  // yet, not as a failure.
  std::function<std::string(const std::string& key)> respond = [](const std::string&) { return std::string(); };
  std::vector<std::string> calls;
  // Counts the clients built, so a test can show that a send stopped before the web stage: the
  // factory is then never run and this stays 0.
  int clients = 0;
};

// Writes everything into the FakeOffice it refers to, because the send destroys its client before
// returning and a record kept here would be lost with it.
class FakeClient : public platform::VoucherWebClient {
 public:
  explicit FakeClient(FakeOffice& o) : o_(o) { ++o_.clients; }
  void setConfigPath(const std::string& path) override { o_.calls.push_back("config " + path); }
  // Not entered in calls, so the expected lists go straight from "config" to "login".
  int initialise() override { return o_.initialise; }
  int login() override {
    o_.calls.push_back("login");
    return o_.login;
  }
  int registerFile(const std::string& path) override {
    // Only the file name is recorded, since the folder is a temporary one that differs from run to
    // run.
    o_.calls.push_back("register " + fs::path(path).filename().string());
    return o_.registration;
  }
  std::string requestResponse(const std::string& key) override {
    o_.calls.push_back("response " + key);
    return o_.respond(key);
  }
  void logout() override { o_.calls.push_back("logout"); }
  std::string lastError() const override { return "refused"; }

 private:
  FakeOffice& o_;
};

// The table definition below indexes on "correlativ" while the field here is "correlativo": names
// in a DBF header hold ten characters, and the index expression uses the cut form.
std::vector<xbase::FieldDef> sequenceFields() {
  return {fld("ano_eje", 'C', 4),     fld("sec_ejec", 'C', 6),     fld("expediente", 'C', 10),
          fld("ciclo", 'C', 1),       fld("fase", 'C', 1),         fld("secuencia", 'C', 4),
          fld("correlativo", 'C', 4), fld("estado_envio", 'C', 1), fld("monto", 'N', 12, 2),
          fld("cod_mensa", 'C', 4),   fld("flg_interfase", 'C', 1), fld("fecha_autorizacion", 'D'),
          fld("archivo", 'C', 40)};
}

// Members are declared in the order they depend on each other: the session is built from the
// folder, the boxes and the clock, so these must come before it.
struct SendTest : ::testing::Test {
  testing::TempFolder dir;
  ui::ScriptedUi boxes;
  XbaseEngine engine;
  DateTime clock = testing::fixedNow();
  // The clock is read through the lambda at each call, so a test that assigns to clock moves the
  // time of the next send and with it the names of its files.
  Session s{platform::WorkingFolder(dir.str()), boxes, [this] { return clock; }};
  FakeOffice office;
  // FTTNS, unit, level, date, time, V, exchange version, control code, sequence.
  const std::string file = "FTTNS00012301" "20070620" "180509" "V050000" "000" "0001";
  // The name under which the rows travel. The file name has 41 characters; 35 of them from
  // position 5 leave out "FTTNS" and the last digit, and with "KVGTO" in front the result is
  // exactly 40, the width of the archivo field in the voucher tables.
  const std::string transmission = "KVGTO" + file.substr(5, 35);

  // The order matters: the files must exist before the engine opens them, and the globals must be
  // set before inicia and abre_tablas run. The two folders made here serve the outgoing file and
  // the simulated download.
  void SetUp() override {
    testing::buildInstallation(
        dir.path,
        {{"Control_Transmision",
          {fld("ano_eje", 'C', 4), fld("sec_ejec", 'C', 6), fld("archivo", 'C', 50), fld("ambiente", 'C', 2),
           fld("modulo", 'C', 2), fld("submodulo", 'C', 3), fld("sec_area", 'C', 4), fld("fecha", 'D'),
           fld("hora", 'C', 8), fld("estado_envio", 'C', 1), fld("arc_envio", 'C', 50)},
          {{"pk", "ano_eje+sec_ejec+archivo", true}, {"submodulo", "submodulo"}}},
         {"Expediente",
          {fld("ano_eje", 'C', 4), fld("sec_ejec", 'C', 6), fld("expediente", 'C', 10), fld("estado_envio", 'C', 1),
           fld("archivo", 'C', 40)},
          {{"expediente", "ano_eje+sec_ejec+expediente", true}}},
         {"Expediente_Secuencia", sequenceFields(),
          {{"exp_sec", "ano_eje+sec_ejec+expediente+ciclo+fase+secuencia+correlativ", true}}}});
    fs::create_directories(dir.path / "XML" / "Send");
    fs::create_directories(dir.path / "download");
    s.setEngine(&engine);
    s.setTransactions(&engine);
    varmain(s);
    s.globals.gcrutacli = dir.str() + "/";
    s.globals.gcano_eje = std::string("2007");
    s.globals.gcsec_ejec = std::string("000123");
    s.globals.gcsec_area = std::string("0001");
    s.globals.gctipo_unidad = std::string("E");
    // Tables are opened shared, so that they have locks and a second engine can open them beside
    // the session.
    s.settings.exclusiveByDefault = false;
    inicia(s, "01");
    s.exchange->wcmodulo = "KV";
    // Only these three voucher tables exist here. The send passes over the other tables of its
    // list because they have no open area.
    s.exchange->oCollectionTable = {"Control_Transmision", "Expediente", "Expediente_Secuencia"};
    abre_tablas(s, "");
  }

  // Appends directly to the table, past any buffer, and returns the record number. The indexes are
  // refreshed afterwards because the send finds headers by key, and a row missing from the index
  // would not be found.
  std::uint32_t put(const std::string& table, const Row& values) {
    XbaseEngine::WorkArea& a = *engine.area(table);
    const auto names = systemFieldNames(s, table);
    xbase::RecordBuffer rec = a.table->blankRecord();
    for (const auto& [name, v] : values) a.table->setValue(rec, systemField(names, *a.table, name), v);
    const std::uint32_t r = a.table->appendRecord(rec);
    if (a.indexes) a.indexes->refresh();
    return r;
  }
  static Value str(const std::string& t) { return Value::string(t); }
  std::uint32_t voucher(const char* exp, const char* state = "P") {
    return put("Expediente", {{"ano_eje", str("2007")}, {"sec_ejec", str("000123")}, {"expediente", str(exp)},
                              {"estado_envio", str(state)}});
  }
  void sequence(const char* exp, const char* corr, const char* state) {
    put("Expediente_Secuencia", {{"ano_eje", str("2007")}, {"sec_ejec", str("000123")}, {"expediente", str(exp)},
                                 {"ciclo", str("G")}, {"fase", str("C")}, {"secuencia", str("0001")},
                                 {"correlativo", str(corr)}, {"estado_envio", str(state)},
                                 {"monto", Value::number(1000, 2)}});
  }
  // The key the send asks a response for: year, unit, voucher, cycle, phase, sequence and
  // correlativo joined at full width. Voucher "0000000001" with "0002" gives
  // "20070001230000000001GC00010002", 30 characters.
  static std::string keyOf(const char* exp, const char* corr) {
    return std::string("2007000123") + exp + "GC0001" + corr;
  }
  // The send takes its voucher from the record the header table stands on, so this has to be
  // called after the rows are put and again before a second send.
  void current(std::uint32_t header) { engine.area("Expediente")->table->go(header); }

  // A response of the office in element form: one transmission, a verdict per correlativo.
  std::string response(const std::string& name, const std::string& archivo,
                       const std::vector<std::pair<const char*, const char*>>& verdicts, const char* exp = "0000000001") {
    std::string xml = "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><NewDataSet><c_control_transmision>"
                      "<ano_eje>2007</ano_eje><sec_ejec>000123</sec_ejec><archivo>" + archivo +
                      "</archivo><ambiente>01</ambiente><modulo>KV</modulo><submodulo>GTO</submodulo>"
                      "<tipo_unidad>E</tipo_unidad><estado_envio>0</estado_envio><arc_envio>" + name +
                      "</arc_envio></c_control_transmision>";
    for (const auto& [corr, verdict] : verdicts)
      xml += std::string("<c_expediente_secuencia><ano_eje>2007</ano_eje><sec_ejec>000123</sec_ejec><expediente>") +
             exp + "</expediente><ciclo>G</ciclo><fase>C</fase><secuencia>0001</secuencia><correlativo>" + corr +
             "</correlativo><estado_envio>" + verdict + "</estado_envio><monto>10.00</monto><archivo>" + archivo +
             "</archivo></c_expediente_secuencia>";
    xml += "</NewDataSet>";
    // The file is written outside XML/Receive and its full path returned, as the client would do,
    // so that anything found in the receive folder was put there by the send.
    const fs::path at = dir.path / "download" / name;
    std::ofstream(at, std::ios::binary) << xml;
    return at.string();
  }

  // Builds a new sender for each call, so nothing but the tables, the session and the files
  // carries over from one send to the next. The client is made only if the send calls the factory.
  SendReport send() {
    TransactionSend t(s, [this] { return std::make_unique<FakeClient>(office); }, "C:\\KOVA\\web.conf");
    return t.envio_enlinea("VOUCHER");
  }
  // One line per record in record order, fields joined by a bar and trailing spaces cut. An empty
  // field in the middle still leaves its bar, but an empty first field leaves none.
  std::vector<std::string> texts(const std::string& table, std::initializer_list<const char*> fields) {
    std::vector<std::string> out;
    XbaseEngine::WorkArea& a = *engine.area(table);
    // Rereads the table first, and uses a RowMerger of its own, so that the result does not depend
    // on what the sender's merger remembers.
    a.table->refresh();
    RowMerger m(s);
    for (std::uint32_t r = 1; r <= a.table->recordCount(); ++r) {
      std::string line;
      for (const char* f : fields) {
        const Value v = m.get(table, r, f);
        std::string t = v.kind() == Value::Kind::String ? v.asString() : v.debugString();
        while (!t.empty() && t.back() == ' ') t.pop_back();
        line += (line.empty() ? "" : "|") + t;
      }
      out.push_back(line);
    }
    return out;
  }
  std::vector<std::string> folder(const char* sub) {
    std::vector<std::string> out;
    for (const auto& entry : fs::directory_iterator(dir.path / sub)) out.push_back(entry.path().filename().string());
    // Directory iteration has no defined order, so the names are sorted to make the comparison
    // stable.
    std::sort(out.begin(), out.end());
    return out;
  }
  // Tries the lock from a second engine, because the session's own engine could not tell a
  // released lock from one it still holds. The probe's engine is destroyed on return.
  bool headerFree(std::uint32_t recno) {
    XbaseEngine other;
    other.openDatabase((dir.path / "DATA" / "kova.dbc").string(), false);
    other.use({"Expediente", false, "Expediente", false});
    return other.area("Expediente")->locks->tryLockRecord(recno);
  }
};

TEST(SendNames, TheFileNameCarriesTheModulesControlCodeAndOnlyKnownModulesAreTaken) {
  for (auto [module, code] : std::initializer_list<std::pair<const char*, const char*>>{
           {"KV", "000"}, {"PS", "100"}, {"FP", "200"}, {"EF", "300"}, {"PN", "400"}, {"PL", "600"}, {"DP", "700"}})
    EXPECT_EQ(sendControlCode(module), std::optional<std::string>(code)) << module;
  // Matching is exact, so lower case "kv" and the empty module are refused like an unknown one.
  for (const char* module : {"", "kv", "TM", "CS", "DM"}) EXPECT_EQ(sendControlCode(module), std::nullopt) << module;
}

TEST(SendNames, TheFileNameOfAPathIsWhatFollowsTheLastOfItsFirstTenBackslashes) {
  // The tenth of the twelve backslashes stands after "j", so the cut leaves "k\l\R.XML", which
  // still contains folders.
  const std::string deep = "a\\b\\c\\d\\e\\f\\g\\h\\i\\j\\k\\l\\R.XML";  // twelve
  for (auto [path, name] : std::initializer_list<std::pair<std::string, std::string>>{
           {"R.XML", "R.XML"},
           {"C:\\KOVA\\Descarga\\R.XML", "R.XML"},
           {"\\R.XML", "R.XML"},
           {deep, "k\\l\\R.XML"},
           {"C:\\KOVA\\", ""}})
    EXPECT_EQ(devuelvearchivo(path), name) << path;
}

TEST(SendNames, TextGoesToAnOpenFileAndNowhereWithout) {
  testing::TempFolder dir;
  const std::string path = (dir.path / "t.txt").string();
  platform::File f = platform::File::open(path, platform::OpenMode::Create);
  down_data(&f, "<a/>");
  down_data(&f, "<b/>");
  // A null handle and, below, a handle that was never opened are both ignored without an error,
  // and the file keeps just the first two pieces.
  down_data(nullptr, "<c/>");
  platform::File closed;
  down_data(&closed, "<d/>");
  const auto bytes = platform::readWholeFile(path);
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "<a/><b/>");
}

// The full successful path: two of three rows are staged, the file is registered, and the response
// gives one row "A" and the other "R".
TEST_F(SendTest, AVoucherIsStagedWrittenRegisteredAndItsVerdictsMerged) {
  const auto header = voucher("0000000001");
  voucher("0000000002");
  sequence("0000000001", "0001", "P");
  sequence("0000000001", "0002", "P");
  sequence("0000000001", "0003", "A");  // already approved: not sent
  sequence("0000000002", "0001", "P");  // another voucher
  current(header);
  office.respond = [&](const std::string&) {
    return response("FTTNSR0001.XML", transmission, {{"0001", "A"}, {"0002", "R"}});
  };
  const SendReport r = send();

  EXPECT_EQ(r.outcome, SendReport::Outcome::Done);
  EXPECT_EQ(r.file, file);
  EXPECT_EQ(file.size(), 41u);
  EXPECT_EQ(s.exchange->wclogerror, "KV_00012301_20070620180509_V050000.LOG");
  EXPECT_EQ(office.calls, (std::vector<std::string>{"config C:\\KOVA\\web.conf", "login", "register " + file + ".XML",
                                                    "response " + keyOf("0000000001", "0002"), "logout"}));
  EXPECT_EQ(folder("XML/Send"), (std::vector<std::string>{file + ".XMQ"}));
  EXPECT_EQ(folder("XML/Receive"), (std::vector<std::string>{"FTTNSR0001.XMQ"}));
  // A merge result of 0 goes with the received copy being renamed from ".XML" to ".XMQ", as the
  // folder check above shows.
  EXPECT_EQ(r.merge, 0);
  // The sent file carries the pending rows as "N" under the transmission's name.
  const auto sent = platform::readWholeFile((dir.path / "XML" / "Send" / (file + ".XMQ")).string());
  const std::string xml(sent.begin(), sent.end());
  EXPECT_NE(xml.find("correlativo=\"0002\""), std::string::npos) << xml;
  EXPECT_EQ(xml.find("correlativo=\"0003\""), std::string::npos) << xml;
  EXPECT_NE(xml.find("archivo=\"" + transmission.substr(0, 40) + "\""), std::string::npos) << xml;

  // Each sent row ends with its own verdict, while the row approved earlier and the row of the
  // other voucher are as they were put.
  EXPECT_EQ(texts("Expediente_Secuencia", {"expediente", "correlativo", "estado_envio"}),
            (std::vector<std::string>{"0000000001|0001|A", "0000000001|0002|R", "0000000001|0003|A",
                                      "0000000002|0001|P"}));
  EXPECT_EQ(texts("Expediente", {"estado_envio"}), (std::vector<std::string>{"T", "P"}));
  // Two control rows are expected: the send's own, marked "T", and the one the response brought
  // in, which has no area, date or time, hence the empty places and the "{}".
  EXPECT_EQ(texts("Control_Transmision", {"archivo", "arc_envio", "modulo", "ambiente", "sec_area", "fecha", "hora",
                                          "estado_envio"}),
            (std::vector<std::string>{file + ".XMQ|" + file + ".XML|KV|01|0001|2007-06-20|18:05:09|T",
                                      transmission.substr(0, 40) + "|FTTNSR0001.XMQ|KV|01||{}||1"}));
  // The send must leave no transaction open, the voucher's header unlocked and the control table
  // free for the next send.
  EXPECT_EQ(engine.transaction().level(), 0);
  EXPECT_TRUE(headerFree(header));
  EXPECT_FALSE(engine.area("Control_Transmision")->locks->fileLocked());
}

// One answer of the service and the state it must leave. An empty control list means that the send
// was rolled back and its control row never reached the table.
struct ServiceCase {
  const char* what;
  int login, registration;
  SendReport::Outcome outcome;
  const char* extension;  // of the transaction file in the send folder
  const char* rows;       // the voucher's sequence row afterwards
  std::vector<std::string> control;  // states of Control_Transmision's rows
  bool message;                      // "No hay conexión ..."
};
struct ServiceTest : SendTest, ::testing::WithParamInterface<ServiceCase> {};

TEST_P(ServiceTest, WhatTheWebServiceAnswersDecidesTheFilesNameAndWhetherTheStagingStays) {
  const ServiceCase& c = GetParam();
  office.login = c.login;
  office.registration = c.registration;
  const auto header = voucher("0000000001");
  sequence("0000000001", "0001", "P");
  current(header);
  const SendReport r = send();
  EXPECT_EQ(r.outcome, c.outcome);
  EXPECT_EQ(folder("XML/Send"), (std::vector<std::string>{file + c.extension}));
  EXPECT_TRUE(folder("XML/Receive").empty());
  EXPECT_EQ(texts("Expediente_Secuencia", {"estado_envio"}), (std::vector<std::string>{c.rows}));
  EXPECT_EQ(texts("Control_Transmision", {"estado_envio"}), c.control);
  const auto waits = boxes.callsOf(ui::ScriptedUi::Kind::StatusUntilKey);
  // The message depends on the connection alone: a file that fails to register after a good login
  // is a failed send without it.
  ASSERT_EQ(waits.size(), c.message ? 1u : 0u);
  if (c.message) {
    EXPECT_EQ(waits[0].text, "No hay conexi\xc3\xb3n con el Servidor Web...");
  }
  // The client is logged out last in all of these cases, also when the login itself was refused.
  EXPECT_EQ(office.calls.back(), "logout");
  EXPECT_EQ(engine.transaction().level(), 0);
  EXPECT_TRUE(headerFree(header));
}

INSTANTIATE_TEST_SUITE_P(
    Answers, ServiceTest,
    ::testing::Values(
        // Refused: nothing renamed, no response, the staging committed.
        ServiceCase{"refused", 1, 0, SendReport::Outcome::Done, ".XML", "T", {"N"}, true},
        // Unreachable: the file is set aside and the send rolled back.
        ServiceCase{"unreachable", -1, 0, SendReport::Outcome::Failed, ".ERR", "P", {}, true},
        ServiceCase{"not registered", 0, -1, SendReport::Outcome::Failed, ".ERR", "P", {}, false},
        // Registered, no response yet: the rows wait in "T", the file row in "N".
        ServiceCase{"no response yet", 0, 0, SendReport::Outcome::Done, ".XMQ", "T", {"N"}, false}),
    [](const ::testing::TestParamInfo<ServiceCase>& i) {
      // GoogleTest accepts only letters, digits and underscores in a parameterised test's name, so
      // the spaces of the case titles are replaced.
      std::string n = i.param.what;
      for (char& ch : n)
        if (ch == ' ') ch = '_';
      return n;
    });

TEST_F(SendTest, AVoucherWaitingForItsVerdictIsNotStagedAgainTheNextSendOnlyFetchesTheResponse) {
  const auto header = voucher("0000000001");
  sequence("0000000001", "0001", "P");
  current(header);
  ASSERT_EQ(send().outcome, SendReport::Outcome::Done);  // registered, no response yet
  ASSERT_EQ(texts("Control_Transmision", {"archivo", "estado_envio"}),
            (std::vector<std::string>{file + ".XML|N"}));

  // Later, the office has answered.
  clock = DateTime{2007, 6, 21, 9, 0, 0};
  const std::string later = "FTTNS00012301" "20070621" "090000" "V050000" "000" "0001";
  // The calls of the first send are dropped, so that the list below shows the second one alone and
  // its lack of a "register" entry can be seen.
  office.calls.clear();
  office.respond = [&](const std::string&) {
    return response("FTTNSR0002.XML", transmission, {{"0001", "A"}});
  };
  current(header);
  const SendReport r = send();
  EXPECT_EQ(r.outcome, SendReport::Outcome::Done);
  EXPECT_EQ(r.sendState, "T");
  EXPECT_EQ(office.calls, (std::vector<std::string>{"config C:\\KOVA\\web.conf", "login",
                                                    "response " + keyOf("0000000001", "0001"), "logout"}));
  EXPECT_EQ(folder("XML/Send"), (std::vector<std::string>{file + ".XMQ"}));  // nothing new written
  EXPECT_EQ(texts("Expediente_Secuencia", {"estado_envio"}), (std::vector<std::string>{"A"}));
  // The row left "N" by the first send is marked, under the name of this one.
  EXPECT_EQ(texts("Control_Transmision", {"archivo", "estado_envio"}),
            (std::vector<std::string>{later + ".XMQ|T", transmission.substr(0, 40) + "|1"}));
}

// Row "0001" is staged first and sets the state to "P"; meeting "0002" in "T" then ends the loop
// without changing it. The file is therefore still registered, and the response is asked for under
// the key of "0001".
TEST_F(SendTest, ARowWaitingForItsVerdictAfterPendingOnesDoesNotStopTheirFile) {
  const auto header = voucher("0000000001");
  sequence("0000000001", "0001", "P");
  sequence("0000000001", "0002", "T");
  current(header);
  office.login = 0;
  const SendReport r = send();
  EXPECT_EQ(r.sendState, "P");
  EXPECT_EQ(folder("XML/Send"), (std::vector<std::string>{file + ".XMQ"}));
  EXPECT_EQ(office.calls[2], "register " + file + ".XML");
  EXPECT_EQ(office.calls[3], "response " + keyOf("0000000001", "0001"));
  EXPECT_EQ(texts("Expediente_Secuencia", {"estado_envio"}), (std::vector<std::string>{"T", "T"}));
  EXPECT_EQ(texts("Control_Transmision", {"estado_envio"}), (std::vector<std::string>{"N"}));
}

// The two obstacles end differently. A held control table gives NotRun with a box for the
// operator; a locked header merely leaves its rows out, so the send finds nothing to do and
// reports Done with an empty state.
TEST_F(SendTest, NothingIsSentWhileAnotherSendHoldsTheControlTableOrTheVoucherIsInUse) {
  const auto header = voucher("0000000001");
  sequence("0000000001", "0001", "P");
  current(header);
  {
    XbaseEngine other;  // another station's send
    other.openDatabase((dir.path / "DATA" / "kova.dbc").string(), false);
    other.use({"Control_Transmision", false, "Control_Transmision", false});
    other.area("Control_Transmision")->locks->lockFile();
    boxes.answer(platform::BoxResult::Ok);
    EXPECT_EQ(send().outcome, SendReport::Outcome::NotRun);
    EXPECT_EQ(boxes.lastBox().text, "Espere un momento por favor");
    EXPECT_EQ(boxes.lastBox().title, "Transmitir Transacciones");
    EXPECT_EQ(boxes.lastBox().icon, platform::BoxIcon::Exclamation);
  }
  {
    XbaseEngine other;  // another station edits the voucher
    other.openDatabase((dir.path / "DATA" / "kova.dbc").string(), false);
    other.use({"Expediente", false, "Expediente", false});
    other.area("Expediente")->locks->lockRecord(header);
    const SendReport r = send();
    EXPECT_EQ(r.outcome, SendReport::Outcome::Done);
    EXPECT_EQ(r.sendState, "");
  }
  EXPECT_EQ(office.clients, 0);
  EXPECT_TRUE(folder("XML/Send").empty());
  EXPECT_EQ(texts("Expediente_Secuencia", {"estado_envio"}), (std::vector<std::string>{"P"}));
  EXPECT_TRUE(texts("Control_Transmision", {"estado_envio"}).empty());
}

// Without the send folder the file cannot be written, and the send fails before its control row is
// added and before a client is made. The rows staged up to then must return to "P".
TEST_F(SendTest, AFileThatCannotBeWrittenRollsTheStagingBackAndReachesNoOffice) {
  const auto header = voucher("0000000001");
  sequence("0000000001", "0001", "P");
  current(header);
  fs::remove_all(dir.path / "XML" / "Send");
  boxes.answer(platform::BoxResult::Ok).answer(platform::BoxResult::Ok);
  const SendReport r = send();
  EXPECT_EQ(r.outcome, SendReport::Outcome::Failed);
  EXPECT_EQ(office.clients, 0);
  EXPECT_EQ(texts("Expediente_Secuencia", {"estado_envio"}), (std::vector<std::string>{"P"}));
  EXPECT_EQ(texts("Expediente", {"estado_envio"}), (std::vector<std::string>{"P"}));
  EXPECT_TRUE(texts("Control_Transmision", {"estado_envio"}).empty());
  EXPECT_EQ(engine.transaction().level(), 0);
  EXPECT_TRUE(headerFree(header));
}

// The staging is saved before the merge starts, so a merge that cannot lock its rows undoes only
// its own work. The sent row stays "T" and the copy keeps ".XML".
TEST_F(SendTest, AResponseWhoseRowsAreInUseKeepsItsNameAndTheStagingStays) {
  const auto header = voucher("0000000001");
  sequence("0000000001", "0001", "P");
  sequence("0000000001", "0002", "A");
  current(header);
  XbaseEngine other;  // another station holds the approved row when the response annuls it
  other.openDatabase((dir.path / "DATA" / "kova.dbc").string(), false);
  other.use({"Expediente_Secuencia", false, "Expediente_Secuencia", false});
  // Record 2 is the row with correlativo "0002", the one the response wants to turn from "A" into
  // "Z".
  other.area("Expediente_Secuencia")->locks->lockRecord(2);
  office.respond = [&](const std::string&) {
    return response("FTTNSR0003.XML", transmission, {{"0001", "A"}, {"0002", "Z"}});
  };
  boxes.answer(platform::BoxResult::Ok).answer(platform::BoxResult::Ok);
  const SendReport r = send();
  EXPECT_EQ(r.merge, 2);
  EXPECT_EQ(r.outcome, SendReport::Outcome::Done);
  EXPECT_EQ(folder("XML/Receive"), (std::vector<std::string>{"FTTNSR0003.XML"}));
  other.area("Expediente_Secuencia")->locks->unlockAll();
  // The transmission is left for a later attempt; the sent row is "T", not "P".
  EXPECT_EQ(texts("Expediente_Secuencia", {"estado_envio"}), (std::vector<std::string>{"T", "A"}));
  EXPECT_EQ(texts("Control_Transmision", {"estado_envio"}), (std::vector<std::string>{"T", "0"}));
}

// Cutting at the tenth backslash leaves "k\l\R.XML", which is refused as a file name. The send
// itself stands, with the row in "T", and merge keeps the -1 it had before any merge ran.
TEST_F(SendTest, AResponsePathThatStillNamesAFolderIsNotCopied) {
  const auto header = voucher("0000000001");
  sequence("0000000001", "0001", "P");
  current(header);
  office.respond = [&](const std::string&) {
    response("R.XML", transmission, {{"0001", "A"}});
    return std::string("a\\b\\c\\d\\e\\f\\g\\h\\i\\j\\k\\l\\R.XML");
  };
  const SendReport r = send();
  EXPECT_EQ(r.merge, -1);
  EXPECT_EQ(r.outcome, SendReport::Outcome::Done);
  EXPECT_TRUE(folder("XML/Receive").empty());
  EXPECT_EQ(texts("Expediente_Secuencia", {"estado_envio"}), (std::vector<std::string>{"T"}));
}

}  // namespace
}  // namespace kova
