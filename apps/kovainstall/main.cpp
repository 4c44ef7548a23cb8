// kovainstall: the setup and update wizard. Reads the payload carried at the
// end of its own program file, then runs the chain of screens in Qt windows
// (when a display is present) or in the terminal, interactively or
// unattended. Exit codes: 0 finished, 1 ended by "Salir" or Cancel, 2 failed
// (a damaged payload, a failing step, an unattended screen that stays open,
// bad arguments). With --restore it puts an installation back from a backup
// folder instead.
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "apps/common/cli.h"
#include "apps/common/log_file.h"
#include "platform/exit_status.h"
#include "platform/file.h"
#include "platform/fs.h"
#include "platform/terminal.h"
#include "platform/workfolder.h"
#include "ui/console/console_ui.h"
#include "wizard/autopilot.h"
#include "wizard/console_host.h"
#include "wizard/installed_tables_dbf.h"
#include "wizard/operator_messages.h"
#include "wizard/payload_archive.h"
#include "wizard/restore.h"
#include "wizard/wizard_run.h"
#ifdef QT_WIDGETS_LIB
#include "ui/qt/qt_application.h"
#include "ui/qt/qt_ui.h"
#include "ui/qt/screens/qt_screen_host.h"
#endif

namespace {

using namespace kova;

struct Options {
  wizard::AutopilotOptions pilot;
  bool yes = false;
  bool console = false;
  platform::BoxResult onError = platform::BoxResult::Cancel;
  std::optional<std::string> log, systemDir, settings, restore;
};

// The options as the operator gives them; the names match the kova
// command's (--folder, --yes, --on-error, --log, with its older --unattended
// and --ok-cancel as aliases).
void addOptions(CLI::App& app, Options& o) {
  app.add_flag("--yes,--unattended", o.yes, "unattended: press \"Siguiente >\" wherever the operator would");
  app.add_option("--folder", o.pilot.folder, "installation folder (filled in; interactive runs start from it)")
      ->type_name("DIR");
  auto* to = app.add_option("--backup-to", o.pilot.backupTo, "folder that receives the backup")->type_name("DIR");
  app.add_flag("--no-backup", o.pilot.noBackup, "take no backup")->excludes(to);
  app.add_option_function<std::string>(
         "--on-error,--ok-cancel",
         [&o](const std::string& v) { o.onError = v == "ok" ? platform::BoxResult::Ok : platform::BoxResult::Cancel; },
         "answer to error boxes with OK and Cancel (default cancel)")
      ->check(CLI::IsMember({"ok", "cancel"}).description(""))
      ->type_name("ok|cancel");
  app.add_option("--log", o.log, "every text, status and box shown, with time stamps")->type_name("FILE");
  app.add_flag("--console", o.console, "no window even when a display is present");
  app.add_option("--system-dir", o.systemDir, "where the welcome screen writes its system files")
      ->type_name("DIR");
  app.add_option("--settings", o.settings,
                 "installer settings (admin_password = ..., process_password = ...): the initial passwords of "
                 "the built-in accounts the processes add")
      ->type_name("FILE");
  app.add_option("--restore", o.restore,
                 "put the installation (--folder) back as the backup folder holds it, instead of updating it")
      ->type_name("BACKUP_FOLDER");
}

// The restore needs no payload: any kovainstall can put an installation back.
int restore(const Options& o, const platform::WorkingFolder& cwd, platform::UiPort& port) {
  if (!o.pilot.folder || o.pilot.folder->empty()) {
    std::cerr << "kovainstall: --restore needs --folder\n";
    return 2;
  }
  const std::string backup = cwd.resolve(*o.restore);
  const std::string folder = cwd.resolve(*o.pilot.folder);
  port.logText("restore", "Restaurando " + folder + " desde " + backup);
  try {
    wizard::RestoreEvents ev;
    ev.status = [&port](const std::string& text) { port.logText("status", text); };
    const wizard::RestoreOutcome out = wizard::restoreBackup(backup, folder, ev);
    for (const auto& line : wizard::restoreLines(out)) {
      port.logText("restore", line);
      std::cout << line << "\n";
    }
  } catch (const std::exception& e) {
    port.messageBox("No se pudo restaurar la instalación.\nDetalle: " + std::string(e.what()), "Error",
                    platform::BoxIcon::Stop);
    port.logText("end", "kovainstall failed");
    std::cout << "kovainstall: failed (restore)\n";
    return 2;
  }
  port.logText("end", "kovainstall finished (restore)");
  std::cout << "kovainstall: finished (restore)\n";
  return 0;
}

int run(int argc, char** argv, const Options& o) {
  platform::PathSettings settings = platform::PathSettings::defaults();
  platform::WorkingFolder cwd = platform::WorkingFolder::ofProcess(settings);
  if (o.systemDir) settings.systemDirectory = cwd.resolve(*o.systemDir);
  cwd = platform::WorkingFolder(cwd.folder(), settings);

  std::unique_ptr<apps::FileLogStream> logStream;
  std::unique_ptr<platform::StreamUiLog> log;
  if (o.log) {
    logStream = std::make_unique<apps::FileLogStream>(cwd.resolve(*o.log));
    log = std::make_unique<platform::StreamUiLog>(*logStream);
  }

  const bool windows = !o.console && !o.yes
#ifdef QT_WIDGETS_LIB
                       && ui::displayAvailable();
#else
                       && false;
#endif

  std::unique_ptr<platform::UiPort> port;
  std::unique_ptr<wizard::ScreenHost> host;
  wizard::Autopilot pilot(o.pilot);
  wizard::ConsoleHost* console = nullptr;
#ifdef QT_WIDGETS_LIB
  std::unique_ptr<ui::QtApplication> app;
  if (windows) {
    app = std::make_unique<ui::QtApplication>(argc, argv);
    port = std::make_unique<ui::QtUi>();
    host = std::make_unique<ui::QtScreenHost>();
  }
#else
  (void)argc;
  (void)argv;
#endif
  if (!windows) {
    ui::ConsoleOptions co;
    co.unattended = o.yes;
    co.output_is_terminal = platform::stdoutIsTerminal();
    co.ok_cancel_answer = o.onError;
    if (!o.yes) co.wait_for_input = [](std::chrono::milliseconds t) { return platform::waitForStdinInput(t); };
    port = std::make_unique<ui::ConsoleUi>(std::cin, std::cout, co);
    auto h = std::make_unique<wizard::ConsoleHost>(std::cin, std::cout, o.yes ? &pilot : nullptr);
    console = h.get();
    host = std::move(h);
  }
  port->setLog(log.get());
  if (o.restore) return restore(o, cwd, *port);

  // The resolved file, so the backup meets it also when the program was
  // started through the search path or a linked folder.
  std::string self = platform::runningProgramFile();
  wizard::Payload payload;
  try {
    payload = wizard::loadPayload(self);
  } catch (const std::exception& e) {
    port->messageBox(wizard::operatorMessage(e), "Error", platform::BoxIcon::Stop);
    return 2;
  }
  wizard::WizardSession session(std::move(payload), *port, cwd);
  if (o.settings) session.installerSettingsFile = cwd.resolve(*o.settings);
  session.ownProgram = self;
  session.tables = wizard::engineTables();
#ifdef QT_WIDGETS_LIB
  if (windows) ui::useProgramIcon(session.picture("kovaprog.ico"));
#endif

  // Interactive runs start from the folders the command line gives.
  wizard::PresetHost preset(*host, pilot);
  wizard::ScreenHost& shown = o.yes ? *host : static_cast<wizard::ScreenHost&>(preset);
  wizard::RunResult r = wizard::runWizard(session, shown);
  int code = wizard::exitCode(r.end);
  if (console && console->stuck()) code = 2;
  const std::string how(platform::exitStatusText(static_cast<platform::ExitStatus>(code)));
  port->logText("end", "kovainstall " + how + " on " + r.screen);
  if (!windows) std::cout << "kovainstall: " << how << " (" << r.screen << ")\n";
  return code;
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app("The setup and update wizard: reads the payload it carries and runs its screens.", "kovainstall");
  kova::apps::useSharedHelp(app);
  app.footer("Exit status: 0 finished, 1 ended by Salir or Cancel, 2 failed.");
  Options o;
  addOptions(app, o);
  if (auto rc = kova::apps::parseCommandLine(app, argc, argv, std::cout, std::cerr, false)) return *rc;
  try {
    return run(argc, argv, o);
  } catch (const std::exception& e) {
    std::cerr << "kovainstall: " << e.what() << "\n";
    return 2;
  }
}
