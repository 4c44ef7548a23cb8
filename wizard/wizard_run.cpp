#include "wizard/wizard_run.h"

#include <stdexcept>

#include "wizard/confirm_screen.h"
#include "kova/runtime/error_guard.h"
#include "wizard/folder_screen.h"
#include "wizard/operator_messages.h"
#include "wizard/post_install.h"
#include "wizard/process_screen.h"
#include "wizard/restore.h"
#include "wizard/unpack_screen.h"
#include "wizard/verification_report.h"
#include "wizard/welcome_screen.h"

namespace kova::wizard {

int exitCode(RunEnd end) {
  switch (end) {
    case RunEnd::Finished: return 0;
    case RunEnd::Exited: return 1;
    case RunEnd::Failed: return 2;
    case RunEnd::FinishedWithErrors: return 3;
  }
  return 2;
}

void logScreen(platform::UiPort& ui, const Screen& screen) {
  ui.logText("screen", screen.name() + ": " + screen.caption());
  for (const Control& c : screen.controls()) {
    if (!c.visible || c.text.empty()) continue;
    const char* kind = c.kind == ControlKind::Button ? "button" : c.kind == ControlKind::TextBox ? "field" : "text";
    ui.logText(kind, c.name + ": " + c.text);
  }
}

namespace {

// The verification report goes into the backup folder; without a backup
// there is nowhere it belongs. A report that cannot be written does not
// undo a finished update, so it is only logged.
void writeVerification(WizardSession& s) {
  if (s.backupFolder.empty() || !s.tables) return;
  try {
    auto tables = s.tables(s.folder());
    auto report = verificationReport(s.tablesBefore, tables->counts(), tables->damage());
    s.ui().logText("report", "Informe de verificación: " + writeVerificationReport(s.backupFolder, report));
  } catch (const std::logic_error&) {
    throw;
  } catch (const std::exception& e) {
    s.ui().logText("report", "No se pudo escribir el informe de verificación: " + operatorMessage(e));
  }
}

// After an update that changed the installation and went wrong, the
// operator may put it back as the backup holds it. The answer defaults to
// No, so an unattended run leaves the installation for someone to look at.
void offerRestore(WizardSession& s) {
  if (s.backupFolder.empty()) return;
  const auto answer = s.ui().messageBox(
      "La actualización no terminó correctamente. ¿Desea restaurar la instalación desde la copia de respaldo " +
          s.backupFolder + "?",
      "Restaurar", platform::BoxIcon::Question, platform::BoxButtons::YesNo);
  if (answer != platform::BoxResult::Yes) return;
  try {
    RestoreEvents ev;
    ev.status = [&s](const std::string& text) { s.ui().showStatus(text); };
    const RestoreOutcome out = restoreBackup(s.backupFolder, s.folder().resolve(s.globals.gcruta), ev);
    s.ui().clearStatus();
    std::string text = "La instalación se restauró desde la copia de respaldo.";
    for (const auto& line : restoreLines(out)) text += "\n" + line;
    s.ui().messageBox(text, "Restaurar", platform::BoxIcon::Information);
  } catch (const std::logic_error&) {
    throw;
  } catch (const std::exception& e) {
    s.ui().clearStatus();
    s.ui().messageBox("No se pudo restaurar la instalación.\nDetalle: " + std::string(e.what()), "Error",
                      platform::BoxIcon::Stop);
  }
}

// Shows one screen; true when it closed towards the next one.
bool show(WizardSession& s, ScreenHost& host, Screen& screen, RunResult& result) {
  result.screen = screen.name();
  logScreen(s.ui(), screen);
  host.run(screen);
  if (screen.outcome() == Outcome::Next) return true;
  result.end = RunEnd::Exited;
  return false;
}

RunResult chain(WizardSession& s, ScreenHost& host, RunResult& r) {
  r.screen = "kovainstall";
  s.startUp();
  {
    WelcomeScreen welcome(s);
    r.screen = welcome.name();
    welcome.opening();
    if (!show(s, host, welcome, r)) return r;
  }
  {
    FolderScreen folder(s);
    if (!show(s, host, folder, r)) {
      if (!folder.refusal().empty()) {
        r.end = RunEnd::Failed;
        r.message = folder.refusal();
      }
      return r;
    }
  }
  {
    ConfirmScreen confirm(s);
    if (!show(s, host, confirm, r)) return r;
  }
  {
    UnpackScreen unpack(s);
    if (!show(s, host, unpack, r)) return r;
  }
  {
    PostInstall processes(s);
    ProcessScreen screen(s, processes.steps());
    try {
      if (!show(s, host, screen, r)) return r;
    } catch (const ProgramEnd& end) {
      r.processes = screen.ran();
      r.end = RunEnd::Exited;
      r.message = end.reason;
      return r;
    }
    r.processes = screen.ran();
    r.processFailures = processes.failures();
  }
  writeVerification(s);
  r.end = r.processFailures > 0 ? RunEnd::FinishedWithErrors : RunEnd::Finished;
  if (r.end == RunEnd::FinishedWithErrors) offerRestore(s);
  return r;
}

}  // namespace

RunResult runWizard(WizardSession& s, ScreenHost& host) {
  RunResult r;
  try {
    return chain(s, host, r);
  } catch (const std::logic_error&) {
    throw;
  } catch (const std::exception& e) {
    // r.screen names the screen that was open when the step failed.
    r.end = RunEnd::Failed;
    r.message = operatorMessage(e);
    s.ui().messageBox(r.message, "Error", platform::BoxIcon::Stop);
    // Only the last two screens change the installation.
    if (r.screen == "frm_pantalla_instalacion" || r.screen == "frm_pantalla_instalacion2") offerRestore(s);
    return r;
  }
}

}  // namespace kova::wizard
