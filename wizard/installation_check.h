// The check an installation's tables get before the wizard changes
// anything: the container DATA\KOVA.DBC itself (its catalogue table, memo
// and index, and what validate() finds: member files missing or unreadable,
// backlinks, fields and tags the catalogue lists but the files lack, broken
// relations) and every member table (header against the file, memo blocks,
// every tag of its structural index against the data).
//
// A table file in the folder that the catalogue does not list is not a
// damage of the installation and is not reported. Nothing is written,
// except that a save a killed program left unfinished is rolled back first,
// as every program of the system does before it reads the container.
// A container or table another program holds throws the engine's in-use
// error instead, since it is not damaged.
#pragma once

#include <string>
#include <vector>

namespace kova::wizard {

struct TableDamage {
  std::string table;  // the member's name, or the container's file name
  std::string what;   // every finding of that table, in the engine's words
};

// Damage found through the container at `native_dbc`, one entry per table
// in catalogue order (the container first); empty when all is sound.
std::vector<TableDamage> checkInstallationTables(const std::string& native_dbc);

// The box (and log) text: "La instalación tiene tablas dañadas; no se
// cambió nada:" and one line per damaged table.
std::string damageReport(const std::vector<TableDamage>& damage);

}  // namespace kova::wizard
