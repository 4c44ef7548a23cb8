// The programs as the operator and the build use them: exit codes, the log
// and the one message of a wizard without a good payload.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "platform/process.h"
#include "support.h"
#include "wizard/demo.h"
#include "wizard/manifest.h"
#include "wizard/payload_archive.h"
#include "xbase/field.h"
#include "xbase/table.h"

namespace kova::wizard::test {
namespace {

// Runs the installer as a separate process against a demo installation in a temporary folder, and
// judges it from outside by exit code, log text and the files it leaves. A test first packs a
// payload onto a copy of the bare wizard, then usually alters the installation or the packed
// program, starts it and reads the log. The temporary folder is shared by everything in a test:
// settings, log, system folder, demo and backups sit side by side in it, so a second run in the
// same test meets what the first one left. Packing has to come before such alterations, because it
// also creates the demo installation.
struct ProgramTest : ::testing::Test {
  TempDir t;
  std::string wizard = std::string(KOVA_BINARY_DIR) + "/apps/kovainstall";
  void SetUp() override {
    // A skip raised in SetUp also keeps the test body from running, so a build without the
    // installer reports skipped tests, not failures.
    if (!fs::exists(wizard)) GTEST_SKIP() << "kovainstall is not built";
  }
  // Puts the common options ahead of the test's own and starts the program in `in`, or in the
  // temporary folder when that is empty. Returns the exit code, or -1 when none arrives within 60
  // seconds, which matches no code expected here. The paths added are all below the temporary
  // folder, so they do not depend on the starting folder.
  int run(const std::string& program, std::vector<std::string> args, std::string in = {}) {
    writeFile(t / "settings.txt", "admin_password = demo-admin\nprocess_password = demo-process\n");
    args.insert(args.begin(), {"--console", "--yes", "--system-dir", (t / "system").string(), "--log",
                               (t / "log.txt").string(), "--settings", (t / "settings.txt").string()});
    auto p = platform::Process::start(program, args, in.empty() ? t.str() : in);
    auto code = p.waitFor(std::chrono::seconds(60));
    return code ? *code : -1;
  }
  std::string log() { return readFile(t / "log.txt"); }
  // Leaves the installation at demo/KOVA and returns the path of the packed program, a separate
  // file from the bare wizard.
  std::string packDemo() {
    DemoPaths d = makeDemo((t / "demo").string());
    std::string out = (t / "kovainstall-demo").string();
    attachPayload(wizard, readManifest(d.manifest), out);
    return out;
  }
};

TEST_F(ProgramTest, WithoutAPayloadOneMessageAndNothingChanged) {
  EXPECT_EQ(run(wizard, {}), 2);
  EXPECT_NE(log().find("Este instalador no contiene los archivos a instalar."), std::string::npos) << log();
  EXPECT_NE(log().find("carries no payload"), std::string::npos) << log();
  EXPECT_NE(log().find("box"), std::string::npos);
  EXPECT_FALSE(fs::exists(t / "system"));
}

TEST_F(ProgramTest, DamagedPayloadIsRefusedBeforeAnythingIsWritten) {
  std::string packed = packDemo();
  std::string bytes = readFile(packed);
  // One flipped bit keeps the file's length, so the refusal cannot come from a size that differs.
  bytes[bytes.size() - 100] ^= 0x01;
  writeFile(t / "damaged", bytes);
  // The rewritten bytes need the execute permission before they can be started as a program.
  fs::permissions(t / "damaged", fs::perms::owner_all);
  EXPECT_EQ(run((t / "damaged").string(), {"--folder", (t / "demo" / "KOVA").string()}), 2);
  EXPECT_NE(log().find("Los archivos que contiene este instalador están dañados."), std::string::npos) << log();
  EXPECT_NE(log().find("damaged"), std::string::npos) << log();
  EXPECT_FALSE(fs::exists(t / "system"));
  EXPECT_FALSE(fs::exists(t / "demo" / "KOVA" / "Temp"));
}

TEST_F(ProgramTest, ExitCodesOfUnattendedRuns) {
  std::string packed = packDemo();
  EXPECT_EQ(run(packed, {"--folder", (t / "nowhere").string(), "--no-backup"}), 2);
  EXPECT_NE(log().find("El directorio seleccionado no existe."), std::string::npos) << log();
  // The same packed program now gets an existing folder, so the change from 2 to 0 comes from the
  // arguments alone.
  EXPECT_EQ(run(packed, {"--folder", (t / "demo" / "KOVA").string(), "--backup-to", (t / "bk").string()}), 0);
  EXPECT_NE(log().find("Proceso finalizado. Presione Siguiente para continuar..."), std::string::npos);
  EXPECT_NE(log().find("status: Respaldando archivo : ...\\Data\\KOVA.DBC"), std::string::npos) << log();
  EXPECT_EQ(namesIn(t / "bk").size(), 1u);
  const fs::path backup = t / "bk" / namesIn(t / "bk").front();
  EXPECT_NE(log().find("report: Informe de verificación: " + (backup / "verificacion.txt").string()), std::string::npos)
      << log();
  EXPECT_TRUE(fs::exists(backup / "verificacion.json"));
  const std::string report = readFile(backup / "verificacion.txt");
  // The newline closing each expected text pins the end of the report line: a further column or
  // index after "codigo" would fail. A dash in place of the second count stands for a table that
  // is gone after the update.
  for (const char* line : {"clasificador: antes 2 registros (0 eliminados), después 2 registros (0 eliminados); "
                           "columnas agregadas: nivel; índices: codigo\n",
                           "retirado: antes 1 registros (0 eliminados), después -; columnas quitadas: codigo, nombre\n",
                           "después de la actualización: sin problemas.\n"})
    EXPECT_NE(report.find(line), std::string::npos) << line << "\n" << report;
  EXPECT_EQ(run(wizard, {"--bogus"}), 2);
}

// The unpacking empties Transfer, so the update package comes with the
// payload, lands there as plain bytes and is still started by the version
// update: it installs its program, delivers its catalogue files and keeps
// its dated name.
TEST_F(ProgramTest, TheVersionUpdateRunsThePackageThePayloadDelivers) {
  // Does not use packDemo, since the demo here is made with kovadata as its update program.
  DemoPaths d = makeDemo((t / "demo").string(), std::string(KOVA_BINARY_DIR) + "/apps/kovadata");
  const std::string packed = (t / "kovainstall-demo").string();
  attachPayload(wizard, readManifest(d.manifest), packed);
  const fs::path inst = d.installation;
  EXPECT_EQ(run(packed, {"--folder", inst.string(), "--backup-to", (t / "bk").string()}), 0) << log();
  EXPECT_TRUE(fs::exists(inst / "KOVA2.EXE"));
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(inst / "transfer")) left.push_back(e.path().filename().string());
  EXPECT_TRUE(std::any_of(left.begin(), left.end(), [](const std::string& n) { return n.ends_with(".SSP"); }))
      << testing::PrintToString(left);
  // The .SSP file found above and the absence of this name together show that the package was
  // renamed, not copied.
  EXPECT_FALSE(fs::exists(inst / "transfer" / "KOVADATA.EXE"));
  // Starting a file that lacks the execute permission fails with this text, so its absence shows
  // that the delivered package did not hit that.
  EXPECT_EQ(log().find("Permission denied"), std::string::npos) << log();
}

// Every file below a folder with its bytes, to show that nothing changed.
std::map<std::string, std::string> filesBelow(const fs::path& dir) {
  // Keyed by path relative to the folder, so two snapshots compare with a plain ==, and an added,
  // removed or altered file makes them differ. Folders themselves are not recorded.
  std::map<std::string, std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(dir))
    if (e.is_regular_file()) out[fs::relative(e.path(), dir).string()] = readFile(e.path());
  return out;
}

TEST_F(ProgramTest, ADamagedTableRefusesTheUpdateBeforeAnythingChanges) {
  std::string packed = packDemo();
  const fs::path inst = t / "demo" / "KOVA";
  const std::string sound = readFile(inst / "DATA" / "ejecutora.dbf");
  std::string table = sound;
  // Byte 4 is the lowest byte of the record count in a dbf header, so a count of 2 would become 5
  // while the records themselves stay as they were. The unsigned cast keeps the sum clear of a
  // negative char.
  table[4] = static_cast<char>(static_cast<unsigned char>(table[4]) + 3);  // more records than the file holds
  writeFile(inst / "DATA" / "ejecutora.dbf", table);
  // Taken after the damage is written, so the comparison shows only what the installer did.
  const auto before = filesBelow(inst);
  EXPECT_EQ(run(packed, {"--folder", inst.string(), "--backup-to", (t / "bk").string()}), 2);
  const std::string text = log();
  const auto heading = text.find("La instalación tiene tablas dañadas; no se cambió nada:");
  // An assertion that stops the test, because the position found is where the next search starts:
  // the table must be named after the heading, not just somewhere in the log.
  ASSERT_NE(heading, std::string::npos) << text;
  EXPECT_NE(text.find("ejecutora: ", heading), std::string::npos) << text;
  // A sound table must not be listed along with the damaged one.
  EXPECT_EQ(text.find("users: "), std::string::npos) << text;
  EXPECT_NE(text.find("box"), std::string::npos) << text;
  EXPECT_EQ(filesBelow(inst), before);
  EXPECT_FALSE(fs::exists(t / "bk"));
  // Mended, the same installation goes through.
  writeFile(inst / "DATA" / "ejecutora.dbf", sound);
  EXPECT_EQ(run(packed, {"--folder", inst.string(), "--backup-to", (t / "bk").string()}), 0) << log();
}

// A column change a killed run cut short (the table file already in its new
// structure, the catalogue not yet, DATA\<table>.kup beside them) is
// finished before the check, so the next run goes through.
TEST_F(ProgramTest, AColumnChangeCutShortIsFinishedBeforeTheCheck) {
  std::string packed = packDemo();
  const fs::path inst = t / "demo" / "KOVA";
  {
    // Changing the table directly, not through its container, gives just the half-done state
    // wanted: the file has the column and the catalogue does not. The block ends the table's
    // exclusive use before the installer needs the file.
    xbase::OpenOptions o;
    o.exclusive = true;
    auto table = xbase::Table::open((inst / "DATA" / "proveedor.dbf").string(), o);
    table->addField(xbase::makeField("ESTADO", 'C', 1));
    table->close();
  }
  writeFile(inst / "DATA" / "proveedor.kup", "estado");
  EXPECT_EQ(run(packed, {"--folder", inst.string(), "--backup-to", (t / "bk").string()}), 0) << log();
  EXPECT_EQ(log().find("La instalación tiene tablas dañadas"), std::string::npos) << log();
  // The .kup file marks a change still open, so its removal shows that the run completed it.
  EXPECT_FALSE(fs::exists(inst / "DATA" / "proveedor.kup"));
}

// The program is started through the link while --folder gives the real path, so its own file has
// two different path texts. The backup must still recognise it when the copy reaches it.
TEST_F(ProgramTest, TheBackupEndsAtTheWizardAlsoWhenStartedThroughALinkedFolder) {
  std::string packed = packDemo();
  fs::path inst = t / "demo" / "KOVA";
  fs::copy_file(packed, inst / "KOVAINST.exe");
  fs::permissions(inst / "KOVAINST.exe", fs::perms::owner_all);
  fs::create_directory_symlink(inst, t / "linked");
  EXPECT_EQ(run((t / "linked" / "KOVAINST.exe").string(), {"--folder", inst.string(), "--backup-to", (t / "bk").string()}), 0)
      << log();
  auto backups = namesIn(t / "bk");
  ASSERT_EQ(backups.size(), 1u);
  // The copy stops at the program's own file: no folder after Exes is made
  // (the verification report goes in all the same).
  EXPECT_EQ(namesIn(t / "bk" / backups[0]),
            (std::vector<std::string>{"Exes/", "verificacion.json", "verificacion.txt"}));
  for (const auto& n : namesIn(t / "bk" / backups[0] / "Exes")) EXPECT_NE(n, "KOVAINST.exe");
}

TEST_F(ProgramTest, RelativeFoldersMeanTheOnesBesideTheStartingFolder) {
  std::string packed = packDemo();
  fs::path demo = t / "demo";
  EXPECT_EQ(run(packed, {"--folder", "KOVA", "--backup-to", "bk"}, demo.string()), 0) << log();
  auto backups = namesIn(demo / "bk");
  ASSERT_EQ(backups.size(), 1u);
  EXPECT_EQ(backups[0].rfind("BACKUP_", 0), 0u);
  EXPECT_TRUE(fs::exists(demo / "bk" / backups[0] / "Data" / "KOVA.DBC"));
  // This folder would appear if the relative name were resolved again from inside the
  // installation.
  EXPECT_FALSE(fs::exists(demo / "KOVA" / "KOVA"));
  EXPECT_TRUE(fs::exists(demo / "KOVA" / "Temp"));
}

}  // namespace
}  // namespace kova::wizard::test
