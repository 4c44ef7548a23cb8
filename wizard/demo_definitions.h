// The system definitions a demo version update brings, as the central
// office delivers them (structure-carrying attribute form, Windows-1252):
// the table definitions with their columns and tags (lee_sys 31), the
// relations between them (32) and the retired tables and column changes
// (33), and the files of the demo's update package. They create the tables
// the upkeep battery and the catalogue import work on, add and alter
// columns of the demo's tables, retire one table and carry the old exchange
// rates into their successor.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace kova::wizard {

// File name and content (already in Windows-1252) of each definition file.
std::vector<std::pair<std::string, std::string>> demoDefinitionFiles();

// Correo\kova.trg: an 86-byte header and the source of the referential-
// integrity procedures of OPERACION and OPERACION_FASE (no compiled form).
std::string demoStoredProcedures();

// The files the demo's update package carries (name and content).
std::vector<std::pair<std::string, std::string>> demoPackageFiles();

}  // namespace kova::wizard
