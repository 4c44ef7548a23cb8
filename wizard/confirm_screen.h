// The confirmation screen (frm_pantalla_confirma): shows the installation
// folder and the unit found on the folder screen, and asks for the
// go-ahead before anything is unpacked. It reads the globals and writes
// nothing.
#pragma once

#include <string>

#include "wizard/screen.h"
#include "wizard/wizard_session.h"

namespace kova::wizard {

// The caption for a unit-type letter: "Gobierno Local" for M, ...; empty for
// any other value.
std::string unitKindCaption(const std::string& tipo_ue);

class ConfirmScreen : public Screen {
 public:
  explicit ConfirmScreen(WizardSession& session);

 protected:
  void onClick(std::string_view name) override;
};

}  // namespace kova::wizard
