// The kova command's routines, one table per subsystem of the class
// libraries. Each table lives in its own routines_<subsystem>.cpp and
// defines `RoutineTable routines_<subsystem>()`; the build lists every such
// file (routine_tables.inc), so adding a subsystem's table is adding that one
// file. `kova --help` shows the tables in the order of their rank, which
// follows the layers (runtime first).
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "kova/runtime/session.h"
#include "kova/runtime/xbase_engine.h"

namespace kova::app {

// What a routine runs on: the session set up as the wizard does it, the
// engine behind it, its arguments and where its output goes.
struct RoutineCall {
  Session& session;
  XbaseEngine& engine;
  const std::vector<std::string>& args;
  std::ostream& out;
  std::ostream& err;
};

struct Routine {
  const char* name;
  const char* args;     // "SRC DST", "CODE...", "" for none
  const char* summary;  // for --help; may run over several lines
  int minArgs = 0;
  int maxArgs = 0;  // -1: any number
  // The exit status: 0 done, 1 failed, 2 arguments it cannot take.
  int (*run)(RoutineCall& call) = nullptr;
  // The routine reads its own options (--form 02 ...): everything after its
  // name reaches it as it was typed, so the program's options go before it.
  bool ownOptions = false;
  // An option of the routine's own that takes one value ("--db"); its value
  // comes first in the arguments, "" when not given.
  const char* valueOption = nullptr;
};

struct RoutineTable {
  const char* subsystem;  // the folder under kova/
  int rank;               // where --help lists it: runtime 10, exchange 20, upgrade 30, ...
  std::vector<Routine> routines;
};

// Every subsystem's table, in rank order (routine_tables.cpp).
std::vector<RoutineTable> routineTables();

}  // namespace kova::app
