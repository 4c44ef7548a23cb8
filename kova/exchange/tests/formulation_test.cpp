/*
 * Runs whole formulation transmissions through procesarxml against an installation built on disk
 * and checks the tables, the renamed file and the log afterwards. A test seeds old rows, delivers
 * one XML file of goals, spending, income or chains, loads it and reads the tables back. The cases
 * cover the second budget type, the derived chain tables, the replacement of earlier rows under
 * filler keys, the totals inside the transaction and the accumulations after its commit. Two
 * fixtures narrow one amount field each to force a failure on either side of that commit.
 */
#include "kova/exchange/formulation.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "kova/exchange/formulation_names.h"
#include "kova/exchange/formulation_totals.h"
#include "kova/runtime/kova_error.h"
#include "kova/exchange/master_load.h"
#include "master_load_fixture.h"

namespace kova {
namespace {

using testing::fld;
using testing::incomingName;
using testing::TableDef;
namespace fs = std::filesystem;
using Fields = std::vector<std::pair<std::string, std::string>>;

// Key fields every formulation table starts with.
std::vector<xbase::FieldDef> key3(std::vector<xbase::FieldDef> more) {
  // Each table gets these three fields first, in this order, because the index expressions begin
  // with the same three through K3.
  std::vector<xbase::FieldDef> f{fld("ano_eje", 'C', 4), fld("sec_ejec", 'C', 6), fld("tipo_presupuesto", 'C', 2)};
  f.insert(f.end(), more.begin(), more.end());
  return f;
}

// Index expressions use field names cut to ten characters, so tipo_presupuesto appears as
// tipo_presu. The closing plus sign lets a table's own key parts be appended directly.
const std::string K3 = "ano_eje+sec_ejec+tipo_presu+";

// Builds fresh definitions at each call, so a fixture may change its copy without touching those
// of another test. Fields whose names agree in their first ten characters are kept on purpose: the
// loader has to tell them apart through the container's long names.
std::vector<TableDef> formulationTables() {
  auto ffin = [] {
    return std::vector<xbase::FieldDef>{fld("origen", 'C', 2), fld("fuente_financ", 'C', 2),
                                        fld("tipo_recurso", 'C', 1)};
  };
  auto chain = [] {
    return std::vector<xbase::FieldDef>{fld("funcion", 'C', 2), fld("programa", 'C', 3), fld("sub_programa", 'C', 4),
                                        fld("act_proy", 'C', 7)};
  };
  // Takes both lists by value and returns the joined one, so that calls can be nested inside a
  // table definition.
  auto cat = [](std::vector<xbase::FieldDef> a, std::vector<xbase::FieldDef> b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  const std::string FF = "origen+fuente_fin+tipo_recur";
  const std::string CH = "funcion+programa+sub_progra+act_proy";
  return {
      {"Pp_Meta",
       // Ten characters of sec_componente would read as sec_componente_ejec.
       key3(cat({fld("sec_meta", 'C', 4), fld("sec_act_proy", 'C', 4), fld("componente", 'C', 7),
                 fld("sec_componente_ejec", 'C', 4), fld("finalidad", 'C', 7), fld("sec_finalidad", 'C', 7),
                 fld("nombre", 'C', 20)},
                chain())),
       {{"pp_meta", K3 + "sec_meta", true}, {"sec_meta", K3 + "sec_meta"}, {"act_proy", K3 + CH}}},
      {"Tmp_Act_Proy",
       key3({fld("sec_act_proy", 'C', 7), fld("act_proy", 'C', 7), fld("nombre", 'C', 30), fld("tipo_act_proy", 'C', 1),
             fld("estado", 'C', 1), fld("estado_envio", 'C', 1), fld("ambito_en", 'C', 1)}),
       {{"sec_act_pr", K3 + "sec_act_pr", true}}},
      {"Tmp_Componente",
       key3({fld("sec_componente", 'C', 4), fld("componente", 'C', 7), fld("nombre", 'C', 30),
             fld("tipo_componente", 'C', 1), fld("estado", 'C', 1), fld("estado_envio", 'C', 1)}),
       // The chains' cursors carry the component code, not its sequence.
       {{"sec_comp", K3 + "componente", true}}},
      {"Tmp_Finalidad",
       key3({fld("sec_finalidad", 'C', 5), fld("finalidad", 'C', 5), fld("nombre", 'C', 30), fld("estado", 'C', 1),
             fld("estado_envio", 'C', 1), fld("ambito_en", 'C', 1)}),
       {{"sec_finali", K3 + "sec_finali", true}}},
      // sec_componente and sec_componente_ejec share ten characters: the
      // table file names them SEC_COMPO1 and SEC_COMPO2.
      {"Tmp_Componente_Ejec",
       key3(cat(chain(), {fld("sec_act_proy", 'C', 7), fld("componente", 'C', 7), fld("sec_componente", 'C', 4),
                          fld("estrategia_nacional", 'C', 2), fld("sec_componente_ejec", 'C', 4), fld("estado", 'C', 1),
                          fld("estado_envio", 'C', 1)})),
       {{"cadena_eje", K3 + "funcion+programa+sub_progra+sec_act_pr+sec_compo1+estrategia", true},
        {"comp_ejec", K3 + "sec_compo2"}}},
      // Three names share monto_dist: MONTO_DIS1 to MONTO_DIS3 in the file.
      {"Pp_Formulacion",
       key3(cat(ffin(), {fld("monto_asignado", 'N', 14, 2), fld("monto_distribuido", 'N', 14, 2),
                         fld("monto_distribuido_gasto", 'N', 14, 2), fld("monto_distribuido_ingreso", 'N', 14, 2)})),
       {{"fp_ejec", K3 + FF, true}}},
      {"Pp_Formulacion_Tap",
       key3(cat(ffin(), {fld("tipo_act_proy", 'C', 1), fld("monto_distribuido_gasto", 'N', 14, 2)})),
       {{"fp_ejec", K3 + FF + "+tipo_act_p", true}}},
      {"Pp_Formulacion_Gastos",
       key3(
           cat(cat({fld("sec_meta", 'C', 4)}, ffin()), cat({fld("categ_gasto", 'C', 1), fld("grupo_gasto", 'C', 1),
                                                            fld("monto", 'N', 14, 2), fld("monto_inicial", 'N', 14, 2)},
                                                           chain()))),
       {{"fp_gasto", K3 + "sec_meta+" + FF + "+categ_gast+grupo_gast", true}}},
      {"Pp_Formula_Generica_Gto",
       key3(cat(ffin(), {fld("categ_gasto", 'C', 1), fld("grupo_gasto", 'C', 1), fld("monto", 'N', 14, 2)})),
       {{"fp_gasto", K3 + FF + "+categ_gast+grupo_gast", true}}},
      {"Pp_Formula_Acumulado_Act_Proy",
       key3(cat(cat(ffin(), chain()),
                {fld("categ_gasto", 'C', 1), fld("grupo_gasto", 'C', 1), fld("monto", 'N', 14, 2)})),
       {{"fp_acum", K3 + FF + "+" + CH + "+categ_gast+grupo_gast", true}}},
      {"Pp_Formulacion_Ingresos",
       key3(cat(ffin(), {fld("clasificador", 'C', 6), fld("monto", 'N', 14, 2)})),
       {{"fp_ingreso", K3 + FF + "+clasificad", true}}},
      {"Componente_Nombre",
       {fld("ano_eje", 'C', 4), fld("componente", 'C', 7), fld("nombre", 'C', 30), fld("ambito_en", 'C', 1)},
       {{"componente", "ano_eje+componente", true}}},
      {"Finalidad",
       {fld("ano_eje", 'C', 4), fld("finalidad", 'C', 5), fld("nombre", 'C', 30), fld("ambito_en", 'C', 1)},
       {{"finalidad", "ano_eje+finalidad", true}}},
      {"Pp_Proy_Comp_Cab",
       cat({fld("ano_eje", 'C', 4), fld("tipo_ue", 'C', 2), fld("sec_ejec", 'C', 6), fld("tipo_presupuesto", 'C', 2)},
           cat(chain(), {fld("tipo_detalle_proy", 'C', 1), fld("sec_cabecera", 'C', 4)})),
       {{"comp_secca", "ano_eje+tipo_ue+sec_ejec+tipo_presu+" + CH + "+tipo_detal+sec_cabece", true}}},
      {"Pp_Resultado_Cab",
       {fld("ano_eje", 'C', 4), fld("tipo_ue", 'C', 2), fld("sec_ejec", 'C', 6), fld("tipo_presupuesto", 'C', 2),
        fld("sec_cabecera", 'C', 4)},
       {{"resul_cab", "ano_eje+tipo_ue+sec_ejec+tipo_presu+sec_cabece", true}}},
  };
}

// Base of the load tests: an installation on disk with unit 000123 of type R, and helpers to write
// a transmission, to plant rows before the load and to read rows after it. The file name,
// transmission name and year are members because the record helpers put them into what they write;
// a test that changes them has to do so before it calls those helpers.
struct FormulationTest : testing::LoadFixture {
  std::vector<TableDef> extra;  // changes to the tables, set before SetUp

  // Order matters here: the tables are settled and the installation is built before the session
  // gets its engine. A derived fixture has to fill extra first and then call this method, as the
  // definitions are read only once.
  void SetUp() override {
    std::vector<TableDef> tables;
    // The standard Pp_Meta is left out because the formulation list brings its own with more
    // fields; otherwise the installation would get two tables of that name.
    for (TableDef& t : testing::standardTables())
      if (t.name != "Pp_Meta") tables.push_back(t);
    for (TableDef& t : formulationTables()) {
      // A changed definition replaces the one of the same name in its place, so the order of the
      // tables stays the same.
      for (const TableDef& e : extra)
        if (e.name == t.name) t = e;
      tables.push_back(t);
    }
    for (const char* d : {"DATA", "XML/Receive", "Correo", "SYS"}) fs::create_directories(dir.path / d);
    testing::buildInstallation(dir.path, tables);
    s.setEngine(&engine);
    s.setTransactions(&engine);
    varmain(s);
    s.globals.gcrutacli = dir.str() + "/";
    s.globals.gcsec_ejec = std::string("000123");
    s.globals.gctipo_unidad = std::string("R");
    s.globals.gctipo_transmision = std::string("0");
    s.globals.gcespliego = std::string("N");
  }

  // The transmission name in the next member is derived from this one, so the declaration order
  // must stay. A test that assigns a new file name has to derive archivo again, or the control
  // record would carry a name that does not belong to the file.
  std::string file = incomingName("000123", "100", 1, 'R');
  std::string archivo = testing::transmissionOf(file), year = "2007";

  // Values go into the attributes unescaped, so callers may pass only text without quotes,
  // ampersands or angle brackets.
  static std::string record(const std::string& table, const Fields& fields) {
    std::string out = "<c_" + table;
    for (const auto& [k, v] : fields) out += " " + k + "=\"" + v + "\"";
    return out + "/>";
  }
  // One transmission of the submodule carrying the records.
  void deliver(const std::string& sub, const std::string& body) {
    // The control record takes the unit type from the session at this moment; set gctipo_unidad
    // before calling. Its year is fixed at 2007, even where the goal rows carry another one
    // through the year member.
    const std::string control = "<c_control_transmision ano_eje=\"2007\" sec_ejec=\"000123\" archivo=\"" + archivo +
                                "\" "
                                "modulo=\"TM\" submodulo=\"" +
                                sub + "\" tipo_unidad=\"" + s.globals.gctipo_unidad.get() +
                                "\" estado_envio=\"0\" "
                                "arc_envio=\"" +
                                file + "\"/>";
    write(receive(file),
          "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n<NewDataSet>" + control + body + "</NewDataSet>");
  }
  // The sequence fields are the code without its first three characters: act_proy 1000001 gives
  // sec_act_proy 0001 and componente 3000002 gives sec_componente 0002. No sec_componente_ejec is
  // sent, so the number that the tests find in Pp_Meta comes from the load.
  std::string goal(const std::string& sec, const std::string& tipo, const std::string& meta,
                   const std::string& act = "1000001", const std::string& comp = "3000001") const {
    return record("pp_meta", {{"archivo", archivo},
                              {"ano_eje", year},
                              {"sec_ejec", sec},
                              {"tipo_presupuesto", tipo},
                              {"sec_meta", meta},
                              {"funcion", "03"},
                              {"programa", "006"},
                              {"sub_programa", "0010"},
                              {"act_proy", act},
                              {"sec_act_proy", act.substr(3)},
                              {"componente", comp},
                              {"sec_componente", comp.substr(3)},
                              {"finalidad", "00001"},
                              {"sec_finalidad", "00001"}});
  }
  // A spending row names its goal only through sec_meta and carries no funcion or act_proy. Where
  // the tables show those fields filled, the load has taken them from the goal, so a goal of the
  // same number has to be in the delivery.
  std::string spending(const std::string& meta, const std::string& grupo, const std::string& monto) const {
    return record("pp_formulacion_gastos", {{"archivo", archivo},
                                            {"ano_eje", "2007"},
                                            {"sec_ejec", "000123"},
                                            {"tipo_presupuesto", "01"},
                                            {"sec_meta", meta},
                                            {"origen", "01"},
                                            {"fuente_financ", "00"},
                                            {"tipo_recurso", "1"},
                                            {"categ_gasto", "5"},
                                            {"grupo_gasto", grupo},
                                            {"monto", monto}});
  }
  // Origin, source and resource type are the same as in the spending rows, so that both kinds of
  // amount fall on the same Pp_Formulacion row.
  std::string income(const std::string& clasificador, const std::string& monto) const {
    return record("pp_formulacion_ingresos", {{"archivo", archivo},
                                              {"ano_eje", "2007"},
                                              {"sec_ejec", "000123"},
                                              {"tipo_presupuesto", "01"},
                                              {"origen", "01"},
                                              {"fuente_financ", "00"},
                                              {"tipo_recurso", "1"},
                                              {"clasificador", clasificador},
                                              {"monto", monto}});
  }
  // Writes through an engine of its own that lives only for this call, so the session's engine has
  // nothing open when the load begins. The deleted flag covers all rows of the call; a table with
  // live and deleted rows needs two calls, whose order is the order of the rows.
  void seed(const std::string& table, const std::vector<Fields>& rowsToAdd, bool deleted = false) {
    XbaseEngine other;
    other.openDatabase((dir.path / "DATA" / "kova.dbc").string(), false);
    other.use({table, false, table, false});
    xbase::Table& t = *other.area(table)->table;
    for (const Fields& r : rowsToAdd) {
      // Fields that the caller does not name stay blank in the record.
      auto rec = t.blankRecord();
      for (const auto& [k, v] : r) {
        const int f = fieldOf(other, table, k);
        // Numeric fields are parsed as decimals, so a planted amount is exact.
        if (t.field(f).type == xbase::FieldType::Numeric)
          t.setValue(rec, f, xbase::Value::number(xbase::Decimal::parse(v)));
        else
          t.setValue(rec, f, xbase::Value::string(v));
      }
      const auto recno = t.appendRecord(rec);
      // The row is appended first and then marked, so it keeps its place in the file and its key
      // values, as a row deleted in earlier use would.
      if (deleted) t.deleteRecord(recno);
    }
  }
  // The field of a long name by its place in the container's catalogue.
  static int fieldOf(XbaseEngine& e, const std::string& table, const std::string& name) {
    // Two counters run side by side: i over the fields of the table file and j over the catalogue,
    // which moves on only past fields that are not system ones. If field 0 were a system field,
    // catalogue entry 0 would belong to field 1. Matching by position is needed because the file
    // holds only short names, such as SEC_COMPO1 and SEC_COMPO2.
    const auto member = e.database()->catalogue().table(table);
    int j = 0;
    const xbase::Table& t = *e.area(table)->table;
    for (int i = 0; i < t.fieldCount(); ++i)
      if (!t.field(i).system) {
        if (xbase::sameFieldName(member->fields[static_cast<std::size_t>(j)].name, name)) return i;
        ++j;
      }
    // This marks the test as failed but does not stop it; the caller goes on with field 0, so
    // later mismatches in the same test may be mere consequences.
    ADD_FAILURE() << table << "." << name;
    return 0;
  }
  // Reads the table anew from disk and not from areas left open by the load. Each row comes back
  // as its field values joined by a bar, in file order; with deleted set, deleted rows are
  // included and start with an asterisk.
  std::vector<std::string> loaded(const std::string& table, const std::vector<std::string>& fields,
                                  bool deleted = false) {
    engine.closeAll();
    engine.openDatabase((dir.path / "DATA" / "kova.dbc").string(), false);
    engine.use({table, false, table, false});
    auto out = rows(table, fields, deleted);
    // Closing again leaves the engine as the next load or the next call finds it at the start of a
    // test.
    engine.closeAll();
    return out;
  }
  // The extension tells the outcome: .XMQ after an applied load, .ERR after a refused one. The
  // first 40 characters are the file name without its extension.
  bool exists(const char* ext) const { return fs::exists(dir.path / "XML" / "Receive" / (file.substr(0, 40) + ext)); }
};

// Fillers replace key values of deleted rows. They consist of capital letters only, so they can
// never equal a code made of digits, and they must not repeat, or two deleted rows could end up
// with the same key.
TEST(UniqueNames, FillersNeverRepeatAndAreNoDigitCodes) {
  UniqueNames names(testing::fixedNow());
  std::set<std::string> seen4, seenNames;
  // Four letters allow 456976 values, so 20000 draws would very likely show a repeat if they were
  // random. Both kinds of name are drawn in turn to show that one does not disturb the other.
  for (int i = 0; i < 20000; ++i) {
    const std::string f = names.filler(4);
    EXPECT_TRUE(seen4.insert(f).second) << f;
    EXPECT_TRUE(std::all_of(f.begin(), f.end(), [](char c) { return c >= 'A' && c <= 'Z'; })) << f;
    EXPECT_TRUE(seenNames.insert(names.next()).second);
  }
  // Runs a second apart start elsewhere.
  DateTime later = testing::fixedNow();
  later.second += 1;
  UniqueNames a(testing::fixedNow()), b(later);
  EXPECT_NE(a.next(), b.next());
}

// The second type is the first plus 9, so 01 gives 10 and 12 gives 21; only type 12 in a unit of
// type E adds 19 and gives 31. A single digit is filled to two, so 3 gives 03 and 12.
TEST(BudgetTypes, SecondTypeIsNineOnOrNineteenForTwelveInATypeEUnit) {
  struct Case {
    const char* tipo;
    const char* unit;
    std::vector<std::string> want;
  };
  for (const Case& c : {Case{"01", "R", {"01", "10"}}, Case{"12", "R", {"12", "21"}}, Case{"12", "E", {"12", "31"}},
                        Case{"01", "E", {"01", "10"}}, Case{"3", "M", {"03", "12"}}})
    EXPECT_EQ(budgetTypesOf(c.tipo, c.unit), c.want) << c.tipo << c.unit;
  // An empty text and a letter are no number. 95 is one, but 95 plus 9 is 104, which does not fit
  // in two digits.
  EXPECT_THROW(budgetTypesOf("", "R"), KovaError);
  EXPECT_THROW(budgetTypesOf("1A", "R"), KovaError);
  EXPECT_THROW(budgetTypesOf("95", "R"), KovaError);
}

// One delivery and the rows expected from it. The sec field may differ from the session's unit
// 000123, which is what decides whether a type 12 goal gets its second row.
struct GoalCase {
  const char* unitType;
  const char* tipo;
  const char* sec;
  std::vector<std::string> want;  // sec_ejec|tipo|sec_componente_ejec of Pp_Meta
};

// A goal of type 01 is written under 01 and 10 with chain number 0000. A goal of type 12 gets a
// derived number and its second row, under 21 or 31, only when it belongs to the session's own
// unit: 000123 gives two rows and 000999 just one.
TEST_F(FormulationTest, RafGoalsAreWrittenUnderTheirBudgetTypesAndTheRuleOf21And31) {
  for (const GoalCase& c : {GoalCase{"R", "01", "000123", {"000123|01|0000", "000123|10|0000"}},
                            GoalCase{"R", "12", "000123", {"000123|12|0001", "000123|21|0001"}},
                            GoalCase{"R", "12", "000999", {"000999|12|0001"}},
                            GoalCase{"E", "12", "000123", {"000123|12|0001", "000123|31|0001"}},
                            GoalCase{"E", "12", "000999", {"000999|12|0001"}}}) {
    // Each case a file, transmission and year of its own.
    static int n = 0;
    // The counter goes into the file name and the year, so the five cases use the years 2001 to
    // 2005. They share one installation, and the rows of earlier cases are still in Pp_Meta when a
    // later one is checked.
    ++n;
    file = incomingName("000123", "100", n, c.unitType[0]);
    archivo = testing::transmissionOf(file);
    year = std::to_string(2000 + n);
    // Has to be set before the delivery, which copies the unit type into the control record.
    s.globals.gctipo_unidad = std::string(c.unitType);
    deliver("RAF", goal(c.sec, c.tipo, "0001"));
    procesarxml(s);
    EXPECT_TRUE(exists(".XMQ")) << c.unitType << c.tipo << c.sec;
    std::vector<std::string> got;
    // The year is read only to pick out the rows of this case; cutting five characters then
    // removes it together with its bar.
    for (const std::string& r : loaded("Pp_Meta", {"ano_eje", "sec_ejec", "tipo_presupuesto", "sec_componente_ejec"}))
      if (r.starts_with(year)) got.push_back(r.substr(5));
    EXPECT_EQ(got, c.want) << c.unitType << c.tipo << c.sec;
  }
}

// Four goals of two chains show that a chain is derived once, however many goals use it, and once
// again for the second budget type. The order of the expected rows matters: 12 and 21 alternate
// for each group in the order in which the groups first appear.
TEST_F(FormulationTest, GoalsDeriveTheProgrammeChainOnceAGroupAndPerBudgetType) {
  // Only the codes ending in 1 have names in the catalogues. The other chain shows that a missing
  // name leaves the field blank and does not hold up the goal.
  seed("Act_Proy_Nombre", {{{"ano_eje", "2007"}, {"act_proy", "1000001"}, {"nombre", "Gestion"}}});
  seed("Componente_Nombre", {{{"ano_eje", "2007"}, {"componente", "3000001"}, {"nombre", "Apoyo"}}});
  seed("Finalidad", {{{"ano_eje", "2007"}, {"finalidad", "00001"}, {"nombre", "Fin uno"}}});
  // Two goals of one chain, a third of another: numbers 1, 1, 2 under 12.
  deliver("RAF", goal("000123", "12", "0001") + goal("000123", "12", "0002") +
                     goal("000123", "12", "0003", "1000002", "3000002") + goal("000123", "12", "0004"));
  procesarxml(s);
  ASSERT_TRUE(exists(".XMQ")) << logs();
  // Sequence 0002 belongs to 1000002, which has no catalogue row, hence the empty name between its
  // two bars. The tipo_act_proy of 1 is also the first digit of both codes.
  EXPECT_EQ(loaded("Tmp_Act_Proy", {"tipo_presupuesto", "sec_act_proy", "nombre", "tipo_act_proy", "estado"}),
            (std::vector<std::string>{"12|0001|Gestion|1|A", "21|0001|Gestion|1|A", "12|0002||1|A", "21|0002||1|A"}));
  // One row for each budget type: sec_componente stays blank in both, and 3000002 adds no row of
  // its own.
  EXPECT_EQ(loaded("Tmp_Componente", {"tipo_presupuesto", "sec_componente", "nombre", "tipo_componente"}),
            (std::vector<std::string>{"12||Apoyo|3", "21||Apoyo|3"}));
  EXPECT_EQ(loaded("Tmp_Finalidad", {"tipo_presupuesto", "nombre", "estado_envio"}),
            (std::vector<std::string>{"12|Fin uno|A", "21|Fin uno|A"}));
  // Two chains under two budget types make four rows. The numbering starts at 0001 in each type,
  // so both rows of a chain carry the same number.
  EXPECT_EQ(loaded("Tmp_Componente_Ejec", {"tipo_presupuesto", "sec_act_proy", "sec_componente_ejec"}),
            (std::vector<std::string>{"12|0001|0001", "21|0001|0001", "12|0002|0002", "21|0002|0002"}));
  // Goals 0001, 0002 and 0004 share the first chain and point to number 0001; goal 0003 points to
  // 0002. Goal 0004 comes after the second chain and still finds the first one again.
  EXPECT_EQ(loaded("Pp_Meta", {"tipo_presupuesto", "sec_meta", "sec_componente_ejec"}),
            (std::vector<std::string>{"12|0001|0001", "21|0001|0001", "12|0002|0001", "21|0002|0001", "12|0003|0002",
                                      "21|0003|0002", "12|0004|0001", "21|0004|0001"}));
}

// A goal of type 01 replaces all earlier goals of types 01 and 10 for its year and unit, not just
// those with the same number. The old rows are marked deleted and their key is overwritten, which
// frees the key for the new rows.
TEST_F(FormulationTest, TheReplacementLeavesTheOldRowsDeletedWithFillerKeys) {
  // The first three rows fall under the types being replaced, among them goal 0009, which is not
  // delivered again. The fourth is of type 12 and has to survive unchanged.
  seed("Pp_Meta", {{{"ano_eje", "2007"}, {"sec_ejec", "000123"}, {"tipo_presupuesto", "01"}, {"sec_meta", "0001"}},
                   {{"ano_eje", "2007"}, {"sec_ejec", "000123"}, {"tipo_presupuesto", "10"}, {"sec_meta", "0001"}},
                   {{"ano_eje", "2007"}, {"sec_ejec", "000123"}, {"tipo_presupuesto", "01"}, {"sec_meta", "0009"}},
                   {{"ano_eje", "2007"}, {"sec_ejec", "000123"}, {"tipo_presupuesto", "12"}, {"sec_meta", "0001"}}});
  seed("Pp_Formulacion", {{{"ano_eje", "2007"}, {"sec_ejec", "000123"}, {"tipo_presupuesto", "10"}, {"origen", "01"}}});
  deliver("RAF", goal("000123", "01", "0001", "1000001"));
  procesarxml(s);
  ASSERT_TRUE(exists(".XMQ")) << logs();
  const auto meta = loaded("Pp_Meta", {"ano_eje", "sec_ejec", "tipo_presupuesto", "sec_meta", "nombre"}, true);
  // Four planted rows plus two new ones: nothing is removed from the file, and no deleted row is
  // used again for a new goal. The check also guards the indexing below.
  ASSERT_EQ(meta.size(), 6u);
  std::set<std::string> fillers;
  for (int i = 0; i < 3; ++i) {
    const std::string& r = meta[static_cast<std::size_t>(i)];
    ASSERT_EQ(r[0], '*') << r;
    // Position 0 is the deletion mark and positions 1 to 4 are ano_eje, the field that takes the
    // filler.
    EXPECT_TRUE(std::all_of(r.begin() + 1, r.begin() + 5, [](char c) { return c >= 'A' && c <= 'Z'; })) << r;
    fillers.insert(r.substr(1, 4));
  }
  EXPECT_EQ(fillers.size(), 2u);  // one draw per budget type
  EXPECT_EQ(meta[3], "2007|000123|12|0001|");
  EXPECT_EQ(meta[4], "2007|000123|01|0001|");
  EXPECT_EQ(meta[5], "2007|000123|10|0001|");
  // The delivery holds no Pp_Formulacion row, yet the old one of type 10 goes as well: the goals'
  // budget types decide what is replaced in this table too. Its tipo_presupuesto no longer reads
  // 10, so the filler reached that field.
  const auto frm = loaded("Pp_Formulacion", {"tipo_presupuesto"}, true);
  ASSERT_EQ(frm.size(), 1u);
  EXPECT_EQ(frm[0][0], '*');
  EXPECT_NE(frm[0], "*10");
}

// Follows amounts through both stages. Inside the transaction, spending is summed by expense group
// and by project under types 01 and 10; after the commit, the sums are distributed to the type 10
// row of Pp_Formulacion, and the sheets of type 00 are copied to type 10.
TEST_F(FormulationTest, SpendingAmountsAddUpExactlyAndTheAccumulationsFollowTheCommit) {
  // The old amounts 7 and 9 must not show up in any result. The row is of type 10, so the goals of
  // type 01 cause it to be replaced.
  seed("Pp_Formulacion", {{{"ano_eje", "2007"},
                           {"sec_ejec", "000123"},
                           {"tipo_presupuesto", "10"},
                           {"origen", "01"},
                           {"fuente_financ", "00"},
                           {"tipo_recurso", "1"},
                           {"monto_distribuido_gasto", "7"},
                           {"monto_distribuido_ingreso", "9"}}});
  // Two sheets of type 00 that differ in their project. The goals below are for 1000001 only, so
  // only the first sheet may be copied.
  seed("Pp_Proy_Comp_Cab", {{{"ano_eje", "2007"},
                             {"tipo_ue", "01"},
                             {"sec_ejec", "000123"},
                             {"tipo_presupuesto", "00"},
                             {"funcion", "03"},
                             {"programa", "006"},
                             {"sub_programa", "0010"},
                             {"act_proy", "1000001"},
                             {"sec_cabecera", "0001"}},
                            {{"ano_eje", "2007"},
                             {"tipo_ue", "01"},
                             {"sec_ejec", "000123"},
                             {"tipo_presupuesto", "00"},
                             {"funcion", "03"},
                             {"programa", "006"},
                             {"sub_programa", "0010"},
                             {"act_proy", "2000009"},
                             {"sec_cabecera", "0002"}}});
  // Carries the sec_cabecera of the first sheet, the one that is copied, and is expected under
  // type 10 as well.
  seed("Pp_Resultado_Cab", {{{"ano_eje", "2007"},
                             {"tipo_ue", "01"},
                             {"sec_ejec", "000123"},
                             {"tipo_presupuesto", "00"},
                             {"sec_cabecera", "0001"}}});
  // The goal and the frame arrive in the same transmission; the frame rows
  // are merged after the replacement and stay.
  deliver("RAF", goal("000123", "01", "0001") + goal("000123", "01", "0002") +
                     record("pp_formulacion", {{"archivo", archivo},
                                               {"ano_eje", "2007"},
                                               {"sec_ejec", "000123"},
                                               {"tipo_presupuesto", "01"},
                                               {"origen", "01"},
                                               {"fuente_financ", "00"},
                                               {"tipo_recurso", "1"},
                                               {"monto_asignado", "100.00"},
                                               {"monto_distribuido", "4.00"},
                                               {"monto_distribuido_gasto", "7.00"}}) +
                     spending("0001", "1", "0.10") + spending("0002", "1", "0.20") + spending("0001", "3", "5.05") +
                     income("010101", "1.25") + income("010102", "2.50"));
  procesarxml(s);
  ASSERT_TRUE(exists(".XMQ")) << logs();
  // Group 1 adds 0.10 from goal 0001 and 0.20 from goal 0002 to 0.30, since this table has no goal
  // in its key. Group 3 has the single amount 5.05. Each sum is written for both budget types.
  EXPECT_EQ(loaded("Pp_Formula_Generica_Gto", {"tipo_presupuesto", "grupo_gasto", "monto"}),
            (std::vector<std::string>{"01|1|0.30", "10|1|0.30", "01|3|5.05", "10|3|5.05"}));
  EXPECT_EQ(
      loaded("Pp_Formula_Acumulado_Act_Proy", {"tipo_presupuesto", "act_proy", "grupo_gasto", "monto"}),
      (std::vector<std::string>{"01|1000001|1|0.30", "10|1000001|1|0.30", "01|1000001|3|5.05", "10|1000001|3|5.05"}));
  // Here the goal is part of the key, so the two amounts of group 1 stay apart. The 03 in funcion
  // comes from the goal, and monto_inicial repeats the delivered monto, though neither was sent
  // with the spending row.
  EXPECT_EQ(loaded("Pp_Formulacion_Gastos", {"tipo_presupuesto", "sec_meta", "funcion", "monto_inicial"}),
            (std::vector<std::string>{"01|0001|03|0.10", "10|0001|03|0.10", "01|0002|03|0.20", "10|0002|03|0.20",
                                      "01|0001|03|5.05", "10|0001|03|5.05"}));
  // Distributed under the second type only, from zero; the spending and the
  // income each in their own of the three fields sharing ten characters.
  EXPECT_EQ(loaded("Pp_Formulacion", {"tipo_presupuesto", "monto_asignado", "monto_distribuido",
                                      "monto_distribuido_gasto", "monto_distribuido_ingreso"}),
            (std::vector<std::string>{"01|100.00|4.00|7.00|0.00", "10|100.00|4.00|5.35|3.75"}));
  // Sheets of type 00 go to 10 when type 10 has a goal of their project.
  EXPECT_EQ(loaded("Pp_Proy_Comp_Cab", {"tipo_presupuesto", "act_proy"}),
            (std::vector<std::string>{"00|1000001", "00|2000009", "10|1000001"}));
  EXPECT_EQ(loaded("Pp_Resultado_Cab", {"tipo_presupuesto"}), (std::vector<std::string>{"00", "10"}));
}

// The same load in a unit of type M applies the delivery but stops after the commit: no amounts
// are distributed and no result sheets are copied.
TEST_F(FormulationTest, AUnitOfTypeMRunsNoAccumulation) {
  s.globals.gctipo_unidad = std::string("M");
  // The file name ends in the unit type, so it changes with the global, and the transmission name
  // has to be derived again from it.
  file = incomingName("000123", "100", 1, 'M');
  archivo = testing::transmissionOf(file);
  // Type 20 is the second type of the delivered 11, so this is the row that an accumulation would
  // use.
  seed("Pp_Formulacion", {{{"ano_eje", "2007"},
                           {"sec_ejec", "000123"},
                           {"tipo_presupuesto", "20"},
                           {"origen", "01"},
                           {"fuente_financ", "00"},
                           {"tipo_recurso", "1"},
                           {"monto_distribuido_gasto", "7"}}});
  seed("Pp_Resultado_Cab", {{{"ano_eje", "2007"},
                             {"tipo_ue", "01"},
                             {"sec_ejec", "000123"},
                             {"tipo_presupuesto", "10"},
                             {"sec_cabecera", "0001"}}});
  deliver("RAF", goal("000123", "11", "0001") + spending("0001", "1", "1.00"));
  procesarxml(s);
  ASSERT_TRUE(exists(".XMQ")) << logs();
  // Deleted rows are counted too. A single row therefore means that none was added, whatever
  // became of the planted one.
  EXPECT_EQ(loaded("Pp_Formulacion", {"tipo_presupuesto", "monto_distribuido_gasto"}, true).size(), 1u);
  EXPECT_EQ(loaded("Pp_Resultado_Cab", {"tipo_presupuesto"}), (std::vector<std::string>{"10"}));
}

// A goal or spending row without a sound budget type refuses its whole
// transmission; the log says which row, which field and why.
TEST_F(FormulationTest, ARowWithoutASoundBudgetTypeIsNamedInTheLog) {
  // The reasons are written in the log's code page, where the accented letters are the single
  // bytes FA and F3. An empty reason marks the case that is expected to load.
  const struct {
    std::string goalType, spendingType, cursor, reason;
  } cases[] = {
      {"9X", "01", "c_Pp_Meta", "El tipo de presupuesto '9X' no es un n\xfamero de dos cifras"},
      {"95", "01", "c_Pp_Meta", "El tipo de presupuesto 95 no tiene tipo de formulaci\xf3n"},
      {"01", "0A", "c_Pp_Formulacion_Gastos", "El tipo de presupuesto '0A' no es un n\xfamero de dos cifras"},
      {"01", "1", "c_Pp_Formulacion_Gastos", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.goalType + "/" + c.spendingType);
    // The cases reuse one file name, so the logs and both possible results of the previous case
    // are removed; a leftover .ERR or log line could otherwise satisfy the checks below.
    for (const auto& e : fs::directory_iterator(dir.path / "Correo")) fs::remove(e.path());
    fs::remove(receive(file.substr(0, 40) + ".ERR"));
    fs::remove(receive(file.substr(0, 40) + ".XMQ"));
    std::string spendingRow = spending("0001", "1", "10.00");
    const std::string typed = "tipo_presupuesto=\"01\"";
    // The spending helper always writes type 01, so the attribute is swapped in the finished
    // record. If the helper wrote it in another form, find would fail and replace would throw.
    spendingRow.replace(spendingRow.find(typed), typed.size(), "tipo_presupuesto=\"" + c.spendingType + "\"");
    deliver("RAF", goal("000123", c.goalType, "0001") + spendingRow);
    // The answer has to be waiting before the load starts, because the message box of a refused
    // load appears inside procesarxml.
    boxes.answer(platform::BoxResult::Ok);
    procesarxml(s);
    if (c.reason.empty()) {  // one digit reads as the type it names
      EXPECT_TRUE(exists(".XMQ")) << logs();
      continue;
    }
    EXPECT_TRUE(exists(".ERR"));
    // Holds also where the goal itself is sound and only the spending row is at fault: the good
    // goal must not stay behind.
    EXPECT_TRUE(loaded("Pp_Meta", {"sec_meta"}).empty());
    const std::string log = logs();
    // The log identifies the row by its key with the budget type as delivered, so 9X appears
    // unchanged. The goal number is 0001 in both kinds of row.
    const std::string row = c.cursor == "c_Pp_Meta" ? "sec_ejec 000123, tipo_presupuesto " + c.goalType + ", sec_meta 0001"
                                                     : "sec_ejec 000123, tipo_presupuesto " + c.spendingType + ", sec_meta 0001";
    EXPECT_NE(log.find(c.reason + " (campo tipo_presupuesto de la fila 1 de " + c.cursor + ": ano_eje 2007, " + row),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("ERROR AL GRABAR EL ARCHIVO : " + archivo + " en la Tabla : "), std::string::npos) << log;
  }
}

// Leaves room for only five characters in the amount of the table that holds the sums by expense
// group. The totals of that table are written inside the transaction, so an overflow there has to
// undo the load.
struct NarrowAmounts : FormulationTest {
  void SetUp() override {
    for (TableDef& t : formulationTables())
      if (t.name == "Pp_Formula_Generica_Gto")
        for (auto& f : t.fields)
          if (f.name == "MONTO") {
            f.width = 5;
            // Handing over the whole changed definition replaces the table when the base SetUp
            // runs, so this has to come before that call.
            extra.push_back(t);
          }
    FormulationTest::SetUp();
  }
};

// Each amount has five digits before the point, but 60000.00 plus 50000.00 is 110000.00, which has
// six and does not fit. The failure comes after the old goals were replaced, so the rollback has
// to bring those back as well.
TEST_F(NarrowAmounts, AFailingSumRollsBackTheWholeTransmissionReplacementIncluded) {
  seed("Pp_Meta", {{{"ano_eje", "2007"}, {"sec_ejec", "000123"}, {"tipo_presupuesto", "01"}, {"sec_meta", "0007"}}});
  deliver("RAF", goal("000123", "01", "0001") + spending("0001", "1", "60000.00") + spending("0001", "1", "50000.00"));
  boxes.answer(platform::BoxResult::Ok);
  procesarxml(s);
  EXPECT_TRUE(exists(".ERR"));
  // Deleted rows are included, and the old goal appears without an asterisk and with its own key:
  // both the deletion mark and the filler were undone, and no new goal is left.
  EXPECT_EQ(loaded("Pp_Meta", {"tipo_presupuesto", "sec_meta"}, true), (std::vector<std::string>{"01|0007"}));
  EXPECT_TRUE(loaded("Pp_Formula_Generica_Gto", {"monto"}, true).empty());
  // The control row is kept with estado_envio 0; an applied transmission has 1 there.
  EXPECT_EQ(loaded("Control_Transmision", {"estado_envio"}), (std::vector<std::string>{"0"}));
}

// Narrows the field that the distribution fills after the commit, so the failure comes too late to
// undo the transmission. The sums inside the transaction keep their full width and succeed.
struct NarrowDistribution : FormulationTest {
  void SetUp() override {
    for (TableDef& t : formulationTables())
      if (t.name == "Pp_Formulacion") {
        for (auto& f : t.fields)
          if (f.name == "MONTO_DISTRIBUIDO_GASTO") f.width = 4;
        extra.push_back(t);
      }
    FormulationTest::SetUp();
  }
};

// The amount 50000.00 needs five digits before the point and the field has four characters. The
// frame row is delivered without amounts, so it can be stored, and only the later distribution to
// its type 10 row fails.
TEST_F(NarrowDistribution, AFailingAccumulationLeavesTheTransmissionApplied) {
  deliver("RAF", goal("000123", "01", "0001") +
                     record("pp_formulacion", {{"archivo", archivo},
                                               {"ano_eje", "2007"},
                                               {"sec_ejec", "000123"},
                                               {"tipo_presupuesto", "01"},
                                               {"origen", "01"},
                                               {"fuente_financ", "00"},
                                               {"tipo_recurso", "1"}}) +
                     spending("0001", "1", "50000.00"));
  procesarxml(s);
  EXPECT_TRUE(exists(".XMQ")) << logs();
  const auto status = boxes.statusTexts();
  // This failure is reported in the status line, and the load still counts as applied, unlike a
  // failure inside the transaction, which gives an .ERR file.
  EXPECT_NE(std::find(status.begin(), status.end(), "ERROR AL GRABAR en la Tabla : Pp_Formulacion"), status.end());
  EXPECT_EQ(loaded("Pp_Meta", {"tipo_presupuesto"}), (std::vector<std::string>{"01", "10"}));
  EXPECT_EQ(loaded("Control_Transmision", {"estado_envio"}), (std::vector<std::string>{"1"}));
  // The failed accumulation must not leave its own transaction open, or the next load would run
  // inside it.
  EXPECT_EQ(engine.transaction().level(), 0);
}

// Chains sent on their own are added to those already held: numbering goes on after the highest
// live number, a chain whose project has no catalogue name is passed over, and a repeated chain is
// not added again.
TEST_F(FormulationTest, CffChainsContinueTheNumberingAndPassOverWhatTheyCannotName) {
  std::vector<Fields> held;
  // Four live chains with the numbers 0001 to 0004, so the first new one has to get 0005. The last
  // digit of the number is reused in sec_act_proy, which gives each chain a key of its own.
  for (const char* n : {"0001", "0002", "0003", "0004"})
    held.push_back({{"ano_eje", "2007"},
                    {"sec_ejec", "000123"},
                    {"tipo_presupuesto", "11"},
                    {"funcion", "01"},
                    {"sec_act_proy", std::string("000") + n[3]},
                    {"sec_componente_ejec", n}});
  seed("Tmp_Componente_Ejec", held);
  // A deleted chain holding the number the first new chain gets gives it up.
  seed("Tmp_Componente_Ejec",
       {{{"ano_eje", "2007"}, {"sec_ejec", "000123"}, {"tipo_presupuesto", "11"}, {"funcion", "09"},
         {"sec_componente_ejec", "0005"}}},
       true);
  // Project 9999999 is left out here on purpose; its chain is the one to be passed over.
  seed("Act_Proy_Nombre", {{{"ano_eje", "2007"}, {"act_proy", "1000001"}, {"nombre", "Gestion"}},
                           {{"ano_eje", "2007"}, {"act_proy", "1000002"}, {"nombre", "Obras"}}});
  seed("Componente_Nombre", {{{"ano_eje", "2007"}, {"componente", "3000001"}, {"nombre", "Apoyo"}, {"ambito_en", "N"}},
                             {{"ano_eje", "2007"}, {"componente", "3000002"}, {"nombre", "Otro"}}});
  // The record name leads to Tmp_Componente_Ejec, as incomingTargetTable maps it. Neither
  // sec_act_proy nor a chain number is provided, so the load has to find both.
  auto chain = [this](const std::string& act, const std::string& comp) {
    return record("cadena_funcional_programatica", {{"archivo", archivo},
                                                    {"ano_eje", "2007"},
                                                    {"sec_ejec", "000123"},
                                                    {"tipo_presupuesto", "11"},
                                                    {"funcion", "03"},
                                                    {"programa", "006"},
                                                    {"sub_programa", "0010"},
                                                    {"act_proy", act},
                                                    {"componente", comp},
                                                    {"estrategia_nacional", "00"},
                                                    {"sec_act_proy", ""}});
  };
  // The first and third chains are new, the second has a project without a name, and the fourth
  // repeats the first. Two rows are expected from four records.
  deliver("CFF", chain("1000001", "3000001") + chain("9999999", "3000001") + chain("1000002", "3000002") +
                     chain("1000001", "3000001"));
  procesarxml(s);
  ASSERT_TRUE(exists(".XMQ")) << logs();
  // The planted rows are at 0 to 3 and the new ones follow. The chain that was passed over uses up
  // no number: the third record gets 0006, directly after 0005.
  const auto chains = loaded("Tmp_Componente_Ejec", {"act_proy", "componente", "sec_componente_ejec", "estado_envio"});
  ASSERT_EQ(chains.size(), 6u);
  EXPECT_EQ(chains[4], "1000001|3000001|0005|A");
  EXPECT_EQ(chains[5], "1000002|3000002|0006|A");
  const auto deleted = loaded("Tmp_Componente_Ejec", {"funcion", "sec_componente_ejec"}, true);
  // Four live rows, the deleted one at index 4 and the two new ones. The deleted row is neither
  // recalled nor removed; its funcion still reads 09.
  ASSERT_EQ(deleted.size(), 7u);
  EXPECT_EQ(deleted[4].substr(0, 4), "*09|");
  // The asterisk, 09 and the bar take four characters, so the rest is the number field. It must no
  // longer read 0005, because comp_ejec has that field in its key and the new chain needs the
  // value.
  const std::string filler = deleted[4].substr(4);
  EXPECT_EQ(filler.size(), 4u) << deleted[4];
  EXPECT_FALSE(std::all_of(filler.begin(), filler.end(), [](char c) { return c >= '0' && c <= '9'; })) << filler;
  // The passed-over project leaves no row here either, and the repeated chain does not add its
  // project twice.
  EXPECT_EQ(loaded("Tmp_Act_Proy", {"act_proy", "nombre", "tipo_act_proy"}),
            (std::vector<std::string>{"1000001|Gestion|1", "1000002|Obras|1"}));
  // The chains' rows carry no sec_componente: every chain is of one
  // component group, whose first row names it.
  EXPECT_EQ(loaded("Tmp_Componente", {"componente", "nombre", "tipo_componente"}),
            (std::vector<std::string>{"3000001|Apoyo|3"}));
}

// Covers the four states a delivered finality can meet: already there, new, present but deleted,
// and sent twice in the same file.
TEST_F(FormulationTest, CfpFinalitiesAreAddedOnceAndDeletedOnesComeBack) {
  // Only 00002 has a name in the catalogue, so a name in the result shows which rows were filled
  // from there.
  seed("Finalidad", {{{"ano_eje", "2007"}, {"finalidad", "00002"}, {"nombre", "Fin dos"}, {"ambito_en", "R"}}});
  seed("Tmp_Finalidad", {{{"ano_eje", "2007"},
                          {"sec_ejec", "000123"},
                          {"tipo_presupuesto", "11"},
                          {"sec_finalidad", "00001"},
                          {"nombre", "Propio"}}});
  seed("Tmp_Finalidad",
       {{{"ano_eje", "2007"},
         {"sec_ejec", "000123"},
         {"tipo_presupuesto", "11"},
         {"sec_finalidad", "00003"},
         {"nombre", "Viejo"}}},
       true);
  // The record name finalidad_gurt leads to Tmp_Finalidad. Only the code is sent; sec_finalidad,
  // the name and the state have to come from the load.
  auto fin = [this](const std::string& f) {
    return record("finalidad_gurt", {{"archivo", archivo},
                                     {"ano_eje", "2007"},
                                     {"sec_ejec", "000123"},
                                     {"tipo_presupuesto", "11"},
                                     {"finalidad", f}});
  };
  deliver("CFP", fin("00001") + fin("00002") + fin("00003") + fin("00002"));
  procesarxml(s);
  ASSERT_TRUE(exists(".XMQ")) << logs();
  // Row 00001 keeps its own name and gets no state, so an existing row is left alone. Row 00003 is
  // recalled in its old place with its name blanked, since the catalogue has none, and with state
  // A. Row 00002 is appended once although it was sent twice, with name and ambito_en from the
  // catalogue.
  EXPECT_EQ(loaded("Tmp_Finalidad", {"sec_finalidad", "nombre", "estado", "ambito_en"}, true),
            (std::vector<std::string>{"00001|Propio||", "00003||A|", "00002|Fin dos|A|R"}));
}

}  // namespace
}  // namespace kova
