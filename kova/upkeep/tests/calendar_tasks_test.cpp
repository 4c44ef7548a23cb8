/*
 * Runs the whole upkeep battery, or a single task through utility(), on a freshly built
 * installation and checks the rows it seeds, the globals it sets and how it reacts to failures.
 * Results are seen in three places: the stored rows, the report of each task and the boxes and
 * status texts recorded by a scripted user interface. Where a box is expected, its answer is
 * queued before the run. Tests change the table list first if they need to, then build, then store
 * rows and set globals.
 */
#include <gtest/gtest.h>

#include "kova/upkeep/battery.h"
#include "kova/upkeep/tests/upkeep_fixture.h"
#include "platform/file.h"
#include "xbase/lock.h"

namespace kova::testing {
namespace {

using platform::BoxResult;
using Kind = ui::ScriptedUi::Kind;

// Does not build the tables itself, unlike the budget fixtures, because several tests drop or
// replace a table before calling build().
struct Calendar : ::testing::Test, Installation {
  // Takes a row count per seeded table. Two such maps can be compared as a whole, which shows at
  // once whether a later run added or removed rows.
  std::map<std::string, std::size_t> seeded() {
    std::map<std::string, std::size_t> n;
    for (const char* t : {"Mes", "Periodo_Ejecucion", "Control_Contable", "Control_Mpp", "Control_Presupuesto",
                          "Pp_Proy_Control_Ficha", "Control_Presupuesto_Mes", "Control_Proceso_Pto", "Control_Mcpp",
                          "Tmp_control_evaluacion", "Control_Deuda", "Control_Coa", "Control_Techo_Formulacion",
                          "Control_Techo_Formulacion_Tap"})
      n[t] = count(t);
    return n;
  }
};

// Holds the expected counts that depend on whether the unit is a sector head; counts that are the
// same for both kinds are written in the test itself.
struct UnitCase {
  const char* name;
  const char* es_pliego;
  std::size_t contable, mpp, presupuesto, ficha, proceso;
};

class BatteryByUnit : public Calendar, public ::testing::WithParamInterface<UnitCase> {};

// Checks the seeding by counts and then repeats the battery. For a plain unit Control_Contable
// gets 14 rows, months 00 to 13; a sector head gets them for two levels, which makes 28.
TEST_P(BatteryByUnit, SeedsTheYearsRowsOnceAndASecondRunAddsNothing) {
  const UnitCase& c = GetParam();
  build();
  unit(c.es_pliego, "12", "S");
  upd_severalprocesses(s, "2");
  const auto n = seeded();
  EXPECT_EQ(n.at("Mes"), 15u);
  EXPECT_EQ(n.at("Periodo_Ejecucion"), 1u);
  EXPECT_EQ(n.at("Control_Contable"), c.contable);  // closing in "12": no month 14 despite the sector liquidating
  EXPECT_EQ(n.at("Control_Mpp"), c.mpp);
  EXPECT_EQ(n.at("Control_Presupuesto"), c.presupuesto);
  EXPECT_EQ(n.at("Pp_Proy_Control_Ficha"), c.ficha);
  EXPECT_EQ(n.at("Control_Presupuesto_Mes"), 12u);
  // A plain unit gets 2 processes in 4 quarters, so 8 rows. A sector head gets the same two at
  // level 01 and three at level 02, so 5 times 4, or 20.
  EXPECT_EQ(n.at("Control_Proceso_Pto"), c.proceso);
  EXPECT_EQ(n.at("Control_Mcpp"), 1u);
  EXPECT_EQ(n.at("Tmp_control_evaluacion"), 2u);
  EXPECT_EQ(n.at("Control_Deuda"), 1u);
  EXPECT_EQ(n.at("Control_Coa"), 12u);
  EXPECT_EQ(n.at("Control_Techo_Formulacion"), 1u);
  EXPECT_EQ(n.at("Control_Techo_Formulacion_Tap"), 3u);
  EXPECT_TRUE(boxes.boxes().empty());  // "2" ends silently

  // The report counters are checked as well as the row counts, because a changed row, or one
  // deleted and added again, would leave the totals equal.
  for (const auto& r : upd_severalprocesses(s, "2"))
    for (const auto& [table, counts] : r.tables) {
      EXPECT_EQ(counts.added, 0u) << r.code << " " << table;
      EXPECT_EQ(counts.changed, 0u) << r.code << " " << table;
      EXPECT_EQ(counts.deleted, 0u) << r.code << " " << table;
    }
  EXPECT_EQ(seeded(), n);
}

INSTANTIATE_TEST_SUITE_P(Units, BatteryByUnit,
                         ::testing::Values(UnitCase{"plain", "N", 14, 12, 3, 3, 8},
                                           UnitCase{"sector_head", "S", 28, 24, 6, 6, 20}),
                         [](const auto& p) { return std::string(p.param.name); });

// Uses a sector head so that the rows of both levels can be inspected; first and last rows confirm
// the range of months and the order of the levels.
TEST_F(Calendar, SeededRowsCarryTheirValues) {
  build();
  unit("S", "12");
  upd_severalprocesses(s, "2");
  const auto ctb = rows("Control_Contable", {"ano_ctb", "tipo_ue", "sec_ejec", "mes_ctb", "sec_area", "indicador_cierre",
                                             "indicador_pre_cierre", "estado_envio"});
  EXPECT_EQ(ctb.front(), "2008|01|000123|00|0000|N|N|P");
  EXPECT_EQ(ctb.back(), "2008|02|000123|13|0000|N|N|P");
  EXPECT_EQ(rows("Control_Proceso_Pto", {"tipo_ue", "sec_ejec2", "trimestre", "tipo_proceso_pto", "indicador_cierre",
                                         "indicador_apertura", "estado", "estado_envio"})
                .at(4),
            "02|000123|1|40|N|N|A|P");  // quarter 1: 01/10, 01/20, 02/10, 02/20, 02/40
  // Rows come type by type with both levels inside each type, and ambiente repeats the level's
  // code.
  EXPECT_EQ(rows("Control_Presupuesto", {"tipo_ue", "tipo_presupuesto", "ambiente", "indicador_cierre"}),
            (std::vector<std::string>{"01|11|01|N", "02|11|02|N", "01|21|01|N", "02|21|02|N", "01|31|01|N",
                                      "02|31|02|N"}));
  EXPECT_EQ(rows("Periodo_Ejecucion", {"ano_eje", "denominacion", "uit"}), std::vector<std::string>{"2008|año 2008|0.00"});
  EXPECT_EQ(rows("Control_Mcpp", {"sec_ejec", "ind_cierre", "ind_apertura"}), std::vector<std::string>{"000123|N|S"});
  EXPECT_EQ(rows("Control_Deuda", {"sec_ejec", "tipo_deuda", "estado_envio"}), std::vector<std::string>{"000123|I|P"});
  EXPECT_EQ(rows("Control_Coa", {"ano_coa", "mes_coa", "sec_area"}).back(), "2008|12|0000");
  EXPECT_EQ(rows("Control_Presupuesto_Mes", {"tipo_ue", "mes_eje", "fase_pto"}).front(), "01|01|051");
}

// The position in the list equals the month number, so index 9 must be Septiembre.
TEST_F(Calendar, MonthsAreSeededOnlyIntoAnEmptyTable) {
  build();
  open();
  utility(s, "UPD_MES", "Actualizando Meses");
  const auto months = rows("Mes", {"mes_eje", "nombre", "estado"});
  ASSERT_EQ(months.size(), 15u);  // "00", the twelve months, "13" and "14"
  EXPECT_EQ(months[0], "00|Apertura|A");
  EXPECT_EQ(months[1], "01|Enero|A");
  EXPECT_EQ(months[9], "09|Septiembre|A");
  EXPECT_EQ(months[13], "13|Cierre|A");
  EXPECT_EQ(months[14], "14|Liquidación|A");
}

// One visible row is enough to stop the seeding. The missing months are not added, and the deleted
// row for month 05 is not brought back.
TEST_F(Calendar, APartlyFilledMonthTableIsLeftAlone) {
  build();
  insert("Mes", {{{"mes_eje", "00"}, {"nombre", "Apertura"}, {"estado", "A"}}});
  insert("Mes", {{{"mes_eje", "05"}}}, /*deleted=*/true);
  utility(s, "UPD_MES", "Actualizando Meses");
  EXPECT_EQ(rows("Mes", {"mes_eje"}), std::vector<std::string>{"00"});
}

// The globals start as those of a sector head at level 02, but no Ejecutora row confirms it, so
// the battery blanks gcespliego. The unit then gets the row counts of a plain unit, plus month 14,
// giving months 00 to 14.
TEST_F(Calendar, AUnitWithoutItsRowGetsNoSectorRowsAndTheLiquidationMonth) {
  build();
  s.globals.gcespliego = std::string("S");
  s.globals.gctipo_ue = std::string("02");
  upd_severalprocesses(s, "2");
  EXPECT_EQ(s.globals.gcespliego.get(), "");
  const auto ctb = rows("Control_Contable", {"tipo_ue", "mes_ctb"});
  ASSERT_EQ(ctb.size(), 15u);
  EXPECT_EQ(ctb.back(), "02|14");  // at the level of gctipo_ue
  EXPECT_EQ(count("Control_Proceso_Pto"), 8u);
  EXPECT_EQ(count("Control_Presupuesto"), 3u);
}

// Month 14 depends on the closing month first: with 12 there is none, even if the third argument
// of unit() is S. With 13 the unit's own level gets it, and S adds the row for level 02 although
// the unit is not a sector head.
TEST_F(Calendar, LiquidationMonthRows) {
  struct Case {
    const char* mes_cierre;
    const char* liquidacion;
    std::vector<std::string> fourteen;
  };
  const std::vector<Case> cases = {
      {"12", "S", {}},
      {"13", "N", {"01|14"}},
      {"13", "S", {"01|14", "02|14"}},
      {"  ", "S", {}},  // an empty closing month reads "12" after UPD_EJECUTORA
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("mes_cierre '") + c.mes_cierre + "' liquidacion " + c.liquidacion);
    Installation in;
    in.build();
    in.unit("N", c.mes_cierre, c.liquidacion);
    upd_severalprocesses(in.s, "2");
    std::vector<std::string> fourteen;
    for (const auto& r : in.rows("Control_Contable", {"tipo_ue", "mes_ctb"}))
      if (r.ends_with("|14")) fourteen.push_back(r);
    EXPECT_EQ(fourteen, c.fourteen);
  }
}

// Starts with five visible rows and one deleted row. Type 12 is not among the three types kept, so
// its two rows go, whichever unit or year they belong to.
TEST_F(Calendar, BudgetControlKeepsTheThreeTypesAndClosesOldYears) {
  build();
  unit("N", "12");
  auto row = [](const char* ano, const char* unit, const char* type, const char* closed) {
    return Row{{"ano_eje", ano}, {"tipo_ue", "01"}, {"sec_ejec", unit}, {"tipo_presupuesto", type},
               {"indicador_cierre", closed}, {"ambiente", "01"}, {"estado_envio", "E"}};
  };
  insert("Control_Presupuesto", {row("2006", "000999", "21", "N"), row("2007", "000123", "11", "N"),
                                 row("2007", "000123", "21", "N"), row("2008", "000999", "12", "N"),
                                 row("2005", "000123", "12", "N")});
  insert("Control_Presupuesto", {row("2004", "000123", "31", "N")}, /*deleted=*/true);
  const auto report = utility(s, "UPD_CONTROL_PRESUPUESTO", "Actualizando Control_Presupuesto");
  // Closing reaches other units too, as the 2006 row of 000999 shows. The year before the current
  // one is treated by type: in 2007 type 11 is closed, but type 21 stays open. The three rows of
  // 2008 are new.
  EXPECT_EQ(rows("Control_Presupuesto", {"ano_eje", "sec_ejec", "tipo_presupuesto", "indicador_cierre"}),
            (std::vector<std::string>{"2006|000999|21|S", "2007|000123|11|S", "2007|000123|21|N",
                                      "2008|000123|11|N", "2008|000123|21|N", "2008|000123|31|N"}));
  EXPECT_EQ(rawCount("Control_Presupuesto"), 6u);  // the deleted rows are gone for good
  // Counts the two rows of type 12. The row that was already deleted before the run disappears as
  // well but is not part of this number.
  EXPECT_EQ(report.tables.at(0).second.deleted, 2u);
}

// Blank fields are completed in rows of other units and years as well, while values already set
// are kept: closing month 13 of unit 000777 and ambiente 03 of LUIS stay.
TEST_F(Calendar, BlankFieldsAreFilledSetWide) {
  build();
  insert("Ejecutora", {{{"ano_eje", "2008"}, {"sec_ejec", "000123"}, {"tipo_unidad", "M"}},
                       {{"ano_eje", "2008"}, {"sec_ejec", "000777"}, {"tipo_unidad", "R"}, {"mes_cierre", "13"}},
                       {{"ano_eje", "2007"}, {"sec_ejec", "000123"}, {"tipo_unidad", "M"}}});
  insert("Users", {{{"user_id", "ANA"}, {"tipo_ue", "02"}}, {{"user_id", "LUIS"}, {"tipo_ue", "01"}, {"ambiente", "03"}}});
  insert("Control_Techo_Formulacion", {{{"ano_eje", "2007"}, {"sec_ejec", "000123"}}});
  s.globals.glflg_muni = true;
  upd_severalprocesses(s, "2");
  // The opening and closing months are filled in all three rows, but es_pliego becomes S only in
  // the row that is both of 2008 and of type M.
  EXPECT_EQ(rows("Ejecutora", {"ano_eje", "sec_ejec", "mes_apertura", "mes_cierre", "es_pliego"}),
            (std::vector<std::string>{"2008|000123|01|12|S", "2008|000777|01|13|", "2007|000123|01|12|"}));
  EXPECT_EQ(s.globals.gcespliego.get(), "S");  // a local government of the year became its own sector head
  EXPECT_EQ(count("Control_Contable"), 28u);
  EXPECT_EQ(rows("Users", {"user_id", "ambiente"}), (std::vector<std::string>{"ANA|02", "LUIS|03"}));
  EXPECT_EQ(rows("Control_Techo_Formulacion", {"ano_eje", "estado_envio"}),
            (std::vector<std::string>{"2007|P", "2008|P"}));
}

// The unit type selects which budget type field of Par_Ope is used. Type X has no field of its own
// and takes the general one, and so does type R when the table lacks the regional fields.
TEST_F(Calendar, ParOpeSetsTheBudgetTypesByUnitType) {
  struct Case {
    const char* unit_type;
    bool regional_fields;
    const char* current;
    const char* own;
  };
  const std::vector<Case> cases = {
      {"M", true, "GL", "--"}, {"R", true, "GR", "GR"}, {"E", true, "GN", "GN"},
      {"X", true, "SP", "SP"}, {"R", false, "SP", "SP"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.unit_type) + (c.regional_fields ? " with" : " without") + " the gr/gn fields");
    Installation in;
    if (!c.regional_fields)
      in.replace({"Par_Ope", "ano_eje C(4), ano_formulacion C(4), tipo_presupuesto_gl C(2), tipo_presupuesto_sp C(2)",
               {{"par_ope", "ano_eje", true}}});
    in.build();
    Row par = {{"ano_eje", "2008"}, {"ano_formulacion", "2009"}, {"tipo_presupuesto_gl", "GL"}, {"tipo_presupuesto_sp", "SP"}};
    if (c.regional_fields) par.insert({{"tipo_presupuesto_gr", "GR"}, {"tipo_presupuesto_gn", "GN"}});
    // Inserted out of key order: the first row in primary-tag order counts.
    in.insert("Par_Ope", {Row{{"ano_eje", "2009"}, {"ano_formulacion", "2010"}}, par});
    in.s.globals.gctipo_unidad = std::string(c.unit_type);
    // The marker -- shows whether the global was written at all. For type M it must still be there
    // afterwards, while the current type becomes GL.
    in.s.globals.gctipo_presupuesto = std::string("--");
    upd_severalprocesses(in.s, "2");
    EXPECT_EQ(in.s.globals.gcano_formulacion.get(), "2009");
    EXPECT_EQ(in.s.globals.gctipo_presupuesto_vigente.get(), c.current);
    EXPECT_EQ(in.s.globals.gctipo_presupuesto.get(), c.own);
  }
}

// The two halves differ in how loud the failure is: an absent table is passed over without a box,
// whereas a table lacking a needed field opens the error box. The globals stay unchanged in both.
TEST_F(Calendar, ParOpeMissingOrLackingAFieldKeepsTheGlobals) {
  drop("Par_Ope");
  build();
  s.globals.gcano_formulacion = std::string("1999");
  upd_severalprocesses(s, "2");
  EXPECT_EQ(s.globals.gcano_formulacion.get(), "1999");
  EXPECT_TRUE(boxes.boxes().empty());

  Installation in;
  in.replace({"Par_Ope", "ano_eje C(4), ano_formulacion C(4), tipo_presupuesto_gl C(2)", {{"par_ope", "ano_eje", true}}});
  in.build();
  in.insert("Par_Ope", {{{"ano_eje", "2008"}, {"ano_formulacion", "2009"}}});
  in.s.globals.gctipo_unidad = std::string("E");
  in.s.globals.gcano_formulacion = std::string("1999");
  in.boxes.answer(BoxResult::Ok);  // the class error handler: tipo_presupuesto_sp is not there
  upd_severalprocesses(in.s, "2");
  // The row does hold 2009 for this field, so the old 1999 shows that the failure on the other
  // field prevents even the readable values from being taken over.
  EXPECT_EQ(in.s.globals.gcano_formulacion.get(), "1999");
  ASSERT_EQ(in.boxes.boxes().size(), 1u);
  EXPECT_NE(in.boxes.boxes()[0].text.find("TIPO_PRESUPUESTO_SP"), std::string::npos) << in.boxes.boxes()[0].text;
  EXPECT_EQ(in.count("Control_Contable"), 15u);  // the battery went on (no unit row: month 14 too)
}

// Mode 1 ends with a message box, so its answer is queued first. There is one status text per
// task, made of the caption plus three dots, and the box must be the very last call.
TEST_F(Calendar, TheFrameShowsCaptionsAndRunsCodesExactly) {
  build();
  boxes.answer(BoxResult::Ok);
  upd_severalprocesses(s, "1");
  const auto status = boxes.statusTexts();
  ASSERT_EQ(status.size(), 37u);
  EXPECT_EQ(status.front(), "Actualizando Meses...");
  EXPECT_EQ(status.back(), "Actualizando Datos del Menu x Usuarios...");
  EXPECT_EQ(boxes.calls().back().kind, Kind::Box);
  EXPECT_EQ(boxes.lastBox().text, "La Actualización de los Datos ha culminado");
  EXPECT_EQ(boxes.lastBox().title, "Proceso");
  EXPECT_EQ(engine.area("Mes"), nullptr);  // every task closes its tables
  EXPECT_TRUE(engine.databaseOpen());      // the container stays open

  Installation in;
  in.build();
  in.open();
  // Codes are compared with their case: upd_mes is not recognized and seeds nothing, yet its
  // caption is still displayed.
  const auto lower = utility(in.s, "upd_mes", "Actualizando Meses");
  EXPECT_FALSE(lower.known);
  EXPECT_EQ(in.count("Mes"), 0u);
  EXPECT_EQ(in.boxes.statusTexts().back(), "Actualizando Meses...");
  EXPECT_TRUE(utility(in.s, "UPD_ACT_PROY", "Actualizando Act_Proy").ran);
  EXPECT_TRUE(utility(in.s, "UPD_CFUNCIONAL_EJEC", "x").known);
}

// A missing table makes the task stop before it changes anything, without a box, and its report
// names the table. The tasks after it still run.
TEST_F(Calendar, ATableThatDoesNotOpenStopsOnlyItsTask) {
  drop("Control_Mpp");
  drop("Users");  // the fourth of five tables: the first three were opened and are closed again
  build();
  unit("N", "12");
  const auto reports = upd_severalprocesses(s, "2");
  EXPECT_TRUE(boxes.boxes().empty());
  EXPECT_FALSE(reports.at(4).ran);
  EXPECT_EQ(reports.at(4).notOpened, "Control_Mpp");
  EXPECT_EQ(reports.at(5).notOpened, "Users");
  // This task's own table exists and was opened, but it must stay empty because Users could not be
  // opened.
  EXPECT_EQ(count("Control_Presupuesto"), 0u);
  EXPECT_EQ(count("Control_Coa"), 12u);
  EXPECT_EQ(engine.area("Control_Presupuesto"), nullptr);
}

TEST_F(Calendar, ATableHeldByAnotherProgramGoesToTheErrorHandler) {
  build();
  unit("N", "12");
  platform::File other = platform::File::open((dir.path / "DATA" / "control_coa.dbf").string(), platform::OpenMode::ReadWrite);
  // Takes the lock through a second file handle, as another program would. Both objects have to
  // stay in scope until the battery has finished. Unlike a missing table, a locked one brings up
  // the error box.
  xbase::TableLocks held(other, "control_coa", true);
  boxes.answer(BoxResult::Ok);
  const auto reports = upd_severalprocesses(s, "2");
  ASSERT_EQ(boxes.boxes().size(), 1u);
  EXPECT_FALSE(reports.at(12).ran);
  EXPECT_EQ(count("Control_Deuda"), 1u);
}

// Here the table opens and the failure comes while the row is being written, so it is counted as a
// failed step and not as a table that did not open. Control_Coa is handled by the next task and
// proves that the battery continued.
TEST_F(Calendar, AMissingFieldGoesToTheErrorHandlerAndTheBatteryGoesOn) {
  replace({"Control_Deuda", "sec_ejec C(6), estado_envio C(1)", {}});
  build();
  unit("N", "12");
  boxes.answer(BoxResult::Ok);
  const auto reports = upd_severalprocesses(s, "2");
  ASSERT_EQ(boxes.boxes().size(), 1u);
  EXPECT_NE(boxes.boxes()[0].text.find("TIPO_DEUDA"), std::string::npos);
  EXPECT_EQ(reports.at(11).failedSteps, 1);
  EXPECT_EQ(count("Control_Deuda"), 0u);
  EXPECT_EQ(count("Control_Coa"), 12u);
}

// Answering Cancel raises ProgramEnd out of the battery. The table the task had open must be
// closed on the way out, as the last check shows.
TEST_F(Calendar, CancelInTheErrorHandlerEndsTheProgram) {
  replace({"Control_Deuda", "sec_ejec C(6), estado_envio C(1)", {}});
  build();
  boxes.answer(BoxResult::Cancel);
  EXPECT_THROW(upd_severalprocesses(s, "2"), ProgramEnd);
  EXPECT_EQ(engine.area("Control_Deuda"), nullptr);
}

// The three names share their first ten characters, so plain cutting would make them equal. They
// are cut to nine and numbered in order instead, while a short name is just put in capitals.
TEST(UpkeepSchema, StoredNamesStayUniqueInTenCharacters) {
  EXPECT_EQ(upkeep::storedNames({"indicador_cierre", "indicador_pre_cierre", "indicador_apertura", "estado"}),
            (std::vector<std::string>{"INDICADOR1", "INDICADOR2", "INDICADOR3", "ESTADO"}));
}

}  // namespace
}  // namespace kova::testing
