// Organisation, personnel and user tasks of the upkeep battery: the unit's
// own entries in the organisation catalogues, the "none" rows of the
// agreement catalogues, state columns of current accounts and persons, the
// menu profiles of regional users, and (callable by code only) the
// personnel clean-up `UPD_MCPP`.
#pragma once

#include <vector>

#include "kova/upkeep/upkeep_frame.h"
#include "kova/upkeep/upkeep_schema.h"

namespace kova::upkeep {

void addOrganisationTasks(std::vector<UpkeepTask>& tasks);

// The tables of these tasks as an installation holds them (long names in
// the container), for the demo, the tests and the benchmark. `Users` is
// the calendar tasks' table.
std::vector<SchemaTable> organisationSchema();

}  // namespace kova::upkeep
