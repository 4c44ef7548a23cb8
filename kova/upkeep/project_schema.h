// The tables of the project, goal and modification-note tasks as a
// container holds them (long names in the catalogue, unique ten-character
// names in the files), for the demo and the tests until the schema
// upgrade's definitions deliver them.
#pragma once

#include <vector>

#include "kova/upkeep/upkeep_schema.h"

namespace kova::upkeep {

std::vector<SchemaTable> projectSchema();

}  // namespace kova::upkeep
