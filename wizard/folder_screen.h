// The installation folder and backup screen (frm_pantalla_ruta2). The
// operator names the installation folder and, optionally, where a dated
// backup goes; "Siguiente >" validates the folder, makes it the working
// folder, takes the backup and identifies the executing unit from the
// installed tables, then closes with Outcome::Next.
//
// Before the backup (taken or not) the installed tables are checked
// (InstalledTables::damage). Damaged ones refuse the update before anything
// is changed: one box titled "Error" lists them, the log says the same, and
// the screen closes with Outcome::Exit and the box's text as refusal(),
// which ends the run as failed.
//
// An attempt that fails leaves the screen open in one of the states the
// operator can act on: a validation box (folder controls enabled again), a
// space warning (backup controls enabled again), or a lookup failure (only
// "Salir" and "Siguiente >"). Any other error inside the attempt is shown
// with its own message in a box titled "Error"; programming faults
// (std::logic_error) are not caught.
#pragma once

#include <memory>
#include <string>

#include "wizard/screen.h"
#include "wizard/wizard_session.h"

namespace kova::wizard {

class FolderScreen : public Screen {
 public:
  explicit FolderScreen(WizardSession& session);

  // The routines of the attempt, public so that tests can run them alone.
  bool valida_ruta();
  bool revisa_tablas();
  bool copia_respaldo();
  void carga_tablas();
  void carga_datos();
  void procesos();

  // The box text of an update refused for damaged tables; empty otherwise.
  const std::string& refusal() const { return refusal_; }

 protected:
  void onClick(std::string_view name) override;
  void onEdit(std::string_view name, const std::string& text) override;
  void onChecked(std::string_view name, bool checked) override;

 private:
  void attempt();
  void status(std::string text);
  void checkRule();
  void lookupFailed(const std::string& message);
  void closeTables() noexcept;

  WizardSession& s_;
  std::unique_ptr<InstalledTables> tables_;
  bool proceed_ = false;  // carga_datos found the unit
  std::string refusal_;
};

}  // namespace kova::wizard
