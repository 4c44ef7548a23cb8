// The budget and accounting tables of the demo, with rows each upkeep task
// of the area visibly changes: amounts without a value, documents above
// and below the unit's stored counters, the year's annex master with a
// deactivated line and a deleted annex row it brings back, accumulated
// rows of quarters the programming lacks.
#include "kova/upkeep/upkeep_schema.h"
#include "wizard/demo_build.h"
#include "wizard/demo_parts.h"
#include "xbase/field.h"

namespace kova::wizard {
using namespace demo_build;

namespace {

NamedRow doc(const char* year, const char* field, const char* value) {
  return {{"ano_eje", year}, {"sec_ejec", "000123"}, {field, value}};
}
NamedRow typed(const char* year, const char* code, const char* number) {
  return {{"ano_eje", year}, {"sec_ejec", "000123"}, {"cod_doc", code}, {"num_doc", number}};
}

// Whether a table of the container has the field (the catalogue's name).
bool hasField(const kova::xbase::Database& db, const std::string& table, const std::string& field) {
  const auto t = db.catalogue().table(table);
  if (!t) return false;
  for (const auto& f : t->fields)
    if (f.name == field) return true;
  return false;
}

}  // namespace

void makeDemoBudgetTables(kova::xbase::Database& db) {
  // A table another area holds already gets the fields and tags these
  // tasks need besides.
  for (const upkeep::SchemaTable& t : upkeep::budgetSchema())
    upkeep::addOrExtendSchemaTable(db, t);

  // Amounts that hold nothing become 0; 12.50 stays.
  fillNamed(db, "Gasto", {{{"ano_eje", "2008"}, {"sec_ejec", "000123"}, {"origen", "01"}, {"fuente_financ", "00"},
                           {"presupuesto", "1500.00"}, {"m06", "12.50"}}});
  fillNamed(db, "Ingreso", {{{"ano_eje", "2008"}, {"sec_ejec", "000123"}, {"origen", "02"}, {"fuente_financ", "09"}}});

  // The unit's counters: its stored expediente counter is above the
  // greatest file stored, the others are blank.
  setNamed(db, "ejecutora", 2, {{"expediente", "0000000099"}});
  fillNamed(db, "Expediente", {doc("2008", "expediente", "0000000014"), doc("2007", "expediente", "0000000080")});
  fillNamed(db, "Expediente", {doc("2008", "expediente", "0000000015")}, true);  // deleted: still counts
  fillNamed(db, "Rendicion", {doc("2008", "rendicion", "0000000002")});
  fillNamed(db, "Nota_Contable", {doc("2008", "nota", "0000000021"), doc("2008", "nota", "0000000009")});
  fillNamed(db, "Operacion_Contable_Ejecutora", {doc("2008", "secuencia_oper", "0000000005")});
  fillNamed(db, "Expediente_T6", {typed("2008", "099", "T60000008"), typed("2008", "098", "T60000090")});
  fillNamed(db, "Expediente_Secuencia", {doc("2008", "reg_multiple", "0000000003")});
  fillNamed(db, "Expediente_Documento", {typed("2008", "084", "20080012"), typed("2008", "081", "20080031"),
                                         typed("2008", "082", "20080002"), typed("2007", "082", "20070050")});
  fillNamed(db, "Proyecto_Nota", {doc("2008", "nota_proyecto", "000003"), doc("2008", "nota_proyecto", "000007")});
  fillNamed(db, "Justificacion_Detalle", {doc("2008", "secuencia_justificacion", "000011")});
  // The goals' functional sequence, which the unit's function counter follows.
  if (db.catalogue().table("meta") && !hasField(db, "meta", "sec_func")) {
    db.addField("meta", kova::xbase::parseFieldList("sec_func C(4)").at(0));
    setNamed(db, "meta", 1, {{"sec_func", "0001"}});
    setNamed(db, "meta", 2, {{"sec_func", "0002"}});
  }

  // The annex master of 2008: A09 was deactivated. The unit's liquidation
  // month holds a deleted A01 row (it comes back with its amounts), an A09
  // row (it goes) and a row of another area (it goes).
  auto line = [](const char* tipo, const char* codigo, const char* estado) {
    return NamedRow{{"ano_eje", "2008"}, {"tipo", tipo}, {"codigo", codigo}, {"grupo", "01"}, {"subgrupo", "01"},
                    {"secuencia", "0001"}, {"nombre", "Línea del anexo"}, {"estado", estado}};
  };
  fillNamed(db, "Maestro_Anexo_Det", {line("AAFF", "A01", "A"), line("AAFF", "A02", "A"), line("AAFF", "A09", "I"),
                                      line("EEFF", "E01", "A"), line("EEPP", "P01", "A")});
  auto annex = [](const char* area, const char* mes, const char* codigo, const char* amount) {
    return NamedRow{{"ano_ctb", "2008"}, {"tipo_ue", "01"}, {"sec_ejec", "000123"}, {"sec_area", area},
                    {"mes_ctb", mes}, {"codigo", codigo}, {"grupo", "01"}, {"subgrupo", "01"}, {"secuencia", "0001"},
                    {"saldo_anterior", amount}, {"monto_01", amount}};
  };
  fillNamed(db, "Tmp_Anexo_Financiero_Det", {annex("0012", "14", "A01", "150.25")}, true);
  fillNamed(db, "Tmp_Anexo_Financiero_Det",
            {annex("0012", "14", "A09", "80.00"), annex("0099", "14", "A01", "5.00"), annex("0012", "13", "A01", "9.00")});

  // A local government's 2004 statement that never had its third amount.
  fillNamed(db, "Tmp_Ejecucion_Presupuesto_Det",
            {{{"ano_eje", "2004"}, {"tipo_ue", "01"}, {"sec_ejec", "000123"}, {"sec_area", "0012"}, {"codigo", "EP4"},
              {"secuencia", "0001"}, {"monto_01", "320.40"}, {"monto_03", "0"}}});

  // Accumulated rows of the four quarters; quarter 1 is programmed already.
  auto spent = [](const char* mes, const char* amount) {
    return NamedRow{{"ano_eje", "2008"}, {"sec_ejec", "000123"}, {"origen", "01"}, {"fuente_financ", "00"},
                    {"tipo_recurso", "0"}, {"sec_func", "0001"}, {"categ_gasto", "5"}, {"grupo_gasto", "3"},
                    {"modalidad_gasto", "11"}, {"elemento_gasto", "20"}, {"mes", mes}, {"programacion", amount},
                    {"ejecucion", "0"}};
  };
  fillNamed(db, "Gasto_Acumulado", {spent("01", "100.00"), spent("04", "200.00"), spent("07", "300.00"),
                                    spent("10", "400.10"), spent("12", "0.05")});
  fillNamed(db, "Programacion_Trimestral_Gasto",
            {{{"ano_eje", "2008"}, {"sec_ejec", "000123"}, {"origen", "01"}, {"fuente_financ", "00"},
              {"tipo_recurso", "0"}, {"sec_func", "0001"}, {"categ_gasto", "5"}, {"grupo_gasto", "3"},
              {"modalidad_gasto", "11"}, {"elemento_gasto", "20"}, {"trimestre", "1"}, {"mes", "01"},
              {"monto", "100.00"}}});
  auto earned = [](const char* mes, const char* amount) {
    return NamedRow{{"ano_eje", "2008"}, {"sec_ejec", "000123"}, {"origen", "02"}, {"fuente_financ", "09"},
                    {"tipo_recurso", "0"}, {"clase_ingreso", "1"}, {"tipo_ingreso", "3"}, {"sub_tipo_ingreso", "01"},
                    {"elemento_ingreso", "01"}, {"mes", mes}, {"programacion", amount}};
  };
  fillNamed(db, "Ingreso_Acumulado", {earned("02", "50.00"), earned("05", "60.00"), earned("11", "70.00")});

  // Classifier and evaluation fixes. The expense elements of the catalogue
  // import carry the state the element groups take.
  if (db.catalogue().table("elemento_gasto")) {
    if (!hasField(db, "elemento_gasto", "estado")) db.addField("elemento_gasto", kova::xbase::parseFieldList("estado C(1)").at(0));
    setNamed(db, "elemento_gasto", 1, {{"estado", "A"}});
  }
  fillNamed(db, "Tipo_Recurso", {{{"tipo_recurso", "0"}, {"nombre", "Recursos ordinarios"}},
                                 {{"tipo_recurso", "1"}, {"nombre", "Canon"}}});
  fillNamed(db, "Entidad_Inversionista",
            {{{"codigo", "0001"}, {"publica_financiera", "S"}, {"financiero_internacional", "N"}}});
  fillNamed(db, "Tmp_ht_ev_gasto", {{{"ano_eje", "2005"}, {"sec_ejec", "000123"}}});
}

}  // namespace kova::wizard
