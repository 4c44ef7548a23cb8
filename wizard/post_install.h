// The post-install processes on the installed system's class libraries: a
// session of the class libraries on the installation folder (the wizard's
// UI port, the wizard's clock, the table engine) and the routines the
// process screen runs, each as a step of the class error handler. OK in an
// error box goes on with the next process and counts as a failure; Cancel
// rolls back and throws the class libraries' ProgramEnd, which ends the run
// without the clean-up of `temp`.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "wizard/process_screen.h"
#include "wizard/verification_report.h"
#include "wizard/wizard_session.h"

namespace kova::wizard {

// What one process changed in the container's tables, from the counts
// taken before and after it: tables created and removed, columns added and
// removed, tags built, rows added and removed. "sin cambios en las tablas"
// when nothing changed.
std::string processSummary(const std::vector<TableCounts>& before, const std::vector<TableCounts>& after);

// Finishes the column changes an upgrade that was killed left half made
// (DATA\<table>.kup), as the next upgrade would, so that the check before
// the backup meets the tables whole; returns the tables finished. Nothing
// is done, and nothing opened, when there are none.
std::vector<std::string> finishInterruptedChanges(WizardSession& session);

// Each process that runs is followed by a status line "Cambios de
// <routine>: <summary>" (shown by every front end, and in the log), or
// "no se pudieron contar las tablas" when the tables could not be read.
class PostInstall {
 public:
  explicit PostInstall(WizardSession& session);
  ~PostInstall();
  PostInstall(const PostInstall&) = delete;
  PostInstall& operator=(const PostInstall&) = delete;

  // The steps, bound to this object; it must outlive the screen that runs them.
  PostInstallSteps steps();

  // Processes that failed and were passed over with OK.
  int failures() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace kova::wizard
