// The budget and accounting tables of the demo, with rows each upkeep task
// of the area visibly changes: amounts without a value, documents above
// and below the unit's stored counters, the year's annex master with a
// deactivated line and a deleted annex row it brings back, accumulated
// rows of quarters the programming lacks.
#include <cctype>
#include <string>
#include <utility>
#include <vector>

#include "kova/upkeep/upkeep_schema.h"
#include "wizard/demo_build.h"
#include "wizard/demo_parts.h"
#include "xbase/cdx_tag.h"
#include "xbase/field.h"
#include "xbase/index_set.h"

namespace kova::wizard {
using namespace demo_build;

namespace {

NamedRow doc(const char* year, const char* field, const char* value) {
  return {{"ano_eje", year}, {"sec_ejec", "000123"}, {field, value}};
}
NamedRow typed(const char* year, const char* code, const char* number) {
  return {{"ano_eje", year}, {"sec_ejec", "000123"}, {"cod_doc", code}, {"num_doc", number}};
}

namespace x = kova::xbase;

std::string upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// Gives a table another area made the fields these tasks read ("reg_multiple
// C(10), ...") that it lacks. The table is made anew with its own fields
// first: its rows stay (deleted ones marked again) and so do its tags, their
// expressions following the fields' stored names, which a new long name
// sharing ten characters with an old one changes. True when fields were added.
bool widen(x::Database& db, const std::string& table, const std::string& extra) {
  const auto entry = db.catalogue().table(table);
  if (!entry) return false;
  std::vector<x::FieldDef> missing;
  for (const x::FieldDef& f : longFields(extra)) {
    bool has = false;
    for (const auto& c : entry->fields) has = has || upper(c.name) == f.name;
    if (!has) missing.push_back(f);
  }
  if (missing.empty()) return false;

  std::vector<x::FieldDef> fields;
  std::vector<std::string> old_stored;
  std::vector<std::pair<std::vector<x::Value>, bool>> rows;
  std::vector<x::CdxTagInfo> tags;
  {
    x::Member m = db.openTable(table, true);
    std::vector<int> own;
    for (int i = 0; i < m.table->fieldCount(); ++i) {
      x::FieldDef f = m.table->field(i);
      if (f.system) continue;
      own.push_back(i);
      old_stored.push_back(f.name);
      if (!m.names.at(static_cast<std::size_t>(i)).empty()) f.name = upper(m.names[static_cast<std::size_t>(i)]);
      fields.push_back(f);
    }
    for (std::uint32_t r = 1; r <= m.table->recordCount(); ++r) {
      const x::RecordBuffer rec = m.table->readRecord(r);
      std::vector<x::Value> values;
      for (int i : own) values.push_back(m.table->getValue(rec, i));
      rows.emplace_back(std::move(values), rec.deleted());
    }
    if (m.index) tags = m.index->tags();
  }
  const std::size_t kept = fields.size();
  fields.insert(fields.end(), missing.begin(), missing.end());
  db.dropTable(table);
  db.addTable(table, fields);
  std::vector<std::string> new_stored;
  {
    x::Member m = db.openTable(table, true);
    for (int i = 0; i < m.table->fieldCount(); ++i)
      if (!m.table->field(i).system) new_stored.push_back(m.table->field(i).name);
    for (const auto& [values, deleted] : rows) {
      x::RecordBuffer rec = m.table->blankRecord();
      int j = 0;
      for (int i = 0; i < m.table->fieldCount() && static_cast<std::size_t>(j) < kept; ++i)
        if (!m.table->field(i).system) m.table->setValue(rec, i, values[static_cast<std::size_t>(j++)]);
      const std::uint32_t recno = m.table->appendRecord(rec);
      if (deleted) m.table->deleteRecord(recno);
    }
  }
  auto remap = [&](const std::string& expression) {
    std::string out, token;
    auto flush = [&] {
      for (std::size_t j = 0; j < kept; ++j)
        if (upper(token) == old_stored[j]) token = new_stored[j];
      out += token;
      token.clear();
    };
    for (char c : expression) {
      if (std::isalnum(static_cast<unsigned char>(c)) || c == '_') token += c;
      else {
        flush();
        out += c;
      }
    }
    flush();
    return out;
  };
  for (const x::CdxTagInfo& t : tags) {
    std::string name = t.name;
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    x::TagDef def{name, remap(t.expression), t.filter.empty() ? "" : remap(t.filter), t.descending, t.candidate,
                  t.unique};
    db.addTag(table, def);
  }
  if (entry->primaryKey) db.setPrimaryKey(table, *entry->primaryKey);
  return true;
}

}  // namespace

void makeDemoBudgetTables(kova::xbase::Database& db) {
  // A table another area holds already is left as it is; the rows below
  // fill the fields it has.
  for (const upkeep::SchemaTable& t : upkeep::budgetSchema())
    if (!db.catalogue().table(t.name)) upkeep::addSchemaTable(db, t);
  // The documents the unit's counters follow, where the project tasks'
  // tables lack the field.
  const std::string unit = "ano_eje C(4), sec_ejec C(6), ";
  widen(db, "Justificacion_Detalle", unit + "secuencia_justificacion C(6)");
  widen(db, "Expediente_Secuencia", unit + "reg_multiple C(10)");
  widen(db, "Expediente_Documento", unit + "cod_doc C(3), num_doc C(10)");
  widen(db, "Proyecto_Nota", unit + "nota_proyecto C(6)");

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
  if (widen(db, "meta", "sec_func C(4)")) {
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
    widen(db, "elemento_gasto", "estado C(1)");
    setNamed(db, "elemento_gasto", 1, {{"estado", "A"}});
  }
  fillNamed(db, "Tipo_Recurso", {{{"tipo_recurso", "0"}, {"nombre", "Recursos ordinarios"}},
                                 {{"tipo_recurso", "1"}, {"nombre", "Canon"}}});
  fillNamed(db, "Entidad_Inversionista",
            {{{"codigo", "0001"}, {"publica_financiera", "S"}, {"financiero_internacional", "N"}}});
  fillNamed(db, "Tmp_ht_ev_gasto", {{{"ano_eje", "2005"}, {"sec_ejec", "000123"}}});
}

}  // namespace kova::wizard
