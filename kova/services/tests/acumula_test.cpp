/*
 * Runs acumula and acumula_contrato against real tables in a temporary folder and compares the
 * stored amounts with exact decimal sums. The fixture builds the tables, opens them in a session
 * and positions the rows a caller would stand on. The tests then post through a RowMerger and read
 * the result back from saved rows (positive ids) or rows still pending in a buffer (-1 for the
 * first). Only the contract totals are read from the table itself, because acumula_contrato has to
 * leave them saved. Amounts are given in cents, so no rounding can hide a wrong sum.
 */
#include "kova/services/acumula.h"

#include <gtest/gtest.h>

#include "kova/exchange/tests/master_load_fixture.h"

namespace kova {
namespace {

using testing::fld;
using xbase::Decimal;
using xbase::Value;
using Row = std::vector<std::pair<std::string, Value>>;

// The engine keeps a field's stored name as the first ten characters of its
// long name, so names that share those (expediente and
// expediente_encargante, calendario and calendario_ampliacion) cannot be in
// one table: the second shape carries the other of each pair.
std::vector<testing::TableDef> budgetTables(bool second_shape) {
  // The width of 15 includes the point and the sign, so a field takes values up to
  // 999999999999.99.
  const auto money = [](const char* n) { return fld(n, 'N', 15, 2); };
  // Index keys must use the stored ten-character names, so fuente_financ appears as fuente_fin and
  // sec_ejec_contrato as sec_ejec_c, while fld takes the long names. In either shape the swapped
  // field keeps its place, type and width, so only its name differs. The two Nota_Calendario
  // tables have no index, so a test has to leave them standing on the row it means.
  return {
      {"Expediente",
       {fld("ano_eje", 'C', 4), fld("sec_ejec", 'C', 6), second_shape ? fld("expediente", 'C', 10) : fld("expediente_encargante", 'C', 10),
        fld("sec_ejec2", 'C', 6), fld("mes_eje", 'C', 2), fld("tipo_operacion", 'C', 2),
        fld("sec_ejec_contrato", 'C', 6), fld("id_proceso", 'C', 4), fld("id_contrato", 'C', 4),
        fld("fase_contractual", 'C', 1)},
       {{"contrato", "sec_ejec_c+id_proceso+id_contrat"}}},
      {"Expediente_Fase",
       {fld("ano_eje", 'C', 4), fld("sec_ejec", 'C', 6), fld("expediente", 'C', 10), fld("ciclo", 'C', 1),
        fld("fase", 'C', 1), fld("secuencia", 'C', 4), fld("origen", 'C', 2), fld("fuente_financ", 'C', 2),
        fld("tipo_pago", 'C', 2), fld("tipo_recurso", 'C', 1), fld("tipo_compromiso", 'C', 2), fld("tipo_id", 'C', 1),
        fld("ruc", 'C', 11)},
       {{"exp_fase", "ano_eje+sec_ejec+expediente+ciclo+fase+secuencia", true}}},
      {"Expediente_Secuencia",
       {fld("ano_eje", 'C', 4), fld("sec_ejec", 'C', 6), fld("expediente", 'C', 10), fld("ciclo", 'C', 1),
        fld("fase", 'C', 1), fld("secuencia", 'C', 4), fld("correlativo", 'C', 4), fld("moneda", 'C', 4),
        money("monto"), money("monto_nacional"), fld("tipo_cambio_ps", 'N', 10, 4)},
       {{"exp_sec", "ano_eje+sec_ejec+expediente+ciclo+fase+secuencia+correlativ", true}}},
      {"Expediente_Meta",
       {fld("ano_eje", 'C', 4), fld("sec_ejec", 'C', 6), fld("expediente", 'C', 10), fld("sec_func", 'C', 4),
        fld("categ_gasto", 'C', 1), fld("grupo_gasto", 'C', 1), fld("modalidad_gasto", 'C', 2),
        fld("elemento_gasto", 'C', 2), fld("estado", 'C', 1), fld("edicion", 'C', 1)},
       {{"exp_meta", "ano_eje+sec_ejec+expediente+sec_func", true}}},
      {"Meta", {fld("ano_eje", 'C', 4), fld("sec_ejec", 'C', 6), fld("sec_func", 'C', 4), fld("funcion", 'C', 2),
                fld("programa", 'C', 3)},
       {{"meta", "ano_eje+sec_ejec+sec_func", true}}},
      {"Meta_Encargo", {fld("sec_func", 'C', 4), fld("funcion", 'C', 2), fld("programa", 'C', 3)},
       {{"meta_enc", "sec_func", true}}},
      {"Acumulado",
       {fld("ano_eje", 'C', 4), fld("sec_ejec", 'C', 6), fld("sec_ejec2", 'C', 6), fld("mes_eje", 'C', 2),
        fld("funcion", 'C', 2), fld("programa", 'C', 3), fld("origen", 'C', 2), fld("fuente_financ", 'C', 2),
        fld("categ_gasto", 'C', 1), fld("grupo_gasto", 'C', 1), fld("tipo_pago", 'C', 2), fld("tipo_recurso", 'C', 1),
        fld("tipo_compromiso", 'C', 2), money("monto_calendario"), money("monto_comprometido"),
        money("monto_devengado"), money("monto_girado"), money("monto_pagado")},
       {{"acumulado",
         "ano_eje+sec_ejec+sec_ejec2+mes_eje+funcion+programa+origen+fuente_fin+categ_gast+grupo_gast+tipo_pago+"
         "tipo_recur+tipo_compr",
         true}}},
      {"Acumulado_Encargo",
       {fld("clave", 'C', 60), money("monto_calendario"), money("monto_comprometido"), money("monto_devengado"),
        money("monto_girado"), money("monto_pagado")},
       {{"acumulado", "clave", true}}},
      {"Gasto",
       {fld("ano_eje", 'C', 4), fld("sec_ejec", 'C', 6), fld("origen", 'C', 2), fld("fuente_financ", 'C', 2),
        fld("tipo_recurso", 'C', 1), fld("sec_func", 'C', 4), fld("categ_gasto", 'C', 1), fld("grupo_gasto", 'C', 1),
        fld("modalidad_gasto", 'C', 2), fld("elemento_gasto", 'C', 2), money("presupuesto"), money("m01"),
        money("m02"), money("m03"), money("m04"), money("m05"), money("m06"), money("m07"), money("m08"),
        money("m09"), money("m10"), money("m11"), money("m12"), money("ejecucion")},
       {{"mp_gasto",
         "ano_eje+sec_ejec+origen+fuente_fin+tipo_recur+sec_func+categ_gast+grupo_gast+modalidad_+elemento_g", true}}},
      {"Gasto_Acumulado",
       {fld("ano_eje", 'C', 4), fld("sec_ejec", 'C', 6), fld("origen", 'C', 2), fld("fuente_financ", 'C', 2),
        fld("tipo_recurso", 'C', 1), fld("sec_func", 'C', 4), fld("categ_gasto", 'C', 1), fld("grupo_gasto", 'C', 1),
        fld("modalidad_gasto", 'C', 2), fld("elemento_gasto", 'C', 2), fld("mes", 'C', 2), fld("trimestre", 'C', 1),
        money("ejecucion"), second_shape ? money("calendario_ampliacion") : money("calendario")},
       {{"mp_gtoacum",
         "ano_eje+sec_ejec+origen+fuente_fin+tipo_recur+sec_func+categ_gast+grupo_gast+modalidad_+elemento_g+mes",
         true}}},
      {"Tipo_Recurso",
       {fld("ano_eje", 'C', 4), fld("origen", 'C', 2), fld("fuente_financ", 'C', 2), fld("tipo_recurso", 'C', 1),
        fld("es_presupuestal", 'C', 1)},
       {{"tipo", "ano_eje+origen+fuente_fin+tipo_recur", true}}},
      {"Nota_Calendario_Gl",
       {fld("ano_eje", 'C', 4), fld("sec_ejec", 'C', 6), fld("origen", 'C', 2), fld("fuente_financ", 'C', 2),
        fld("mes_eje", 'C', 2), fld("flg_calend", 'C', 1)},
       {}},
      {"Nota_Calendario_Detalle_Gl",
       {fld("sec_func", 'C', 4), fld("categ_gasto", 'C', 1), fld("grupo_gasto", 'C', 1), fld("modalidad_gasto", 'C', 2),
        fld("elemento_gasto", 'C', 2), money("monto")},
       {}},
      {"Contrato_Ps",
       {fld("tipo_id", 'C', 1), fld("ruc", 'C', 11), fld("sec_ejec", 'C', 6), fld("id_proceso", 'C', 4),
        fld("id_contrato", 'C', 4), fld("moneda", 'C', 4), money("monto_comprometido")},
       {{"contrato", "sec_ejec+id_proceso+id_contrat", true}}},
  };
}

// The helpers write rows straight into the tables, as if saved earlier, while acumula changes rows
// through the buffers. A test can therefore tell what was there before from what the call added.
struct AcumulaTest : ::testing::Test {
  // Chooses the table shape. SetUp asks for it after construction has ended, so a derived
  // fixture's override is the one that answers; a call from a constructor here would get this
  // version.
  virtual bool secondShape() const { return false; }
  testing::TempFolder dir;
  ui::ScriptedUi boxes;
  // Declared before the session, which keeps a pointer to it, so that the engine is destroyed
  // after the session.
  XbaseEngine engine;
  Session s{platform::WorkingFolder(dir.str()), boxes, testing::fixedNow};

  // The order matters: the tables must be on disk before they are opened, the engine must be in
  // the session before anything uses it, and the table list must be filled before abre_tablas.
  void SetUp() override {
    testing::buildInstallation(dir.path, budgetTables(secondShape()));
    s.setEngine(&engine);
    // The same engine serves the tables and the transactions, which is why the contract test can
    // ask it for the transaction level at the end.
    s.setTransactions(&engine);
    varmain(s);
    s.globals.gcrutacli = dir.str() + "/";
    // Year 2007 and unit 000123 are the values the helpers write into ano_eje and sec_ejec. Change
    // them here and the rows no longer belong to the session's year and unit.
    s.globals.gcano_eje = std::string("2007");
    s.globals.gcsec_ejec = std::string("000123");
    inicia(s, "01");
    // Names the same fourteen tables as budgetTables. A table added there must be added here too,
    // since put and the checks dereference its work area without testing for null.
    s.exchange->oCollectionTable = {"Expediente", "Expediente_Fase", "Expediente_Secuencia", "Expediente_Meta", "Meta",
                                    "Meta_Encargo", "Acumulado", "Acumulado_Encargo", "Gasto", "Gasto_Acumulado",
                                    "Tipo_Recurso", "Nota_Calendario_Gl", "Nota_Calendario_Detalle_Gl", "Contrato_Ps"};
    abre_tablas(s, "");
  }

  // Appends a saved row and leaves the table on it, as a caller positions it.
  std::uint32_t put(const std::string& table, const Row& values) {
    XbaseEngine::WorkArea& a = *engine.area(table);
    const auto names = systemFieldNames(s, table);
    // Starts from a blank record, so a field the caller does not name stays blank. That is how
    // voucher leaves edicion empty and note leaves out the resource type.
    xbase::RecordBuffer rec = a.table->blankRecord();
    for (const auto& [name, v] : values) {
      // Looks the field up by its long name. A name the table lacks fails the test with table and
      // field in the message, which catches a row written for the other shape.
      const int f = systemField(names, *a.table, name);
      EXPECT_GE(f, 0) << table << "." << name;
      a.table->setValue(rec, f, v);
    }
    const std::uint32_t recno = a.table->appendRecord(rec);
    // The append goes to the table alone; without this refresh a lookup by key could miss the new
    // row.
    if (a.indexes) a.indexes->refresh();
    a.table->go(recno);
    // The record number doubles as the row id for amounts and RowMerger. It is positive, unlike
    // the ids of pending rows.
    return recno;
  }
  static Value str(const char* t) { return Value::string(t); }
  // Takes hundredths: money(123456) is 1234.56.
  static Value money(std::int64_t cents) { return Value::number(cents, 2); }

  // A voucher phase of kind `ciclo`+`fase` with its goal row and goal, all positioned.
  void voucher(const char* ciclo, const char* fase, const char* operacion = "CO", const char* estado = "A",
               const char* compromiso = "11", const char* mes = "05", const char* sec_func = "0007") {
    // Fills expediente_encargante, a field of the first shape only, so this helper is for tests on
    // AcumulaTest itself. The unit 000456 in sec_ejec2 is the one an ordinary voucher posts to.
    put("Expediente", {{"ano_eje", str("2007")}, {"sec_ejec", str("000123")}, {"sec_ejec2", str("000456")}, {"mes_eje", str(mes)}, {"tipo_operacion", str(operacion)},
                       {"expediente_encargante", str("0000000009")}});
    // The goal code also serves as secuencia, so vouchers for different goals get different phase
    // keys although they share one expediente.
    put("Expediente_Fase", {{"ano_eje", str("2007")}, {"sec_ejec", str("000123")}, {"expediente", str("0000000001")},
                            {"ciclo", str(ciclo)}, {"fase", str(fase)}, {"secuencia", str(sec_func)},
                            {"origen", str("01")}, {"fuente_financ", str("00")}, {"tipo_pago", str("01")},
                            {"tipo_recurso", str("0")}, {"tipo_compromiso", str(compromiso)}});
    // The year, unit and expediente stay blank here, so this row is reached by the table standing
    // on it and not by its full key. A later put into Expediente_Meta would move the table away.
    put("Expediente_Meta", {{"sec_func", str(sec_func)}, {"categ_gasto", str("5")}, {"grupo_gasto", str("3")},
                            {"modalidad_gasto", str("11")}, {"elemento_gasto", str("30")}, {"estado", str(estado)}});
    put("Meta", {{"ano_eje", str("2007")}, {"sec_ejec", str("000123")}, {"sec_func", str(sec_func)},
                 {"funcion", str("03")}, {"programa", str("006")}});
  }

  // Fills all thirteen fields of the Acumulado index with the values voucher uses; only unit,
  // month and commitment type vary. If voucher's function, program, source or expense group
  // changes, this must change with it, or postings stop finding the row. The ceiling is
  // monto_calendario.
  std::uint32_t accumulator(const char* unit, std::int64_t ceiling_cents, std::int64_t committed_cents,
                            const char* mes = "05", const char* compromiso = "11") {
    return put("Acumulado", {{"ano_eje", str("2007")}, {"sec_ejec", str("000123")}, {"sec_ejec2", str(unit)},
                             {"mes_eje", str(mes)}, {"funcion", str("03")}, {"programa", str("006")},
                             {"origen", str("01")}, {"fuente_financ", str("00")}, {"categ_gasto", str("5")},
                             {"grupo_gasto", str("3")}, {"tipo_pago", str("01")}, {"tipo_recurso", str("0")},
                             {"tipo_compromiso", str(compromiso)}, {"monto_calendario", money(ceiling_cents)},
                             {"monto_comprometido", money(committed_cents)}});
  }

  // Reads through a new RowMerger, so the values come from the buffers that all mergers of the
  // session share and include changes not yet saved. The amounts are joined by one space and keep
  // their decimals: "10000.01 0.00".
  std::string amounts(const std::string& table, xbase::RowId id, std::initializer_list<const char*> fields) {
    RowMerger m(s);
    std::string out;
    for (const char* f : fields) out += (out.empty() ? "" : " ") + m.get(table, id, f).asDecimal().toString();
    return out;
  }
  std::uint32_t rowsOf(const std::string& table) {
    return openArea(s, table).buffer ? static_cast<std::uint32_t>(openArea(s, table).buffer->modified().size()) +
                                           engine.area(table)->table->recordCount()
                                     : engine.area(table)->table->recordCount();
  }
};

// The row starts with 400.00 committed under a ceiling of 1000.00. Posting 600.00 lands exactly on
// the ceiling and passes, one cent more is refused, and a release of 2.50 leaves 997.50.
TEST_F(AcumulaTest, EachPhaseKindPostsIntoItsAmountAndTheCeilingIsExact) {
  voucher("G", "C");
  const auto row = accumulator("000456", 100000, 40000);
  RowMerger m(s);
  EXPECT_TRUE(acumula(s, m, "N", Decimal(60000, 2), ""));  // reaches the ceiling exactly
  EXPECT_EQ(amounts("Acumulado", row, {"monto_comprometido"}), "1000.00");
  // The answer has to be queued before the call, because the refusal shows a box and waits for a
  // reply.
  boxes.answer(platform::BoxResult::Ok);
  EXPECT_FALSE(acumula(s, m, "N", Decimal(1, 2), ""));  // one cent above it
  EXPECT_EQ(boxes.lastBox().text, CeilingMessage().text);
  // A refused posting must leave the amount as it was, with nothing half added.
  EXPECT_EQ(amounts("Acumulado", row, {"monto_comprometido"}), "1000.00");
  EXPECT_TRUE(acumula(s, m, "N", Decimal(-250, 2), ""));  // a release
  EXPECT_EQ(amounts("Acumulado", row, {"monto_comprometido"}), "997.50");
  for (const auto& [fase, field] : {std::pair{"D", "monto_devengado"}, {"G", "monto_girado"}, {"P", "monto_pagado"}}) {
    // Changes the kind on the same current phase row, so the next call must read it afresh: D goes
    // to monto_devengado, G to monto_girado and P to monto_pagado.
    RowMerger(s).set("Expediente_Fase", engine.area("Expediente_Fase")->table->recno(), "fase", str(fase));
    EXPECT_TRUE(acumula(s, m, "N", Decimal(12345, 2), ""));
    EXPECT_EQ(amounts("Acumulado", row, {field}), "123.45") << field;
  }
}

// Commits 10000.01 on top of 333.33 and takes it back. The figures have odd cents, so binary
// floating point or rounding on the way would show in the final 333.33.
TEST_F(AcumulaTest, PostingThenReversingReturnsEveryAccumulatorToItsExactValue) {
  voucher("G", "C");
  const auto row = accumulator("000456", 99999999, 33333);
  RowMerger m(s);
  ASSERT_TRUE(acumula(s, m, "N", Decimal(1000001, 2), ""));
  // Neither Gasto nor Gasto_Acumulado has a row at the start, so the posting makes one in each,
  // and -1 names it. Only ejecucion may move: the budget and the month columns read here stay at
  // zero.
  const std::string gasto = amounts("Gasto", -1, {"ejecucion", "presupuesto", "m01", "m12"});
  EXPECT_EQ(gasto, "10000.01 0.00 0.00 0.00");  // a pending row reads as its fields store it
  ASSERT_TRUE(acumula(s, m, "N", Decimal(-1000001, 2), ""));
  EXPECT_EQ(amounts("Acumulado", row, {"monto_comprometido"}), "333.33");
  // The rows made for the posting were found again, not made twice.
  EXPECT_EQ(openArea(s, "Gasto").buffer->modified().size(), 1u);
  // The reversal leaves a row with zero in it; the row is not removed.
  EXPECT_EQ(amounts("Gasto", -1, {"ejecucion"}), "0.00");
  EXPECT_EQ(openArea(s, "Gasto_Acumulado").buffer->modified().size(), 1u);
  RowMerger r(s);
  // The quarter is derived from the voucher's month: 05 falls in April to June, so 2.
  EXPECT_EQ(r.get("Gasto_Acumulado", -1, "trimestre").asString(), "2");
  EXPECT_EQ(r.get("Gasto_Acumulado", -1, "mes").asString(), "05");
}

// One case: what the voucher looks like, then which of the four targets must change. A target
// marked false is checked as well, so a posting to one place too many fails.
struct Routing {
  const char* what;
  const char* lsestado;
  const char* operacion;
  const char* estado;
  const char* compromiso;
  bool ownAccumulator;    // the 000456 row of Acumulado changes
  bool centralAccumulator;  // the 005000 row changes
  bool delegatedAccumulator;
  bool gasto;
  // Stands last with a blank default, so only the case about a row in edition has to give it.
  const char* edicion = " ";
};

TEST_F(AcumulaTest, TheUnitTheGoalRowStateAndThePlainCommitmentChooseTheAccumulators) {
  const Routing cases[] = {
      {"own unit", "N", "CO", "A", "11", true, false, false, true},
      {"operation EO", "N", "EO", "A", "11", false, true, false, true},
      {"operation E blank", "N", "E ", "A", "11", false, true, false, true},
      {"goal row held", "N", "CO", "H", "11", false, false, false, true},
      {"goal row in edition", "N", "CO", "A", "11", false, false, false, true, "I"},
      {"not a plain commitment", "N", "CO", "A", "12", true, false, false, false},
      {"delegated budget", "E", "CO", "A", "11", false, false, true, false},
  };
  // The third case, for example, gets month 03 and goal 0003. The goal has to change along with
  // the month because the Gasto key holds no month: with one goal, later cases would find the
  // first case's row and add none.
  int month = 1;
  for (const Routing& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case its own month and goal, so that it finds only its own accumulators.
    const std::string mes = (month < 10 ? "0" : "") + std::to_string(month), func = "00" + mes;
    ++month;
    voucher("G", "C", c.operacion, c.estado, c.compromiso, mes.c_str(), func.c_str());
    // voucher has no parameter for the edition, so it is set afterwards on the row that voucher
    // left current.
    RowMerger(s).set("Expediente_Meta", engine.area("Expediente_Meta")->table->recno(), "edicion", str(c.edicion));
    // Both rows exist in every case and differ only in the unit, so a posting to the wrong one is
    // seen and not just missed. Their ceiling of 1000.00 is far above the 5.00 posted, so it
    // cannot decide the outcome.
    const auto own = accumulator("000456", 100000, 0, mes.c_str(), c.compromiso);
    const auto central = accumulator("005000", 100000, 0, mes.c_str(), c.compromiso);
    // Function 04 and program 007 differ from the 03 and 006 in Meta, so the delegated row below
    // is found only if the key is built from this table.
    put("Meta_Encargo", {{"sec_func", str(func.c_str())}, {"funcion", str("04")}, {"programa", str("007")}});
    // The key is one text of 46 characters, blank-padded to 60: year, unit and second unit (16),
    // expediente_encargante (10), goal (4), function and program (5), source and financing (4),
    // expense category and group (2), payment and resource type (3), commitment type (2). A part
    // of the wrong width shifts all that follow, and the row is not found.
    const auto delegated = put("Acumulado_Encargo", {{"clave", Value::string("2007000123000456" "0000000009" + func +
                                                                            "04007" "0100" "53" "010" + c.compromiso)},
                                                     {"monto_calendario", money(100000)}});
    // Rows of earlier cases are still pending in the buffers, so the counts are taken before the
    // call and only the difference is checked.
    const std::size_t gastos = openArea(s, "Gasto").buffer->modified().size();
    const std::size_t acumulados = openArea(s, "Gasto_Acumulado").buffer->modified().size();
    RowMerger m(s);
    ASSERT_TRUE(acumula(s, m, c.lsestado, Decimal(500, 2), ""));
    EXPECT_EQ(amounts("Acumulado", own, {"monto_comprometido"}), c.ownAccumulator ? "5.00" : "0.00");
    EXPECT_EQ(amounts("Acumulado", central, {"monto_comprometido"}), c.centralAccumulator ? "5.00" : "0.00");
    EXPECT_EQ(amounts("Acumulado_Encargo", delegated, {"monto_comprometido"}), c.delegatedAccumulator ? "5.00" : "0.00");
    EXPECT_EQ(openArea(s, "Gasto").buffer->modified().size() - gastos, c.gasto ? 1u : 0u);
    EXPECT_EQ(openArea(s, "Gasto_Acumulado").buffer->modified().size() - acumulados, c.gasto ? 1u : 0u);
  }
}

// Runs on the tables that have calendario_ampliacion and Expediente.expediente, which the
// extension test and the contract test need.
struct SecondShapeTest : AcumulaTest {
  bool secondShape() const override { return true; }
  // Writes a note header and its one detail line of 1234.56 for month 11 and leaves both tables on
  // them. The flag tells which calendar field the note belongs to.
  void note(const char* flg) {
    put("Nota_Calendario_Gl", {{"ano_eje", str("2007")}, {"sec_ejec", str("000123")}, {"origen", str("01")},
                               {"fuente_financ", str("00")}, {"mes_eje", str("11")}, {"flg_calend", str(flg)}});
    put("Nota_Calendario_Detalle_Gl", {{"sec_func", str("0007")}, {"categ_gasto", str("5")}, {"grupo_gasto", str("3")},
                                       {"modalidad_gasto", str("11")}, {"elemento_gasto", str("30")},
                                       {"monto", money(123456)}});
  }
};

TEST_F(AcumulaTest, ACalendarNoteMakesItsRowOnDemandAndAddsOrSubtractsTheDetailAmount) {
  put("Nota_Calendario_Gl", {{"ano_eje", str("2007")}, {"sec_ejec", str("000123")}, {"origen", str("01")},
                             {"fuente_financ", str("00")}, {"mes_eje", str("11")}, {"flg_calend", str("I")}});
  put("Nota_Calendario_Detalle_Gl", {{"sec_func", str("0007")}, {"categ_gasto", str("5")}, {"grupo_gasto", str("3")},
                                     {"modalidad_gasto", str("11")}, {"elemento_gasto", str("30")},
                                     {"monto", money(123456)}});
  RowMerger m(s);
  // The 999 must have no effect: the amount comes from the detail row, 1234.56. The table name is
  // accepted in lower case here and in capitals below.
  ASSERT_TRUE(acumula(s, m, "A", Decimal(999, 0), "nota_calendario_gl"));
  EXPECT_EQ(amounts("Gasto_Acumulado", -1, {"calendario", "ejecucion"}), "1234.56 0.00");
  // Neither the note nor its detail has a resource type, and the test puts no row into
  // Tipo_Recurso, so "0" is what acumula settles on by itself.
  EXPECT_EQ(m.get("Gasto_Acumulado", -1, "tipo_recurso").asString(), "0");
  EXPECT_EQ(m.get("Gasto_Acumulado", -1, "mes").asString(), "11");
  // "D" subtracts the same detail amount from the row made above: 1234.56 - 1234.56 = 0.00, with
  // still one pending row.
  ASSERT_TRUE(acumula(s, m, "D", Decimal(), "NOTA_CALENDARIO_GL"));
  EXPECT_EQ(amounts("Gasto_Acumulado", -1, {"calendario"}), "0.00");
  EXPECT_EQ(openArea(s, "Gasto_Acumulado").buffer->modified().size(), 1u);
}

// Flag A selects calendario_ampliacion, and state X subtracts just as D does. With no earlier row
// to subtract from, a new one is made and goes below zero.
TEST_F(SecondShapeTest, ACalendarNoteOfAnotherKindGoesToTheExtension) {
  note("A");
  RowMerger m(s);
  ASSERT_TRUE(acumula(s, m, "X", Decimal(), "NOTA_CALENDARIO_GL"));
  EXPECT_EQ(amounts("Gasto_Acumulado", -1, {"calendario_ampliacion"}), "-1234.56");
}

// Contract 0001 is in dollars and gathers two vouchers; 0002 is in soles and gathers one; 0003 has
// none. The starting amounts of 0.01 and 0.02 must vanish, which shows that a total is replaced
// and not added to.
TEST_F(SecondShapeTest, ContractTotalsComeFromTheCommitmentsOfTheirVouchersByCurrency) {
  auto contract = [&](const char* id, const char* moneda, std::int64_t cents) {
    return put("Contrato_Ps", {{"tipo_id", str("1")}, {"ruc", str("20100000001")}, {"sec_ejec", str("000123")},
                               {"id_proceso", str("0001")}, {"id_contrato", str(id)}, {"moneda", str(moneda)},
                               {"monto_comprometido", money(cents)}});
  };
  // The voucher is tied to its contract by unit, process and contract number in Expediente, and to
  // the supplier by tipo_id and ruc in the phase row. These must equal the values contract writes.
  auto voucherOf = [&](const char* exp, const char* id, const char* stage) {
    put("Expediente", {{"ano_eje", str("2007")}, {"sec_ejec", str("000123")}, {"expediente", str(exp)},
                       {"sec_ejec_contrato", str("000123")}, {"id_proceso", str("0001")}, {"id_contrato", str(id)},
                       {"fase_contractual", str(stage)}});
    put("Expediente_Fase", {{"ano_eje", str("2007")}, {"sec_ejec", str("000123")}, {"expediente", str(exp)},
                            {"ciclo", str("G")}, {"fase", str("C")}, {"secuencia", str("0001")}, {"tipo_id", str("1")},
                            {"ruc", str("20100000001")}});
  };
  // Exchange rates have four decimals, so 33000 is 3.3000. The correlativo may start again at 0001
  // for another voucher because the expediente is part of the key.
  auto sequence = [&](const char* exp, const char* fase, const char* corr, const char* moneda, std::int64_t monto,
                      std::int64_t nacional, std::int64_t cambio) {
    put("Expediente_Secuencia", {{"ano_eje", str("2007")}, {"sec_ejec", str("000123")}, {"expediente", str(exp)},
                                 {"ciclo", str("G")}, {"fase", str(fase)}, {"secuencia", str("0001")},
                                 {"correlativo", str(corr)}, {"moneda", str(moneda)}, {"monto", money(monto)},
                                 {"monto_nacional", money(nacional)}, {"tipo_cambio_ps", Value::number(cambio, 4)}});
  };
  const auto dollars = contract("0001", "US$", 1);
  const auto soles = contract("0002", "S/.", 2);
  const auto untouched = contract("0003", "S/.", 77700);
  voucherOf("0000000001", "0001", "A");
  sequence("0000000001", "C", "0001", "US$", 10000, 33000, 33000);
  sequence("0000000001", "C", "0002", "US$", 5050, 16665, 33000);
  sequence("0000000001", "C", "0003", "US$", 999999, 999999, 0);  // no exchange rate: nothing
  sequence("0000000001", "D", "0004", "US$", 7000, 7000, 33000);  // an accrual: nothing
  voucherOf("0000000002", "0001", "P");
  sequence("0000000002", "C", "0001", "US$", 100, 330, 33000);
  sequence("0000000002", "C", "0002", "S/.", 0, 33000, 33000);  // soles into dollars: 330.00 / 3.3
  voucherOf("0000000003", "0002", "L");
  sequence("0000000003", "C", "0001", "S/.", 100, 45000, 30000);
  sequence("0000000003", "C", "0002", "EUR", 100, 800, 40000);
  acumula_contrato(s);
  XbaseEngine::WorkArea& a = *engine.area("Contrato_Ps");
  // The amounts are read from the table and not through a RowMerger, so a total left pending in a
  // buffer would not pass.
  a.table->refresh();
  const int f = systemField(systemFieldNames(s, "Contrato_Ps"), *a.table, "monto_comprometido");
  auto total = [&](std::uint32_t r) { return a.table->getValue(a.table->readRecord(r), f).asDecimal().toString(); };
  // 100.00 + 50.50 from the first voucher, then 1.00 and 330.00 / 3.3 = 100.00 from the second,
  // give 251.50.
  EXPECT_EQ(total(dollars), "251.50");   // monto of each commitment of either stage, soles converted
  // 450.00 + 8.00; the euro line counts with its national amount, not its own 1.00.
  EXPECT_EQ(total(soles), "458.00");     // monto_nacional whatever the sequence's currency
  EXPECT_EQ(total(untouched), "777.00");  // no voucher: the previous amount stays
  // The work area used for the sums must be closed and no transaction left open when the call
  // returns.
  EXPECT_EQ(engine.area("acum_Contrato_Ps"), nullptr);
  EXPECT_EQ(engine.transaction().level(), 0);
}

}  // namespace
}  // namespace kova
