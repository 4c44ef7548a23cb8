// Upkeep tasks on investment projects and their documents, budget
// modification notes, physical goals and their components, the
// project-and-activity catalogue, the formulation copies of projects and
// the classifier columns of the project tables; and the formulation-chain
// task callable only by its code (`UPD_CFUNCIONAL_EJEC`).
//
// The formulation tasks read `gcano_formulacion` and
// `gctipo_presupuesto_vigente`, which the battery sets from `Par_Ope`
// before its first task (`setFormulationGlobals` in battery.h).
#pragma once

#include <vector>

#include "kova/upkeep/upkeep_frame.h"

namespace kova {

class Session;

namespace upkeep {

void addProjectTasks(std::vector<UpkeepTask>& tasks);

}  // namespace upkeep
}  // namespace kova
