// The run-time's routines: session globals, file routines and table access.
#include "kova/runtime/globals.h"
#include "kova/runtime/kovarutina.h"
#include "routines.h"

namespace kova::app {

namespace {

// main has already declared the globals before any routine runs, so printing them is all that is
// left.
int varmain(RoutineCall& c) {
  c.out << globalsToJson(c.session.globals) << "\n";
  return 0;
}

int releasevarmain(RoutineCall& c) {
  // The qualified name calls the run-time's function, not this wrapper of the same name.
  kova::releasevarmain(c.session.globals);
  c.out << globalsToJson(c.session.globals) << "\n";
  return 0;
}

int copyfile(RoutineCall& c) {
  // Both arguments exist because the table below demands exactly two. Failures caught by the guard
  // in main count towards the exit status, although this returns 0.
  kovarutina(c.session).copyfile(c.args[0], c.args[1]);
  return 0;
}

int checkspace(RoutineCall& c) {
  kovarutina(c.session).checkspace();
  return 0;
}

int opentable(RoutineCall& c) {
  kovarutina k(c.session);
  k.opendbc("0");
  const bool opened = k.opentable(c.args[0], "", c.args.size() > 1 ? c.args[1] : "");
  // The area may be null or have no indexes; the order is then printed as an empty string.
  auto* area = c.engine.area(c.session.currentAlias());
  c.out << "{\"opened\": " << (opened ? "true" : "false") << ", \"alias\": \"" << c.session.currentAlias()
        << "\", \"order\": \"" << (area && area->indexes ? area->indexes->orderTag() : std::string()) << "\"}\n";
  // A table that did not open still gives 0 here; the "opened" field carries the result.
  return 0;
}

}  // namespace

RoutineTable routines_runtime() {
  return {"runtime",
          10,
          {
              {"varmain", "", "declare the run-time globals and print them", 0, 0, varmain},
              {"releasevarmain", "", "varmain, then release the globals, print what stays", 0, 0, releasevarmain},
              {"copyfile", "SRC DST", "move a file (paths as the system writes them)", 2, 2, copyfile},
              {"checkspace", "", "end with \"Espacio Insuficiente\" below 10 MB free", 0, 0, checkspace},
              {"opentable", "TABLE [TAG]",
               "open DATA\\KOVA.DBC and the table by the system's rules;\nprint whether it opened, its alias and order",
               1, 2, opentable},
          }};
}

}  // namespace kova::app
