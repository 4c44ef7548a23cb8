/*
 * Builds the check-list window and drives it from one table, kRows, which supplies the labels, the
 * mark names and the flags to the constructor and to shown(). The constructor must add each mark
 * under the table's name, because shown() finds it again by that name and Screen throws for an
 * unknown one. The enabled state of "cmdsalir" is the only sign that the run is over: closeBox()
 * tests it, and click() ignores the button without it. Clicking it runs limpiaTemp before the
 * screen closes.
 */
#include "wizard/process_screen.h"

#include "platform/file.h"
#include "platform/fs.h"

namespace kova::wizard {

namespace {

constexpr const char* kProgressPicture = "Bitmaps\\proceso.ico";
constexpr const char* kDonePicture = "Bitmaps\\checkmrk.ico";

// Row i (1 to 5) belongs to entry i - 1 of the processes array in shown(), so both must keep the
// same order. Only the first row may have a null flag, since the loop there reads the flags of the
// others.
const ChecklistRow kRows[6] = {
    {"Actualizar Menús", "Image6", "Image7", nullptr},
    {"Actualizar Versión", "Image1", "Image5", &WizardGlobals::gnactualiza},
    {"Generar Índices", "Image9", "Image2", &WizardGlobals::gngenera},
    {"Procesar XML", "Image10", "Image3", &WizardGlobals::gnxml},
    {"Procesar TXT", "Image8", "Image12", &WizardGlobals::gntxt},
    {"Actualizar Datos UE / Pliego", "Image11", "Image4", &WizardGlobals::gnuepliego},
};

Control picture(const char* name, const char* file, const char* row) {
  Control c;
  c.name = name;
  c.tip = row;
  c.kind = ControlKind::Picture;
  c.picture = file;
  c.visible = false;
  return c;
}

}  // namespace

const ChecklistRow (&checklistRows())[6] { return kRows; }

ProcessScreen::ProcessScreen(WizardSession& s, PostInstallSteps steps)
    : Screen("frm_pantalla_instalacion2", s.globals.gcappname), s_(s), steps_(std::move(steps)) {
  setIcon(s.picture("kovaprog.ico"));
  // The log hook keeps a reference to the session's UI, so the session must outlive the screen.
  setLog([&ui = s.ui()](std::string_view kind, std::string_view text) { ui.logText(kind, text); });
  add(label("label1", "Iniciando Procesos KOVA :"));
  add(label("label2", "Se procederá a Actualizar la Versión del KOVA :"));
  add(label("label3", "Los siguientes son los procesos en ejecución :"));
  int n = 4;
  for (const ChecklistRow& r : kRows) {
    add(label("label" + std::to_string(n++), r.label));
    add(picture(r.progressMark, kProgressPicture, r.label));
    add(picture(r.doneMark, kDonePicture, r.label));
  }
  setRole("label1", Role::Title);
  setRole("label2", Role::Subtitle);
  Control fin = label("lbfin", "Proceso finalizado con éxito. Presione Finalizar para salir.");
  fin.visible = false;
  add(fin);
  Control finish = button("cmdsalir", "Finalizar");
  finish.enabled = false;
  add(finish);
  // Opening: the first row is under way.
  at(kRows[0].progressMark).visible = true;
}

void ProcessScreen::mark(const char* name) { setVisible(name, true); }

void ProcessScreen::shown() {
  if (started_) return;
  started_ = true;
  // Calling an empty std::function throws, so an unset step is passed over here; its row still
  // counts as run.
  const auto run = [](const std::function<void()>& f) {
    if (f) f();
  };
  run(steps_.declaraVariables);
  ran_.push_back(kRows[0].label);
  // Row 3, "Procesar XML", takes processes[2], which is procesarXml.
  const std::function<void()>* processes[5] = {&steps_.updateVersion, &steps_.regenerateData, &steps_.procesarXml,
                                               &steps_.catchTxt, &steps_.upkeep};
  for (int i = 1; i < 6; ++i) {
    const ChecklistRow& row = kRows[i];
    // Each pass closes the row before and opens its own: with i = 1 "Image7" and then "Image1"
    // appear. In-progress marks are not hidden again.
    mark(kRows[i - 1].doneMark);
    mark(row.progressMark);
    s_.ui().logText("status", row.label);
    // Only exactly 1 selects a process; 0, 2 or a blank flag pass it over.
    if (s_.globals.*row.flag == 1) {
      run(*processes[i - 1]);
      ran_.push_back(row.label);
    }
  }
  // No later pass closes the last row, so it is done here.
  mark(kRows[5].doneMark);
  setVisible("lbfin", true);
  // setVisible logs only "lbfin: shown", so the sentence itself is sent separately.
  s_.ui().logText("status", at("lbfin").text);
  setEnabled("cmdsalir", true);
}

void ProcessScreen::closeBox() {
  if (at("cmdsalir").enabled) click("cmdsalir");
}

void ProcessScreen::onClick(std::string_view name) {
  if (name != "cmdsalir") return;
  limpiaTemp(s_.folder(), s_.globals.gcruta);
  close(Outcome::Next);
}

void limpiaTemp(const platform::WorkingFolder& folder, const std::string& gcruta) {
  // The name is joined as it is, so gcruta must be empty or end with a separator.
  const std::string temp = folder.resolve(gcruta + "temp");
  if (!platform::isFolder(temp)) return;
  try {
    platform::refuseLinkOut(folder.resolve(gcruta), temp);
  } catch (const platform::LinkedFolderError&) {
    return;  // a temp that leads elsewhere is not emptied: its files are not the installation's
  }
  std::vector<platform::DirEntry> entries;
  try {
    entries = platform::listFolder(temp, "*", {.files = true, .folders = true});
  } catch (const platform::IoError&) {
    return;
  }
  for (const auto& e : entries) {
    if (e.attributes.directory) continue;
    try {
      platform::removeFile(platform::childPath(temp, e.name));
    } catch (const platform::IoError&) {
      // held by another program: it stays
    }
  }
  // Works from the same listing as the files, and after them. Nothing descends into a sub-folder
  // to empty it.
  for (const auto& e : entries) {
    if (!e.attributes.directory) continue;
    try {
      platform::removeEmptyFolder(platform::childPath(temp, e.name));
    } catch (const platform::IoError&) {
    }
  }
}

}  // namespace kova::wizard
