/*
 * Builds the confirmation page from the session globals and turns its two buttons into outcomes.
 * The constructor reads the folder, code, name and unit type as they stand at that moment, so the
 * folder screen must have filled them first; onClick then closes with Next or Exit.
 */
#include "wizard/confirm_screen.h"

#include "wizard/text_rules.h"

namespace kova::wizard {

// Decided by the leading letter, so "M" and "M1" both give "Gobierno Local", while an empty or
// unknown type gives an empty caption.
std::string unitKindCaption(const std::string& t) {
  if (beginsWith(t, "M")) return "Gobierno Local";
  if (beginsWith(t, "R")) return "Gobierno Regional";
  if (beginsWith(t, "E")) return "Gobierno Nacional";
  if (beginsWith(t, "O")) return "Unidad Operativa";
  return "";
}

ConfirmScreen::ConfirmScreen(WizardSession& s) : Screen("frm_pantalla_confirma", s.globals.gcappname) {
  setIcon(s.picture("kovaprog.ico"));
  // The callback holds a reference to the session's UI, which must outlive this screen.
  setLog([&ui = s.ui()](std::string_view kind, std::string_view text) { ui.logText(kind, text); });
  const WizardGlobals& g = s.globals;
  add(label("label1", "Confirme los datos que el Instalador ha obtenido :"));
  add(label("label2", "¿ Son correctos los siguientes datos ?"));
  add(label("label3", "Directorio de destino:"));
  add(label("lbruta", g.gcruta));
  add(label("label4", "Mnemónico:"));
  add(label("lbsec_ejec", g.gcsec_ejec));
  add(label("label5", "Nombre:"));
  add(label("lbnombre", g.gcnombre));
  add(label("label6", "Tipo Unidad:"));
  add(label("lbtipo_ue", unitKindCaption(g.gctipo_ue)));
  add(label("label7", "Presione Siguiente para iniciar proceso de desempaquetado :"));
  add(label("lbestado", ""));
  setRole("label1", Role::Title);
  setRole("label2", Role::Subtitle);
  for (const char* c : {"label3", "label4", "label5", "label6"}) setRole(c, Role::Caption);
  add(button("cmdsi", "Siguiente >"));
  add(button("cmdsalir", "Salir"));
}

void ConfirmScreen::onClick(std::string_view name) {
  if (name == "cmdsi") {
    setEnabled("cmdsalir", false);
    close(Outcome::Next);
  } else if (name == "cmdsalir") {
    close(Outcome::Exit);
  }
}

}  // namespace kova::wizard
