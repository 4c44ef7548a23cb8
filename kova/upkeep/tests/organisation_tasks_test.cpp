/*
 * Runs upkeep tasks by their code against small installations and compares the resulting rows and
 * change counters. Organisation adds the organisation tables to the schema without building it, so
 * a test can still drop tables, merge schemas or set globals; OrganisationTest builds and opens
 * one ready for use. Tests with a list of cases create a new Organisation for each case, so that
 * no rows carry over. Many checks run the task a second time and require zero changes, since
 * upkeep has to be repeatable, and the last test asks the same of several tasks within the whole
 * battery.
 */
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "kova/upkeep/battery.h"
#include "kova/upkeep/organisation_tasks.h"
#include "kova/upkeep/project_schema.h"
#include "kova/upkeep/tests/upkeep_fixture.h"

namespace kova::testing {
namespace {

using Lines = std::vector<std::string>;

// Leaves build() to the user of the type: the schema can be altered up to that call, as
// UsersNeedTheMenuTables and the battery test do.
struct Organisation : Installation {
  Organisation() {
    for (const auto& t : upkeep::organisationSchema()) schema.push_back(t);
  }
  upkeep::TaskReport run(const char* code) { return utility(s, code, code); }
  void ejecutora(const char* year, const char* unit, const char* name) {
    insert("Ejecutora", {{{"ano_eje", year}, {"sec_ejec", unit}, {"tipo_unidad", "M"}, {"nombre", name}}});
  }
};

// Checks first that the task ran, because a task that was skipped would also show zero counters.
// The counters are unsigned, so their sum is zero only if each of them is. A failed ASSERT leaves
// this helper, not the calling test.
void expectNothingChanged(const upkeep::TaskReport& r) {
  ASSERT_TRUE(r.ran) << r.line();
  for (const auto& [t, n] : r.tables) EXPECT_EQ(n.added + n.changed + n.deleted, 0u) << r.line();
}

struct OrganisationTest : ::testing::Test, Organisation {
  OrganisationTest() {
    build();
    open();
  }
};

// Unit 000123 has a row in Ejecutora for 2007 and for 2008, so each of the four tables must end
// with one entry per year, named after that year's unit. Unit 000999 gets none.
TEST_F(OrganisationTest, UnitEntriesForEveryYearOfTheUnit) {
  ejecutora("2007", "000123", "MUNI 2007");
  ejecutora("2008", "000123", "MUNI 2008");
  ejecutora("2008", "000999", "OTRA");
  // A deleted sub-unit of the unit, an area pointing at sub-unit 05, another unit's cost centre.
  insert("Sub_Unidad", {{{"ano_eje", "2008"}, {"sec_ejec", "000123"}, {"sub_unidad", "00"}, {"nombre", "VIEJA"},
                         {"estado", "I"}}},
         true);
  // Area 0000 is live but has other values and must be overwritten, its pointers 05, 02 and 03
  // becoming 00. Area 0012 is an ordinary area and keeps its 05.
  insert("Area", {{{"ano_eje", "2008"}, {"sec_ejec", "000123"}, {"sec_area", "0000"}, {"nombre", "VIEJA"},
                   {"sub_unidad", "05"}, {"dependencia", "02"}, {"centro_gasto", "03"}, {"estado", "I"}},
                  {{"ano_eje", "2008"}, {"sec_ejec", "000123"}, {"sec_area", "0012"}, {"nombre", "LOGISTICA"},
                   {"sub_unidad", "05"}, {"estado", "A"}}});
  insert("Centro_Gasto", {{{"ano_eje", "2008"}, {"sec_ejec", "000999"}, {"centro_gasto", "00"}, {"nombre", "X"}}});
  const auto r = run("UPD_AREA");
  ASSERT_TRUE(r.ran) << r.line();
  EXPECT_EQ(r.failedSteps, 0) << r.line();
  // The 2008 row comes first because the deleted record was brought back in place with new values;
  // 2007 had no record and was appended.
  EXPECT_EQ(rows("Sub_Unidad", {"ano_eje", "sec_ejec", "sub_unidad", "nombre", "estado"}),
            (Lines{"2008|000123|00|MUNI 2008|A", "2007|000123|00|MUNI 2007|A"}));
  EXPECT_EQ(rows("Dependencia", {"ano_eje", "dependencia", "nombre", "estado"}),
            (Lines{"2007|00|MUNI 2007|A", "2008|00|MUNI 2008|A"}));
  // The cost centre 00 of unit 000999 does not count as the entry for 000123, which still gets its
  // own for 2008.
  EXPECT_EQ(rows("Centro_Gasto", {"ano_eje", "sec_ejec", "nombre"}),
            (Lines{"2008|000999|X", "2007|000123|MUNI 2007", "2008|000123|MUNI 2008"}));
  EXPECT_EQ(rows("Area", {"ano_eje", "sec_area", "nombre", "sub_unidad", "dependencia", "centro_gasto", "estado"}),
            (Lines{"2008|0000|MUNI 2008|00|00|00|A", "2008|0012|LOGISTICA|05|||A", "2007|0000|MUNI 2007|00|00|00|A"}));
  expectNothingChanged(run("UPD_AREA"));
}

// Both starting points must give the same result. In the second, the deleted project row carries
// organismo 007 and fondo 009, which have to become 000, so bringing a row back also resets its
// values.
TEST_F(OrganisationTest, AgreementNoneRowsAreAddedOrBroughtBack) {
  struct Case {
    const char* name;
    bool deleted_before;
  };
  for (const Case c : {Case{"missing", false}, Case{"deleted, other values", true}}) {
    SCOPED_TRACE(c.name);
    Organisation in;
    in.build();
    if (c.deleted_before) {
      in.insert("Convenio_Organismo", {{{"organismo", "000"}, {"nombre", "X"}, {"estado", "I"}}}, true);
      in.insert("Convenio_Organismo_Fondo", {{{"organismo", "000"}, {"fondo", "000"}, {"nombre", "X"}}}, true);
      in.insert("Convenio_Proyecto",
                {{{"proyecto", "000"}, {"organismo", "007"}, {"fondo", "009"}, {"nombre", "X"}, {"estado", "I"}}}, true);
    }
    in.insert("Convenio_Proyecto", {{{"proyecto", "001"}, {"organismo", "001"}, {"nombre", "REAL"}, {"estado", "A"}}});
    ASSERT_TRUE(in.run("UPD_CONVENIO_PROYECTO").ran);
    EXPECT_EQ(in.rows("Convenio_Organismo", {"organismo", "nombre", "estado"}), Lines{"000|Sin Organismo|A"});
    EXPECT_EQ(in.rows("Convenio_Organismo_Fondo", {"organismo", "fondo", "nombre", "estado"}),
              Lines{"000|000|Sin Fondo|A"});
    // Sorted because the physical order differs between the cases: a recalled 000 stands before
    // 001, an added one after it.
    auto projects = in.rows("Convenio_Proyecto", {"proyecto", "organismo", "fondo", "nombre", "estado"});
    std::sort(projects.begin(), projects.end());
    EXPECT_EQ(projects, (Lines{"000|000|000|Sin Proyecto|A", "001|001||REAL|A"}));
    EXPECT_EQ(in.rawCount("Convenio_Proyecto"), 2u);  // brought back, not added beside the deleted one
    expectNothingChanged(in.run("UPD_CONVENIO_PROYECTO"));
  }
}

TEST_F(OrganisationTest, AccountAndPersonStates) {
  insert("Cta_Cte", {{{"cta_cte", "1"}}, {{"cta_cte", "2"}, {"estado", "I"}}});
  insert("Persona", {{{"persona", "1"}, {"estado", "I"}, {"estado_envio", "A"}},
                     {{"persona", "2"}, {"estado", "I"}, {"estado_envio", "P"}},
                     {{"persona", "3"}, {"estado_envio", "A"}}});
  run("UPD_CTA_CTE");
  run("UPD_PERSONA_ESTADO");
  EXPECT_EQ(rows("Cta_Cte", {"cta_cte", "estado"}), (Lines{"1|A", "2|I"}));
  EXPECT_EQ(rows("Persona", {"persona", "estado"}), (Lines{"1|A", "2|I", "3|A"}));
  expectNothingChanged(run("UPD_CTA_CTE"));
  expectNothingChanged(run("UPD_PERSONA_ESTADO"));
}

// In a regional unit menu 21 becomes 28 and 22 becomes 29, while 23 stays. One visible user
// already on 28 or 29 means the renumbering was done, so nobody is moved: with 21, 29 and 22 the
// users on 21 and 22 keep their menus. Types M and E are left alone.
TEST_F(OrganisationTest, RegionalMenusAreRenumberedOnce) {
  struct Case {
    const char* name;
    const char* unit_type;
    Lines menus;             // of the visible users
    const char* deleted;     // menu of a deleted user, "" for none
    Lines after;
  };
  const std::vector<Case> cases = {
      {"regional", "R", {"21", "22", "23"}, "", {"28", "29", "23"}},
      {"regional, one user already on 29", "R", {"21", "29", "22"}, "", {"21", "29", "22"}},
      {"regional, a deleted user on 28 does not count", "R", {"21", "22"}, "28", {"28", "29"}},
      {"local government", "M", {"21", "22"}, "", {"21", "22"}},
      {"national", "E", {"21", "22"}, "", {"21", "22"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Organisation in;
    in.build();
    in.s.globals.gctipo_unidad = std::string(c.unit_type);
    std::vector<Row> users;
    for (std::size_t i = 0; i < c.menus.size(); ++i)
      users.push_back({{"user_id", "U" + std::to_string(i)}, {"cmenu_id", c.menus[i]}});
    in.insert("Users", users);
    // The deleted user is added after the visible ones and rows() skips it, so the comparison
    // below still lines up with the list of the case.
    if (*c.deleted) in.insert("Users", {{{"user_id", "OLD"}, {"cmenu_id", c.deleted}}}, true);
    ASSERT_TRUE(in.run("UPD_USERS").ran);
    EXPECT_EQ(in.rows("Users", {"cmenu_id"}), c.after);
    expectNothingChanged(in.run("UPD_USERS"));
  }
}

// With type R and menu 21 the user would move to 28 if the task ran. A missing Users_Opcion must
// stop it before any row is touched, and the report names the table that did not open.
TEST_F(OrganisationTest, UsersNeedTheMenuTables) {
  Organisation in;
  in.drop("Users_Opcion");
  in.build();
  in.s.globals.gctipo_unidad = std::string("R");
  in.insert("Users", {{{"user_id", "U"}, {"cmenu_id", "21"}}});
  const auto r = in.run("UPD_USERS");
  EXPECT_FALSE(r.ran);
  EXPECT_EQ(r.notOpened, "Users_Opcion");
  EXPECT_EQ(in.rows("Users", {"cmenu_id"}), Lines{"21"});
}

// A date is copied when the 2006 payroll has a real one and the person has none: 19750317 is
// stored as 1975-03-17. The payroll's 19010101 counts as unknown and is not copied, and a date the
// person already has wins over the payroll.
TEST_F(OrganisationTest, BirthDatesFromThe2006Payroll) {
  struct Case {
    const char* name;
    const char* payroll_year;
    const char* payroll_date;  // nullptr: no payroll row
    const char* stored;        // the person's date before
    const char* after;
  };
  const std::vector<Case> cases = {
      {"valid date", "2006", "19750317", "", "1975-03-17"},
      {"the payroll's unknown date", "2006", "19010101", "", ""},
      {"no such day", "2006", "19750230", "", ""},
      {"not digits", "2006", "1975AB17", "", ""},
      {"blank in the payroll", "2006", "", "", ""},
      {"only another year's payroll", "2007", "19750317", "", ""},
      {"no payroll row", "2006", nullptr, "", ""},
      {"the person has a date already", "2006", "19750317", "19600101", "1960-01-01"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Organisation in;
    in.build();
    in.insert("Padron_Persona", {{{"tipo_documento", "1"}, {"numero_documento", "40000001"}, {"fecha_nacimiento", c.stored}}});
    // nullptr and "" are different cases: the first inserts no payroll row, the second inserts one
    // with a blank date.
    if (c.payroll_date)
      in.insert("Planilla", {{{"ano_eje", c.payroll_year}, {"sec_ejec", "000123"}, {"tipo_documento", "1"},
                              {"numero_documento", "40000001"}, {"fecha_nacimiento", c.payroll_date}}});
    const auto r = in.run("UPD_MCPP");
    ASSERT_TRUE(r.ran) << r.line();
    // An unusable payroll date is passed over and does not count as a failed step.
    EXPECT_EQ(r.failedSteps, 0) << r.line();
    EXPECT_EQ(in.rows("Padron_Persona", {"fecha_nacimiento"}), Lines{c.after});
  }
}

// One run of UPD_MCPP covers clean-up and filling in: incomplete rows of unit 000123 go, missing
// values are completed, and unit 000999 keeps rows that would be removed in 000123.
TEST_F(OrganisationTest, PersonnelDetailsAndHolders) {
  auto detail = [](const char* unit, const char* doc, const char* sit, Row extra = {}) {
    Row r = {{"sec_ejec", unit}, {"tipo_documento", "1"}, {"numero_documento", doc}, {"situacion_laboral", sit},
             {"regimen_laboral", "01"}, {"condicion_laboral", "02"}};
    // insert() on a map keeps keys that are already there, so extra can add columns but not
    // override those set above.
    r.insert(extra.begin(), extra.end());
    return r;
  };
  // Built from detail() so that an amount carries the same key columns as its detail row, and the
  // two can be matched.
  auto amount = [&](const char* unit, const char* doc, const char* sit) {
    Row r = detail(unit, doc, sit);
    r["concepto"] = "0001";
    r["monto"] = "10";
    return r;
  };
  auto holder = [](const char* unit, const char* doc, const char* tiene = "") {
    return Row{{"sec_ejec", unit}, {"tipo_documento", "1"}, {"numero_documento", doc}, {"tiene_beneficiario", tiene}};
  };
  insert("Padron_Persona", {{{"tipo_documento", "1"}, {"numero_documento", "A"}, {"fecha_nacimiento", "19700101"}},
                            {{"tipo_documento", "1"}, {"numero_documento", ""}}});
  insert("Personal_Titular", {holder("000123", "A"), holder("000123", "B", "N"), holder("000123", "C"),
                              holder("000123", ""), holder("000999", "")});
  insert("Personal_Beneficiario", {{{"sec_ejec", "000123"}, {"tipo_documento", "1"}, {"numero_documento", "A"}},
                                   {{"sec_ejec", "000123"}, {"tipo_documento", "1"}, {"numero_documento", "B"}}});
  insert("Personal_Titular_Det",
         {detail("000123", "A", "01", {{"estado", "I"}, {"motivo_inactivacion", "00"}, {"estado_envio", "A"}}),
          detail("000123", "A", "02", {{"estado", "I"}, {"motivo_inactivacion", "03"}, {"estado_envio", "P"}}),
          detail("000123", "B", "01", {{"estado", "A"}, {"fecha_registro", "20050505"}, {"estado_envio", "A"}}),
          detail("000123", "B", ""),    // incomplete
          detail("000123", "", "01"),   // of the holder without a document
          detail("000999", "", "01")});  // another unit's
  insert("Personal_Titular_Det_Monto", {amount("000123", "A", "01"), amount("000123", "B", ""),
                                        amount("000123", "", "01"), amount("000999", "", "01")});
  const auto r = run("UPD_MCPP");
  ASSERT_TRUE(r.ran) << r.line();
  EXPECT_EQ(r.failedSteps, 0) << r.line();
  // A/01 is inactive with reason 00 and no date, and gets reason 01 and 2006-01-02. A/02 keeps
  // reason 03 and its blank date, and B/01 keeps the date it had. The row without
  // situacion_laboral and the one without a document are gone, except in unit 000999.
  EXPECT_EQ(rows("Personal_Titular_Det",
                 {"sec_ejec", "numero_documento", "situacion_laboral", "motivo_inactivacion", "fecha_registro"}),
            (Lines{"000123|A|01|01|2006-01-02", "000123|A|02|03|", "000123|B|01||2005-05-05", "000999||01||"}));
  // The amounts follow their details: those of B without a situation and of the blank document are
  // removed with them.
  EXPECT_EQ(rows("Personal_Titular_Det_Monto", {"sec_ejec", "numero_documento"}), (Lines{"000123|A", "000999|"}));
  // A has a beneficiary and a blank flag, so it becomes S; C has none and becomes N. B keeps its N
  // although a beneficiary exists, so a flag already set is not recalculated. The holder of 000999
  // stays and has its flag filled too.
  EXPECT_EQ(rows("Personal_Titular", {"sec_ejec", "numero_documento", "tiene_beneficiario"}),
            (Lines{"000123|A|S", "000123|B|N", "000123|C|N", "000999||N"}));
  EXPECT_EQ(rows("Padron_Persona", {"numero_documento"}), Lines{"A"});
  expectNothingChanged(run("UPD_MCPP"));
}


// Seeds work for eight tasks, runs the complete battery twice and compares those tasks alone. The
// other tasks run as well but are not judged here.
TEST(OrganisationBattery, ASecondRunChangesNothingTheseTasksOwn) {
  Organisation in;
  for (const auto& t : upkeep::budgetSchema()) in.schema.push_back(t);
  in.schema.push_back({"Meta", "ano_eje C(4), sec_ejec C(6), sec_func C(4)", {{"meta", "ano_eje+sec_ejec+sec_func", true}}});
  // The whole battery runs: the project tasks' tables and tags too.
  in.schema = upkeep::mergeSchemas(in.schema, upkeep::projectSchema());
  in.build();
  in.s.globals.gctipo_unidad = std::string("R");
  in.s.globals.gcliquidacion = std::string("S");
  in.s.globals.gcsec_area = std::string("0012");
  in.unit("S", "12");
  in.insert("Users", {{{"user_id", "U1"}, {"cmenu_id", "21"}}, {{"user_id", "U2"}, {"cmenu_id", "22"}}});
  in.insert("Sub_Unidad", {{{"ano_eje", "2008"}, {"sec_ejec", "000123"}, {"sub_unidad", "00"}, {"nombre", "X"}}}, true);
  in.insert("Cta_Cte", {{{"cta_cte", "1"}}});
  in.insert("Persona", {{{"persona", "1"}, {"estado_envio", "A"}}});
  in.insert("Expediente_Documento", {{{"ano_eje", "2008"}, {"sec_ejec", "000123"}, {"cod_doc", "084"}, {"num_doc", "20080003"}}});
  in.insert("Maestro_Anexo_Det", {{{"ano_eje", "2008"}, {"tipo", "AAFF"}, {"codigo", "A01"}, {"estado", "A"}},
                                  {{"ano_eje", "2008"}, {"tipo", "EEPP"}, {"codigo", "P01"}, {"estado", "A"}}});
  in.insert("Tmp_Anexo_Financiero_Det", {{{"ano_ctb", "2008"}, {"tipo_ue", "01"}, {"sec_ejec", "000123"},
                                          {"sec_area", "0099"}, {"mes_ctb", "14"}, {"codigo", "A01"}}});
  in.insert("Gasto_Acumulado", {{{"ano_eje", "2008"}, {"sec_ejec", "000123"}, {"mes", "03"}, {"programacion", "4"}}});
  in.insert("Ingreso_Acumulado", {{{"ano_eje", "2008"}, {"sec_ejec", "000123"}, {"mes", "02"}, {"programacion", "2"}}});
  const std::set<std::string> own = {"UPD_AREA", "UPD_CONVENIO_PROYECTO", "UPD_CTA_CTE", "UPD_PERSONA_ESTADO",
                                     "UPD_USERS", "UPD_SECUENCIA", "UPD_MAESTRO_ANEXO", "UPD_PROGRAMACION"};
  // Adds up the changes per task code. EXPECT is used because ASSERT needs a function returning
  // void. An entry appears in the map when a report lists at least one table, so a task without a
  // report or without tables is absent.
  auto changes = [&](const std::vector<upkeep::TaskReport>& reports) {
    std::map<std::string, std::uint64_t> out;
    for (const auto& r : reports)
      if (own.count(r.code)) {
        EXPECT_TRUE(r.ran) << r.line();
        EXPECT_EQ(r.failedSteps, 0) << r.line();
        for (const auto& [t, n] : r.tables) out[r.code] += n.added + n.changed + n.deleted;
      }
    return out;
  };
  const auto first = changes(upd_severalprocesses(in.s, "2"));
  // Equal sizes prove that each of the eight tasks was reported with a table; without this, a
  // missing task would slip through the loops below.
  ASSERT_EQ(first.size(), own.size());
  // Each task must have had something to do the first time, otherwise zero changes in the second
  // run would prove nothing.
  for (const auto& [code, n] : first) EXPECT_GT(n, 0u) << code;
  for (const auto& [code, n] : changes(upd_severalprocesses(in.s, "2"))) EXPECT_EQ(n, 0u) << code;
  // 21 became 28 and 22 became 29 in the first run, and the second left them there.
  EXPECT_EQ(in.rows("Users", {"cmenu_id"}), (Lines{"28", "29"}));
}

}  // namespace
}  // namespace kova::testing
