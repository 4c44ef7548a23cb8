// The tables of the project, goal and modification-note tasks, with rows
// that each task visibly changes: unit 000123 (second code 000123), year
// 2008, formulation year 2009 and current type 01 from Par_Ope.
#include <algorithm>
#include <cctype>
#include <map>

#include "kova/upkeep/project_schema.h"
#include "wizard/demo_build.h"
#include "wizard/demo_parts.h"
#include "xbase/codepage_mark.h"
#include "xbase/table.h"

namespace kova::wizard {
using namespace demo_build;

namespace {

namespace x = kova::xbase;

bool has(const x::Database& db, const std::string& table) { return db.catalogue().table(table).has_value(); }

// Marks the rows numbered (from 1) deleted.
void remove(x::Database& db, const std::string& table, std::initializer_list<std::uint32_t> recnos) {
  x::Member m = db.openTable(table, true);
  for (std::uint32_t r : recnos) m.table->deleteRecord(r);
}

// The goals table in the layout the goal tasks read, keeping the goals the
// demo already has (each goal's functional sequence is its number).
void widenGoals(x::Database& db, const upkeep::SchemaTable& layout) {
  std::vector<std::map<std::string, std::string>> kept;
  if (has(db, "meta")) {
    {
    x::Member m = db.openTable("meta", true);
    for (std::uint32_t r = 1; r <= m.table->recordCount(); ++r) {
      const x::RecordBuffer rec = m.table->readRecord(r);
      std::map<std::string, std::string> row;
      for (int i = 0; i < m.table->fieldCount(); ++i) {
        if (m.table->field(i).system) continue;
        std::string name = m.table->field(i).name;
        for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        const x::Value v = m.table->getValue(rec, i);
        row[name] = v.kind() == x::Value::Kind::String ? x::decodeText(v.asString(), m.table->codepageMark()) : std::string();
      }
      kept.push_back(row);
    }
    }
    db.dropTable("meta");
  }
  upkeep::SchemaTable goals = layout;
  goals.name = "meta";  // the file the version's definitions name
  upkeep::addSchemaTable(db, goals);
  // ano_eje, sec_ejec, sec_func, funcion, programa, sub_programa, act_proy,
  // componente, meta, nombre, cantidad, cantidad_inicial, unidad_med,
  // unidad_medida, estado, estado_envio
  std::vector<Row> rows;
  const char* states[] = {"", "U"};
  const char* quantities[] = {"12", "3"};
  for (std::size_t i = 0; i < kept.size(); ++i) {
    auto& k = kept[i];
    rows.push_back({k["ano_eje"], k["sec_ejec"], k["meta"], "03", "006", "0010", "1000001", "3000001", k["meta"],
                    k["nombre"], quantities[i % 2], "0", "060", "", states[i % 2], "P"});
  }
  fill(db, "meta", rows);
}

}  // namespace

void makeDemoProjectTables(x::Database& db) {
  for (const upkeep::SchemaTable& t : upkeep::projectSchema()) {
    if (t.name == "Meta") {
      widenGoals(db, t);
      continue;
    }
    upkeep::addOrExtendSchemaTable(db, t);
  }

  // A project's justifications, its amounts and the dates of its documents.
  const Row file = {"2008", "000123", "0000000012", "G", "C", "0001", "0001"};
  auto at = [&](Row r, const Row& more) {
    r.insert(r.end(), more.begin(), more.end());
    return r;
  };
  fill(db, "Justificacion_Detalle",
       {at(file, {"0001", "000001", "0001", "0", "0", "0"}), at(file, {"0002", "000001", "0002", "0", "0", "0"})});
  fill(db, "Proyecto_Detalle",
       {at(file, {"0001", "000001", "", "20080401", "", "15000.50", "1200.00", "3.1450", "", ""})});
  fill(db, "Expediente_Secuencia", {at(file, {"20080215", "15000.50"})});
  fill(db, "Expediente_Documento", {at(file, {"001", "F-000123", "20080215", "20080310"})});

  // A note sequence whose latest document was rejected, an older approved
  // one, and a document row whose document went missing.
  fill(db, "Nota_Modificatoria_Cab", {{"2008", "000123", "000123", "0001", "A"}});
  fill(db, "Nota_Modificatoria_Sec", {{"2008", "000123", "000123", "0001", "0001", "", "", "P", "", "A", ""}});
  fill(db, "Nota_Modificatoria_Doc", {{"2008", "000123", "0001", "000123", "0001", "0001", "1", "A", "A", "N", ""},
                                      {"2008", "000123", "0002", "000123", "0001", "0001", "1", "R", "P", "N", ""}});
  fill(db, "Nota_Modificatoria_Doc_Sec", {{"2008", "000123", "0001", "000123", "0001", "0001", "A", "S"},
                                          {"2008", "000123", "0002", "000123", "0001", "0001", "R", "S"},
                                          {"2008", "000123", "0003", "000123", "0001", "0001", "", "N"}});

  // A former quantity of the first goal; a commissioned goal not yet active.
  fill(db, "Meta_Modificacion", {{"2008", "000123", "0001", "0001", "10", "12"}});
  fill(db, "Meta_Encargo", {{"2008", "000123", "0001", "0001", "P", "P"}});

  // Short activity codes: one the catalogue still has, one it lost.
  fill(db, "Act_Proy", {{"2008", "03", "006", "0010", "12345", "A"}});
  fill(db, "Act_Proy_Nombre", {{"2008", "12345", "ACTIVIDAD ANTIGUA", "", "", "", "", "N", "A"},
                               {"2008", "9999", "ACTIVIDAD RETIRADA", "", "", "", "", "N", "A"},
                               {"2008", "2000789", "PROYECTO SIN CLASIFICAR", "7", "03", "01", "001", "L", "A"}});
  // The entities that carry out the projects, for a sector head.
  fill(db, "Act_Proy_x_Entidad", {{"2008", "2000456", "000123", "1"}, {"2008", "2000456", "000456", "2"},
                                  {"2008", "2000789", "000456", "2"}});
  fill(db, "Pliego_Ejecutora", {{"2008", "000456", "000123"}});

  // Expense elements of a project (one deleted) and rows without classifiers.
  fill(db, "Proyecto_Elemento_Gasto", {{"000123", "000001", "6", "2", "11", "OBRAS"},
                                       {"000123", "000001", "6", "2", "99", "RETIRADO"}});
  remove(db, "Proyecto_Elemento_Gasto", {2});
  fill(db, "Proyecto_Presupuesto", {{"000123", "000001", "6", "2", "11", "", "", "15000.50"}});

  // Programme chains of the formulation year that no component carries yet.
  fill(db, "Pp_Cadena_Funcional_Ejec", {{"2009", "000123", "01", "0001", "03", "006", "0010", "1000001", "3000001", "00", "A"},
                                        {"2009", "000123", "01", "0002", "03", "006", "0011", "2000456", "3000789", "00", "A"}});
}

}  // namespace kova::wizard
