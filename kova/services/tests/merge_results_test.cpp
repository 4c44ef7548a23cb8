/*
 * Tests dbc_loadxml_kv, which merges the verdicts of a response file into the local tables,
 * against an installation built in a temporary folder. A fixture opens a session on it and makes a
 * work cursor named c_ plus the table's name. A test puts in the control rows, the local rows and
 * the cursor's rows directly, without an XML file, calls the merge with the file's name and
 * compares the tables as text. The name in archivo ties a cursor row to its transmission. The last
 * fixture runs the merge in a forked process, kills it and looks at what is left on disk.
 */
#include "kova/services/merge_results.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <map>
#include <random>
#include <thread>
#include <tuple>

#include "kova/exchange/tests/master_load_fixture.h"
#include "kova/exchange/xml_reader_cursor.h"

namespace kova {
namespace {

using testing::fld;
using xbase::Value;
using Row = std::vector<std::pair<std::string, Value>>;

// Serves both as the layout of Expediente_Secuencia and as that of its work cursor. archivo
// matters in the cursor, where it says which transmission a row came with; the local rows leave it
// blank.
std::vector<xbase::FieldDef> sequenceFields() {
  return {fld("ano_eje", 'C', 4),      fld("sec_ejec", 'C', 6),       fld("expediente", 'C', 10),
          fld("secuencia", 'C', 4),    fld("estado_envio", 'C', 1),   fld("cod_mensa", 'C', 4),
          fld("flg_interfase", 'C', 1), fld("fecha_autorizacion", 'D'), fld("monto", 'N', 15, 2),
          fld("archivo", 'C', 40)};
}

// A session of the module KV for a unit of type E on the installation in
// `folder`, with `tables` open; `year` and `unit` set the unit's globals when
// given.
void openMergeSession(Session& s, XbaseEngine& engine, const std::string& folder, std::vector<std::string> tables,
                      const std::string& year = "", const std::string& unit = "") {
  s.setEngine(&engine);
  s.setTransactions(&engine);
  varmain(s);
  s.globals.gcrutacli = folder + "/";
  // An empty year or unit leaves the global as it stood after varmain. Of the fixtures here only
  // GoalMergeTest passes both, 2007 and 000123, which are also the key values of its rows.
  if (!year.empty()) s.globals.gcano_eje = year;
  if (!unit.empty()) s.globals.gcsec_ejec = unit;
  // Type E makes this a non-municipal unit. The tests rely on that where an approved row keeps its
  // state against a later R.
  s.globals.gctipo_unidad = std::string("E");
  // Tables are opened shared, since one test has a second engine open and lock the same table
  // while this session is using it.
  s.settings.exclusiveByDefault = false;
  inicia(s, "01");
  s.exchange->wcmodulo = "KV";
  s.exchange->wclogerror = "KV_TEST.LOG";
  s.exchange->oCollectionTable = std::move(tables);
  abre_tablas(s, "");
}

struct MergeTest : ::testing::Test {
  // The order of these members matters: s is built from dir and boxes and is given the address of
  // engine, so the three are declared before it. Destruction runs in reverse, so the session goes
  // before the engine it points to.
  testing::TempFolder dir;
  ui::ScriptedUi boxes;
  XbaseEngine engine;
  Session s{platform::WorkingFolder(dir.str()), boxes, testing::fixedNow};
  const std::string file = "RESPUESTA_0001.XML";

  // ModificationTest and GoalMergeTest replace this without calling it, because they need other
  // tables; KilledMergeTest inherits it.
  void SetUp() override {
    auto tables = testing::standardTables();
    tables.push_back({"Expediente_Secuencia", sequenceFields(), {{"exp_sec", "ano_eje+sec_ejec+expediente+secuencia", true}}});
    testing::buildInstallation(dir.path, tables);
    openMergeSession(s, engine, dir.str(), {"Control_Transmision", "Expediente_Secuencia"});
    std::vector<xbase::FieldDef> fields = sequenceFields();
    makeWorkCursor(s, "c_Expediente_Secuencia", fields);
  }

  // Appends one row to the table or cursor open under the alias `table` and returns its record
  // number. Fields that `values` does not name stay as blankRecord made them. Callers use the long
  // names, which systemFieldNames and systemField resolve to the table's own fields, as a dBase
  // field name holds only ten characters.
  std::uint32_t put(const std::string& table, const Row& values) {
    XbaseEngine::WorkArea& a = *engine.area(table);
    const auto names = systemFieldNames(s, table);
    xbase::RecordBuffer rec = a.table->blankRecord();
    for (const auto& [name, v] : values) a.table->setValue(rec, systemField(names, *a.table, name), v);
    const std::uint32_t r = a.table->appendRecord(rec);
    // The row went in through the table itself, so the indexes have to catch up before a search by
    // key can find it. An area may have none.
    if (a.indexes) a.indexes->refresh();
    return r;
  }
  static Value str(const std::string& t) { return Value::string(t); }
  // Registers a transmission as pending, with estado_envio 0 and arc_envio naming the response
  // file. A completed merge leaves 1 and the same name with the extension XMQ.
  void transmission(const std::string& name) {
    put("Control_Transmision", {{"ano_eje", str("2007")}, {"sec_ejec", str("000123")}, {"archivo", str(name)},
                                {"modulo", str("KV")}, {"submodulo", str("GTO")}, {"estado_envio", str("0")},
                                {"arc_envio", str(file)}});
  }
  void local(const char* exp, const char* sec, const char* state) {
    // Value::number takes an integer and its number of decimals, so number(100, 2) is 1.00.
    // cod_mensa is left blank, so a message in an expected row can only come from the response.
    put("Expediente_Secuencia", {{"ano_eje", str("2007")}, {"sec_ejec", str("000123")}, {"expediente", str(exp)},
                                 {"secuencia", str(sec)}, {"estado_envio", str(state)}, {"flg_interfase", str("0")},
                                 {"fecha_autorizacion", Value::date(xbase::Date::fromYmd(2007, 5, 1))},
                                 {"monto", Value::number(100, 2)}});
  }
  void received(const std::string& name, const char* exp, const char* sec, const char* state, std::int64_t cents = 100) {
    // The date and the message differ from what local() sets, which shows whether the verdict's
    // values were copied. The amount is the same 1.00 by default; a test has to pass another one,
    // such as 999 for 9.99, to see it move.
    put("c_Expediente_Secuencia", {{"ano_eje", str("2007")}, {"sec_ejec", str("000123")}, {"expediente", str(exp)},
                                   {"secuencia", str(sec)}, {"estado_envio", str(state)}, {"cod_mensa", str("M1")},
                                   {"flg_interfase", str("0")},
                                   {"fecha_autorizacion", Value::date(xbase::Date::fromYmd(2007, 6, 1))},
                                   {"monto", Value::number(cents, 2)}, {"archivo", str(name)}});
  }
  // Renders a table as one line per undeleted record, in record order. Trailing blanks are cut,
  // and values other than strings use debugString, which gives 9.99, 2007-06-01, or {} for an
  // empty date. The callers name first a field that is filled, because a separator is added only
  // once the line has text.
  std::vector<std::string> texts(const std::string& table, std::initializer_list<const char*> fields) {
    std::vector<std::string> out;
    XbaseEngine::WorkArea& a = *engine.area(table);
    a.table->refresh();
    const auto names = systemFieldNames(s, table);
    for (std::uint32_t r = 1; r <= a.table->recordCount(); ++r) {
      const auto rec = a.table->readRecord(r);
      if (rec.deleted()) continue;
      std::string line;
      for (const char* f : fields) {
        const Value v = a.table->getValue(rec, systemField(names, *a.table, f));
        std::string t = v.kind() == Value::Kind::String ? v.asString() : v.debugString();
        while (!t.empty() && t.back() == ' ') t.pop_back();
        line += (line.empty() ? "" : "|") + t;
      }
      out.push_back(line);
    }
    return out;
  }
};

// The five local rows meet five cases. T with A takes the amount, message and date of the response
// and sets flg_interfase to 1. T with R, and A with Z, become R, keep the local 1.00 and lose
// their date. A with R, and a T with an unknown verdict, stay as they were, down to the blank
// message.
TEST_F(MergeTest, VerdictsMoveTheLocalRowsAndTheTransmissionIsProcessedOnce) {
  transmission("T1");
  local("0000000001", "0001", "T");
  local("0000000001", "0002", "T");
  local("0000000001", "0003", "A");
  local("0000000001", "0004", "A");
  local("0000000001", "0005", "T");
  received("T1", "0000000001", "0001", "A", 999);
  received("T1", "0000000001", "0002", "R");
  received("T1", "0000000001", "0003", "Z");
  received("T1", "0000000001", "0004", "R");  // approved here: a non-municipal unit keeps it
  received("T1", "0000000001", "0005", "X");  // no such verdict: nothing
  received("T1", "0000000009", "0001", "A");  // no local row: nothing inserted
  // If this row were applied, 0002 would end as A instead of the R expected below.
  received("T9", "0000000001", "0002", "A");  // another transmission, not in the file
  // The name is given in lower case while arc_envio holds capitals, so this also checks that the
  // match ignores case.
  EXPECT_EQ(dbc_loadxml_kv(s, "respuesta_0001.xml"), 0);
  EXPECT_EQ(texts("Expediente_Secuencia", {"secuencia", "estado_envio", "monto", "cod_mensa", "flg_interfase", "fecha_autorizacion"}),
            (std::vector<std::string>{"0001|A|9.99|M1|1|2007-06-01", "0002|R|1.00|M1|1|{}", "0003|R|1.00|M1|1|{}",
                                      "0004|A|1.00||0|2007-05-01", "0005|T|1.00||0|2007-05-01"}));
  EXPECT_EQ(texts("Control_Transmision", {"archivo", "estado_envio", "arc_envio"}),
            (std::vector<std::string>{"T1|1|RESPUESTA_0001.XMQ"}));
  // Level 0 shows that the merge ended the transactions it began on this engine.
  EXPECT_EQ(engine.transaction().level(), 0);
  // Replayed: the transmission is processed, nothing more changes.
  EXPECT_EQ(dbc_loadxml_kv(s, file), 0);
  EXPECT_EQ(texts("Expediente_Secuencia", {"estado_envio"}), (std::vector<std::string>{"A", "R", "R", "A", "T"}));
}

// Each transmission stands alone: T1 meets a locked record and keeps state 0 with its row still at
// T, while T2 goes through in the same call. The result is then 2 instead of 0, although T2 was
// merged.
TEST_F(MergeTest, ATransmissionWithARecordInUseChangesNothingAndTheNextIsStillMerged) {
  transmission("T1");
  transmission("T2");
  local("0000000001", "0001", "T");
  local("0000000002", "0001", "T");
  received("T1", "0000000001", "0001", "A");
  received("T2", "0000000002", "0001", "A");
  XbaseEngine other;  // another station holds the first voucher's row
  other.openDatabase((dir.path / "DATA" / "kova.dbc").string(), false);
  other.use({"Expediente_Secuencia", false, "Expediente_Secuencia", false});
  // Record 1 is the row appended by the first local() call, the one T1 has to change. The lock
  // belongs to another engine on the same files, so it blocks this session as another station
  // would, and `other` has to live until the merge has returned.
  other.area("Expediente_Secuencia")->locks->lockRecord(1);
  // The answers are queued before the call because the boxes come up while the merge is running.
  boxes.answer(platform::BoxResult::Ok);
  boxes.answer(platform::BoxResult::Ok);
  EXPECT_EQ(dbc_loadxml_kv(s, file), 2);
  // The bytes c3 b3 are the letter ó in UTF-8, so the box text is expected in that encoding.
  EXPECT_NE(boxes.boxes().front().text.find("El Registro est\xc3\xb3 en Uso - Tabla Expediente_Secuencia"), std::string::npos)
      << boxes.boxes().front().text;
  EXPECT_EQ(texts("Expediente_Secuencia", {"estado_envio"}), (std::vector<std::string>{"T", "A"}));
  EXPECT_EQ(texts("Control_Transmision", {"archivo", "estado_envio"}), (std::vector<std::string>{"T1|0", "T2|1"}));
  // The file name is the wclogerror set in openMergeSession. Binary mode keeps the line ends as
  // written, and the search below includes them.
  std::ifstream in(dir.path / "Correo" / "KV_TEST.LOG", std::ios::binary);
  std::stringstream log;
  log << in.rdbuf();
  EXPECT_NE(log.str().find("ERROR AL GRABAR EL ARCHIVO : T1 en la Tabla : Expediente_Secuencia\r\n\r\n"), std::string::npos);
  // This is a heading with nothing after its date label, so the check demands that the date be
  // filled in.
  EXPECT_EQ(log.str().find("[  Fecha : ]"), std::string::npos);
}

// An approved modification carries the office's corrections into the
// voucher, its phases, the sequence, its first document and its deposit.
struct ModificationTest : MergeTest {
  // Puts the key columns shared by the voucher's child tables first, then estado_envio, then the
  // table's own columns. Phases pass false for `correlativo`, as their key ends at secuencia;
  // phase() drops the same value from its rows, and the two have to agree.
  static std::vector<xbase::FieldDef> keyed(std::vector<xbase::FieldDef> more, bool correlativo = true) {
    std::vector<xbase::FieldDef> f = {fld("ano_eje", 'C', 4), fld("sec_ejec", 'C', 6), fld("expediente", 'C', 10),
                                      fld("ciclo", 'C', 1),   fld("fase", 'C', 1),     fld("secuencia", 'C', 4)};
    if (correlativo) f.push_back(fld("correlativo", 'C', 4));
    f.push_back(fld("estado_envio", 'C', 1));
    f.insert(f.end(), more.begin(), more.end());
    return f;
  }
  static std::vector<xbase::FieldDef> modificationFields() {
    std::vector<xbase::FieldDef> pairs;
    // Nine names with two suffixes give eighteen columns. Some pairs share their first ten
    // characters, as tipo_operacion_old and tipo_operacion_new do, so a name cut to ten cannot
    // tell them apart and the lookup has to go through systemField. The two dates are added
    // separately because they are of type D.
    for (auto [name, width] : std::initializer_list<std::pair<const char*, int>>{
             {"tipo_operacion", 2}, {"modalidad_compra", 2}, {"tipo_proceso", 2}, {"tipo_id", 1}, {"ruc", 11},
             {"tipo_giro", 1}, {"cod_doc", 3}, {"serie_doc", 4}, {"concepto_deposito", 20}})
      for (const char* suffix : {"_old", "_new"}) pairs.push_back(fld(std::string(name) + suffix, 'C', width));
    pairs.push_back(fld("fecha_doc_old", 'D'));
    pairs.push_back(fld("fecha_doc_new", 'D'));
    pairs.push_back(fld("archivo", 'C', 40));
    return keyed(pairs);
  }
  void SetUp() override {
    // Index expressions use the stored field names, cut to ten characters: correlativ is
    // correlativo, and fuente_fin and tipo_recur below are shortened in the same way.
    const std::string sec = "ano_eje+sec_ejec+expediente+ciclo+fase+secuencia+correlativ";
    auto tables = testing::standardTables();
    tables.push_back({"Expediente",
                      {fld("ano_eje", 'C', 4), fld("sec_ejec", 'C', 6), fld("expediente", 'C', 10),
                       fld("tipo_operacion", 'C', 2), fld("modalidad_compra", 'C', 2), fld("tipo_proceso", 'C', 2)},
                      {{"expediente", "ano_eje+sec_ejec+expediente", true}}});
    tables.push_back({"Expediente_Fase",
                      keyed({fld("tipo_id", 'C', 1), fld("ruc", 'C', 11), fld("tipo_giro", 'C', 1), fld("origen", 'C', 2),
                             fld("fuente_financ", 'C', 2), fld("tipo_recurso", 'C', 1)},
                            false),
                      {{"exp_fase", "ano_eje+sec_ejec+expediente+ciclo+fase+secuencia", true}}});
    tables.push_back({"Expediente_Secuencia",
                      keyed({fld("cod_doc", 'C', 3), fld("serie_doc", 'C', 4), fld("fecha_doc", 'D'),
                             fld("ano_proceso", 'C', 4), fld("mes_proceso", 'C', 2), fld("dia_proceso", 'C', 2)}),
                      {{"exp_sec", sec, true}}});
    // The key adds cod_doc to the one of the sequence, so a sequence can have several documents,
    // and "its first document" means the first of these.
    tables.push_back({"Expediente_Documento", keyed({fld("cod_doc", 'C', 3), fld("fecha_doc", 'D')}),
                      {{"exp_doc", sec + "+cod_doc", true}}});
    tables.push_back({"Expediente_T6", keyed({fld("concepto_deposito", 'C', 20)}), {{"exp_t6", sec, true}}});
    tables.push_back({"Expediente_Modificacion", modificationFields(), {{"exp_mod", sec, true}}});
    tables.push_back({"Maestro_Documento", {fld("cod_doc", 'C', 3), fld("ind_serie", 'C', 1)}, {{"cod_doc", "cod_doc", true}}});
    tables.push_back({"Tipo_Recurso",
                      {fld("ano_eje", 'C', 4), fld("origen", 'C', 2), fld("fuente_financ", 'C', 2),
                       fld("tipo_recurso", 'C', 1), fld("viaja_banco", 'C', 1)},
                      {{"tipo", "ano_eje+origen+fuente_fin+tipo_recur", true}}});
    testing::buildInstallation(dir.path, tables);
    openMergeSession(s, engine, dir.str(), {"Control_Transmision", "Expediente", "Expediente_Fase", "Expediente_Secuencia",
                                    "Expediente_Documento", "Expediente_T6", "Expediente_Modificacion",
                                    "Maestro_Documento", "Tipo_Recurso"});
    makeWorkCursor(s, "c_Expediente_Modificacion", modificationFields());
  }
  // secuencia and correlativo are fixed at 0001, so exp, ciclo and fase tell the rows of a test
  // apart. `more` is added after the seven key values, and phase() counts on that when it erases
  // by position.
  Row key(const char* exp, const char* ciclo, const char* fase, Row more) {
    Row r = {{"ano_eje", str("2007")}, {"sec_ejec", str("000123")}, {"expediente", str(exp)}, {"ciclo", str(ciclo)},
             {"fase", str(fase)},      {"secuencia", str("0001")},  {"correlativo", str("0001")}};
    r.insert(r.end(), more.begin(), more.end());
    return r;
  }
  Row phase(const char* exp, const char* fase, Row more) {
    Row r = key(exp, "G", fase, std::move(more));
    // Positions 0 to 5 run from ano_eje to secuencia, and 6 is correlativo. A change in the order
    // of key() has to be followed here.
    r.erase(r.begin() + 6);  // phases have no correlativo
    return r;
  }
  static Value day(int y, int m, int d) { return Value::date(xbase::Date::fromYmd(y, m, d)); }
};

TEST_F(ModificationTest, AnApprovedModificationCorrectsTheVoucherAndARejectedOneOnlyTakesItsVerdict) {
  transmission("T1");
  put("Maestro_Documento", {{"cod_doc", str("002")}, {"ind_serie", str("N")}});
  put("Tipo_Recurso", {{"ano_eje", str("2007")}, {"origen", str("01")}, {"fuente_financ", str("00")},
                       {"tipo_recurso", str("0")}, {"viaja_banco", str("N")}});
  // Voucher 1: a purchase whose new modality sets an empty process kind, a
  // new supplier for the phase that had the old one, a document kind without
  // series, and a date of 1901-01-01 that must not reach the sequence.
  // Voucher 2: a GG phase whose resource does not travel to the bank: the
  // new date reaches the sequence, its process date and its first document.
  // Voucher 3: the same corrections, rejected.
  for (const char* exp : {"0000000001", "0000000002", "0000000003"}) {
    put("Expediente", {{"ano_eje", str("2007")}, {"sec_ejec", str("000123")}, {"expediente", str(exp)},
                       {"tipo_operacion", str("CO")}, {"modalidad_compra", str("LP")}, {"tipo_proceso", str("01")}});
    // The std::string makes this a comparison of text; two const char pointers would be compared
    // by address.
    const char* fase = exp == std::string("0000000002") ? "G" : "C";
    put("Expediente_T6", key(exp, "G", fase, {{"concepto_deposito", str("ANTES")}}));
    put("Expediente_Modificacion", key(exp, "G", fase, {{"estado_envio", str("T")}}));
  }
  put("Expediente_Fase", phase("0000000001", "C", {{"tipo_id", str("1")}, {"ruc", str("20100000001")}, {"tipo_giro", str("1")}}));
  // This phase has another supplier, 20100000009, so the correction of 20100000001 has to pass it
  // by: the old value decides which phases are changed.
  put("Expediente_Fase", phase("0000000001", "D", {{"tipo_id", str("1")}, {"ruc", str("20100000009")}}));
  // With the year, these three values are the key of the Tipo_Recurso row above, whose viaja_banco
  // is N.
  put("Expediente_Fase", phase("0000000002", "G", {{"origen", str("01")}, {"fuente_financ", str("00")}, {"tipo_recurso", str("0")}}));
  put("Expediente_Fase", phase("0000000003", "C", {{"tipo_id", str("1")}, {"ruc", str("20100000001")}}));
  const Value may1 = day(2007, 5, 1);
  put("Expediente_Secuencia", key("0000000001", "G", "C", {{"cod_doc", str("001")}, {"serie_doc", str("F001")}, {"fecha_doc", may1}}));
  put("Expediente_Secuencia", key("0000000002", "G", "G", {{"cod_doc", str("001")}, {"fecha_doc", may1}}));
  put("Expediente_Secuencia", key("0000000003", "G", "C", {{"cod_doc", str("001")}, {"serie_doc", str("F001")}, {"fecha_doc", may1}}));
  // The document is of kind 031 and the sequence of kind 001. The new date expected for it shows
  // that the two kinds need not agree.
  put("Expediente_Documento", key("0000000002", "G", "G", {{"cod_doc", str("031")}, {"fecha_doc", may1}}));
  const Row corrections = {{"tipo_operacion_old", str("CO")}, {"tipo_operacion_new", str("DE")},
                           {"modalidad_compra_old", str("LP")}, {"modalidad_compra_new", str("BP")},
                           {"tipo_proceso_old", str("01")},    {"tipo_proceso_new", str("")},
                           {"tipo_id_old", str("1")},          {"tipo_id_new", str("6")},
                           {"ruc_old", str("20100000001")},    {"ruc_new", str("20100000002")},
                           {"tipo_giro_old", str("1")},        {"tipo_giro_new", str("2")},
                           {"cod_doc_old", str("001")},        {"cod_doc_new", str("002")},
                           {"serie_doc_old", str("F001")},     {"serie_doc_new", str("F002")},
                           {"concepto_deposito_old", str("ANTES")}, {"concepto_deposito_new", str("DESPUES")},
                           {"fecha_doc_old", may1},            {"fecha_doc_new", day(1901, 1, 1)},
                           {"archivo", str("T1")}};
  // Hides the fixture's received(), which fills the cursor of sequences; these verdicts go to the
  // cursor of modifications. `changes` has to include archivo, as that is what ties the row to T1.
  auto received = [&](const char* exp, const char* fase, const char* verdict, Row changes) {
    Row r = key(exp, "G", fase, {{"estado_envio", str(verdict)}});
    r.insert(r.end(), changes.begin(), changes.end());
    put("c_Expediente_Modificacion", r);
  };
  received("0000000001", "C", "A", corrections);
  received("0000000002", "G", "A",
           {{"modalidad_compra_old", str("LP")}, {"modalidad_compra_new", str("XX")}, {"tipo_proceso_old", str("01")},
            {"tipo_proceso_new", str("")}, {"fecha_doc_old", may1}, {"fecha_doc_new", day(2007, 7, 9)},
            {"archivo", str("T1")}});
  received("0000000003", "C", "R", corrections);

  EXPECT_EQ(dbc_loadxml_kv(s, file), 0) << (boxes.boxes().empty() ? "" : boxes.boxes().front().text);
  // Voucher 1 takes the empty process kind together with modality BP. Voucher 2 is sent the same
  // change from 01 to empty but with modality XX, and keeps 01, so the emptying depends on the
  // modality. Voucher 3 keeps its three values because its verdict is R.
  EXPECT_EQ(texts("Expediente", {"expediente", "tipo_operacion", "modalidad_compra", "tipo_proceso"}),
            (std::vector<std::string>{"0000000001|DE|BP|", "0000000002|CO|XX|01", "0000000003|CO|LP|01"}));
  EXPECT_EQ(texts("Expediente_Fase", {"fase", "tipo_id", "ruc", "tipo_giro"}),
            (std::vector<std::string>{"C|6|20100000002|2", "D|1|20100000009|", "G|||", "C|1|20100000001|"}));
  // Voucher 1 gets kind 002 and an empty series although F002 was sent, because Maestro_Documento
  // has ind_serie N for 002. Voucher 2 takes 2007-07-09, which is also split into 2007, 07 and 09
  // for the process date.
  EXPECT_EQ(texts("Expediente_Secuencia", {"cod_doc", "serie_doc", "fecha_doc", "ano_proceso", "mes_proceso", "dia_proceso"}),
            (std::vector<std::string>{"002||2007-05-01|||", "001||2007-07-09|2007|07|09", "001|F001|2007-05-01|||"}));
  EXPECT_EQ(texts("Expediente_Documento", {"fecha_doc"}), (std::vector<std::string>{"2007-07-09"}));
  // Voucher 2 was approved as well, but its row carried no deposit concept, so a correction that
  // is not sent leaves the local value alone.
  EXPECT_EQ(texts("Expediente_T6", {"concepto_deposito"}), (std::vector<std::string>{"DESPUES", "ANTES", "ANTES"}));
  EXPECT_EQ(texts("Expediente_Modificacion", {"estado_envio"}), (std::vector<std::string>{"A", "A", "R"}));
}

// Goal rows of one commitment: the approval of a released (negative) amount
// gives it back to the accumulators once, and a later rejection of the
// voucher only moves the rows' state.
struct GoalMergeTest : MergeTest {
  static std::vector<xbase::FieldDef> goalFields() {
    return {fld("ano_eje", 'C', 4),        fld("sec_ejec", 'C', 6),        fld("expediente", 'C', 10),
            fld("ciclo", 'C', 1),          fld("fase", 'C', 1),            fld("secuencia", 'C', 4),
            fld("sec_func", 'C', 4),       fld("categ_gasto", 'C', 1),     fld("grupo_gasto", 'C', 1),
            fld("modalidad_gasto", 'C', 2), fld("elemento_gasto", 'C', 2), fld("estado", 'C', 1),
            fld("edicion", 'C', 1),        fld("estado_envio", 'C', 1),    fld("ind_proceso", 'C', 1),
            fld("monto", 'N', 15, 2),      fld("monto_nacional", 'N', 15, 2), fld("archivo", 'C', 40)};
  }
  // Gives the layout of Gasto or, when monthly, that of Gasto_Acumulado, which has the extra
  // column mes. The index of the second table likewise adds mes to the key of the first.
  static std::vector<xbase::FieldDef> spending(bool monthly) {
    std::vector<xbase::FieldDef> f = {fld("ano_eje", 'C', 4),        fld("sec_ejec", 'C', 6),
                                      fld("origen", 'C', 2),         fld("fuente_financ", 'C', 2),
                                      fld("tipo_recurso", 'C', 1),   fld("sec_func", 'C', 4),
                                      fld("categ_gasto", 'C', 1),    fld("grupo_gasto", 'C', 1),
                                      fld("modalidad_gasto", 'C', 2), fld("elemento_gasto", 'C', 2)};
    if (monthly) f.push_back(fld("mes", 'C', 2));
    f.push_back(fld("ejecucion", 'N', 15, 2));
    return f;
  }
  void SetUp() override {
    const std::string gasto = "ano_eje+sec_ejec+origen+fuente_fin+tipo_recur+sec_func+categ_gast+grupo_gast+modalidad_+elemento_g";
    auto tables = testing::standardTables();
    tables.push_back({"Expediente",
                      {fld("ano_eje", 'C', 4), fld("sec_ejec", 'C', 6), fld("expediente", 'C', 10),
                       fld("expediente_encargante", 'C', 10), fld("sec_ejec2", 'C', 6), fld("mes_eje", 'C', 2),
                       fld("tipo_operacion", 'C', 2)},
                      {{"expediente", "ano_eje+sec_ejec+expediente", true}}});
    tables.push_back({"Expediente_Fase",
                      {fld("ano_eje", 'C', 4), fld("sec_ejec", 'C', 6), fld("expediente", 'C', 10), fld("ciclo", 'C', 1),
                       fld("fase", 'C', 1), fld("secuencia", 'C', 4), fld("origen", 'C', 2), fld("fuente_financ", 'C', 2),
                       fld("tipo_pago", 'C', 2), fld("tipo_recurso", 'C', 1), fld("tipo_compromiso", 'C', 2)},
                      {{"exp_fase", "ano_eje+sec_ejec+expediente+ciclo+fase+secuencia", true}}});
    tables.push_back({"Expediente_Meta", goalFields(),
                      {{"exp_meta", "ano_eje+sec_ejec+expediente+ciclo+fase+secuencia+sec_func", true}}});
    tables.push_back({"Meta",
                      {fld("ano_eje", 'C', 4), fld("sec_ejec", 'C', 6), fld("sec_func", 'C', 4), fld("funcion", 'C', 2),
                       fld("programa", 'C', 3)},
                      {{"meta", "ano_eje+sec_ejec+sec_func", true}}});
    tables.push_back({"Acumulado",
                      {fld("ano_eje", 'C', 4), fld("sec_ejec", 'C', 6), fld("sec_ejec2", 'C', 6), fld("mes_eje", 'C', 2),
                       fld("funcion", 'C', 2), fld("programa", 'C', 3), fld("origen", 'C', 2),
                       fld("fuente_financ", 'C', 2), fld("categ_gasto", 'C', 1), fld("grupo_gasto", 'C', 1),
                       fld("tipo_pago", 'C', 2), fld("tipo_recurso", 'C', 1), fld("tipo_compromiso", 'C', 2),
                       fld("monto_calendario", 'N', 15, 2), fld("monto_comprometido", 'N', 15, 2)},
                      {{"acumulado",
                        "ano_eje+sec_ejec+sec_ejec2+mes_eje+funcion+programa+origen+fuente_fin+categ_gast+grupo_gast+"
                        "tipo_pago+tipo_recur+tipo_compr",
                        true}}});
    tables.push_back({"Gasto", spending(false), {{"mp_gasto", gasto, true}}});
    tables.push_back({"Gasto_Acumulado", spending(true), {{"mp_gtoacum", gasto + "+mes", true}}});
    testing::buildInstallation(dir.path, tables);
    openMergeSession(s, engine, dir.str(), {"Control_Transmision", "Expediente", "Expediente_Fase", "Expediente_Meta",
                                    "Meta", "Acumulado", "Gasto", "Gasto_Acumulado"}, "2007", "000123");
    makeWorkCursor(s, "c_Expediente_Meta", goalFields());

    put("Expediente", {{"ano_eje", str("2007")}, {"sec_ejec", str("000123")}, {"expediente", str("0000000001")},
                       {"sec_ejec2", str("000456")}, {"mes_eje", str("05")}, {"tipo_operacion", str("CO")}});
    put("Expediente_Fase", {{"ano_eje", str("2007")}, {"sec_ejec", str("000123")}, {"expediente", str("0000000001")},
                            {"ciclo", str("G")}, {"fase", str("C")}, {"secuencia", str("0001")},
                            {"origen", str("01")}, {"fuente_financ", str("00")}, {"tipo_pago", str("01")},
                            {"tipo_recurso", str("0")}, {"tipo_compromiso", str("11")}});
    put("Meta", {{"ano_eje", str("2007")}, {"sec_ejec", str("000123")}, {"sec_func", str("0007")},
                 {"funcion", str("03")}, {"programa", str("006")}});
    // The key is gathered from several rows: sec_ejec2 and mes_eje come from the voucher, funcion
    // and programa from Meta, categ_gasto and grupo_gasto from the goal row, and the origin,
    // funding, payment, resource and commitment codes from the phase. Change one of them there and
    // it has to change here too, or this row no longer matches the goal.
    put("Acumulado", {{"ano_eje", str("2007")}, {"sec_ejec", str("000123")}, {"sec_ejec2", str("000456")},
                      {"mes_eje", str("05")}, {"funcion", str("03")}, {"programa", str("006")}, {"origen", str("01")},
                      {"fuente_financ", str("00")}, {"categ_gasto", str("5")}, {"grupo_gasto", str("3")},
                      {"tipo_pago", str("01")}, {"tipo_recurso", str("0")}, {"tipo_compromiso", str("11")},
                      {"monto_calendario", Value::number(100000, 2)}, {"monto_comprometido", Value::number(60000, 2)}});
    const Row spent = {{"ano_eje", str("2007")},    {"sec_ejec", str("000123")},    {"origen", str("01")},
                       {"fuente_financ", str("00")}, {"tipo_recurso", str("0")},     {"sec_func", str("0007")},
                       {"categ_gasto", str("5")},    {"grupo_gasto", str("3")},      {"modalidad_gasto", str("11")},
                       {"elemento_gasto", str("30")}, {"ejecucion", Value::number(60000, 2)}};
    // Both spending rows start at 600.00, as monto_comprometido does. One posting of 452.77 leaves
    // 147.23 in the three places; a second one would show as -305.54.
    put("Gasto", spent);
    Row monthly = spent;
    monthly.push_back({"mes", str("05")});
    put("Gasto_Acumulado", monthly);
  }
  // A goal row of the commitment: `sec_func` 0007 releases an amount
  // (national 452.77, in the voucher's currency 150.25), 0008 adds one.
  Row goal(const char* sec_func, const char* state, const std::string& archivo = "") {
    // The sign separates the two rows: only 0007 is negative. Both start with ind_proceso 1, and
    // posting the release turns it to 0. The received rows bring 1 again each time, and the
    // expected states show that the local 0 stays.
    const bool release = sec_func == std::string("0007");
    Row r = {{"ano_eje", str("2007")},     {"sec_ejec", str("000123")},  {"expediente", str("0000000001")},
             {"ciclo", str("G")},          {"fase", str("C")},           {"secuencia", str("0001")},
             {"sec_func", str(sec_func)},  {"categ_gasto", str("5")},    {"grupo_gasto", str("3")},
             {"modalidad_gasto", str("11")}, {"elemento_gasto", str("30")}, {"estado", str("A")},
             {"estado_envio", str(state)}, {"ind_proceso", str("1")},
             {"monto", Value::number(release ? -15025 : 8000, 2)},
             {"monto_nacional", Value::number(release ? -45277 : 8000, 2)}};
    // Only rows meant for the cursor carry archivo; the local ones leave it blank.
    if (!archivo.empty()) r.push_back({"archivo", str(archivo)});
    return r;
  }
  // A response file with one transmission per entry, each carrying the verdicts of both goal rows.
  void respond(const std::string& name, std::initializer_list<std::tuple<const char*, const char*, const char*>> verdicts) {
    // A tuple holds the transmission's name, the verdict for 0007 and the verdict for 0008. Rows
    // are added to those already in the cursor, as nothing here empties it first.
    for (const auto& [t, release, addition] : verdicts) {
      put("Control_Transmision", {{"ano_eje", str("2007")}, {"sec_ejec", str("000123")}, {"archivo", str(t)},
                                  {"modulo", str("KV")}, {"submodulo", str("GTO")}, {"estado_envio", str("0")},
                                  {"arc_envio", str(name)}});
      put("c_Expediente_Meta", goal("0007", release, t));
      put("c_Expediente_Meta", goal("0008", addition, t));
    }
  }
  // Everything the responses may move: the goal rows, the accumulators and the transmissions.
  std::vector<std::string> state() {
    // The order counts in the comparisons: the release is element 0, and the transmissions come
    // last, so a test can append a new one to an earlier expectation.
    std::vector<std::string> out = texts("Expediente_Meta", {"sec_func", "estado_envio", "ind_proceso", "monto"});
    for (const std::string& r : texts("Acumulado", {"monto_calendario", "monto_comprometido"})) out.push_back("Acumulado " + r);
    for (const char* t : {"Gasto", "Gasto_Acumulado"})
      for (const std::string& r : texts(t, {"ejecucion"})) out.push_back(std::string(t) + " " + r);
    for (const std::string& r : texts("Control_Transmision", {"archivo", "estado_envio"})) out.push_back(r);
    return out;
  }
};

TEST_F(GoalMergeTest, ARejectionAfterAnApprovalLeavesTheReleasedAmountPostedOnce) {
  put("Expediente_Meta", goal("0007", "T"));
  put("Expediente_Meta", goal("0008", "T"));
  respond("RESPUESTA_0001.XML", {{"T1", "A", "A"}});
  ASSERT_EQ(dbc_loadxml_kv(s, "RESPUESTA_0001.XML"), 0) << (boxes.boxes().empty() ? "" : boxes.boxes().front().text);
  // The national amount of the release, not the voucher-currency one, and
  // only the negative row: 600.00 - 452.77.
  const std::vector<std::string> approved = {"0007|A|0|-150.25",    "0008|A|1|80.00",        "Acumulado 1000.00|147.23",
                                             "Gasto 147.23",        "Gasto_Acumulado 147.23", "T1|1"};
  EXPECT_EQ(state(), approved);

  // The office then annuls the release and rejects the addition: the
  // annulled row becomes rejected, the approved addition stays approved at
  // a unit that is not municipal, and no accumulator moves again.
  respond("RESPUESTA_0002.XML", {{"T2", "Z", "R"}});
  ASSERT_EQ(dbc_loadxml_kv(s, "RESPUESTA_0002.XML"), 0);
  // Only the state of the release changes. Its ind_proceso stays 0 and the totals stay at 147.23,
  // so the annulment does not give the 452.77 back to them.
  std::vector<std::string> rejected = approved;
  rejected[0] = "0007|R|0|-150.25";
  rejected.push_back("T2|1");
  EXPECT_EQ(state(), rejected);

  // Replayed files find their transmissions processed; the same verdicts
  // delivered again as new transmissions move the release back to approved
  // and then rejected, but it was posted already, so the totals hold.
  EXPECT_EQ(dbc_loadxml_kv(s, "RESPUESTA_0001.XML"), 0);
  EXPECT_EQ(dbc_loadxml_kv(s, "RESPUESTA_0002.XML"), 0);
  EXPECT_EQ(state(), rejected);
  // The expectation depends on T3 being merged before T4: A and then Z leaves the release at R,
  // while the other order would leave it at A.
  respond("RESPUESTA_0003.XML", {{"T3", "A", "A"}, {"T4", "Z", "R"}});
  ASSERT_EQ(dbc_loadxml_kv(s, "RESPUESTA_0003.XML"), 0);
  rejected.push_back("T3|1");
  rejected.push_back("T4|1");
  EXPECT_EQ(state(), rejected);
  EXPECT_EQ(engine.transaction().level(), 0);
}

// A merge killed at any moment: the next opening of the installation rolls
// back what was left half saved, and each transmission is then merged whole
// (its rows carry the verdict, its control row "1") or not at all.
struct KilledMergeTest : MergeTest {
  static constexpr int kRows = 300;  // per transmission
  // exp(0) is 0000000001. states() uses this last digit, and the digit in T1, as an index, so the
  // scheme holds for at most nine transmissions.
  static std::string exp(int t) { return "000000000" + std::to_string(t + 1); }
  // Pads to the four characters of secuencia, so 7 gives 0007. k has to stay below 10000, or the
  // padding length would wrap around.
  static std::string sec(int k) {
    std::string n = std::to_string(k);
    return std::string(4 - n.size(), '0') + n;
  }
  // Builds the installation's rows on disk; the cursor is filled by the process that merges.
  void prepare() {
    for (int t = 0; t < 2; ++t) {
      transmission("T" + std::to_string(t + 1));
      for (int k = 0; k < kRows; ++k) local(exp(t).c_str(), sec(k).c_str(), "T");
    }
    // The tables are closed before the test copies the folder and before the fork, so the child
    // opens them with an engine of its own.
    engine.closeAll();
    engine.closeDatabases();
  }
  // The merge in a process of its own, as the kova command runs it; it
  // writes one byte when it is about to merge.
  [[noreturn]] void mergeHere(int ready) {
    // The child inherits the fixture's memory but uses its own engine, boxes and session. It
    // leaves through _exit on each path, so it does not go on into the rest of the test, and the
    // inherited fixture, with its temporary folder, is not destroyed in the child.
    XbaseEngine e;
    ui::ScriptedUi ui;
    Session m(platform::WorkingFolder(dir.str()), ui, testing::fixedNow);
    e.useJournalOf((dir.path / "DATA" / "kova.dbc").string());
    openMergeSession(m, e, dir.str(), {"Control_Transmision", "Expediente_Secuencia"});
    makeWorkCursor(m, "c_Expediente_Secuencia", sequenceFields());
    xbase::Table& c = *e.area("c_Expediente_Secuencia")->table;
    const auto names = systemFieldNames(m, "c_Expediente_Secuencia");
    for (int t = 0; t < 2; ++t)
      for (int k = 0; k < kRows; ++k) {
        // Written straight to the cursor's table, because put() works on the fixture's engine and
        // not on `e`.
        xbase::RecordBuffer rec = c.blankRecord();
        const Row values = {{"ano_eje", str("2007")}, {"sec_ejec", str("000123")}, {"expediente", str(exp(t))},
                            {"secuencia", str(sec(k))}, {"estado_envio", str("A")}, {"archivo", str("T" + std::to_string(t + 1))}};
        for (const auto& [name, v] : values) c.setValue(rec, systemField(names, c, name), v);
        c.appendRecord(rec);
      }
    // Sent only when the session is open and the 600 cursor rows are in place, so the parent's
    // clock covers the merge and not its preparation. Exit status 3 means this write failed, and 4
    // that the merge returned something other than 0.
    if (write(ready, "r", 1) != 1) _exit(3);
    const int result = dbc_loadxml_kv(m, file);
    _exit(result == 0 ? 0 : 4);
  }
  // Merges in a child and kills it `after` the merge began (never when
  // negative); the child's exit status, or -1 when killed first.
  int mergeAndKill(std::chrono::microseconds after, std::chrono::microseconds* took = nullptr) {
    int p[2];
    if (pipe(p) != 0) std::abort();
    const pid_t pid = fork();
    if (pid == 0) {
      close(p[0]);
      mergeHere(p[1]);
    }
    // The parent's copy of the write end has to be closed before the read. While it is open, a
    // child that dies without writing would leave read() waiting instead of returning 0.
    close(p[1]);
    char byte = 0;
    const bool ready = read(p[0], &byte, 1) == 1;
    close(p[0]);
    const auto began = std::chrono::steady_clock::now();
    if (ready && after.count() >= 0) {
      std::this_thread::sleep_for(after);
      // The child may have ended during the sleep. Until waitpid reaps it the pid is still its
      // own, so the signal does nothing and its exit status is returned instead of -1.
      kill(pid, SIGKILL);
    }
    int st = 0;
    waitpid(pid, &st, 0);
    if (took) *took = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - began);
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  }
  // Per transmission: "A1" merged, "T0" untouched, anything else is a torn one.
  std::vector<std::string> states() {
    XbaseEngine e;
    e.useJournalOf((dir.path / "DATA" / "kova.dbc").string());  // rolls back a half-saved merge
    e.openDatabase((dir.path / "DATA" / "kova.dbc").string(), false);
    std::vector<std::string> out(2);
    // The sequences are read first, so a result is the state letters, a bar and the control state:
    // A|1 when merged, T|0 when untouched. Runs of one letter collapse, so a transmission with
    // only its first rows moved would begin with AT.
    for (const char* table : {"Expediente_Secuencia", "Control_Transmision"}) {
      e.use({table, false, table, false});
      xbase::Table& t = *e.area(table)->table;
      for (std::uint32_t r = 1; r <= t.recordCount(); ++r) {
        const auto rec = t.readRecord(r);
        // The field is looked up on the table itself, so it takes the stored name estado_env and
        // not the long estado_envio.
        auto f = [&](const char* n) { return t.getValue(rec, t.fieldIndex(n)).asString(); };
        if (table == std::string("Control_Transmision")) {
          out[f("archivo")[1] - '1'] += "|" + f("estado_env");
        } else {
          std::string& o = out[f("expediente").back() - '1'];
          if (o.empty() || o.back() != f("estado_env")[0]) o += f("estado_env");  // runs of one letter
        }
      }
    }
    return out;
  }
};

TEST_F(KilledMergeTest, EachTransmissionIsMergedWholeOrNotAtAll) {
  prepare();
  const testing::TempFolder pristine;
  // Each trial alters the installation in `dir`. Restoring it from this copy puts the rows back at
  // T and the control rows at 0 before the next kill.
  std::filesystem::copy(dir.path, pristine.path / "i", std::filesystem::copy_options::recursive);
  std::chrono::microseconds took{};
  // The first run is not killed. It shows that the data merges completely and gives the time over
  // which the kills are spread.
  ASSERT_EQ(mergeAndKill(std::chrono::microseconds(-1), &took), 0);
  ASSERT_EQ(states(), (std::vector<std::string>{"A|1", "A|1"}));
  const char* soak = std::getenv("KOVA_SOAK");
  const int moments = soak && std::string(soak) == "1" ? 100 : 12;
  // The fixed seed repeats the generator's sequence, but the moments still scale with `took` and
  // so differ from run to run.
  std::mt19937 random(20070620);
  std::map<std::string, int> seen;
  for (int i = 0; i < moments; ++i) {
    std::filesystem::remove_all(dir.path);
    std::filesystem::copy(pristine.path / "i", dir.path, std::filesystem::copy_options::recursive);
    // Spread over the first nine tenths of an unkilled merge.
    const auto at = std::chrono::microseconds(
        took.count() * i / moments + std::uniform_int_distribution<long>(0, took.count() * 9 / 10 / moments)(random));
    // Each trial has its own slice of the merge. With `took` at 120000 us and 12 moments a slice
    // is 10000 us and the random part at most 9000, so trial 0 is killed between 0 and 9000 us and
    // trial 11 between 110000 and 119000.
    const int status = mergeAndKill(at);
    const std::vector<std::string> now = states();
    for (const std::string& st : now) EXPECT_TRUE(st == "A|1" || st == "T|0") << "kill after " << at.count() << " us: " << st;
    // The transmissions are saved in order, so T1 merged alone is a valid outcome and T2 alone is
    // not.
    EXPECT_FALSE(now[0] == "T|0" && now[1] == "A|1") << "the second merged before the first";
    // Kills are counted by the pair of states they left, such as "A|1 T|0"; a child that ended
    // before the signal counts as finished.
    ++seen[status == -1 ? now[0] + " " + now[1] : "finished"];
  }
  for (const auto& [what, n] : seen) std::printf("merge kill test: %d x %s\n", n, what.c_str());
}

}  // namespace
}  // namespace kova
