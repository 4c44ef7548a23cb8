// kova: runs routines of the system's class libraries on an installation
// folder, for support staff and tests. Argument parsing and wiring only.
#include <iostream>
#include <string>
#include <vector>

#include "kova/runtime/error_guard.h"
#include "kova/exchange/exchange_context.h"
#include "kova/runtime/globals.h"
#include "kova/runtime/kovarutina.h"
#include "kova/runtime/installer_settings.h"
#include "kova/exchange/lee_sys_json.h"
#include "platform/exit_status.h"
#include "platform/file.h"
#include "kova/runtime/session.h"
#include "kova/runtime/xbase_engine.h"
#include "platform/ui.h"
#include "platform/workfolder.h"
#include "ui/console/console_ui.h"
#include "xml_commands.h"

namespace {

constexpr const char* kUsage =
    "usage: kova --folder DIR [--unattended] [--ok-cancel ok|cancel] ROUTINE [ARGS...]\n"
    "\n"
    "Runs one routine of the system on the installation in DIR, after setting\n"
    "up the session as the wizard does (working folder DIR, varmain).\n"
    "\n"
    "Routines:\n"
    "  varmain           declare the run-time globals and print them\n"
    "  releasevarmain    varmain, then release the globals, print what stays\n"
    "  arma_arreglo CODE...  start the exchange context, build the table sets of\n"
    "                    the module codes in order, print both sets\n"
    "  copyfile SRC DST  move a file (paths as the system writes them)\n"
    "  checkspace        end with \"Espacio Insuficiente\" below 10 MB free\n"
    "  procesarxml [gcNAME=VALUE...]  load the master-data files of the receive\n"
    "                    folder (text globals such as gcsec_ejec, gctipo_unidad set first)\n"
    "  dom_loadxml FILE [gcNAME=VALUE...]  read one exchange file into the master\n"
    "                    set's work cursors, merge its control records, print counts\n"
    "  opentable TABLE [TAG]  open DATA\\KOVA.DBC and the table by the system's\n"
    "                    rules; print whether it opened, its alias and order\n"
    "  lee_sys CODE [SETTINGS]  load the unit's definitions (31-35) from SYS\\ and,\n"
    "                    for 34, the menu file; print the globals set and the\n"
    "                    cursors filled as JSON lines. SETTINGS: a file of\n"
    "                    admin_password = ... and process_password = ... lines\n"
    "\n"
    "Options:\n"
    "  --folder DIR      installation folder (the one holding DATA)\n"
    "  --unattended      answer boxes without asking (see --ok-cancel)\n"
    "  --ok-cancel ok|cancel  unattended answer to OK/Cancel boxes such as the\n"
    "                    error handler's (default cancel: a failure ends the run)\n"
    "  --json            print globals as JSON (the default for these routines)\n"
    "  --help            this text\n"
    "\n"
    "Exit codes (the last line says which): 0 done; 1 ended by the operator\n"
    "(Cancel); 2 failed (bad arguments, nothing done, or the program could not\n"
    "go on); 3 done, but errors were shown and answered OK and the run went on.\n";

// Local time from the platform's time stamp "YYYY-MM-DD HH:MM:SS".
kova::DateTime localNow() {
  const std::string t = kova::platform::localTimestamp();
  auto num = [&](std::size_t pos, std::size_t n) { return std::stoi(t.substr(pos, n)); };
  return {num(0, 4), num(5, 2), num(8, 2), num(11, 2), num(14, 2), num(17, 2)};
}

std::string setJson(const kova::TableSet& set) {
  std::string out = "[";
  for (std::size_t i = 0; i < set.size(); ++i) out += (i ? ", \"" : "\"") + set[i] + "\"";
  return out + "]";
}

// Runs one routine; 2 for a routine or arguments it does not know.
int run(kova::Session& session, kova::XbaseEngine& engine, const std::string& routine,
        const std::vector<std::string>& args) {
  if (int rc = 0; kova::app::runXmlCommand(session, engine, routine, args, rc)) {
    return rc;
  } else if (routine == "varmain") {
    std::cout << kova::globalsToJson(session.globals) << "\n";
  } else if (routine == "releasevarmain") {
    kova::releasevarmain(session.globals);
    std::cout << kova::globalsToJson(session.globals) << "\n";
  } else if (routine == "arma_arreglo" && !args.empty()) {
    kova::inicia(session, "01");
    for (const auto& code : args) kova::arma_arreglo(session, code);
    std::cout << "{\n  \"oCollectionTable\": " << setJson(session.exchange->oCollectionTable)
              << ",\n  \"oCollectionMaster\": " << setJson(session.exchange->oCollectionMaster) << "\n}\n";
  } else if (routine == "copyfile" && args.size() == 2) {
    kova::kovarutina(session).copyfile(args[0], args[1]);
  } else if (routine == "opentable" && !args.empty()) {
    kova::kovarutina k(session);
    k.opendbc("0");
    const bool opened = k.opentable(args[0], "", args.size() > 1 ? args[1] : "");
    auto* area = engine.area(session.currentAlias());
    std::cout << "{\"opened\": " << (opened ? "true" : "false") << ", \"alias\": \""
              << session.currentAlias() << "\", \"order\": \""
              << (area && area->indexes ? area->indexes->orderTag() : std::string()) << "\"}\n";
  } else if (routine == "lee_sys" && !args.empty() && args.size() <= 2) {
    kova::InstallerSettings settings;
    if (args.size() == 2) {
      const auto bytes = kova::platform::readWholeFile(args[1]);
      settings = kova::parseInstallerSettings(std::string(bytes.begin(), bytes.end()), args[1]);
    }
    std::cout << kova::leeSysJsonLines(session, args[0], settings);
  } else if (routine == "checkspace") {
    kova::kovarutina(session).checkspace();
  } else {
    std::cerr << "kova: unknown routine " << routine << "\n" << kUsage;
    return 2;
  }
  return 0;
}

using kova::platform::ExitStatus;

// The exit code, after the last line saying how the run ended.
int finish(ExitStatus status) {
  std::cerr << "kova: " << kova::platform::exitStatusText(status) << "\n";
  return kova::platform::exitCode(status);
}

}  // namespace

int main(int argc, char** argv) {
  std::string folder, routine;
  std::vector<std::string> args;
  kova::ui::ConsoleOptions console;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--help" || a == "-h") {
      std::cout << kUsage;
      return 0;
    } else if (a == "--folder" && i + 1 < argc) {
      folder = argv[++i];
    } else if (a == "--unattended") {
      console.unattended = true;
    } else if (a == "--ok-cancel" && i + 1 < argc) {
      const std::string v = argv[++i];
      if (v != "ok" && v != "cancel") {
        std::cerr << "kova: --ok-cancel takes ok or cancel\n";
        return 2;
      }
      console.ok_cancel_answer = v == "ok" ? kova::platform::BoxResult::Ok : kova::platform::BoxResult::Cancel;
    } else if (a == "--json") {
      // the only output form so far
    } else if (routine.empty() && !a.starts_with("--")) {
      routine = a;
    } else if (!routine.empty()) {
      args.push_back(a);
    } else {
      std::cerr << "kova: unknown option " << a << "\n" << kUsage;
      return 2;
    }
  }
  if (folder.empty() || routine.empty()) {
    std::cerr << kUsage;
    return 2;
  }
  kova::ui::ConsoleUi ui(std::cin, std::cerr, console);
  try {
    auto work = kova::platform::WorkingFolder::ofProcess();
    work.change(folder);  // refuses a folder that does not exist
    kova::Session session(std::move(work), ui, localNow);
    kova::XbaseEngine engine;
    // Before anything reads the installation: a load a killed run left half
    // saved is rolled back first.
    engine.useJournalOf(session.resolve("DATA\\KOVA.DBC"));
    session.setEngine(&engine);
    session.setTransactions(&engine);
    kova::varmain(session);
    // The routine runs as a step of a class routine does: a failure shows the
    // error handler's box; OK goes on (and the run reports failure), Cancel ends.
    kova::ErrorGuard guard(session, routine);
    int rc = 0;
    guard.step(routine, [&] { rc = run(session, engine, routine, args); });
    if (rc == 2) return finish(ExitStatus::Failed);
    const bool errors = rc != 0 || guard.failures() > 0 || session.failuresGoneOn() > 0;
    return finish(errors ? ExitStatus::DoneWithErrors : ExitStatus::Done);
  } catch (const kova::ProgramEnd& end) {
    std::cerr << "kova: program ended: " << end.reason << "\n";
    return finish(end.exitCode == 1 ? ExitStatus::EndedByOperator : ExitStatus::Failed);
  } catch (const std::exception& e) {
    std::cerr << "kova: " << e.what() << "\n";
    return finish(ExitStatus::Failed);
  }
}
