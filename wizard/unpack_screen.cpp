/*
 * Builds the unpacking screen's controls and, on first showing, runs the steps one after another
 * inside shown(). The steps hand their results on through the Temp folder, while the session
 * supplies the install path, unit, letter and payload. Progress comes back through callbacks that
 * update the controls, and closing the screen moves the wizard on.
 */
#include "wizard/unpack_screen.h"

#include "wizard/unpacking.h"

namespace kova::wizard {

UnpackScreen::UnpackScreen(WizardSession& s) : Screen("frm_pantalla_instalacion", s.globals.gcappname), s_(s) {
  setIcon(s.picture("kovaprog.ico"));
  // Holds a reference to the session's ui, which must outlive this log callback.
  setLog([&ui = s.ui()](std::string_view kind, std::string_view text) { ui.logText(kind, text); });
  add(label("label1", "Iniciando Instalacion :"));
  add(label("label2", "Se procederá a mover los archivos."));
  add(label("lbestado_copia", ""));
  Control bar;
  bar.name = "progressbar";
  bar.kind = ControlKind::ProgressBar;
  add(bar);
  add(label("lbporcentaje", "0 %"));
  setRole("label1", Role::Title);
  setRole("label2", Role::Subtitle);
  Control next = button("cmdsiguiente", "Siguiente >");
  next.enabled = false;
  add(next);
  add(button("cmdsalir", "Salir"));
}

void UnpackScreen::status(std::string text) {
  setText("lbestado_copia", std::move(text));
}

void UnpackScreen::shown() {
  if (ran_) return;
  // Set before the work starts, so a later showing does not repeat it, even after a step threw.
  ran_ = true;
  setEnabled("cmdsiguiente", false);
  status("Iniciando proceso de desempaquetamiento. Espere un momento...");
  const WizardGlobals& g = s_.globals;
  const platform::WorkingFolder& wf = s_.folder();
  // Must come first: it empties Temp, which the later steps fill and read.
  arbol(wf, g.gcruta);
  copia_archivos(wf, g.gcruta, s_.payload(), g.gcsec_ejec, g.gctipo_ue);
  descomprime_archivos(wf, g.gcruta);
  mueve_x_ue(wf, g.gcruta, g.gcsec_ejec);
  PlacementEvents ev;
  ev.status = [this](const std::string& t) { status(t); };
  ev.progress = [this](int pct, const std::string& label) {
    setValue("progressbar", pct);
    setText("lbporcentaje", label);
  };
  mueve_archivos(wf, g.gcruta, s_.payload().sys_empaquetados, g.gcsec_ejec, g.gctipo_ue, ev);
  status("Proceso finalizado. Presione Siguiente para continuar...");
  // Reached only when every step returned without throwing.
  close(Outcome::Next);
}

void UnpackScreen::onClick(std::string_view name) {
  if (name == "cmdsalir") close(Outcome::Exit);
}

}  // namespace kova::wizard
