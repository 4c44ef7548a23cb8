// The welcome screen (frm_pantalla_bienvenida): greets the operator with the
// product and version names and, when it opens, writes the payload's
// system-directory files (category beginning with "dll", lower case) into
// the system directory setting, replacing files of the same name.
//
// opening() throws IoError when a file cannot be written there; nothing of
// the installation has been touched at that point.
#pragma once

#include "wizard/screen.h"
#include "wizard/wizard_session.h"

namespace kova::wizard {

class WelcomeScreen : public Screen {
 public:
  explicit WelcomeScreen(WizardSession& session);
  // The screen's Init: SystemDirectory, then the system-directory files.
  void opening();

 protected:
  void onClick(std::string_view name) override;

 private:
  WizardSession& s_;
};

}  // namespace kova::wizard
