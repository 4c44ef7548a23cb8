// The post-install process screen (frm_pantalla_instalacion2): prepares the
// installed system's run-time environment and runs, in a fixed order, the
// post-install processes the installer configuration selects, with a
// check-list of six rows. Each row has an in-progress and a done mark; a
// process runs only when its flag is exactly 1, and a skipped one still
// gets its done mark. At the end the closing line shows and "Finalizar"
// becomes the only way on: it empties `temp` and closes the screen.
//
// The screen knows the processes only through PostInstallSteps, so it is
// tested without the class libraries. It has no error handler of its own:
// the steps handle their failures (OK goes on, Cancel throws out of shown()
// and the run ends without the clean-up of `temp`).
#pragma once

#include <functional>
#include <string>

#include "wizard/screen.h"
#include "wizard/wizard_session.h"

namespace kova::wizard {

// The routines the screen runs, in its order; an empty one does nothing.
struct PostInstallSteps {
  std::function<void()> declaraVariables;  // search path, service objects, varmain, lee_sys "34"
  std::function<void()> updateVersion;     // updateversion "2"
  std::function<void()> regenerateData;    // regeneratedata "1", "2"
  std::function<void()> procesarXml;       // procesarxml
  std::function<void()> catchTxt;          // catch_txt
  std::function<void()> upkeep;            // gcano_eje = "2008", then upd_severalprocesses "2"
};

// One row of the check-list: its label, the names of its two marks, and
// the flag that selects its process (nullptr: always runs).
struct ChecklistRow {
  const char* label;
  const char* progressMark;
  const char* doneMark;
  long long WizardGlobals::*flag;
};

// The six rows in their order.
const ChecklistRow (&checklistRows())[6];

class ProcessScreen : public Screen {
 public:
  ProcessScreen(WizardSession& session, PostInstallSteps steps);
  void shown() override;
  // The close box does nothing while the processes run; at the end it is
  // "Finalizar".
  void closeBox() override;

  // What the screen did, for the run's report: the rows whose process ran.
  const std::vector<std::string>& ran() const { return ran_; }

 protected:
  void onClick(std::string_view name) override;

 private:
  void mark(const char* name);
  WizardSession& s_;
  PostInstallSteps steps_;
  bool started_ = false;
  std::vector<std::string> ran_;
};

// "Finalizar"'s clean-up: every file directly in `temp` of the installation
// folder deleted one by one, then every sub-folder removed; whatever cannot
// go stays, in silence. Never follows a link out of `temp`.
void limpiaTemp(const platform::WorkingFolder& folder, const std::string& gcruta);

}  // namespace kova::wizard
