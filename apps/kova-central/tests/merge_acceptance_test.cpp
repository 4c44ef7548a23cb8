// The office's answer read and merged by the unit's own reader and merge:
// the voucher rows the unit sent ("T") take the verdict.
#include "apps/kova-central/tests/service_fixture.h"
#include "kova/exchange/tests/master_load_fixture.h"
#include "kova/exchange/xml_reader.h"
#include "kova/services/merge_results.h"

namespace kova::central::testing {
namespace {

using kova::testing::fld;
using xbase::Value;

// Joins the server of Service to a unit's installation with tables on disk. The session is built
// from the folder and the boxes, so both have to be declared before it.
struct Merge : Service {
  kova::testing::TempFolder inst;
  ui::ScriptedUi boxes;
  XbaseEngine engine;
  Session s{platform::WorkingFolder(inst.str()), boxes, kova::testing::fixedNow};

  // The base SetUp runs first because sendAndMerge needs the server and the accounts. The tables
  // must exist on disk before the session opens them, and the rows can be added only once
  // abre_tablas has given the engine its work areas.
  void SetUp() override {
    Service::SetUp();
    auto tables = kova::testing::standardTables();
    tables.push_back({"Expediente",
                      {fld("ano_eje", 'C', 4), fld("sec_ejec", 'C', 6), fld("expediente", 'C', 10), fld("nombre", 'C', 40),
                       fld("estado_envio", 'C', 1), fld("archivo", 'C', 40)},
                      {{"expediente", "ano_eje+sec_ejec+expediente", true}}});
    // The key expression ends in correlativ, the first ten characters of correlativo, because a
    // DBF field name holds no more than ten.
    tables.push_back({"Expediente_Secuencia",
                      {fld("ano_eje", 'C', 4), fld("sec_ejec", 'C', 6), fld("expediente", 'C', 10), fld("ciclo", 'C', 1),
                       fld("fase", 'C', 1), fld("secuencia", 'C', 4), fld("correlativo", 'C', 4), fld("monto", 'N', 15, 2),
                       fld("fecha_doc", 'D'), fld("estado_envio", 'C', 1), fld("cod_mensa", 'C', 4),
                       fld("flg_interfase", 'C', 1), fld("fecha_autorizacion", 'D'), fld("archivo", 'C', 40)},
                      {{"exp_sec", "ano_eje+sec_ejec+expediente+ciclo+fase+secuencia+correlativ", true}}});
    kova::testing::buildInstallation(inst.path, tables);
    s.setEngine(&engine);
    s.setTransactions(&engine);
    varmain(s);
    s.globals.gcrutacli = inst.str() + "/";
    // Has to agree with the unit of the account, of the rows below and of the default
    // transactionFile.
    s.globals.gcsec_ejec = std::string("000123");
    s.globals.gctipo_unidad = std::string("E");
    s.settings.exclusiveByDefault = false;
    inicia(s, "01");
    s.exchange->wcmodulo = "KV";
    s.exchange->wclogerror = "KV_TEST.LOG";
    s.exchange->oCollectionTable = {"Control_Transmision", "Expediente", "Expediente_Secuencia"};
    abre_tablas(s, "");
    // The unit's rows as the send left them: sent, waiting for the verdict.
    put("Expediente", {{"ano_eje", "2007"}, {"sec_ejec", "000123"}, {"expediente", "0000000042"}, {"estado_envio", "T"}});
    // flg_interfase starts at "0" and cod_mensa is not filled in, so the values the tests read
    // afterwards come from the merge.
    put("Expediente_Secuencia", {{"ano_eje", "2007"}, {"sec_ejec", "000123"}, {"expediente", "0000000042"}, {"ciclo", "G"},
                                 {"fase", "C"}, {"secuencia", "0001"}, {"correlativo", "0001"}, {"estado_envio", "T"},
                                 {"flg_interfase", "0"}});
  }

  // Appends one row straight to the table, past the program's own logic. Names go through
  // systemField because the stored field name can differ from the long one used here; the indexes
  // are refreshed after the append so that they take in the new row.
  void put(const std::string& table, const std::vector<std::pair<std::string, std::string>>& values) {
    XbaseEngine::WorkArea& a = *engine.area(table);
    const auto names = systemFieldNames(s, table);
    xbase::RecordBuffer rec = a.table->blankRecord();
    for (const auto& [name, v] : values) a.table->setValue(rec, systemField(names, *a.table, name), Value::string(v));
    a.table->appendRecord(rec);
    if (a.indexes) a.indexes->refresh();
  }
  // Reads record 1 only, which suits tables holding a single row. The refresh comes first so that
  // the merge's writes are seen, and the padding of the fixed-width field is cut off.
  std::string text(const std::string& table, const char* field) {
    XbaseEngine::WorkArea& a = *engine.area(table);
    a.table->refresh();
    const auto names = systemFieldNames(s, table);
    std::string t = a.table->getValue(a.table->readRecord(1), systemField(names, *a.table, field)).asString();
    while (!t.empty() && t.back() == ' ') t.pop_back();
    return t;
  }

  // Runs the whole round trip: register the file, fetch the response, read it in and merge it. The
  // result is the merge's own return code; failures on the way are reported through EXPECT, and
  // the function goes on.
  int sendAndMerge(const std::string& file) {
    auto cl = client();
    EXPECT_EQ(cl->login(), 0) << cl->lastError();
    EXPECT_EQ(cl->registerFile(sendFile(kTransactionName, file)), 0) << cl->lastError();
    const std::string path = cl->requestResponse(kKey);
    cl->logout();
    EXPECT_FALSE(path.empty()) << cl->lastError();
    const std::string copy = inst.str() + "/XML/Receive/" + std::filesystem::path(path).filename().string();
    // copy_file throws when the target exists, so a second call in one test would fail here if the
    // response had the same name.
    std::filesystem::copy_file(path, copy);
    EXPECT_TRUE(dom_loadxml(s, kElementForm, copy, "", false));
    // The merge runs inside a transaction that is ended before the tests read the tables.
    engine.transaction().begin();
    const int result = dbc_loadxml_kv(s, incomingFileName(copy));
    engine.transaction().end();
    return result;
  }
};

// The response carries estado_envio "0" in its control record and the merged row must show "1".
// The ambiente "01" is cut from the transmission name by buildResponse.
TEST_F(Merge, AnApprovedVoucherMergesAsApproved) {
  EXPECT_EQ(sendAndMerge(transactionFile()), 0);
  EXPECT_EQ(text("Expediente_Secuencia", "estado_envio"), "A");
  EXPECT_EQ(text("Expediente_Secuencia", "cod_mensa"), "0000");
  EXPECT_EQ(text("Expediente_Secuencia", "flg_interfase"), "1");
  EXPECT_EQ(text("Expediente", "estado_envio"), "A");
  EXPECT_EQ(text("Control_Transmision", "estado_envio"), "1");
  EXPECT_EQ(text("Control_Transmision", "ambiente"), "01");
}

// "1.2.3" fails as an amount because "2.3" remains after the first point. The merge still returns
// 0, since a rejection is an ordinary answer, and the header row turns "R" as well because the
// verdict belongs to the whole transmission.
TEST_F(Merge, ARejectedVoucherMergesAsRejectedWithItsReason) {
  EXPECT_EQ(sendAndMerge(transactionFile("000123", "1.2.3")), 0);
  EXPECT_EQ(text("Expediente_Secuencia", "estado_envio"), "R");
  EXPECT_EQ(text("Expediente_Secuencia", "cod_mensa"), "R004");
  EXPECT_EQ(text("Expediente", "estado_envio"), "R");
  EXPECT_EQ(text("Control_Transmision", "estado_envio"), "1");
}

}  // namespace
}  // namespace kova::central::testing
