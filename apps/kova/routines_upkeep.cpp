// The upkeep routines: the battery and one task by its code. Both first
// take the unit's settings from SYS (as the process screen has them) and
// the budget year the process screen sets, then any NAME=VALUE text
// globals given; each task prints one JSON line.
#include <type_traits>

#include "kova/exchange/lee_sys.h"
#include "kova/runtime/error_guard.h"
#include "kova/runtime/globals.h"
#include "kova/runtime/table_access.h"
#include "kova/upkeep/battery.h"
#include "kova/upkeep/catalogue_import.h"
#include "platform/json_text.h"
#include "routines.h"

namespace kova::app {

namespace {

// Sets the NAME=VALUE text globals among the arguments from `first` on;
// false (and a message) for an argument of another form.
bool setGlobals(RoutineCall& c, std::size_t first) {
  for (std::size_t i = first; i < c.args.size(); ++i) {
    const std::string& a = c.args[i];
    const auto eq = a.find('=');
    bool found = false;
    if (eq != std::string::npos)
      c.session.globals.forEach([&](auto& global) {
        if constexpr (std::is_same_v<std::decay_t<decltype(global.get())>, std::string>)
          if (a.compare(0, eq, global.name()) == 0 && std::string_view(global.name()).size() == eq) {
            global.set(a.substr(eq + 1));
            found = true;
          }
      });
    if (!found) {
      c.err << "kova: " << a << " is not a text global NAME=VALUE\n";
      return false;
    }
  }
  return true;
}

// The unit's settings (SYS\Sys_Cont*.XML, when the installation has them),
// the year "2008" as the process screen sets it, and the arguments, which
// win over both.
bool prepare(RoutineCall& c, std::size_t first) {
  Session& s = c.session;
  if (!setGlobals(c, first)) return false;
  lee_sys(s, "35");
  asigna_variables(s);
  closetable(s);
  s.globals.gcano_eje = std::string("2008");
  return setGlobals(c, first);
}

void print(RoutineCall& c, const upkeep::TaskReport& r) {
  c.out << "{\"code\": " << platform::jsonQuoted(r.code) << ", \"ran\": " << (r.ran ? "true" : "false");
  if (!r.known) c.out << ", \"unknown\": true";
  if (r.pending) c.out << ", \"pending\": true";
  if (!r.notOpened.empty()) c.out << ", \"not_opened\": " << platform::jsonQuoted(r.notOpened);
  if (r.failedSteps) c.out << ", \"failed_steps\": " << r.failedSteps;
  c.out << ", \"tables\": [";
  for (std::size_t i = 0; i < r.tables.size(); ++i) {
    const auto& [name, n] = r.tables[i];
    c.out << (i ? ", " : "") << "{\"table\": " << platform::jsonQuoted(name) << ", \"added\": " << n.added
          << ", \"changed\": " << n.changed << ", \"deleted\": " << n.deleted << "}";
  }
  c.out << "]}\n";
}

int battery(RoutineCall& c) {
  if (!prepare(c, 1)) return 2;
  for (const auto& r : upd_severalprocesses(c.session, c.args[0])) print(c, r);
  return 0;
}

int utilityRoutine(RoutineCall& c) {
  if (!prepare(c, 1)) return 2;
  ErrorGuard guard(c.session, "utility");
  guard.step("opendbc", [&] { opendbc(c.session, "1"); });
  // A task run alone takes the formulation year and budget types the
  // battery would set from Par_Ope; the arguments still win.
  guard.step("Par_Ope", [&] { upkeep::setFormulationGlobals(c.session); });
  if (!setGlobals(c, 1)) return 2;
  const std::string caption = upkeep::captionOf(c.args[0]);
  print(c, utility(c.session, c.args[0], caption.empty() ? c.args[0] : caption));
  return 0;
}

int catchTxt(RoutineCall& c) {
  if (!prepare(c, 0)) return 2;
  for (const auto& r : catch_txt(c.session)) {
    c.out << "{\"file\": " << platform::jsonQuoted(r.file) << ", \"table\": " << platform::jsonQuoted(r.table)
          << ", \"loaded\": " << (r.loaded ? "true" : "false") << ", \"lines\": " << r.lines
          << ", \"inserted\": " << r.inserted << ", \"replaced\": " << r.replaced << ", \"deleted\": " << r.deleted
          << ", \"ignored\": " << r.ignored;
    if (!r.error.empty()) c.out << ", \"error\": " << platform::jsonQuoted(r.error);
    c.out << "}\n";
  }
  return 0;
}

}  // namespace

RoutineTable routines_upkeep() {
  return {"upkeep",
          40,
          {
              {"upd_severalprocesses", "MODE [gcNAME=VALUE...]",
               "run the upkeep battery (MODE 1 ends with the completion\nmessage); the unit's settings and the year "
               "2008 first;\nprint one line per task: rows added, changed, deleted",
               1, -1, battery},
              {"utility", "CODE [gcNAME=VALUE...]",
               "run one upkeep task by its exact code, as the battery\nwould (the formulation year and budget types from\nPar_Ope first); print its line",
               1, -1, utilityRoutine},
              {"catch_txt", "[gcNAME=VALUE...]",
               "unpack transfer's KOVADATA.EXE with the catalogue patterns\nand load every catalogue text file of transfer; print per\n"
               "file the lines read, inserted, replaced, deleted, ignored",
               0, -1, catchTxt},
          }};
}

}  // namespace kova::app
