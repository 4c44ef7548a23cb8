#include <gtest/gtest.h>

#include "kova/upkeep/battery.h"
#include "kova/upkeep/tests/upkeep_fixture.h"

namespace kova::testing {
namespace {

std::vector<upkeep::SchemaTable> budgetSchema() {
  std::string amounts = "presupuesto N(14,2) NULL, modificacion N(14,2) NULL";
  for (int m = 1; m <= 12; ++m) amounts += std::string(", m") + (m < 10 ? "0" : "") + std::to_string(m) + " N(14,2) NULL";
  const std::string pair = "ano_eje C(4), sec_ejec C(6), origen C(2), fuente_financ C(2)";
  const std::string goal = "ano_eje C(4), sec_ejec C(6), tipo_presupuesto C(2), sec_meta C(4)";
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

struct Budget : ::testing::Test, Installation {
  Budget() {
    schema = budgetSchema();
    build();
    open();
  }
  upkeep::TaskReport run(const char* code) { return utility(s, code, code); }
  void expectNothingChanged(const upkeep::TaskReport& r) {
    ASSERT_TRUE(r.ran) << r.line();
    for (const auto& [t, n] : r.tables) EXPECT_EQ(n.added + n.changed + n.deleted, 0u) << r.line();
  }
};

TEST_F(Budget, EmptyAmountsBecomeZeroAndValuesStay) {
  insert("Gasto", {{{"ano_eje", "2008"}, {"sec_ejec", "000123"}, {"m06", "12.5"}, {"presupuesto", "100"}}});
  insert("Ingreso", {{{"ano_eje", "2008"}, {"sec_ejec", "000123"}}});
  run("UPD_EJECUCION_MPP");
  EXPECT_EQ(rows("Gasto", {"presupuesto", "modificacion", "m05", "m06"}),
            std::vector<std::string>{"100.00|0.00|0.00|12.50"});
  EXPECT_EQ(rows("Ingreso", {"m12"}), std::vector<std::string>{"0.00"});
  expectNothingChanged(run("UPD_EJECUCION_MPP"));
}

TEST_F(Budget, GoalSumsAreRebuiltExactly) {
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
  EXPECT_EQ(rows("Pp_Meta", {"sec_ejec", "sec_meta", "monto", "monto_distribuido"}),
            (std::vector<std::string>{"000123|0001|0.00|10.00", "000123|0002|0.00|0.00", "000999|0001|5.00|77.00"}));
  expectNothingChanged(run("UPD_PP_META"));
}

TEST_F(Budget, EveryFundingPairGetsFortyEightMonthlyRows) {
  auto pair = [](const char* y, const char* o, const char* f) {
    return Row{{"ano_eje", y}, {"sec_ejec", "000123"}, {"origen", o}, {"fuente_financ", f}};
  };
  insert("Ingreso_Acumulado", {pair("2008", "01", "09")});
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

TEST_F(Budget, OldLocalStatementsTakeTheFirstAmountWhereNoneWasSet) {
  struct Case {
    const char* name;
    const char* year;
    const char* unit_type;
    std::vector<std::string> after;
  };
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
    in.s.globals.gcano_eje = std::string(c.year);
    in.s.globals.gctipo_unidad = std::string(c.unit_type);
    utility(in.s, "UPD_EJECUCION_PRESUPUESTO_DET", "x");
    EXPECT_EQ(in.rows("Tmp_Ejecucion_Presupuesto_Det", {"ano_eje", "tipo_ue", "codigo", "secuencia", "monto_01", "monto_03"}),
              c.after);
  }
}

TEST_F(Budget, ClassifierAndEvaluationFixes) {
  insert("Elemento_Gasto", {{{"ano_eje", "2004"}, {"categ_gasto", "5"}, {"grupo_gasto", "3"}, {"modalidad_gasto", "11"},
                             {"elemento_gasto", "20"}, {"estado", "A"}},
                            {{"ano_eje", "2008"}, {"categ_gasto", "5"}, {"grupo_gasto", "3"}, {"modalidad_gasto", "11"},
                             {"elemento_gasto", "20"}, {"estado", "I"}},
                            {{"ano_eje", "2008"}, {"categ_gasto", "6"}, {"grupo_gasto", "5"}, {"modalidad_gasto", "11"},
                             {"elemento_gasto", "30"}, {"estado", "A"}}});
  insert("Elemento_Grupo_Gasto",
         {{{"ano_eje", "2008"}, {"categ_gasto", "6"}, {"grupo_gasto", "5"}, {"elemento_gasto", "30"}, {"estado", "X"}}});
  insert("Tipo_Recurso", {{{"tipo_recurso", "0"}}, {{"tipo_recurso", "1"}}});
  insert("Entidad_Inversionista", {{{"codigo", "0001"}, {"publica_financiera", "S"}, {"financiero_internacional", "N"}},
                                   {{"codigo", "0002"}, {"publica_financiera", "S"}, {"publica_otras", "N"},
                                    {"financiero_internacional", "S"}, {"no_financiero_internacional", "N"}}});
  insert("Tmp_ht_ev_gasto", {{{"ano_eje", "2005"}}, {{"ano_eje", "2006"}}, {{"ano_eje", "2005"}, {"semestre", "1"}}});
  insert("Tmp_control_evaluacion", {{{"ano_eje", "2005"}}});
  for (const char* code : {"UPD_ELEMENTO_GRUPO_GASTO", "UPD_TIPO_RECURSO", "UPD_ENTIDAD_INVERSIONISTA", "UPD_HT_EVAL"})
    EXPECT_TRUE(run(code).ran) << code;
  EXPECT_EQ(rows("Elemento_Grupo_Gasto", {"ano_eje", "categ_gasto", "elemento_gasto", "estado"}),
            (std::vector<std::string>{"2008|6|30|X", "2008|5|20|I"}));
  EXPECT_EQ(rows("Tipo_Recurso", {"tipo_recurso", "concepto_transferencia"}), (std::vector<std::string>{"0|0", "1|"}));
  EXPECT_EQ(rows("Entidad_Inversionista", {"codigo", "publica_otras", "no_financiero_internacional"}),
            (std::vector<std::string>{"0001|S|N", "0002|N|N"}));
  EXPECT_EQ(rows("Tmp_ht_ev_gasto", {"ano_eje", "semestre"}), (std::vector<std::string>{"2005|2", "2006|", "2005|1"}));
  EXPECT_EQ(rows("Tmp_control_evaluacion", {"semestre"}), std::vector<std::string>{"2"});
  for (const char* code : {"UPD_ELEMENTO_GRUPO_GASTO", "UPD_TIPO_RECURSO", "UPD_ENTIDAD_INVERSIONISTA", "UPD_HT_EVAL"})
    expectNothingChanged(run(code));
}

}  // namespace
}  // namespace kova::testing
