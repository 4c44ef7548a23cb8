/*
 * Drives the folder screen through its named controls and checks the message boxes, the session
 * values and the files left on disk. A test types the folders, queues the answers that the boxes
 * will take, clicks cmdsiguiente and then reads the controls and the last box. Answers must be
 * queued before the click that needs them. Together the tests pin the order of an attempt: folder
 * checks, damaged tables, probe and free space, backup, then the lookup of the unit. Session,
 * tables and scripted answers live in the harness, so a screen built inside a loop still shares
 * them with the earlier passes.
 */
#include <gtest/gtest.h>

#include "platform/fs.h"
#include "support.h"
#include "wizard/backup.h"
#include "wizard/folder_screen.h"

namespace kova::wizard::test {
namespace {

using platform::BoxButtons;
using platform::BoxIcon;
using platform::BoxResult;

struct FolderScreenTest : ::testing::Test {
  // Must stay declared before screen, which is built from h.session; members are initialised in
  // declaration order.
  Harness h;
  FolderScreen screen{h.session};
  std::vector<std::string> statuses;  // every text the status line showed

  FolderScreenTest() {
    // The label holds one text at a time and each new status replaces the last, so the texts are
    // collected as they are painted. Other controls repaint through the same callback and are
    // filtered out by name.
    screen.setRepaint([this](const Control& c) {
      if (c.name == "lbestado_copia") statuses.push_back(c.text);
    });
  }

  // The order matters: editing txtruta_cli also overwrites txtruta_backup, so typing the backup
  // folder first would lose it.
  void typeFolders(const std::string& folder, const std::string& backup) {
    screen.edit("txtruta_cli", folder);
    screen.edit("txtruta_backup", backup);
  }
  std::string backupDir() const { return (h.root / "bk").string(); }
  // The name is fixed, so two backups made by the screen within one test land in the same folder.
  // SecondAttemptInTheSameMinuteReplacesTheFirstBackup depends on that.
  fs::path backupFolder() const { return h.root / "bk" / "BACKUP_20070620_1800"; }
  bool enabled(const char* name) const { return screen.control(name).enabled; }
};

TEST_F(FolderScreenTest, OpensWithDefaultFoldersTextsAndTheBackupSet) {
  EXPECT_EQ(screen.caption(), "KOVA");
  EXPECT_EQ(screen.control("label2").text, "¿ Dónde se instalará KOVA 2008 ?");
  EXPECT_EQ(screen.control("label3").text, "Este programa instalará KOVA 2008 en la siguiente ruta del Sistema.");
  // Both boxes start from the same default. It is also the value that a refused folder or a
  // cancelled backup chooser brings back.
  EXPECT_EQ(screen.control("txtruta_cli").text, "C:\\KOVA\\");
  EXPECT_EQ(screen.control("txtruta_backup").text, "C:\\KOVA\\");
  EXPECT_TRUE(screen.control("chkbackup").checked);
  EXPECT_EQ(screen.control("chkbackup").text, "Generar Copia de Respaldo");
  EXPECT_EQ(screen.control("label7").text, "Al presionar Siguiente se iniciará la copia de respaldo.");
  EXPECT_EQ(screen.control("lbporcentaje").text, "0 %");
  EXPECT_EQ(screen.control("cmdexplorar").tip, "Explorar");
  EXPECT_TRUE(enabled("txtruta_backup"));
}

TEST_F(FolderScreenTest, TypingAFolderCopiesItAndTheCheckBoxRuleFollowsTheBox) {
  screen.edit("txtruta_cli", "D:\\X");
  EXPECT_EQ(screen.control("txtruta_backup").text, "D:\\X");
  // The check box governs the backup path and its chooser together, and label7 changes with it
  // because Siguiente then does something different.
  screen.setChecked("chkbackup", false);
  EXPECT_FALSE(enabled("txtruta_backup"));
  EXPECT_FALSE(enabled("cmdexplorar_backup"));
  EXPECT_EQ(screen.control("label7").text, "Presione Siguiente para continuar.");
  screen.setChecked("chkbackup", true);
  EXPECT_TRUE(enabled("cmdexplorar_backup"));
}

TEST_F(FolderScreenTest, FolderChoosersAndTheirCancels) {
  // One queue serves both buttons in click order: the first cancel and E:\K go to cmdexplorar, the
  // second cancel and F:\B to cmdexplorar_backup.
  h.ui.cancelFolderAnswer().chooseFolderAnswer("E:\\K").cancelFolderAnswer().chooseFolderAnswer("F:\\B");
  screen.click("cmdexplorar");  // cancelled: nothing changes
  EXPECT_EQ(screen.control("txtruta_cli").text, "C:\\KOVA\\");
  screen.click("cmdexplorar");
  EXPECT_EQ(screen.control("txtruta_cli").text, "E:\\K");
  EXPECT_EQ(screen.control("txtruta_backup").text, "E:\\K");
  screen.click("cmdexplorar_backup");  // cancelled: the default comes back
  EXPECT_EQ(screen.control("txtruta_backup").text, "C:\\KOVA\\");
  screen.click("cmdexplorar_backup");
  EXPECT_EQ(screen.control("txtruta_backup").text, "F:\\B");
  auto folders = h.ui.callsOf(ui::ScriptedUi::Kind::Folder);
  // Cancelled choosers are recorded too, which makes four calls; entries 0 and 2 are the first
  // call of each button.
  ASSERT_EQ(folders.size(), 4u);
  EXPECT_EQ(folders[0].text, "Ruta raíz del KOVA :");
  EXPECT_EQ(folders[0].title, "Selecione el directorio de instalación");
  EXPECT_EQ(folders[2].text, "Ruta destino para la Copia de Respaldo :");
  EXPECT_EQ(folders[2].title, "Selecione el directorio de destino");
}

TEST_F(FolderScreenTest, BlankBackupPathOnlyWarns) {
  // A path of blanks counts as no path. The installation folder is a good one, so the warning can
  // only come from the backup path.
  typeFolders(h.install(), "   ");
  h.ui.answer(BoxResult::Ok);
  screen.click("cmdsiguiente");
  auto box = h.ui.lastBox();
  EXPECT_EQ(box.text, "Debe indicar una ruta para la Copia de Respaldo.");
  EXPECT_EQ(box.title, "Advertencia");
  EXPECT_EQ(box.icon, BoxIcon::Exclamation);
  // The warning comes before the attempt locks any control or writes a status, so the user can
  // correct either folder at once.
  EXPECT_TRUE(enabled("txtruta_cli"));
  EXPECT_EQ(screen.control("lbestado_copia").text, "");
  EXPECT_TRUE(screen.isOpen());
}

TEST_F(FolderScreenTest, RefusedFoldersResetTheFolderBoxToTheDefault) {
  struct Case {
    std::string folder;
    const char* message;
  } cases[] = {
      {(h.root / "missing").string(), "El directorio seleccionado no existe."},
      {h.root.str(), "El directorio seleccionado no contiene Data KOVA."},
  };
  for (const auto& c : cases) {
    FolderScreen s(h.session);
    s.edit("txtruta_cli", c.folder);
    // Typed after the installation folder, which would overwrite it. It must survive the refusal,
    // since only the installation box goes back to its default.
    s.edit("txtruta_backup", "somewhere");
    h.ui.answer(BoxResult::Ok);
    s.click("cmdsiguiente");
    auto box = h.ui.lastBox();
    EXPECT_EQ(box.text, c.message);
    EXPECT_EQ(box.title, "Error");
    EXPECT_EQ(box.icon, BoxIcon::Stop);
    EXPECT_EQ(s.control("txtruta_cli").text, "C:\\KOVA\\");
    EXPECT_EQ(s.control("txtruta_backup").text, "somewhere");
    EXPECT_TRUE(s.control("txtruta_cli").enabled);
    EXPECT_TRUE(s.control("cmdsalir").enabled);
    // A refused folder leaves a single blank in the status, not the empty text that the failed
    // lookups leave.
    EXPECT_EQ(s.control("lbestado_copia").text, " ");
    EXPECT_TRUE(s.isOpen());
  }
  // Both refusals happen before the tables are probed.
  EXPECT_EQ(h.tables.probes, 0);
}

TEST_F(FolderScreenTest, FolderWithAndWithoutTrailingBackslashIsTheSameInstallation) {
  std::string dir = h.install();
  // Three spellings of one folder: bare, with a trailing backslash and with blanks around it. The
  // session must end up with the same two forms each time, gcruta with one backslash at the end
  // and folder() with none.
  for (const std::string& typed : {dir, dir + "\\", "  " + dir + "  "}) {
    FolderScreen s(h.session);
    s.edit("txtruta_cli", typed);
    s.setChecked("chkbackup", false);
    // Called directly instead of through cmdsiguiente, so that only the folder check runs and its
    // effect on the session can be read alone.
    ASSERT_TRUE(s.valida_ruta()) << typed;
    EXPECT_EQ(h.session.globals.gcruta, dir + "\\");
    EXPECT_EQ(h.session.folder().folder(), dir);
  }
  // Three validations have run in one session and the list still has six entries, so a repeated
  // attempt does not make it grow. The comparison also fixes the order of the search.
  EXPECT_EQ(h.session.searchPath, (std::vector<std::string>{"DATA", "SYS", "reports", "DLL", "XML", "correo"}));
}

TEST_F(FolderScreenTest, RelativeFoldersAreTakenAgainstTheStartingFolder) {
  std::string dir = h.install();
  std::string other = h.install("OTHER");
  // A first installation makes itself the working folder; the relative names
  // typed next still mean the folders beside where the program started.
  h.session.folder().change(other + "\\");
  typeFolders("KOVA", "bk");
  screen.click("cmdsiguiente");
  // When the attempt fails, the text of the last box is printed as the reason, if a box was shown.
  ASSERT_FALSE(screen.isOpen()) << (h.ui.boxes().empty() ? "" : h.ui.lastBox().text);
  EXPECT_EQ(h.session.globals.gcruta, h.root.str() + "\\KOVA\\");
  EXPECT_EQ(h.session.globals.gcruta_backup, h.root.str() + "\\bk\\");
  EXPECT_EQ(h.session.folder().folder(), dir);
  EXPECT_TRUE(fs::exists(backupFolder() / "Data" / "users.dbf"));
  // Had the names been taken against the current working folder, they would have been looked for
  // or created under OTHER.
  EXPECT_FALSE(fs::exists(fs::path(other) / "KOVA"));
  EXPECT_FALSE(fs::exists(fs::path(other) / "bk"));
}

TEST_F(FolderScreenTest, WithoutBackupTheAttemptGoesStraightToTheLookup) {
  typeFolders(h.install(), backupDir());
  screen.setChecked("chkbackup", false);
  screen.click("cmdsiguiente");
  EXPECT_FALSE(screen.isOpen());
  EXPECT_EQ(screen.outcome(), Outcome::Next);
  // The probe belongs to the backup path: a successful run with a backup counts one probe, and
  // this one counts none.
  EXPECT_EQ(h.tables.probes, 0);
  EXPECT_FALSE(fs::exists(h.root / "bk"));
  EXPECT_EQ(h.session.globals.gcsec_ejec, "000123");
  EXPECT_EQ(h.session.globals.gctipo_ue, "M");
  EXPECT_EQ(h.session.globals.gcnombre, "MUNICIPALIDAD DEMO");
  EXPECT_TRUE(h.ui.boxes().empty());
  auto st = h.ui.callsOf(ui::ScriptedUi::Kind::Box);
  EXPECT_TRUE(st.empty());
}

TEST_F(FolderScreenTest, DamagedTablesCloseTheScreenBeforeTheBackupWithOneBox) {
  h.tables.damage = {{"ejecutora", "ejecutora.dbf: record count 9 needs 900 bytes but the file has 500"},
                     {"users", "users.cdx: tag user_id lacks record 3"}};
  // The damage check does not depend on the check box, so both settings must end in the same
  // refusal.
  for (bool backup : {true, false}) {
    SCOPED_TRACE(backup);
    FolderScreen s(h.session);
    s.edit("txtruta_cli", h.install());
    s.edit("txtruta_backup", backupDir());
    s.setChecked("chkbackup", backup);
    h.ui.answer(BoxResult::Ok);
    s.click("cmdsiguiente");
    EXPECT_EQ(s.outcome(), Outcome::Exit);
    EXPECT_EQ(h.ui.lastBox().title, "Error");
    EXPECT_EQ(h.ui.lastBox().text, s.refusal());
    // The report is the heading followed by one "table: problem" line for each damaged table, in
    // the order the tables were given.
    EXPECT_EQ(s.refusal(),
              "La instalación tiene tablas dañadas; no se cambió nada:\n"
              "ejecutora: ejecutora.dbf: record count 9 needs 900 bytes but the file has 500\n"
              "users: users.cdx: tag user_id lacks record 3");
  }
  // Neither a probe nor an open has happened and no backup folder exists, which places the damage
  // check ahead of every other step that touches the installation.
  EXPECT_EQ(h.tables.probes, 0);
  EXPECT_EQ(h.tables.opens, 0);
  EXPECT_FALSE(fs::exists(h.root / "bk"));
  EXPECT_EQ(h.session.globals.gcsec_ejec, "");
}

TEST_F(FolderScreenTest, BackupCopiesSixSubfoldersWithoutHiddenFilesAndOnlyKovaExecutablesAndTheRestIntoOtros) {
  std::string dir = h.install();
  fs::path d = dir;
  writeFile(d / "KOVA.exe", "k1");
  // The capitals differ from KOVA.exe in both name and extension, and the file must still be taken
  // into Exes, so the match ignores case.
  writeFile(d / "KovaRep.EXE", "k2");
  writeFile(d / "other.exe", "o");  // counted for space, not copied into Exes
  writeFile(d / "Bitmaps" / "logo.bmp", "b");
  // Hidden files are left out of Data but are not lost: they go to Otros with the rest.
  writeFile(d / "DATA" / ".hidden.dbf", "h");
  writeFile(d / "Reports" / "r.frx", "r");
  writeFile(d / "DATA" / "sub" / "deep.dbf", "x");  // sub-folders are not descended
  // A data folder that holds backups keeps its files in the six, but stays out of Otros.
  writeFile(d / "Reports" / "BACKUP_20070101_0000" / "Reports" / "old.frx", "old");
  typeFolders(dir, backupDir());
  screen.click("cmdsiguiente");
  ASSERT_FALSE(screen.isOpen()) << (h.ui.boxes().empty() ? "" : h.ui.lastBox().text);
  // The folders in the backup carry fixed names, so DATA is stored as Data, while Otros keeps the
  // spelling of the source. Dll is made although no file is copied into it.
  EXPECT_EQ(namesIn(backupFolder()),
            (std::vector<std::string>{"Bitmaps/", "Data/", "Dll/", "Exes/", "Otros/", "Reports/", "Sys/"}));
  EXPECT_EQ(namesIn(backupFolder() / "Exes"), (std::vector<std::string>{"KOVA.exe", "KovaRep.EXE"}));
  EXPECT_EQ(namesIn(backupFolder() / "Data"), (std::vector<std::string>{"users.dbf"}));
  // What the six leave out, with its tree, for a restore to put back.
  EXPECT_EQ(namesIn(backupFolder() / "Otros" / "DATA"), (std::vector<std::string>{".hidden.dbf", "sub/"}));
  EXPECT_EQ(readFile(backupFolder() / "Otros" / "DATA" / "sub" / "deep.dbf"), "x");
  EXPECT_EQ(readFile(backupFolder() / "Otros" / "other.exe"), "o");
  // A file already copied into one of the six folders or Exes must not appear a second time under
  // Otros.
  EXPECT_FALSE(fs::exists(backupFolder() / "Otros" / "KOVA.exe"));
  EXPECT_FALSE(fs::exists(backupFolder() / "Otros" / "Bitmaps" / "logo.bmp"));
  EXPECT_EQ(namesIn(backupFolder() / "Reports"), (std::vector<std::string>{"r.frx"}));
  // The only thing left over in Reports was an earlier backup, so no empty Reports folder is made
  // under Otros either.
  EXPECT_FALSE(fs::exists(backupFolder() / "Otros" / "Reports"));
  EXPECT_EQ(h.tables.probes, 1);
  // 2 executables + logo + users + r.frx + sys.txt.
  const auto& labels = statuses;
  // The label has moved on to later texts by now, so the recorded history is searched.
  EXPECT_NE(std::find(labels.begin(), labels.end(), "Respaldando archivo : ...\\Bitmaps\\logo.bmp"), labels.end());
  EXPECT_NE(std::find(labels.begin(), labels.end(), "Respaldando archivo : ...\\KOVA.exe"), labels.end());
  EXPECT_EQ(screen.control("lbporcentaje").text, "       100%");
  EXPECT_EQ(screen.control("progressbar").value, 100);
}

TEST_F(FolderScreenTest, FreeSpaceEqualToTheNeedIsNotEnough) {
  std::string dir = h.install();
  // The large file makes the total exact: 1,054,860 + 5 + 3 = 1,054,868 bytes. It is an executable
  // without the KOVA prefix, so this also shows that such files count towards the space needed.
  writeFile(fs::path(dir) / "setup.exe", std::string(1054868 - 8, 'x'));  // users(5) + sys(3) make 1,054,868
  typeFolders(dir, backupDir());
  h.free = 1054868;
  h.ui.answer(BoxResult::Ok);
  screen.click("cmdsiguiente");
  auto box = h.ui.lastBox();
  EXPECT_EQ(box.text, "No hay espacio suficiente en disco.");
  EXPECT_EQ(box.title, "Advertencia");
  EXPECT_EQ(box.icon, BoxIcon::Exclamation);
  // The need is slightly above one megabyte of 1,048,576 bytes and is shown as 2, so the user is
  // never told a figure below the real need.
  EXPECT_EQ(screen.control("lbestado_copia").text,
            "Verifique su espacio libre en disco. Usted requiere al menos 2 MB");
  EXPECT_EQ(screen.control("lbestado_copia").color, TextColor::Red);
  EXPECT_TRUE(enabled("txtruta_backup"));
  EXPECT_TRUE(enabled("cmdexplorar"));
  EXPECT_TRUE(enabled("cmdsalir"));
  // The installation folder has already been accepted and its box stays locked; the backup path
  // can be changed for another try.
  EXPECT_FALSE(enabled("txtruta_cli"));
  EXPECT_FALSE(fs::exists(h.root / "bk"));
  EXPECT_EQ(h.tables.opens, 0);
  EXPECT_TRUE(screen.isOpen());
  // One byte more is enough; the next attempt paints the status black again.
  h.free = 1054869;
  screen.click("cmdsiguiente");
  EXPECT_FALSE(screen.isOpen());
  EXPECT_EQ(screen.control("lbestado_copia").color, TextColor::Black);
}

TEST_F(FolderScreenTest, SpaceTestCountsWholeBlocksPerFile) {
  std::string dir = h.install();  // users.dbf (5 bytes) and sys.txt (3 bytes): two blocks
  typeFolders(dir, backupDir());
  // Two small files take one block each, so the need is 2 x 4096 = 8192 bytes although they hold
  // only 8. Free space of 8192 is refused and 8193 passes.
  h.block = 4096;
  h.free = 8192;
  h.ui.answer(BoxResult::Ok);
  screen.click("cmdsiguiente");
  EXPECT_EQ(h.ui.lastBox().text, "No hay espacio suficiente en disco.");
  EXPECT_TRUE(screen.isOpen());
  h.free = 8193;
  screen.click("cmdsiguiente");
  EXPECT_FALSE(screen.isOpen());
}

TEST_F(FolderScreenTest, ABackupTakesItsNameOnlyWhenComplete) {
  std::string dir = h.install();
  fs::path d = dir;
  for (const char* f : {"KOVA.exe", "Bitmaps/a.bmp", "Bitmaps/b.bmp", "Reports/r.frx"}) writeFile(d / f, "x");
  const std::string name = "BACKUP_20070620_1800";
  platform::WorkingFolder wf(h.root.str());
  // Seen while the copies are under way: only the unfinished name exists.
  int copies = 0;
  BackupEvents ev;
  // The status callback runs while the copy is in progress, which lets the test look at the disk
  // between files. Throwing on the third call imitates a disk that fills up halfway.
  ev.status = [&](const std::string&) {
    EXPECT_FALSE(fs::exists(h.root / "bk" / name));
    EXPECT_TRUE(fs::is_directory(h.root / "bk" / ("INCOMPLETO_" + name)));
    if (++copies == 3) throw platform::IoError(platform::IoError::Kind::NoSpace, "x", "disk full");
  };
  // The error must reach the caller, and only after the unfinished folder has been removed. The
  // count staying at 3 shows that no further file was tried.
  EXPECT_THROW(copyBackup(wf, dir, backupDir(), name, 6, "", ev), platform::IoError);
  EXPECT_EQ(copies, 3);
  EXPECT_TRUE(namesIn(h.root / "bk").empty());  // the failed one is gone, nothing named like a backup
  // A later complete one, also over a leftover of an earlier unfinished run.
  writeFile(h.root / "bk" / ("INCOMPLETO_" + name) / "Data" / "stale.dbf", "old");
  // An empty callback is allowed, so copyBackup has to test it before calling; calling an empty
  // std::function would throw.
  ev.status = {};
  copyBackup(wf, dir, backupDir(), name, 6, "", ev);
  EXPECT_EQ(namesIn(h.root / "bk"), (std::vector<std::string>{name + "/"}));
  EXPECT_EQ(namesIn(h.root / "bk" / name / "Bitmaps"), (std::vector<std::string>{"a.bmp", "b.bmp"}));
  // The leftover folder is cleared before copying starts. Copying into it would have carried the
  // old file into a backup that looks complete.
  EXPECT_FALSE(fs::exists(h.root / "bk" / name / "Data" / "stale.dbf"));
}

TEST_F(FolderScreenTest, SecondAttemptInTheSameMinuteReplacesTheFirstBackup) {
  std::string dir = h.install();
  typeFolders(dir, backupDir());
  h.tables.users.clear();  // the lookup fails, so the screen stays for a second attempt
  h.ui.answer(BoxResult::Ok);
  screen.click("cmdsiguiente");
  // The backup stands although the lookup failed, because the lookup comes after it.
  ASSERT_TRUE(fs::exists(backupFolder() / "Sys" / "sys.txt"));
  // A marker that is not in the installation. It would survive if the second backup were merged
  // into the first.
  writeFile(backupFolder() / "Data" / "stale.dbf", "old");
  h.tables.users = {{"KOVAADMI", "000123"}};
  h.ui.answer(BoxResult::Ok);
  screen.click("cmdsiguiente");
  auto boxes = h.ui.boxes();
  // The first box is the failed lookup of the first attempt, the second the warning before the old
  // backup is replaced.
  ASSERT_EQ(boxes.size(), 2u);
  EXPECT_EQ(boxes[1].text, "Se eliminará la carpeta BACKUP_20070620_1800 ya existente");
  EXPECT_EQ(boxes[1].title, "Advertencia");
  EXPECT_EQ(boxes[1].icon, BoxIcon::Exclamation);
  EXPECT_FALSE(fs::exists(backupFolder() / "Data" / "stale.dbf"));
  EXPECT_TRUE(fs::exists(backupFolder() / "Sys" / "sys.txt"));
  EXPECT_FALSE(screen.isOpen());
}

TEST_F(FolderScreenTest, TheRunningProgramEndsTheBackupWhereItIsMet) {
  std::string dir = h.install();
  writeFile(fs::path(dir) / "KOVA1.exe", "1");
  writeFile(fs::path(dir) / "KOVAINST.exe", "me");
  fs::create_directory_symlink(dir, h.root / "linked");
  // The program as the platform resolves it; the folder typed as written or through a link.
  h.session.ownProgram = platform::canonicalPath((fs::path(dir) / "KOVAINST.exe").string());
  for (const std::string& typed : {dir, (h.root / "linked").string()}) {
    SCOPED_TRACE(typed);
    std::error_code ec;
    // Clears the backup of the previous pass; otherwise the second pass would meet an existing
    // folder and ask about replacing it.
    fs::remove_all(h.root / "bk", ec);
    FolderScreen s(h.session);
    s.edit("txtruta_cli", typed);
    s.edit("txtruta_backup", backupDir());
    s.click("cmdsiguiente");
    // Meeting the running program cuts the copy short but is not a failure: the folder keeps its
    // final name and the lookup still follows.
    EXPECT_FALSE(s.isOpen());
    // Only Exes was made; what was listed before the program itself may be there.
    EXPECT_EQ(namesIn(backupFolder()), (std::vector<std::string>{"Exes/"}));
    // Directory order is not fixed, so KOVA1.exe may or may not have been copied before the
    // program was met. Only the program itself can be ruled out.
    for (const auto& n : namesIn(backupFolder() / "Exes")) EXPECT_NE(n, "KOVAINST.exe");
    EXPECT_EQ(h.session.globals.gcsec_ejec, "000123");
  }
}

TEST_F(FolderScreenTest, LookupFailuresLeaveOnlySalirAndSiguiente) {
  // The cases follow the lookup in order: no administrator row, a blank unit code, a code without
  // a unit, and a known code in the wrong year. The first two blame USERS.DBF, the last two
  // EJECUTORA.DBF.
  struct Case {
    std::vector<std::pair<std::string, std::string>> users;
    std::string year;
    const char* message;
  } cases[] = {
      {{}, "2008", "Instalación interrumpida. Error en la tabla USERS.DBF. Verifique KOVAADMI."},
      {{{"KOVAADMI", "      "}}, "2008", "Instalación interrumpida. Error en la tabla USERS.DBF. Verifique KOVAADMI."},
      {{{"KOVAADMI", "000999"}}, "2008", "Instalación interrumpida. Error en la tabla EJECUTORA.DBF. Verifique."},
      {{{"KOVAADMI", "000123"}}, "2007", "Instalación interrumpida. Error en la tabla EJECUTORA.DBF. Verifique."},
  };
  std::string dir = h.install();
  for (const auto& c : cases) {
    h.tables.users = c.users;
    h.tables.year = c.year;
    FolderScreen s(h.session);
    s.edit("txtruta_cli", dir);
    s.setChecked("chkbackup", false);
    h.ui.answer(BoxResult::Ok);
    // The table counters run on across the cases, so the difference is checked: each failed lookup
    // closes the tables once.
    int closes = h.tables.closes;
    s.click("cmdsiguiente");
    auto box = h.ui.lastBox();
    EXPECT_EQ(box.text, c.message);
    EXPECT_EQ(box.title, "Error");
    EXPECT_EQ(box.icon, BoxIcon::Question);
    EXPECT_EQ(box.buttons, BoxButtons::Ok);
    EXPECT_TRUE(s.isOpen());
    EXPECT_TRUE(s.control("cmdsalir").enabled);
    EXPECT_TRUE(s.control("cmdsiguiente").enabled);
    // The folder was valid and stays fixed, so the user can only try again or leave.
    EXPECT_FALSE(s.control("txtruta_cli").enabled);
    EXPECT_FALSE(s.control("cmdexplorar").enabled);
    EXPECT_EQ(s.control("lbestado_copia").text, "");
    EXPECT_EQ(h.tables.closes, closes + 1);
  }
}

TEST_F(FolderScreenTest, AdministratorKeyIsAPrefixAndTheCodeKeepsItsBlanks) {
  // KOVAADMIN2 is found because it begins with KOVAADMI. Its code has two trailing blanks, and the
  // unit key is year plus code, "2008" + "000123  "; trimming the code would miss the only unit
  // left in the table.
  h.tables.users = {{"KOVAADMIN2", "000123  "}};
  h.tables.units.clear();
  h.tables.units["2008000123  "] = {"X", "UNIDAD"};
  typeFolders(h.install(), backupDir());
  screen.setChecked("chkbackup", false);
  screen.click("cmdsiguiente");
  EXPECT_FALSE(screen.isOpen());
  EXPECT_EQ(h.session.globals.gcsec_ejec, "000123  ");
}

TEST_F(FolderScreenTest, AnErrorInsideTheAttemptShowsItsOwnMessage) {
  // The two failures fall on either side of the copy. The backup box stays checked, because
  // without a backup there would be no probe to fail.
  for (const char* where : {"probe", "open"}) {
    h.tables.failOn = where;
    FolderScreen s(h.session);
    s.edit("txtruta_cli", h.install());
    s.edit("txtruta_backup", backupDir());
    h.ui.answer(BoxResult::Ok);
    s.click("cmdsiguiente");
    auto box = h.ui.lastBox();
    EXPECT_EQ(box.title, "Error");
    EXPECT_EQ(box.icon, BoxIcon::Stop);
    EXPECT_EQ(box.text, std::string(where) == "probe" ? "File is in use: ejecutora.dbf" : "File does not exist: users.dbf");
    EXPECT_TRUE(s.control("cmdexplorar").enabled);
    EXPECT_TRUE(s.control("cmdsalir").enabled);
    EXPECT_FALSE(s.control("txtruta_cli").enabled);
    EXPECT_TRUE(s.control("label7").visible);
    EXPECT_EQ(s.control("lbestado_copia").text, "");
    EXPECT_TRUE(s.isOpen());
    // A failed probe comes before any copy.
    if (std::string(where) == "probe") {
      EXPECT_FALSE(fs::exists(h.root / "bk"));
    }
  }
}

TEST_F(FolderScreenTest, SalirAndTheCloseBoxEndTheProgram) {
  screen.click("cmdsalir");
  EXPECT_EQ(screen.outcome(), Outcome::Exit);
  // The first screen has already ended, so the close box is tried on a new one.
  FolderScreen other(h.session);
  other.closeBox();
  EXPECT_EQ(other.outcome(), Outcome::Exit);
}

}  // namespace
}  // namespace kova::wizard::test
