// The post-install processes on the installed system's class libraries: a
// session of the class libraries on the installation folder (the wizard's
// UI port, the wizard's clock, the table engine) and the routines the
// process screen runs, each as a step of the class error handler. OK in an
// error box goes on with the next process and counts as a failure; Cancel
// rolls back and throws the class libraries' ProgramEnd, which ends the run
// without the clean-up of `temp`.
#pragma once

#include <memory>

#include "wizard/process_screen.h"
#include "wizard/wizard_session.h"

namespace kova::wizard {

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
