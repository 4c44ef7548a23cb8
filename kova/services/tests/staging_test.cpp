/*
 * Checks how copia_datos_almacenar gathers the rows that belong to the caller's current record for
 * sending. A test stores source rows, makes a Caller row current with sending() and then calls
 * stage(), which looks up the rows under a key taken from that record. Rows that travel land in a
 * cursor named "c_" plus the table, the table is listed in control_xml, and the source rows change
 * state. Cursors and list live on between calls, so a second stage() adds to the first.
 */
#include "kova/services/staging.h"

#include <gtest/gtest.h>

#include "kova/exchange/tests/master_load_fixture.h"
#include "kova/exchange/xml_writer.h"

namespace kova {
namespace {

using testing::fld;
using xbase::Value;
using Row = std::vector<std::pair<std::string, Value>>;

std::vector<xbase::FieldDef> sequenceFields() {
  return {fld("ano_eje", 'C', 4),     fld("sec_ejec", 'C', 6),   fld("expediente", 'C', 10),
          fld("ciclo", 'C', 1),       fld("fase", 'C', 1),       fld("secuencia", 'C', 4),
          fld("correlativo", 'C', 4), fld("estado_envio", 'C', 1), fld("monto", 'N', 15, 2),
          fld("mejor_fecha", 'D'),    fld("archivo", 'C', 40)};
}

struct StagingTest : ::testing::Test {
  testing::TempFolder dir;
  ui::ScriptedUi boxes;
  XbaseEngine engine;
  Session s{platform::WorkingFolder(dir.str()), boxes, testing::fixedNow};
  // The first five characters are replaced in the transmission name by the module and submodule:
  // "FTTNS000123..." becomes "KVGTO000123...".
  const std::string file = "FTTNS00012301200706201805090V2.00010001";

  void SetUp() override {
    // The index expression says correlativ because a DBF field name holds ten characters; the
    // helpers below take the long names and map them through systemFieldNames.
    testing::buildInstallation(
        dir.path, {{"Expediente_Secuencia", sequenceFields(),
                    {{"exp_sec", "ano_eje+sec_ejec+expediente+ciclo+fase+secuencia+correlativ", true}}},
                   {"Persona_Cci_Ejec", {fld("ruc", 'C', 11), fld("cci", 'C', 20), fld("estado_envio", 'C', 1)},
                    {{"ruc", "ruc", true}}},
                   {"Caller", {fld("ano_eje", 'C', 4), fld("sec_ejec", 'C', 6), fld("expediente", 'C', 10),
                               fld("ruc", 'C', 11)},
                    {}}});
    s.setEngine(&engine);
    s.setTransactions(&engine);
    varmain(s);
    s.globals.gcrutacli = dir.str() + "/";
    s.globals.gcano_eje = std::string("2007");
    s.globals.gcsec_ejec = std::string("000123");
    s.globals.gctipo_unidad = std::string("E");
    inicia(s, "01");
    s.exchange->wcmodulo = "KV";
    // Lists the source tables and must be filled before abre_tablas; crea_cursor_exit follows once
    // they are open.
    s.exchange->oCollectionTable = {"Expediente_Secuencia", "Persona_Cci_Ejec", "Caller"};
    abre_tablas(s, "");
    crea_cursor_exit(s, "");
  }

  std::uint32_t put(const std::string& table, const Row& values) {
    XbaseEngine::WorkArea& a = *engine.area(table);
    const auto names = systemFieldNames(s, table);
    xbase::RecordBuffer rec = a.table->blankRecord();
    for (const auto& [name, v] : values) a.table->setValue(rec, systemField(names, *a.table, name), v);
    const std::uint32_t recno = a.table->appendRecord(rec);
    if (a.indexes) a.indexes->refresh();
    return recno;
  }
  static Value str(const char* t) { return Value::string(t); }

  // The date 1901-01-01 is set on purpose, so that a test can see whether staging has emptied it.
  // An amount of 0 cents makes the zero line that one of the tests needs.
  std::uint32_t sequence(const char* exp, const char* corr, const char* estado, std::int64_t cents = 100) {
    return put("Expediente_Secuencia",
               {{"ano_eje", str("2007")}, {"sec_ejec", str("000123")}, {"expediente", str(exp)}, {"ciclo", str("G")},
                {"fase", str("C")}, {"secuencia", str("0001")}, {"correlativo", str(corr)}, {"estado_envio", str(estado)},
                {"monto", Value::number(cents, 2)}, {"mejor_fecha", Value::date(xbase::Date::fromYmd(1901, 1, 1))}});
  }
  // The caller's row being sent, current in its work area.
  void sending(const char* exp) {
    // The key expression uses field names that must resolve in the current work area, so the new
    // row is made current and its alias selected before stage() is called.
    const auto r = put("Caller", {{"ano_eje", str("2007")}, {"sec_ejec", str("000123")}, {"expediente", str(exp)},
                                  {"ruc", str("20100000001")}});
    engine.area("Caller")->table->go(r);
    s.setCurrentAlias("Caller");
  }
  // The default key is 20 characters (4+6+10) and covers only the front of the 30-character index,
  // so it matches every sequence of one voucher.
  void stage(const char* seq, const std::string& table = "Expediente_Secuencia", const char* index = "exp_sec",
             const char* key = "ano_eje+sec_ejec+expediente", const char* kind = "01") {
    copia_datos_almacenar(s, rows, keys, {"001", seq, table, index, key, file, "GTO", kind});
  }
  std::vector<std::string> texts(const std::string& alias, std::initializer_list<const char*> fields) {
    std::vector<std::string> out;
    const auto names = systemFieldNames(s, alias);
    xbase::Table& t = *engine.area(alias)->table;
    RowMerger m(s);
    for (std::uint32_t r = 1; r <= t.recordCount(); ++r) {
      // A deleted row is kept in the list and marked with a leading "*", so positions still agree
      // with record numbers.
      std::string line = m.isDeleted(alias, r) ? "*" : "";
      for (const char* f : fields) {
        const Value v = m.get(alias, r, f);
        line += (line.empty() || line == "*" ? "" : "|") + (v.kind() == Value::Kind::String ? rtrim(v.asString()) : v.debugString());
      }
      out.push_back(line);
    }
    return out;
  }
  static std::string rtrim(std::string v) {
    while (!v.empty() && v.back() == ' ') v.pop_back();
    return v;
  }

  RowMerger rows{s};
  ThrowawayKeys keys{s};
};

TEST_F(StagingTest, PendingRowsUnderTheKeyTravelAsSentAndTheTableIsListedOnce) {
  sequence("0000000001", "0001", "P");
  sequence("0000000001", "0002", "A");  // not pending: neither copied nor changed
  sequence("0000000001", "0003", "P", 0);
  sequence("0000000002", "0001", "P");  // another voucher
  sending("0000000001");
  stage("004");
  const std::string transmission = "KVGTO" + file.substr(5);
  // The copies are marked N and carry the transmission name, cut to the 40 characters of archivo.
  // They keep the old date, while the source rows go to T with the date emptied. Row 0003 travels
  // despite its zero amount, as the id here is 004.
  EXPECT_EQ(texts("c_Expediente_Secuencia", {"correlativo", "estado_envio", "archivo", "mejor_fecha"}),
            (std::vector<std::string>{"0001|N|" + transmission.substr(0, 40) + "|1901-01-01",
                                      "0003|N|" + transmission.substr(0, 40) + "|1901-01-01"}));
  EXPECT_EQ(texts("Expediente_Secuencia", {"correlativo", "estado_envio", "mejor_fecha"}),
            (std::vector<std::string>{"0001|T|{}", "0002|A|1901-01-01", "0003|T|{}", "0001|P|1901-01-01"}));
  EXPECT_EQ(texts("control_xml", {"id_tabla", "tabla", "modulo", "submodulo", "ano_eje", "sec_ejec"}),
            (std::vector<std::string>{"004|Expediente_Secuencia|KV|GTO|2007|000123"}));
  // Staging works in other areas but must hand back the caller's alias, since the next key is read
  // from there.
  EXPECT_EQ(s.currentAlias(), "Caller");

  // The same table for another row of the same send: one list entry, the cursor grows.
  sending("0000000002");
  stage("009");
  // Two rows from the first voucher plus one from the second; the list keeps the first id, 004,
  // and 009 is not entered.
  EXPECT_EQ(texts("c_Expediente_Secuencia", {"expediente"}).size(), 3u);
  EXPECT_EQ(texts("control_xml", {"id_tabla"}), (std::vector<std::string>{"004"}));
}

TEST_F(StagingTest, NoRowUnderTheKeyAddsNothingAndAZeroPaymentLineStaysBehind) {
  sequence("0000000001", "0001", "T");
  // The voucher has a row, but in state T, so it counts as already sent and neither the cursor nor
  // the list gains anything.
  sending("0000000001");
  stage("004");
  EXPECT_EQ(engine.area("c_Expediente_Secuencia")->table->recordCount(), 0u);
  EXPECT_EQ(engine.area("control_xml")->table->recordCount(), 0u);
  sending("0000000005");
  stage("004");
  EXPECT_EQ(engine.area("control_xml")->table->recordCount(), 0u);

  sequence("0000000003", "0001", "P", 0);
  sending("0000000003");
  // Staged under id 017, a row with amount zero is held back, unlike the zero row staged under 004
  // in the test above.
  stage("017");
  EXPECT_EQ(engine.area("c_Expediente_Secuencia")->table->recordCount(), 0u);
  // Not copied and still pending, but normalised and named after the transmission.
  EXPECT_EQ(texts("Expediente_Secuencia", {"estado_envio", "archivo"}).back(), "P|" + ("KVGTO" + file.substr(5)).substr(0, 40));
}

TEST_F(StagingTest, ACciRowIsListedUnderItsOtherNameAndAMunicipalResendBecomesApproved) {
  put("Persona_Cci_Ejec", {{"ruc", str("20100000002")}, {"cci", str("X")}, {"estado_envio", str("P")}});
  put("Persona_Cci_Ejec", {{"ruc", str("20100000001")}, {"cci", str("Y")}, {"estado_envio", str("P")}});
  // The pointer is left on the row of another ruc. Staging has to find the caller's row, "Y", by
  // index and then put the pointer back on record 1.
  engine.area("Persona_Cci_Ejec")->table->go(1);
  sending("0000000001");
  stage("010", "Persona_Cci_Ejec", "ruc", "ruc");
  EXPECT_EQ(texts("c_Persona_Cci_Ejec", {"cci"}), (std::vector<std::string>{"Y"}));
  EXPECT_EQ(texts("control_xml", {"tabla"}), (std::vector<std::string>{"Cci_Persona"}));
  EXPECT_EQ(engine.area("Persona_Cci_Ejec")->table->recno(), 1u);

  // The unit type is switched after SetUp, so the stage() call below takes the municipal path. The
  // Caller row from above is still current and supplies voucher 0000000001.
  s.globals.gctipo_unidad = std::string("M");
  sequence("0000000001", "0001", "M");
  sequence("0000000001", "0002", "P");
  stage("012");  // every row under the key, whatever its state
  EXPECT_EQ(texts("c_Expediente_Secuencia", {"correlativo", "estado_envio"}),
            (std::vector<std::string>{"0001|N", "0002|N"}));
  // Both rows travel as N, but their sources part ways: the one in state M becomes A, and the
  // pending one becomes T as usual.
  EXPECT_EQ(texts("Expediente_Secuencia", {"estado_envio"}), (std::vector<std::string>{"A", "T"}));
}

}  // namespace
}  // namespace kova
