// kova: runs routines of the system's class libraries on an installation
// folder, for support staff and tests. The routines live in one table per
// subsystem (routines_<subsystem>.cpp); this file parses the command line
// and sets up the session as the wizard does.
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "apps/common/cli.h"
#include "apps/common/log_file.h"
#include "kova/runtime/error_guard.h"
#include "kova/runtime/globals.h"
#include "kova/runtime/session.h"
#include "kova/runtime/xbase_engine.h"
#include "platform/exit_status.h"
#include "platform/ui.h"
#include "platform/workfolder.h"
#include "routines.h"
#include "ui/console/console_ui.h"

namespace {

// Local time from the platform's time stamp "YYYY-MM-DD HH:MM:SS".
kova::DateTime localNow() {
  const std::string t = kova::platform::localTimestamp();
  auto num = [&](std::size_t pos, std::size_t n) { return std::stoi(t.substr(pos, n)); };
  return {num(0, 4), num(5, 2), num(8, 2), num(11, 2), num(14, 2), num(17, 2)};
}

struct Options {
  std::string folder;
  std::optional<std::string> log;
  kova::ui::ConsoleOptions console;
};

// The wizard's words for the same things (kovainstall takes the same names);
// --unattended and --ok-cancel are the older spellings.
void addOptions(CLI::App& app, Options& o) {
  app.add_option("--folder", o.folder, "installation folder (the one holding DATA)")->required()->type_name("DIR");
  app.add_flag("--yes,--unattended", o.console.unattended, "answer boxes without asking (see --on-error)");
  app.add_option_function<std::string>(
         "--on-error,--ok-cancel",
         [&o](const std::string& v) {
           o.console.ok_cancel_answer = v == "ok" ? kova::platform::BoxResult::Ok : kova::platform::BoxResult::Cancel;
         },
         "unattended answer to OK/Cancel boxes such as the error\nhandler's (default cancel: a failure ends the run)")
      ->check(CLI::IsMember({"ok", "cancel"}).description(""))
      ->type_name("ok|cancel");
  app.add_option("--log", o.log, "every text, status and box shown, with time stamps")->type_name("FILE");
  app.add_flag("--json")->description("print globals as JSON (the default for these routines)");
}

using kova::platform::ExitStatus;

// The exit code, after the last line saying how the run ended.
int finish(ExitStatus status) {
  std::cerr << "kova: " << kova::platform::exitStatusText(status) << "\n";
  return kova::platform::exitCode(status);
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app(
      "Runs one routine of the system on the installation in DIR, after setting\n"
      "up the session as the wizard does (working folder DIR, varmain).",
      "kova");
  auto help = kova::apps::useSharedHelp(app);
  app.fallthrough();  // the program's options may follow the routine
  help->synopsis(&app, "--folder DIR [OPTIONS] ROUTINE [ARGS...]");
  app.footer(
      "Exit codes (the last line says which): 0 done; 1 ended by the operator\n"
      "(Cancel); 2 failed (a mistake in the command line, nothing done, or the\n"
      "program could not go on); 3 done, but errors were shown and answered OK\n"
      "and the run went on.");
  Options o;
  addOptions(app, o);

  const std::vector<kova::app::RoutineTable> tables = kova::app::routineTables();
  std::vector<std::pair<CLI::App*, const kova::app::Routine*>> commands;
  std::vector<std::string> args;
  std::string optionValue;
  for (const auto& table : tables)
    for (const auto& r : table.routines) {
      CLI::App* sub = app.add_subcommand(r.name, r.summary)->group(table.subsystem);
      help->synopsis(sub, r.args);
      if (r.ownOptions) {
        sub->prefix_command()->allow_extras()->fallthrough(false);
      } else if (r.maxArgs != 0) {
        auto* opt = sub->add_option("ARGS", args)->type_name("")->expected(r.minArgs, r.maxArgs);
        if (r.minArgs > 0) opt->required();
      }
      if (r.valueOption) sub->add_option(r.valueOption, optionValue)->type_name("VALUE");
      commands.emplace_back(sub, &r);
    }
  if (auto rc = kova::apps::parseCommandLine(app, argc, argv, std::cout, std::cerr, true)) return *rc;
  const kova::app::Routine* routine = nullptr;
  for (const auto& [sub, r] : commands)
    if (sub->parsed()) {
      routine = r;
      if (r->ownOptions) args = sub->remaining();
    }
  if (routine && routine->valueOption) args.insert(args.begin(), optionValue);

  try {
    auto work = kova::platform::WorkingFolder::ofProcess();
    std::unique_ptr<kova::apps::FileLogStream> logStream;
    std::unique_ptr<kova::platform::StreamUiLog> log;
    if (o.log) {
      logStream = std::make_unique<kova::apps::FileLogStream>(work.resolve(*o.log));
      log = std::make_unique<kova::platform::StreamUiLog>(*logStream);
    }
    kova::ui::ConsoleUi ui(std::cin, std::cerr, o.console);
    ui.setLog(log.get());
    work.change(o.folder);  // refuses a folder that does not exist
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
    kova::ErrorGuard guard(session, routine->name);
    int rc = 0;
    kova::app::RoutineCall call{session, engine, args, std::cout, std::cerr};
    guard.step(routine->name, [&] { rc = routine->run(call); });
    if (rc == 2) return 2;  // a mistake in the arguments, said in its one line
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
