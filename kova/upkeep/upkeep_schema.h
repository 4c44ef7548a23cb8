// The tables the calendar and control-row tasks work on, as an installation
// holds them: members of the container with the system's long field names
// (`indicador_pre_cierre`), the table files holding ten characters of each,
// made unique where two long names share their first ten. The demo
// installation, the tests and the benchmark build their containers with
// them until the schema upgrade's definitions deliver these tables.
#pragma once

#include <string>
#include <vector>

namespace kova::xbase {
class Database;
}

namespace kova::upkeep {

struct SchemaTag {
  std::string name;
  std::string expression;  // over the stored (ten-character) field names
  bool primary = false;
};

struct SchemaTable {
  std::string name;
  std::string fields;  // "ano_eje C(4), indicador_pre_cierre C(1), ..."
  std::vector<SchemaTag> tags;
};

// The stored names of a list of long names, by the engine's rule: the first
// ten characters, upper case; long names that share their first ten end in
// running numbers instead ("INDICADOR1", "INDICADOR2").
std::vector<std::string> storedNames(const std::vector<std::string>& long_names);

// Adds the table to the container (the file with the stored names, the
// catalogue with the long ones), then the tags (the first primary one
// becomes the primary key).
void addSchemaTable(xbase::Database& db, const SchemaTable& table);

// Several task groups read the same tables, each knowing the fields and
// tags it needs. The table as the groups together need it: the fields of
// `more` that `table` lacks appended (by long name), then the tags of `more`
// it lacks (by name) whose key names only fields the merged table stores
// under that name.
SchemaTable mergeSchemaTable(const SchemaTable& table, const SchemaTable& more);
// Every table of `a` and of `b`; tables of both merged as above.
std::vector<SchemaTable> mergeSchemas(std::vector<SchemaTable> a, const std::vector<SchemaTable>& b);
// Adds the table, or, when the container holds it already, the fields and
// tags it lacks by the rule of mergeSchemaTable.
void addOrExtendSchemaTable(xbase::Database& db, const SchemaTable& table);

// The unit's sequence counters in `Ejecutora` ("expediente C(10), ..."), for
// a definition of that table to end with.
std::string ejecutoraCounters();

// The tables of the calendar, period, unit and control-row tasks.
std::vector<SchemaTable> calendarSchema();

// The tables of the budget and accounting tasks: amounts, the unit's
// sequence counters and the documents they follow, the yearly annexes and
// their master, accumulations and quarterly programming, classifiers.
// `Ejecutora` is the calendar tasks' table; `Meta`, `Pp_Meta`,
// `Pp_Formulacion_Gastos`, `Tmp_control_evaluacion` and `Elemento_Gasto`
// are left to the areas that hold them too.
std::vector<SchemaTable> budgetSchema();

// The operation catalogue, TO and the ledger chart the text catalogue
// import loads, with OPERACION_TEMP and the classifiers it is built from.
std::vector<SchemaTable> catalogueSchema();

}  // namespace kova::upkeep
