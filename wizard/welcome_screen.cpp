/*
 * Builds the welcome screen from the session's globals and stores payload files on disk before it
 * is shown. The constructor copies the product and version names at once, so the session's
 * startUp() must have run by then. wizard_run.cpp calls opening() ahead of the host, so a failed
 * write ends the run before the screen appears.
 */
#include "wizard/welcome_screen.h"

#include "platform/file.h"
#include "platform/fs.h"
#include "wizard/text_rules.h"

namespace kova::wizard {

WelcomeScreen::WelcomeScreen(WizardSession& s) : Screen("frm_pantalla_bienvenida", s.globals.gcappname), s_(s) {
  setIcon(s.picture("kovaprog.ico"));
  // The log callback keeps a reference to the UI port, which must outlive the screen.
  setLog([&ui = s.ui()](std::string_view kind, std::string_view text) { ui.logText(kind, text); });
  Control pic;
  pic.name = "imgkova";
  pic.kind = ControlKind::Picture;
  pic.picture = "kova.bmp";
  pic.pictureBytes = s.picture(pic.picture);
  add(pic);
  add(label("label1", "Bienvenido al Asistente de Instalación de :"));
  add(label("lbappname", s.globals.gcappname));
  add(label("label2", "Este programa instalará :"));
  add(label("lbappvername", s.globals.gcappvername));
  add(label("label3", "Es recomendable que cierre todas las aplicaciones antes de continuar."));
  add(label("label4", "Click en Siguiente para continuar, o Salir para cerrar el Instalador."));
  setRole("label1", Role::Title);
  setRole("lbappname", Role::Subtitle);
  add(button("cmdsiguiente", "Siguiente >"));
  add(button("cmdsalir", "Salir"));
}

// Trailing slashes are dropped, but a lone "/" stays: "/a/b//" becomes "/a/b".
void WelcomeScreen::opening() {
  // SystemDirectory: the setting of this session, without a trailing separator.
  std::string dir = s_.folder().systemDirectory();
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  s_.globals.lpbuffer = dir;
  bool made = false;
  for (const auto& r : s_.payload().sys_archivos_comunes) {
    if (!beginsWith(r.extension, "dll")) continue;
    // The folder is made at the first matching file, so a payload without one creates nothing.
    if (!made) {
      platform::makeFolders(dir);
      made = true;
    }
    platform::writeWholeFileAtomic(platform::resolvePath(dir, trim(r.nombre)), r.archivo.data(),
                                   r.archivo.size());
  }
}

void WelcomeScreen::onClick(std::string_view name) {
  if (name == "cmdsiguiente") close(Outcome::Next);
  if (name == "cmdsalir") close(Outcome::Exit);
}

}  // namespace kova::wizard
