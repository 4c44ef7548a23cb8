/*
 * Runs upkeep tasks by their code against small tables built for the test and compares the rows
 * left behind with exact texts. Two fixtures share the work: Budget replaces the table list with a
 * short one of its own, while Ledger extends the list an Installation starts with and is also
 * created separately inside tests that need a fresh set of tables. The schema has to be complete
 * before the build; after that come the stored rows, the session globals a task depends on, the
 * run and the comparison. Tests often end with a second run, which must find nothing left to do.
 */
#include <gtest/gtest.h>

#include "kova/upkeep/battery.h"
#include "kova/upkeep/tests/upkeep_fixture.h"

namespace kova::testing {
namespace {

using platform::BoxResult;

// Serves the Budget tests with hand-written tables; Ledger further down calls
// upkeep::budgetSchema(), which is a different function. A table's third part lists its index
// tags, and an empty list leaves it without one.
std::vector<upkeep::SchemaTable> budgetSchema() {
  std::string amounts = "presupuesto N(14,2) NULL, modificacion N(14,2) NULL";
  // Builds the twelve month columns with two digits, so month 6 becomes m06 and month 12 becomes
  // m12. They accept NULL, which lets a test store a row whose amounts were never filled in.
  for (int m = 1; m <= 12; ++m) amounts += std::string(", m") + (m < 10 ? "0" : "") + std::to_string(m) + " N(14,2) NULL";
  const std::string pair = "ano_eje C(4), sec_ejec C(6), origen C(2), fuente_financ C(2)";
  const std::string goal = "ano_eje C(4), sec_ejec C(6), tipo_presupuesto C(2), sec_meta C(4)";
  // Key expressions name fields by their first ten characters: tipo_presupuesto appears as
  // tipo_presu, and the tags below use fuente_fin for fuente_financ. Renaming a field in the
  // strings above means changing its short form in the keys too.
  const std::string K = "ano_eje+sec_ejec+tipo_presu+sec_meta";
  return {
      {"Gasto", pair + ", " + amounts, {{"mp_gasto", "ano_eje+sec_ejec+origen+fuente_fin"}}},
      {"Ingreso", pair + ", " + amounts, {{"mp_ingreso", "ano_eje+sec_ejec+origen+fuente_fin"}}},
      {"Gasto_Acumulado", pair, {}},
      {"Ingreso_Acumulado", pair, {}},
      {"Acumulado_Mensual_Presupuesto", pair + ", trimestre C(1), mes C(2)",
       {{"trimestre", "ano_eje+sec_ejec+origen+fuente_fin+trimestre+mes", true}}},
      {"Pp_Meta", goal + ", monto N(14,2), monto_distribuido N(16,2)", {{"sec_meta", K, true}}},
      {"Pp_Formulacion_Gastos", goal + ", monto N(14,2)", {{"sec_meta", K}}},
      {"Tmp_Ejecucion_Presupuesto_Det",
       "ano_eje C(4), tipo_ue C(2), sec_ejec C(6), sec_area C(4), codigo C(3), secuencia C(4), monto_01 N(14,2), "
       "monto_03 N(14,2)",
       {{"detalle", "ano_eje+tipo_ue+sec_ejec+sec_area+codigo+secuencia", true}}},
      {"Elemento_Gasto",
       "ano_eje C(4), categ_gasto C(1), grupo_gasto C(1), modalidad_gasto C(2), elemento_gasto C(2), estado C(1)",
       {{"elemento", "ano_eje+categ_gast+grupo_gast+modalidad_+elemento_g", true}}},
      {"Elemento_Grupo_Gasto", "ano_eje C(4), categ_gasto C(1), grupo_gasto C(1), elemento_gasto C(2), estado C(1)",
       {{"elem_grupo", "ano_eje+categ_gast+grupo_gast+elemento_g", true}}},
      {"Tipo_Recurso", "tipo_recurso C(1), nombre C(20), concepto_transferencia C(1)", {{"tipo", "tipo_recur", true}}},
      {"Entidad_Inversionista",
       "codigo C(4), publica_financiera C(1), publica_otras C(1), financiero_internacional C(1), "
       "no_financiero_internacional C(1)",
       {{"codigo", "codigo", true}}},
      {"Tmp_ht_ev_gasto", "ano_eje C(4), semestre C(1)", {}},
      {"Tmp_ht_ev_ingreso", "ano_eje C(4), semestre C(1)", {}},
      {"Tmp_ht_ev_meta", "ano_eje C(4), nombre C(10)", {}},
      {"Tmp_control_evaluacion", "ano_eje C(4), sec_ejec C(6), semestre C(1), estado_envio C(1), indicador_cierre C(1)",
       {}},
  };
}

// Checks that a repeated run did no work by adding up the three counters of each table in the
// report. The check on `ran` comes first because a task that never started could report no tables
// and would pass the loop unnoticed. A failed ASSERT leaves this helper only; the calling test
// carries on.
void expectNothingChanged(const upkeep::TaskReport& r) {
  ASSERT_TRUE(r.ran) << r.line();
  for (const auto& [t, n] : r.tables) EXPECT_EQ(n.added + n.changed + n.deleted, 0u) << r.line();
}

// Gives each test a freshly built and opened installation. The schema is assigned before build(),
// since the tables are created from it.
struct Budget : ::testing::Test, Installation {
  Budget() {
    schema = budgetSchema();
    build();
    open();
  }
  // Passes the code as the caption too, because no test in this file looks at the caption.
  upkeep::TaskReport run(const char* code) { return utility(s, code, code); }
};

// The spending row has two amounts set and the income row none. The empty ones must turn into
// 0.00, while 100 and 12.5 come through unchanged and are merely shown with two decimals.
TEST_F(Budget, EmptyAmountsBecomeZeroAndValuesStay) {
  insert("Gasto", {{{"ano_eje", "2008"}, {"sec_ejec", "000123"}, {"m06", "12.5"}, {"presupuesto", "100"}}});
  insert("Ingreso", {{{"ano_eje", "2008"}, {"sec_ejec", "000123"}}});
  run("UPD_EJECUCION_MPP");
  EXPECT_EQ(rows("Gasto", {"presupuesto", "modificacion", "m05", "m06"}),
            std::vector<std::string>{"100.00|0.00|0.00|12.50"});
  EXPECT_EQ(rows("Ingreso", {"m12"}), std::vector<std::string>{"0.00"});
  expectNothingChanged(run("UPD_EJECUCION_MPP"));
}

// The unit's goals get their sums computed from the spending rows rather than added to what was
// stored. Goal 0001 receives 1000 rows of 0.01, which must give exactly 10.00.
TEST_F(Budget, GoalSumsAreRebuiltExactly) {
  // Both amounts start at values that cannot be a correct result. If the task added to the old
  // figure instead of rebuilding it, goal 0001 would show 87.00 and not 10.00.
  auto goal = [](const char* unit, const char* meta) {
    return Row{{"ano_eje", "2008"}, {"sec_ejec", unit}, {"tipo_presupuesto", "11"}, {"sec_meta", meta},
               {"monto", "5"}, {"monto_distribuido", "77"}};
  };
  insert("Pp_Meta", {goal("000123", "0001"), goal("000123", "0002"), goal("000999", "0001")});
  std::vector<Row> spending;
  for (int i = 0; i < 1000; ++i)
    spending.push_back({{"ano_eje", "2008"}, {"sec_ejec", "000123"}, {"tipo_presupuesto", "11"}, {"sec_meta", "0001"},
                        {"monto", "0.01"}});
  spending.push_back({{"ano_eje", "2008"}, {"sec_ejec", "000123"}, {"tipo_presupuesto", "11"}, {"sec_meta", "0009"},
                      {"monto", "3"}});  // no goal: skipped
  insert("Pp_Formulacion_Gastos", spending);
  run("UPD_PP_META");
  // For unit 000123, monto goes from 5 to 0.00 in both goals, and goal 0002 drops from 77 to 0.00
  // because no spending refers to it. Unit 000999 keeps 5.00 and 77.00, so the reset must stay
  // within the session's unit.
  EXPECT_EQ(rows("Pp_Meta", {"sec_ejec", "sec_meta", "monto", "monto_distribuido"}),
            (std::vector<std::string>{"000123|0001|0.00|10.00", "000123|0002|0.00|0.00", "000999|0001|5.00|77.00"}));
  expectNothingChanged(run("UPD_PP_META"));
}

// A pair of origin and funding source gets 4 quarters times 12 months, so each quarter number is
// combined with the full set of months, not just its own three.
TEST_F(Budget, EveryFundingPairGetsFortyEightMonthlyRows) {
  auto pair = [](const char* y, const char* o, const char* f) {
    return Row{{"ano_eje", y}, {"sec_ejec", "000123"}, {"origen", o}, {"fuente_financ", f}};
  };
  insert("Ingreso_Acumulado", {pair("2008", "01", "09")});
  // Pair 02/00 is stored in both Gasto and Gasto_Acumulado and must count once. Pair 03/00 belongs
  // to 2007 and must give no rows. That leaves 01/09 and 02/00, hence 2 times 48, or 96 rows.
  insert("Gasto", {pair("2008", "02", "00"), pair("2007", "03", "00")});
  insert("Gasto_Acumulado", {pair("2008", "02", "00")});
  run("UPD_ACUMULADO_PTO");
  const auto acc = rows("Acumulado_Mensual_Presupuesto", {"origen", "fuente_financ", "trimestre", "mes"});
  ASSERT_EQ(acc.size(), 96u);
  EXPECT_EQ(acc.front(), "01|09|1|01");
  EXPECT_EQ(acc.at(47), "01|09|4|12");
  EXPECT_EQ(engine.area("Gasto"), nullptr);  // the sources are closed again
  expectNothingChanged(run("UPD_ACUMULADO_PTO"));
}

// Checks when monto_03 is filled from monto_01. With a local unit (type M), the 2004 rows of level
// 01 holding zero take the first amount: 7 for EP4 and 2 for EP1. The level 02 row keeps its 9,
// and the rows of 2003 and 2005 keep their zero. A regional unit (type R) gets no amount copied.
TEST_F(Budget, OldLocalStatementsTakeTheFirstAmountWhereNoneWasSet) {
  struct Case {
    const char* name;
    const char* year;
    const char* unit_type;
    std::vector<std::string> after;
  };
  // The last case lists four rows instead of five: with 2005 as the session year, the row
  // 2005/EP4/0099 is removed, whereas it survives when the year is 2008. The expected texts follow
  // the order in which rows() returns the records.
  const std::vector<Case> cases = {
      {"local, 2008", "2008", "M", {"2004|01|EP4|0001|7.00|7.00", "2004|01|EP1|0001|2.00|2.00", "2004|02|EP4|0001|4.00|9.00",
                                    "2005|01|EP4|0099|3.00|0.00", "2003|01|EP1|0001|6.00|0.00"}},
      {"regional, 2008", "2008", "R", {"2004|01|EP4|0001|7.00|0.00", "2004|01|EP1|0001|2.00|0.00", "2004|02|EP4|0001|4.00|9.00",
                                       "2005|01|EP4|0099|3.00|0.00", "2003|01|EP1|0001|6.00|0.00"}},
      {"regional, 2005", "2005", "R", {"2004|01|EP4|0001|7.00|0.00", "2004|01|EP1|0001|2.00|0.00", "2004|02|EP4|0001|4.00|9.00",
                                       "2003|01|EP1|0001|6.00|0.00"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new installation per case keeps the rows changed or removed by one case away from the
    // next.
    Installation in;
    in.schema = budgetSchema();
    in.build();
    auto row = [](const char* y, const char* level, const char* code, const char* seq, const char* m1, const char* m3) {
      return Row{{"ano_eje", y}, {"tipo_ue", level}, {"sec_ejec", "000123"}, {"codigo", code}, {"secuencia", seq},
                 {"monto_01", m1}, {"monto_03", m3}};
    };
    in.insert("Tmp_Ejecucion_Presupuesto_Det",
              {row("2004", "01", "EP4", "0001", "7", "0"), row("2004", "01", "EP1", "0001", "2", "0"),
               row("2004", "02", "EP4", "0001", "4", "9"), row("2005", "01", "EP4", "0099", "3", "0"),
               row("2003", "01", "EP1", "0001", "6", "0")});
    // Year and unit type reach the task through the session globals, so no Ejecutora row is needed
    // here. The schema above does not even have that table.
    in.s.globals.gcano_eje = std::string(c.year);
    in.s.globals.gctipo_unidad = std::string(c.unit_type);
    utility(in.s, "UPD_EJECUCION_PRESUPUESTO_DET", "x");
    EXPECT_EQ(in.rows("Tmp_Ejecucion_Presupuesto_Det", {"ano_eje", "tipo_ue", "codigo", "secuencia", "monto_01", "monto_03"}),
              c.after);
  }
}

// Runs four independent tasks on one set of rows. They touch different tables, so they can share
// the setup, and the results are compared after the last of them has run.
TEST_F(Budget, ClassifierAndEvaluationFixes) {
  insert("Elemento_Gasto", {{{"ano_eje", "2004"}, {"categ_gasto", "5"}, {"grupo_gasto", "3"}, {"modalidad_gasto", "11"},
                             {"elemento_gasto", "20"}, {"estado", "A"}},
                            {{"ano_eje", "2008"}, {"categ_gasto", "5"}, {"grupo_gasto", "3"}, {"modalidad_gasto", "11"},
                             {"elemento_gasto", "20"}, {"estado", "I"}},
                            {{"ano_eje", "2008"}, {"categ_gasto", "6"}, {"grupo_gasto", "5"}, {"modalidad_gasto", "11"},
                             {"elemento_gasto", "30"}, {"estado", "A"}}});
  // This group exists already with state X, while its element in Elemento_Gasto says A. The X must
  // survive, which shows that the task adds missing groups and does not refresh existing ones.
  insert("Elemento_Grupo_Gasto",
         {{{"ano_eje", "2008"}, {"categ_gasto", "6"}, {"grupo_gasto", "5"}, {"elemento_gasto", "30"}, {"estado", "X"}}});
  insert("Tipo_Recurso", {{{"tipo_recurso", "0"}}, {{"tipo_recurso", "1"}}});
  // In entity 0001 the second field of each pair is blank and takes the value of the first:
  // publica_otras becomes S and no_financiero_internacional becomes N. Entity 0002 has both set to
  // N against an S, and they must stay N.
  insert("Entidad_Inversionista", {{{"codigo", "0001"}, {"publica_financiera", "S"}, {"financiero_internacional", "N"}},
                                   {{"codigo", "0002"}, {"publica_financiera", "S"}, {"publica_otras", "N"},
                                    {"financiero_internacional", "S"}, {"no_financiero_internacional", "N"}}});
  insert("Tmp_ht_ev_gasto", {{{"ano_eje", "2005"}}, {{"ano_eje", "2006"}}, {{"ano_eje", "2005"}, {"semestre", "1"}}});
  insert("Tmp_control_evaluacion", {{{"ano_eje", "2005"}}});
  for (const char* code : {"UPD_ELEMENTO_GRUPO_GASTO", "UPD_TIPO_RECURSO", "UPD_ENTIDAD_INVERSIONISTA", "UPD_HT_EVAL"})
    EXPECT_TRUE(run(code).ran) << code;
  // The new row 5/20 carries state I, taken from the 2008 element. The 2004 element with state A
  // has the same classifier codes but neither supplies the state nor gets a row of its own.
  EXPECT_EQ(rows("Elemento_Grupo_Gasto", {"ano_eje", "categ_gasto", "elemento_gasto", "estado"}),
            (std::vector<std::string>{"2008|6|30|X", "2008|5|20|I"}));
  EXPECT_EQ(rows("Tipo_Recurso", {"tipo_recurso", "concepto_transferencia"}), (std::vector<std::string>{"0|0", "1|"}));
  EXPECT_EQ(rows("Entidad_Inversionista", {"codigo", "publica_otras", "no_financiero_internacional"}),
            (std::vector<std::string>{"0001|S|N", "0002|N|N"}));
  // Only the 2005 row with a blank semester becomes 2. The 2006 row stays blank, and the 2005 row
  // that already says 1 keeps it.
  EXPECT_EQ(rows("Tmp_ht_ev_gasto", {"ano_eje", "semestre"}), (std::vector<std::string>{"2005|2", "2006|", "2005|1"}));
  EXPECT_EQ(rows("Tmp_control_evaluacion", {"semestre"}), std::vector<std::string>{"2"});
  for (const char* code : {"UPD_ELEMENTO_GRUPO_GASTO", "UPD_TIPO_RECURSO", "UPD_ENTIDAD_INVERSIONISTA", "UPD_HT_EVAL"})
    expectNothingChanged(run(code));
}


// The calendar tasks' Ejecutora with its counters, the budget tables and
// the goals the function counter follows.
struct Ledger : Installation {
  // Appends to the schema instead of replacing it, because the counter and annex tests also need
  // the tables an Installation has from the start. It does not build, so a test can still drop a
  // table first, as the one without Rendicion does.
  Ledger() {
    for (const auto& t : upkeep::budgetSchema()) schema.push_back(t);
    schema.push_back({"Meta", "ano_eje C(4), sec_ejec C(6), sec_func C(4), nombre C(20)",
                      {{"meta", "ano_eje+sec_ejec+sec_func", true}}});
  }
  upkeep::TaskReport run(const char* code) { return utility(s, code, code); }
  // Makes a document row with year, unit and one numbered field; the field name is a parameter
  // because each source table calls its number differently.
  Row doc(const char* y, const char* unit, const char* field, const char* value) {
    return {{"ano_eje", y}, {"sec_ejec", unit}, {field, value}};
  }
  // Makes a row for the tables that hold several kinds of document together, where cod_doc tells
  // which counter a number belongs to.
  Row typed(const char* y, const char* unit, const char* code, const char* number) {
    return {{"ano_eje", y}, {"sec_ejec", unit}, {"cod_doc", code}, {"num_doc", number}};
  }
};

// Builds in the constructor body, after the Ledger base has finished the schema. Tests that need
// another set of tables create their own Ledger and ignore this one.
struct LedgerTest : ::testing::Test, Ledger {
  LedgerTest() {
    build();
    open();
  }
};

// The order here fixes the order of the values in the joined text that
// CountersFollowTheDocumentsStored expects; a counter added in the middle shifts the text.
const std::vector<std::string> kCounters = {"expediente", "rendicion", "nota", "secuencia_oper", "secuencia_t6",
                                            "reg_multiple", "sec_func", "secuencia_abono", "secuencia_trans",
                                            "secuencia_gsc"};

// A counter must equal the highest number among the unit's documents of the year, even when that
// means lowering it or leaving it blank.
TEST_F(LedgerTest, CountersFollowTheDocumentsStored) {
  unit("N", "12");
  // Stored counters above what the documents say, and one the documents exceed.
  {
    // Writes the starting counters straight into record 1, the row unit() has just stored. The
    // table is opened exclusively for this and closed again before the task runs.
    ASSERT_TRUE(opentable(s, "Ejecutora", "", "", "", "EXCLUSIVE", 1));
    upkeep::UpkeepTable t(s, "Ejecutora");
    auto rec = t.read(1);
    t.put(rec, "expediente", "0000000999");
    t.put(rec, "rendicion", "0000000050");
    t.put(rec, "nota", "0000000001");
    t.update(1, rec);
    engine.close("Ejecutora");
  }
  // The numbers 100 of another unit and 200 of another year are higher than the unit's own, so a
  // missing filter on either field would show up in the expediente counter.
  insert("Expediente", {doc("2008", "000123", "expediente", "0000000005"), doc("2008", "000999", "expediente", "0000000100"),
                        doc("2007", "000123", "expediente", "0000000200")});
  insert("Expediente", {doc("2008", "000123", "expediente", "0000000007")}, true);  // deleted: still counts
  // The higher number is stored first. Taking the last record instead of the maximum would give 9
  // rather than 42.
  insert("Nota_Contable", {doc("2008", "000123", "nota", "0000000042"), doc("2008", "000123", "nota", "0000000009")});
  insert("Operacion_Contable_Ejecutora", {doc("2008", "000123", "secuencia_oper", "0000000003")});
  // T60000012 loses its two leading characters and gives the counter 0000012. The higher T60000099
  // has code 098 and must be ignored.
  insert("Expediente_T6", {typed("2008", "000123", "099", "T60000012"), typed("2008", "000123", "098", "T60000099")});
  insert("Expediente_Secuencia", {doc("2008", "000123", "reg_multiple", "0000000004")});
  insert("Meta", {doc("2008", "000123", "sec_func", "0003"), doc("2008", "000123", "sec_func", "0010")});
  // The year is read from the number, not from ano_eje.
  insert("Expediente_Documento", {typed("2007", "000123", "081", "20080077"), typed("2008", "000123", "081", "20070999"),
                                  typed("2008", "000123", "084", "20080123"), typed("2008", "000999", "082", "20089999")});
  insert("Proyecto_Nota", {doc("2008", "000123", "nota_proyecto", "000012")});
  const auto r = run("UPD_SECUENCIA");
  ASSERT_TRUE(r.ran) << r.line();
  EXPECT_EQ(r.failedSteps, 0) << r.line();
  // Reading the text in the order of kCounters: expediente falls from 999 to 7, the number of the
  // deleted document. Rendicion falls from 50 to blank, as no document is stored, and nota rises
  // from 1 to 42. Code 084 with 20080123 gives 20085123, and code 081 gives 20080077, taken from a
  // row whose ano_eje is 2007.
  EXPECT_EQ(rows("Ejecutora", kCounters),
            std::vector<std::string>{"0000000007||0000000042|0000000003|0000012|0000000004|0010|20085123|20080077|"});
  // No Ejecutora_Secuencia row was stored beforehand, so the task has to add one. Its other
  // counter stays blank because there are no justification rows.
  EXPECT_EQ(rows("Ejecutora_Secuencia", {"ano_eje", "sec_ejec", "nota_proyecto", "secuencia_justificacion"}),
            std::vector<std::string>{"2008|000123|000012|"});
  EXPECT_EQ(engine.area("Expediente"), nullptr);  // each source is closed again
  expectNothingChanged(run("UPD_SECUENCIA"));
}

// Credit notes are numbered in a range that begins at 5000 after the year. A highest number below
// it is raised by 5000, so 20080123 becomes 20085123. One already in the range is kept as it is,
// so 20085007 is not raised again and 20089999 cannot overflow the four digits.
TEST_F(LedgerTest, CreditNoteCounter) {
  struct Case {
    const char* name;
    std::vector<const char*> numbers;  // of code 084, unit 000123
    const char* counter;
  };
  const std::vector<Case> cases = {
      {"no credit note of the year", {"20070123"}, "20085000"},
      {"below the range", {"20080123", "20080045"}, "20085123"},
      {"already in the range", {"20080123", "20085007"}, "20085007"},
      {"at the top", {"20089999"}, "20089999"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Ledger in;
    in.build();
    in.unit("N", "12");
    std::vector<Row> docs;
    for (const char* n : c.numbers) docs.push_back(in.typed("2008", "000123", "084", n));
    in.insert("Expediente_Documento", docs);
    // A high number under another document code is present in each case and must not influence the
    // credit note counter.
    in.insert("Expediente_Documento", {in.typed("2008", "000123", "081", "20089998")});
    ASSERT_TRUE(in.run("UPD_SECUENCIA").ran);
    EXPECT_EQ(in.rows("Ejecutora", {"secuencia_abono"}), std::vector<std::string>{c.counter});
  }
}

// Covers two situations: the unit has no Ejecutora row for the year, and a source table is absent
// while the row exists. Rendicion is dropped in both, but an answer for the error box is queued
// only in the second.
TEST_F(LedgerTest, CountersWithoutTheUnitsRowOrASource) {
  Ledger in;
  in.drop("Rendicion");
  in.build();
  in.insert("Ejecutora", {{{"ano_eje", "2007"}, {"sec_ejec", "000123"}, {"expediente", "0000000001"}}});
  in.insert("Justificacion_Detalle", {in.doc("2008", "000123", "secuencia_justificacion", "000031")});
  // There are no Proyecto_Nota rows, so the stored 000099 must be cleared even though the unit's
  // Ejecutora row is missing. The counters in this table do not depend on that row.
  in.insert("Ejecutora_Secuencia", {{{"ano_eje", "2008"}, {"sec_ejec", "000123"}, {"nota_proyecto", "000099"}}});
  const auto r = in.run("UPD_SECUENCIA");
  ASSERT_TRUE(r.ran);
  // No row of the year: no counter of the unit's row, and no row added for them.
  EXPECT_EQ(in.rows("Ejecutora", {"ano_eje", "expediente"}), std::vector<std::string>{"2007|0000000001"});
  EXPECT_EQ(in.rows("Ejecutora_Secuencia", {"nota_proyecto", "secuencia_justificacion"}),
            std::vector<std::string>{"|000031"});

  // With the row, the missing source goes to the error handler and the other counters are still written.
  Ledger with;
  with.drop("Rendicion");
  with.build();
  with.unit("N", "12");
  with.insert("Expediente", {with.doc("2008", "000123", "expediente", "0000000002")});
  with.boxes.answer(BoxResult::Ok);
  const auto r2 = with.run("UPD_SECUENCIA");
  EXPECT_EQ(r2.failedSteps, 1) << r2.line();
  // Rendicion fails, yet expediente is written from its document and secuencia_abono gets its
  // starting value 20085000. One failed source costs one step and not the whole task.
  EXPECT_EQ(with.rows("Ejecutora", {"expediente", "secuencia_abono"}), std::vector<std::string>{"0000000002|20085000"});
}

// The annex rows of one month are matched to the active master lines: lines without a row get one
// with zero amounts, and rows without a line are removed. Both cases use the same data, and the
// globals decide which month and which levels are handled.
TEST_F(LedgerTest, ClosingMonthAnnexesFollowTheActiveMaster) {
  struct Case {
    const char* name;
    const char* liquidacion;
    const char* espliego;
    std::vector<std::string> annexes;  // visible rows after: level, area, month, codigo, subgrupo, monto_01
  };
  // With liquidacion N the task works on month 13 and leaves the month 14 row alone. With S it is
  // the reverse: the rows of month 13 stay, including A09 and area 0099, which the first case
  // removes. As sector head the unit also gets level 02, whose two rows start at 0.00.
  const std::vector<Case> cases = {
      {"closing month 13",
       "N",
       "N",
       {"01|0012|14|A01|01|3.00", "01|0012|13|A01|01|5.00", "01|0012|13|A02|01|0.00"}},
      {"liquidation month 14, sector head",
       "S",
       "S",
       {"01|0012|13|A01|01|4.00", "01|0012|13|A09|01|6.00", "01|0099|13|A01|01|8.00", "01|0012|14|A01|01|3.00", "01|0012|14|A02|01|0.00",
        "02|0012|14|A01|01|0.00", "02|0012|14|A02|01|0.00"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Ledger in;
    in.build();
    in.s.globals.gcsec_area = std::string("0012");
    in.s.globals.gcliquidacion = std::string(c.liquidacion);
    in.s.globals.gcespliego = std::string(c.espliego);
    // The parameter tipo decides the target table: AAFF lines go to the annexes, EEFF to the
    // financial statements and EEPP to the budget execution.
    auto line = [](const char* y, const char* tipo, const char* codigo, const char* sub, const char* estado) {
      return Row{{"ano_eje", y}, {"tipo", tipo}, {"codigo", codigo}, {"grupo", "01"}, {"subgrupo", sub},
                 {"secuencia", "0001"}, {"estado", estado}};
    };
    // Four of these lines must not produce a row: A09 is inactive, A05 belongs to 2007, X01 has a
    // type with no target table, and A03 below is deleted. A01 and A02 are the annex lines that
    // count.
    in.insert("Maestro_Anexo_Det", {line("2008", "AAFF", "A01", "01", "A"), line("2008", "AAFF", "A02", "01", "A"),
                                    line("2008", "AAFF", "A09", "01", "I"), line("2007", "AAFF", "A05", "01", "A"),
                                    line("2008", "EEFF", "E01", "00", "A"), line("2008", "EEPP", "P01", "00", "A"),
                                    line("2008", "XXXX", "X01", "00", "A")});
    in.insert("Maestro_Anexo_Det", {line("2008", "AAFF", "A03", "01", "A")}, true);  // a deleted master line
    auto annex = [](const char* level, const char* area, const char* mes, const char* codigo, const char* m1) {
      return Row{{"ano_ctb", "2008"}, {"tipo_ue", level}, {"sec_ejec", "000123"}, {"sec_area", area},
                 {"mes_ctb", mes}, {"codigo", codigo}, {"grupo", "01"}, {"subgrupo", "01"}, {"secuencia", "0001"},
                 {"monto_01", m1}};
    };
    // Active line A01 of month 13 was deleted before, and its deleted copy comes first in the tag:
    // that one comes back with its amount, the other goes. Line A09 was
    // deactivated: its row goes. Another area's row goes too.
    in.insert("Tmp_Anexo_Financiero_Det", {annex("01", "0012", "13", "A01", "5")}, true);
    in.insert("Tmp_Anexo_Financiero_Det", {annex("01", "0012", "13", "A01", "4"), annex("01", "0012", "13", "A09", "6"),
                                           annex("01", "0099", "13", "A01", "8"), annex("01", "0012", "14", "A01", "3")});
    const auto r = in.run("UPD_MAESTRO_ANEXO");
    ASSERT_TRUE(r.ran) << r.line();
    EXPECT_EQ(r.failedSteps, 0) << r.line();
    auto got = in.rows("Tmp_Anexo_Financiero_Det", {"tipo_ue", "sec_area", "mes_ctb", "codigo", "subgrupo", "monto_01"});
    // Recalled, kept and added rows end up in an order this test does not care about, so both
    // lists are sorted. The expected list is copied first because the case is const.
    std::sort(got.begin(), got.end());
    auto want = c.annexes;
    std::sort(want.begin(), want.end());
    EXPECT_EQ(got, want);
    // The EEFF and EEPP types have one active line each, so their tables hold one row per level:
    // two for a sector head, otherwise one.
    const std::size_t levels = std::string(c.espliego) == "S" ? 2 : 1;
    EXPECT_EQ(in.count("Tmp_Estado_Financiero_Det"), levels);
    EXPECT_EQ(in.count("Tmp_Ejecucion_Presupuesto_Det"), levels);
    EXPECT_EQ(in.rows("Tmp_Estado_Financiero_Det", {"codigo", "sec_area", "saldo_anterior", "monto_04"}).front(),
              "E01|0012|0.00|0.00");
    // The second run matters most for the recalled row: it must now be recognized as present and
    // not be replaced or added again.
    const auto again = in.run("UPD_MAESTRO_ANEXO");
    for (const auto& [t, n] : again.tables) EXPECT_EQ(n.added + n.changed + n.deleted, 0u) << again.line();
  }
}

// Copies the programmed amounts of the year from the accumulated tables into the quarterly ones,
// for quarters not yet programmed. Quarter 2 counts as programmed although its row belongs to unit
// 000999, so the amount of month 05 is not copied.
TEST_F(LedgerTest, ProgrammingTakesOnlyTheMissingQuarters) {
  // Execution is always 1, different from the programmed amounts, so copying the wrong column
  // would be noticed.
  auto acc = [](const char* y, const char* mes, const char* element, const char* amount) {
    return Row{{"ano_eje", y}, {"sec_ejec", "000123"}, {"origen", "01"}, {"fuente_financ", "00"}, {"tipo_recurso", "0"},
               {"sec_func", "0001"}, {"categ_gasto", "5"}, {"grupo_gasto", "3"}, {"modalidad_gasto", "11"},
               {"elemento_gasto", element}, {"mes", mes}, {"programacion", amount}, {"ejecucion", "1"}};
  };
  auto income = [](const char* y, const char* mes, const char* amount) {
    return Row{{"ano_eje", y}, {"sec_ejec", "000123"}, {"origen", "01"}, {"fuente_financ", "09"}, {"tipo_recurso", "0"},
               {"clase_ingreso", "1"}, {"tipo_ingreso", "3"}, {"sub_tipo_ingreso", "01"}, {"elemento_ingreso", "01"},
               {"mes", mes}, {"programacion", amount}};
  };
  insert("Gasto_Acumulado", {acc("2008", "01", "20", "1"), acc("2008", "05", "20", "2"), acc("2008", "07", "20", "0.10"),
                             acc("2008", "10", "20", "0.20"), acc("2008", "11", "20", "0.30"),
                             acc("2008", "12", "20", "0.40"), acc("2007", "11", "20", "9")});
  insert("Ingreso_Acumulado", {income("2008", "02", "7"), income("2008", "12", "0.05"), income("2006", "12", "8")});
  // Quarters 1 and 2 are programmed already (by another unit for quarter 2); quarter 4 has one row.
  insert("Programacion_Trimestral_Gasto",
         {{{"ano_eje", "2008"}, {"sec_ejec", "000123"}, {"trimestre", "1"}, {"mes", "01"}, {"monto", "50"}},
          {{"ano_eje", "2008"}, {"sec_ejec", "000999"}, {"trimestre", "2"}, {"mes", "05"}, {"monto", "60"}}});
  // An income row of quarter 4 already there takes the amount added.
  insert("Programacion_Trimestral_Ingreso",
         {{{"ano_eje", "2008"}, {"sec_ejec", "000123"}, {"origen", "01"}, {"fuente_financ", "09"}, {"tipo_recurso", "0"},
           {"clase_ingreso", "1"}, {"tipo_ingreso", "3"}, {"sub_tipo_ingreso", "01"}, {"elemento_ingreso", "01"},
           {"trimestre", "4"}, {"mes", "12"}, {"monto", "1.25"}}});
  const auto r = run("UPD_PROGRAMACION");
  ASSERT_TRUE(r.ran) << r.line();
  EXPECT_EQ(r.failedSteps, 0) << r.line();
  // The key llave joins the row's fields in order: 2008, 000123, 01, 00, 0, 0001, 5, 3, 11, 20,
  // then quarter 3 and month 07. The row of quarter 1 stored by the test has a blank key, and the
  // task leaves it so.
  EXPECT_EQ(rows("Programacion_Trimestral_Gasto", {"sec_ejec", "trimestre", "mes", "elemento_gasto", "monto", "llave"}),
            (std::vector<std::string>{"000123|1|01||50.00|", "000999|2|05||60.00|",
                                      "000123|3|07|20|0.10|2008000123010000001531120307",
                                      "000123|4|10|20|0.20|2008000123010000001531120410",
                                      "000123|4|11|20|0.30|2008000123010000001531120411",
                                      "000123|4|12|20|0.40|2008000123010000001531120412"}));
  // The existing 1.25 plus 0.05 gives 1.30. The income of month 02 is not copied although this
  // table has no row for quarter 1, while quarter 4 is handled although it has one. The quarters
  // to fill are therefore those missing from the spending table.
  EXPECT_EQ(rows("Programacion_Trimestral_Ingreso", {"trimestre", "mes", "monto"}),
            (std::vector<std::string>{"4|12|1.30"}));
  // Guards against adding twice: if quarter 4 were handled again, the income amount would grow
  // from 1.30 to 1.35.
  expectNothingChanged(run("UPD_PROGRAMACION"));
}

}  // namespace
}  // namespace kova::testing
