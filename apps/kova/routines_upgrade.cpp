// The schema side's routines: the version update and its dry-run plan.
#include "kova/runtime/installer_settings.h"
#include "kova/upgrade/regeneration.h"
#include "kova/upgrade/upgrade_plan.h"
#include "kova/upgrade/version_update.h"
#include "platform/file.h"
#include "routines.h"

namespace kova::app {

namespace {

// Reads the optional SETTINGS file found at the given position; without it the options keep their
// defaults. Both callers pass 1, since MODE comes first: "updateversion 2" has one argument and
// reads no file, and a plan with settings has to name its mode as well.
UpgradeOptions options(RoutineCall& c, std::size_t settings_at) {
  UpgradeOptions o;
  if (c.args.size() > settings_at) {
    const auto bytes = platform::readWholeFile(c.args[settings_at]);
    o.settings = parseInstallerSettings(std::string(bytes.begin(), bytes.end()), c.args[settings_at]);
  }
  return o;
}

int updateversionRoutine(RoutineCall& c) {
  UpgradeOptions o = options(c, 1);
  // Set before the update starts, so each change is printed as it is reported. The reference to c
  // stays valid because updateversion finishes within this call.
  o.record = [&c](const std::string& line) { c.out << line << "\n"; };
  loadUnitSettings(c.session);
  updateversion(c.session, c.args[0], o);
  return 0;
}

// Sets no recorder: the plan comes back as one text and is printed at the end. The mode falls back
// to "2" when none is given.
int upgradePlan(RoutineCall& c) {
  const std::string mode = c.args.empty() ? "2" : c.args[0];
  UpgradeOptions o = options(c, 1);
  loadUnitSettings(c.session);
  c.out << upgradePlanJsonLines(c.session, mode, o);
  return 0;
}

// Takes no settings file. ACTION and MODE are passed on as text, in that order, and the routine
// table guarantees both.
int regeneratedataRoutine(RoutineCall& c) {
  UpgradeOptions o;
  o.record = [&c](const std::string& line) { c.out << line << "\n"; };
  loadUnitSettings(c.session);
  regeneratedata(c.session, c.args[0], c.args[1], o);
  return 0;
}

// Its changes go out through the recorder alone, and the exit code is 0 unless something throws.
int validatedbcRoutine(RoutineCall& c) {
  UpgradeOptions o;
  o.record = [&c](const std::string& line) { c.out << line << "\n"; };
  loadUnitSettings(c.session);
  validatedbc(c.session, o);
  return 0;
}

}  // namespace

// The minimum counts matter to the functions: updateversion reads args[0] unchecked, while
// upgrade-plan, with a minimum of 0, tests for it.
RoutineTable routines_upgrade() {
  return {"upgrade",
          30,
          {
              {"updateversion", "MODE [SETTINGS]",
               "run the update packages of transfer, move its executables,\nupgrade the tables to the definitions "
               "in SYS\\ (MODE 1 all,\n2 those since 2007); print each change as a JSON line.\nSETTINGS: a file with "
               "admin_password = ... for KOVAADMI",
               1, 2, updateversionRoutine},
              {"upgrade-plan", "[MODE] [SETTINGS]",
               "print, as JSON lines, what updateversion MODE would do\n(default 2), changing no byte of the "
               "installation",
               0, 2, upgradePlan},
              {"regeneratedata", "ACTION MODE",
               "ACTION 1: tags, primary keys, relations and triggers from\nthe definitions in SYS\\ and Correo\\kova.trg; 5: tags only;\n2: "
               "rebuild every tag; 3: remove deleted records",
               2, 2, regeneratedataRoutine},
              {"validatedbc", "",
               "catalogue rows of missing tables removed, stray table files\nmoved to TEMP, the container validated",
               0, 0, validatedbcRoutine},
          }};
}

}  // namespace kova::app
