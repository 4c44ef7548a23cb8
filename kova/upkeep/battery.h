// The upkeep battery (`upd_severalprocesses`) and the dispatcher of its
// tasks (`utility`). The battery is the fixed, ordered list of task codes
// and captions; every task known by code, whether in the battery or only
// callable by code, comes from the task groups (calendar and control rows,
// budget and accounting, ...). A code no task has shows its caption and
// does nothing else.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "kova/upkeep/upkeep_frame.h"

namespace kova {

class Session;

namespace upkeep {

struct BatteryRow {
  const char* code;
  const char* caption;
};

// The battery's rows, in the order they run.
const std::vector<BatteryRow>& batteryRows();
// The caption of a code of the battery; "" for any other code.
std::string captionOf(std::string_view code);

// Every task known by code (codes compared exactly, case-sensitively).
std::vector<UpkeepTask> knownTasks();

// The battery's step before its first task: the formulation year and the
// budget-type globals from the first row of Par_Ope (unchanged when it does
// not open). A caller running one formulation task alone takes them so.
void setFormulationGlobals(Session& session);

// The task groups add their tasks.
void addCalendarTasks(std::vector<UpkeepTask>& tasks);
void addBudgetTasks(std::vector<UpkeepTask>& tasks);

}  // namespace upkeep

// Runs one upkeep task by its code, showing the caption.
upkeep::TaskReport utility(Session& session, std::string_view lpproceso, std::string_view lpwarning);

// Runs the whole battery. "1" ends with the completion message; anything
// else ends silently. Returns each task's report, in the battery's order.
std::vector<upkeep::TaskReport> upd_severalprocesses(Session& session, std::string_view lpparm1);

}  // namespace kova
