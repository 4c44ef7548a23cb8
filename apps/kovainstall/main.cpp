// kovainstall: the setup and update wizard. Reads the payload carried at the
// end of its own program file, then runs the chain of screens in Qt windows
// (when a display is present) or in the terminal, interactively or
// unattended. Exit codes: 0 finished, 1 ended by "Salir" or Cancel, 2 failed
// (a damaged payload, a failing step, an unattended screen that stays open,
// bad arguments).
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "apps/kovainstall/log_file.h"
#include "platform/exit_status.h"
#include "platform/file.h"
#include "platform/terminal.h"
#include "platform/workfolder.h"
#include "ui/console/console_ui.h"
#include "wizard/autopilot.h"
#include "wizard/console_host.h"
#include "wizard/installed_tables_dbf.h"
#include "wizard/payload_archive.h"
#include "wizard/wizard_run.h"
#ifdef QT_WIDGETS_LIB
#include "ui/qt/qt_application.h"
#include "ui/qt/qt_ui.h"
#include "ui/qt/screens/qt_screen_host.h"
#endif

namespace {

using namespace kova;

const char* kUsage =
    "usage: kovainstall [--folder DIR] [--backup-to DIR | --no-backup] [--yes]\n"
    "                   [--on-error ok|cancel] [--log FILE] [--console] [--system-dir DIR]\n"
    "  --yes         unattended: press \"Siguiente >\" wherever the operator would\n"
    "  --folder      installation folder (filled in; interactive runs start from it)\n"
    "  --backup-to   folder that receives the backup\n"
    "  --no-backup   take no backup\n"
    "  --on-error    answer to error boxes with OK and Cancel (default cancel)\n"
    "  --log FILE    every text, status and box shown, with time stamps\n"
    "  --console     no window even when a display is present\n"
    "  --system-dir  where the welcome screen writes its system files\n"
    "exit codes: 0 done, 1 ended by Salir or Cancel, 2 failed, 3 done with errors answered OK\n";

struct Options {
  wizard::AutopilotOptions pilot;
  bool yes = false;
  bool console = false;
  platform::BoxResult onError = platform::BoxResult::Cancel;
  std::optional<std::string> log, systemDir;
};

std::optional<Options> parse(int argc, char** argv) {
  Options o;
  bool backupTo = false;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto value = [&]() -> std::optional<std::string> {
      if (i + 1 >= argc) return std::nullopt;
      return std::string(argv[++i]);
    };
    std::optional<std::string> v;
    if (a == "--yes") o.yes = true;
    else if (a == "--console") o.console = true;
    else if (a == "--no-backup") o.pilot.noBackup = true;
    else if (a == "--folder" && (v = value())) o.pilot.folder = *v;
    else if (a == "--backup-to" && (v = value())) o.pilot.backupTo = *v, backupTo = true;
    else if (a == "--log" && (v = value())) o.log = *v;
    else if (a == "--system-dir" && (v = value())) o.systemDir = *v;
    else if (a == "--on-error" && (v = value()) && (*v == "ok" || *v == "cancel"))
      o.onError = *v == "ok" ? platform::BoxResult::Ok : platform::BoxResult::Cancel;
    else {
      std::cerr << "kovainstall: bad argument " << a << "\n" << kUsage;
      return std::nullopt;
    }
  }
  if (backupTo && o.pilot.noBackup) {
    std::cerr << "kovainstall: --backup-to and --no-backup exclude each other\n" << kUsage;
    return std::nullopt;
  }
  return o;
}

// The running program's own file: the path it was started by, made
// absolute, or the process's own link where it was found on the search path.
std::string ownProgram(const char* argv0, const platform::WorkingFolder& cwd) {
  std::string a = argv0 ? argv0 : "";
  if (a.find('/') != std::string::npos) return cwd.resolve(a);
  return "/proc/self/exe";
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

  std::string self = ownProgram(argv[0], cwd);
  wizard::Payload payload;
  try {
    payload = wizard::loadPayload(self);
  } catch (const std::exception& e) {
    port->messageBox(e.what(), "Error", platform::BoxIcon::Stop);
    return 2;
  }
  wizard::WizardSession session(std::move(payload), *port, cwd);
  session.ownProgram = self;
  session.tables = wizard::engineTables();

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
  for (int i = 1; i < argc; ++i)
    if (std::string(argv[i]) == "--help" || std::string(argv[i]) == "-h") {
      std::cout << kUsage;
      return 0;
    }
  auto o = parse(argc, argv);
  if (!o) return 2;
  try {
    return run(argc, argv, *o);
  } catch (const std::exception& e) {
    std::cerr << "kovainstall: " << e.what() << "\n";
    return 2;
  }
}
