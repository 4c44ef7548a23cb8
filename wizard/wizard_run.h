// The chain of screens of one run: start-up, welcome, installation folder
// and backup, confirmation, unpacking, post-install processes. Each screen
// closes itself before the next one opens and none is shown twice. A run
// whose processes failed and were passed over with OK ends as
// FinishedWithErrors; Cancel in the class libraries' error box ends it as
// Exited, without the clean-up of `temp`.
//
// runWizard never throws for what the operator or the installation can
// cause: a damaged payload, a failing step, an error box. Those end the run
// as Failed, after a box titled "Error" with the reason; so does an
// installation whose tables are damaged (the folder screen's refusal). Programming faults
// (std::logic_error, such as a scripted UI's unexpected box) pass through.
#pragma once

#include <string>
#include <vector>

#include "wizard/screen.h"
#include "wizard/wizard_session.h"

namespace kova::wizard {

enum class RunEnd { Finished, Exited, Failed, FinishedWithErrors };

struct RunResult {
  RunEnd end = RunEnd::Failed;
  std::string screen;   // the screen that was open when the run ended
  std::string message;  // the reason of a failure
  std::vector<std::string> processes;  // check-list rows whose process ran
  int processFailures = 0;             // of those, failed and passed over with OK
};

// Process exit codes: 0 finished, 1 ended by "Salir" or Cancel, 2 failed,
// 3 finished after an error box answered OK.
int exitCode(RunEnd end);

RunResult runWizard(WizardSession& session, ScreenHost& host);

// Copies a screen's caption and visible texts to the UI port's log.
void logScreen(platform::UiPort& ui, const Screen& screen);

}  // namespace kova::wizard
