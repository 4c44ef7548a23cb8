/*
 * Runs the wizard page where the operator picks the installation folder and, if wanted, a backup
 * folder. Siguiente starts attempt, which locks inputs and calls procesos: check the folder, check
 * the tables, copy the backup, then look up the unit. The order matters, because the folder check
 * also moves the session's working folder to the installation, which the later steps read from.
 * Results go into the session, and the page moves on only if the last step sets proceed_.
 */
#include "wizard/folder_screen.h"

#include "wizard/post_install.h"

#include <stdexcept>

#include "platform/fs.h"
#include "platform/paths.h"
#include "wizard/backup.h"
#include "wizard/operator_messages.h"
#include "wizard/text_rules.h"

namespace kova::wizard {
namespace wp = platform::winpath;
using platform::BoxButtons;
using platform::BoxIcon;

namespace {

// Blank input yields a lone "\"; "KOVA" yields "KOVA\", and a path already ending in a separator
// gains no second one.
std::string asFolder(const std::string& typed) {
  std::string t = trim(typed);
  if (t.empty() || !wp::isSeparator(t.back())) t += '\\';
  return t;
}

// A folder typed or given relative ("KOVA") means the one beside where the
// program was started; made absolute before anything uses it, it stays the
// same folder once the working folder has changed to the installation.
std::string absoluteFolder(const std::string& folder, const std::string& start) {
  if (wp::isAbsolute(folder)) return folder;
  return wp::withTrailingSeparator(wp::join(start, folder));
}

Control textBox(std::string name, std::string value) {
  Control c;
  c.name = std::move(name);
  c.kind = ControlKind::TextBox;
  c.text = std::move(value);
  return c;
}

Control exploreButton(std::string name) {
  Control c = button(std::move(name), "");
  c.tip = "Explorar";
  c.picture = "folder.bmp";
  return c;
}

// Builds a new table reader on the session's current working folder, so valida_ruta must have
// succeeded first. Without a table factory it throws, and attempt shows the reason to the
// operator.
std::unique_ptr<InstalledTables> makeTables(WizardSession& s) {
  if (!s.tables) throw std::runtime_error("The installed tables cannot be read: no table engine in this build.");
  return s.tables(s.folder());
}

}  // namespace

// The log callback holds the session's ui by reference, so that ui must outlive the callback.
FolderScreen::FolderScreen(WizardSession& s) : Screen("frm_pantalla_ruta2", s.globals.gcappname), s_(s) {
  setIcon(s.picture("kovaprog.ico"));
  setLog([&ui = s.ui()](std::string_view kind, std::string_view text) { ui.logText(kind, text); });
  const std::string& ver = s.globals.gcappvername;
  add(label("label1", "Seleccione el directorio de instalación :"));
  add(label("label2", "¿ Dónde se instalará " + ver + " ?"));
  add(label("label3", "Este programa instalará " + ver + " en la siguiente ruta del Sistema."));
  add(label("label4", "Indique la ruta de instalación. Si desea seleccionar otra carpeta, presione Explorar. "));
  add(textBox("txtruta_cli", s.globals.gcdefaultdir));
  add(exploreButton("cmdexplorar"));
  Control chk;
  chk.name = "chkbackup";
  chk.kind = ControlKind::CheckBox;
  chk.text = "Generar Copia de Respaldo";
  chk.checked = true;
  add(chk);
  add(textBox("txtruta_backup", s.globals.gcdefaultdir));
  add(exploreButton("cmdexplorar_backup"));
  add(label("label7", ""));
  add(label("lbestado_copia", ""));
  Control bar;
  bar.name = "progressbar";
  bar.kind = ControlKind::ProgressBar;
  add(bar);
  add(label("lbporcentaje", "0 %"));
  setRole("label1", Role::Title);
  setRole("label2", Role::Subtitle);
  add(button("cmdsiguiente", "Siguiente >"));
  add(button("cmdsalir", "Salir"));
  // Comes after the controls are added, since it reads chkbackup and sets the backup inputs and
  // label7, which was added empty.
  checkRule();
}

void FolderScreen::status(std::string text) {
  setText("lbestado_copia", std::move(text));
}

void FolderScreen::checkRule() {
  bool on = control("chkbackup").checked;
  setEnabled("txtruta_backup", on);
  setEnabled("cmdexplorar_backup", on);
  setText("label7", on ? "Al presionar Siguiente se iniciará la copia de respaldo."
                       : "Presione Siguiente para continuar.");
}

void FolderScreen::onEdit(std::string_view name, const std::string& text) {
  // The backup path follows each edit of the installation path, so a backup folder chosen earlier
  // is overwritten.
  if (name == "txtruta_cli") setText("txtruta_backup", text);
}

void FolderScreen::onChecked(std::string_view name, bool) {
  if (name == "chkbackup") checkRule();
}

void FolderScreen::onClick(std::string_view name) {
  if (name == "cmdsalir") {
    close(Outcome::Exit);
  } else if (name == "cmdexplorar") {
    auto chosen = s_.ui().chooseFolder({"Ruta raíz del KOVA :", "Selecione el directorio de instalación", ""});
    if (chosen) {
      setText("txtruta_cli", *chosen);
      setText("txtruta_backup", *chosen);
    }
  } else if (name == "cmdexplorar_backup") {
    auto chosen = s_.ui().chooseFolder(
        {"Ruta destino para la Copia de Respaldo :", "Selecione el directorio de destino", ""});
    // Cancelling here puts the default folder back, whereas cancelling the installation chooser
    // leaves both paths as they were.
    setText("txtruta_backup", chosen ? *chosen : s_.globals.gcdefaultdir);
  } else if (name == "cmdsiguiente") {
    attempt();
  }
}

void FolderScreen::attempt() {
  setColor("lbestado_copia", TextColor::Black);
  // Refused before any control is disabled, so the operator can correct the path at once.
  if (control("chkbackup").checked && isBlank(control("txtruta_backup").text)) {
    s_.ui().messageBox("Debe indicar una ruta para la Copia de Respaldo.", "Advertencia", BoxIcon::Exclamation);
    return;
  }
  try {
    status("Espere un momento por favor...");
    for (const char* c : {"txtruta_cli", "txtruta_backup", "cmdsalir", "cmdexplorar", "cmdexplorar_backup"})
      setEnabled(c, false);
    procesos();
  } catch (const std::logic_error&) {
    // logic_error derives from std::exception, so this handler must stand first; it lets
    // programming errors through instead of showing them as operator messages.
    throw;
  } catch (const std::exception& e) {
    // Tables opened by carga_tablas are released before the message box waits for the operator.
    closeTables();
    s_.ui().messageBox(operatorMessage(e), "Error", BoxIcon::Stop);
    setEnabled("cmdexplorar", true);
    setEnabled("cmdsalir", true);
    setVisible("label7", true);
    status("");
    // Restores the backup inputs according to the check box and the hint in label7.
    checkRule();
  }
  if (proceed_) close(Outcome::Next);
}

void FolderScreen::procesos() {
  // Clears what an earlier attempt left, so a retry that stops early neither moves on nor reports
  // an old backup.
  proceed_ = false;
  s_.backupFolder.clear();
  if (!valida_ruta()) return;
  if (!revisa_tablas()) return;
  if (!copia_respaldo()) return;
  // These last two steps return nothing: they fail by throwing or by leaving proceed_ false.
  carga_tablas();
  carga_datos();
}

bool FolderScreen::valida_ruta() {
  status("Validando ruta...");
  WizardGlobals& g = s_.globals;
  // Resolved against the start folder, not the working folder, which an earlier attempt may have
  // changed. Started from C:\INST, "KOVA" becomes C:\INST\KOVA\.
  g.gcruta = absoluteFolder(asFolder(control("txtruta_cli").text), s_.startFolder());
  g.gcruta_backup = absoluteFolder(asFolder(control("txtruta_backup").text), s_.startFolder());
  std::string native = s_.resolve(g.gcruta);
  note("folder", "Ruta de instalación: " + g.gcruta + " (" + native + ")");
  if (control("chkbackup").checked)
    note("folder", "Ruta de respaldo: " + g.gcruta_backup + " (" + s_.resolve(g.gcruta_backup) + ")");
  bool exists = platform::isFolder(native);
  // An existing folder counts as an installation only if it has a data subfolder; the error
  // message below tells the two failures apart.
  if (exists && platform::isFolder(s_.resolve(wp::join(g.gcruta, "data\\")))) {
    status("Ruta OK...");
    s_.folder().change(g.gcruta);
    s_.searchPath = {"DATA", "SYS", "reports", "DLL", "XML", "correo"};
    return true;
  }
  s_.ui().messageBox(exists ? "El directorio seleccionado no contiene Data KOVA." : "El directorio seleccionado no existe.",
                     "Error", BoxIcon::Stop);
  setEnabled("txtruta_cli", true);
  setText("txtruta_cli", g.gcdefaultdir);
  status(" ");
  setEnabled("cmdsalir", true);
  setEnabled("cmdexplorar", true);
  bool on = control("chkbackup").checked;
  setEnabled("txtruta_backup", on);
  setEnabled("cmdexplorar_backup", on);
  return false;
}

bool FolderScreen::revisa_tablas() {
  status("Revisando tablas...");
  // What a killed upgrade left half made is finished first, as the next
  // upgrade would: it is not damage.
  for (const auto& t : finishInterruptedChanges(s_))
    note("tables", "Se terminó el cambio de columnas que quedó pendiente en " + t);
  // Created after the interrupted changes are finished, so the damage check sees the completed
  // tables.
  auto tables = makeTables(s_);
  const std::vector<TableDamage> damage = tables->damage();
  if (damage.empty()) {
    s_.tablesBefore = tables->counts();
    return true;
  }
  refusal_ = damageReport(damage);
  note("tables", "La instalación tiene tablas dañadas; no se cambió nada:");
  for (const auto& d : damage) note("tables", d.table + ": " + d.what);
  s_.ui().messageBox(refusal_, "Error", BoxIcon::Stop);
  status("");
  // Damaged tables end the wizard rather than offer another try.
  close(Outcome::Exit);
  return false;
}

bool FolderScreen::copia_respaldo() {
  // Declining the backup counts as success, and backupFolder stays empty.
  if (!control("chkbackup").checked) return true;
  WizardGlobals& g = s_.globals;
  setVisible("label7", false);
  makeTables(s_)->probeExclusiveUse();
  status("Iniciando Copia de Respaldo...");
  const platform::WorkingFolder& wf = s_.folder();
  // Each copy takes whole blocks of the backup's volume.
  std::uint64_t block = s_.blockSize(s_.resolve(g.gcruta_backup));
  std::uint64_t needed = calcula_espacio_dir(wf, g.gcruta, block) + calcula_espacio_exe(wf, g.gcruta, block);
  long long megabytes = neededMegabytes(needed);
  // Read from the clock once, so the existing-folder check and the copy use the same name.
  std::string name = backupFolderName(s_.clock());
  long long total = backupFileCount(wf, g.gcruta);
  // Free space exactly equal to the need is also refused: 5000000 bytes needed with 5000000 free
  // stops here.
  if (s_.freeSpace(s_.resolve(g.gcruta_backup)) <= needed) {
    s_.ui().messageBox("No hay espacio suficiente en disco.", "Advertencia", BoxIcon::Exclamation);
    bool on = control("chkbackup").checked;
    setEnabled("txtruta_backup", on);
    setEnabled("cmdexplorar_backup", on);
    setEnabled("cmdexplorar", true);
    setEnabled("cmdsalir", true);
    setColor("lbestado_copia", TextColor::Red);
    status("Verifique su espacio libre en disco. Usted requiere al menos " + std::to_string(megabytes) + " MB");
    return false;
  }
  std::string folder = wp::join(g.gcruta_backup, name);
  std::string native = s_.resolve(folder);
  if (platform::isFolder(native)) {
    s_.ui().messageBox("Se eliminará la carpeta " + name + " ya existente", "Advertencia", BoxIcon::Exclamation);
    if (!deltree(native)) platform::removeTree(native);  // throws the reason it is still there
  }
  note("folder", "Copia de respaldo: " + native);
  BackupEvents ev;
  ev.status = [this](const std::string& t) { status(t); };
  ev.progress = [this](int pct) {
    setValue("progressbar", pct);
    setText("lbporcentaje", percentLabel(pct, "%"));
  };
  copyBackup(wf, g.gcruta, g.gcruta_backup, name, total, s_.ownProgram, ev);
  // Set only once copyBackup has returned; if it throws, the path stays empty.
  s_.backupFolder = native;
  return true;
}

void FolderScreen::carga_tablas() {
  tables_ = makeTables(s_);
  tables_->open();
}

void FolderScreen::carga_datos() {
  WizardGlobals& g = s_.globals;
  auto code = tables_->seekUser("KOVAADMI");
  // A missing user row and a blank unit code are treated alike.
  if (!code || isBlank(*code)) {
    lookupFailed("Instalación interrumpida. Error en la tabla USERS.DBF. Verifique KOVAADMI.");
    return;
  }
  g.gcsec_ejec = *code;
  // The key is the year followed by the unit code: "2008" and "000123" give "2008000123".
  auto unit = tables_->seekUnit(tables_->processingYear() + g.gcsec_ejec);
  if (!unit) {
    lookupFailed("Instalación interrumpida. Error en la tabla EJECUTORA.DBF. Verifique.");
    return;
  }
  g.gctipo_ue = unit->tipo_unidad;
  g.gcnombre = unit->nombre;
  closeTables();
  // The only place that lets attempt close the page with Next.
  proceed_ = true;
}

// Reports without throwing; proceed_ is still false, so the page stays open.
void FolderScreen::lookupFailed(const std::string& message) {
  setEnabled("cmdsalir", true);
  status("");
  closeTables();
  s_.ui().messageBox(message, "Error", BoxIcon::Question, BoxButtons::Ok);
}

// Does nothing when no tables are held, so attempt can call it whichever step failed.
void FolderScreen::closeTables() noexcept {
  if (tables_) tables_->close();
  tables_.reset();
}

}  // namespace kova::wizard
