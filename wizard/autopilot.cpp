/*
 * Moves wizard screens forward without an operator, picking controls by screen name. On the folder
 * screen, drive() applies preset() before clicking, so the option values are in place when the
 * screen proceeds.
 */
#include "wizard/autopilot.h"

namespace kova::wizard {

void Autopilot::preset(Screen& screen) {
  if (screen.name() != "frm_pantalla_ruta2" || !screen.isOpen()) return;
  if (options_.folder) screen.edit("txtruta_cli", *options_.folder);
  // noBackup wins when both are set; backupTo is then ignored.
  if (options_.noBackup) screen.setChecked("chkbackup", false);
  else if (options_.backupTo) screen.edit("txtruta_backup", *options_.backupTo);
}

bool Autopilot::drive(Screen& screen) {
  if (!screen.isOpen()) return true;
  const std::string& n = screen.name();
  if (n == "frm_pantalla_ruta2") {
    preset(screen);
    screen.click("cmdsiguiente");
  } else if (n == "frm_pantalla_confirma") {
    screen.click("cmdsi");
  } else if (n == "frm_pantalla_instalacion2") {
    screen.click("cmdsalir");  // "Finalizar", once the processes are done
  } else {
    for (const Control& c : screen.controls())
      if (c.kind == ControlKind::Button && c.text == "Siguiente >" && c.enabled && c.visible) {
        screen.click(c.name);
        break;
      }
  }
  // False means the screen is still open after the attempt.
  return !screen.isOpen();
}

}  // namespace kova::wizard
