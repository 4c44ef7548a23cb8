// The unpacking screen (frm_pantalla_instalacion): runs the five unpacking
// steps (unpacking.h) by itself the moment it is shown, with their status
// line and progress, then closes with Outcome::Next. "Siguiente >" stays
// disabled throughout. The screen has no error handler of its own: a
// failing step throws out of shown() and the run ends there.
#pragma once

#include "wizard/screen.h"
#include "wizard/wizard_session.h"

namespace kova::wizard {

class UnpackScreen : public Screen {
 public:
  explicit UnpackScreen(WizardSession& session);
  void shown() override;

 protected:
  void onClick(std::string_view name) override;

 private:
  void status(std::string text);
  WizardSession& s_;
  bool ran_ = false;
};

}  // namespace kova::wizard
