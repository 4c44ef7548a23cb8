#include <gtest/gtest.h>

#include <sstream>

#include "platform/codepage.h"
#include "support.h"
#include "wizard/art.h"
#include "wizard/autopilot.h"
#include "wizard/confirm_screen.h"
#include "wizard/console_host.h"
#include "wizard/demo.h"
#include "wizard/folder_screen.h"
#include "wizard/manifest.h"
#include "wizard/text_rules.h"
#include "xbase/dbc.h"
#include "xbase/lock.h"
#include "wizard/installed_tables_dbf.h"
#include "wizard/welcome_screen.h"
#include "wizard/wizard_run.h"
#include "xbase/field.h"
#include "xbase/table.h"

namespace kova::wizard::test {
namespace {

using platform::BoxResult;

TEST(StartUp, InstallerRecordGoesIntoTheGlobals) {
  Payload p = basicPayload();
  p.sys_install[0].flg_genera = 2;
  p.sys_install[0].flg_xml = 0;
  p.sys_install.push_back({"ignored", "", "", 9, 9, 9, 9, 9});
  Harness h(p);
  const WizardGlobals& g = h.session.globals;
  EXPECT_EQ(g.gcappname, "KOVA");
  EXPECT_EQ(g.gcappvername, "KOVA 2008");
  EXPECT_EQ(g.gcdefaultdir, "C:\\KOVA\\");
  EXPECT_EQ(g.gnactualiza, 1);
  EXPECT_EQ(g.gngenera, 2);
  EXPECT_EQ(g.gnxml, 0);
  EXPECT_EQ(g.gcnombre, " ");
}

TEST(Pictures, ThePayloadsOwnFileElseTheBuiltInOne) {
  Payload p = basicPayload();
  p.sys_archivos_comunes = {{" KOVA.BMP ", bytes("BMpayload"), "bmp", "T"}};
  Harness h(p);
  WelcomeScreen welcome(h.session);
  ASSERT_TRUE(welcome.control("imgkova").pictureBytes);
  EXPECT_EQ(*welcome.control("imgkova").pictureBytes, bytes("BMpayload"));
  ASSERT_TRUE(welcome.icon());
  EXPECT_EQ(welcome.icon().get(), &builtInIcon());
  Harness plain;
  EXPECT_EQ(plain.session.picture("kova.bmp").get(), &builtInPicture());
  EXPECT_EQ(plain.session.picture("folder.bmp"), nullptr);
  // The built-in ones are real files of their formats.
  const auto& bmp = builtInPicture();
  ASSERT_GT(bmp.size(), 54u);
  EXPECT_EQ(std::string(bmp.begin(), bmp.begin() + 2), "BM");
  EXPECT_EQ(bmp[2] | bmp[3] << 8 | bmp[4] << 16 | bmp[5] << 24, static_cast<int>(bmp.size()));
  const auto& ico = builtInIcon();
  ASSERT_GT(ico.size(), 6u);
  EXPECT_EQ(std::vector<std::uint8_t>(ico.begin(), ico.begin() + 6), (std::vector<std::uint8_t>{0, 0, 1, 0, 3, 0}));
  // The demo payload carries both, so its screens show them from the payload.
  TempDir t;
  WizardSession demo(readManifest(makeDemo(t.str()).manifest), plain.ui, platform::WorkingFolder(t.str()));
  EXPECT_NE(demo.picture("kova.bmp").get(), &builtInPicture());
  EXPECT_EQ(*demo.picture("kova.bmp"), builtInPicture());
  EXPECT_EQ(*demo.picture("kovaprog.ico"), builtInIcon());
}

TEST(WelcomeScreen, WritesLowerCaseDllFilesToTheSystemDirectoryWhateverTheUnitType) {
  Payload p = basicPayload();
  p.sys_archivos_comunes = {{"unzip32.dll", bytes("new"), "dll", "R"},
                            {"upper.dll", bytes("x"), "DLL", "T"},
                            {"ocx.ocx", bytes("y"), "dllreg", "M"},
                            {"plain.xml", bytes("z"), "xml", "T"}};
  TempDir sys;
  writeFile(sys / "unzip32.dll", "old");
  Harness h(p, sys.str());
  WelcomeScreen w(h.session);
  w.opening();
  EXPECT_EQ(h.session.globals.lpbuffer, sys.str());
  EXPECT_EQ(namesIn(sys / ""), (std::vector<std::string>{"ocx.ocx", "unzip32.dll"}));
  EXPECT_EQ(readFile(sys / "unzip32.dll"), "new");
  EXPECT_EQ(w.caption(), "KOVA");
  EXPECT_EQ(w.control("label1").text, "Bienvenido al Asistente de Instalación de :");
  EXPECT_EQ(w.control("lbappname").text, "KOVA");
  EXPECT_EQ(w.control("lbappvername").text, "KOVA 2008");
  EXPECT_EQ(w.control("label4").text, "Click en Siguiente para continuar, o Salir para cerrar el Instalador.");
  EXPECT_EQ(w.control("imgkova").picture, "kova.bmp");
}

TEST(ConfirmScreen, ShowsTheFoundDataAsStoredAndDisablesSalirOnSiguiente) {
  Harness h;
  h.session.globals.gcruta = "C:\\KOVA\\";
  h.session.globals.gcsec_ejec = "000123  ";
  h.session.globals.gcnombre = "UNIDAD";
  h.session.globals.gctipo_ue = "Z";
  ConfirmScreen c(h.session);
  EXPECT_EQ(c.control("lbruta").text, "C:\\KOVA\\");
  EXPECT_EQ(c.control("lbsec_ejec").text, "000123  ");
  EXPECT_EQ(c.control("lbtipo_ue").text, "");
  EXPECT_EQ(c.control("label7").text, "Presione Siguiente para iniciar proceso de desempaquetado :");
  EXPECT_EQ(c.control("lbestado").text, "");
  c.click("cmdsi");
  EXPECT_EQ(c.outcome(), Outcome::Next);
  EXPECT_FALSE(c.control("cmdsalir").enabled);
}

struct RunTest : ::testing::Test {
  Payload payload() {
    Payload p = basicPayload();
    // The screens are under test here; the processes have tests of their own.
    p.sys_install[0].flg_actual = 0;
    p.sys_archivos_comunes = {{"kova.exe", bytes("exe"), "exe", "T"}, {"unzip32.dll", bytes("dll"), "dll", "T"}};
    p.sys_xue = {{"sys_cont_000123_M.xml", bytes("<cont/>"), "", "000123"}};
    p.sys_empaquetados = {{"*.exe", "", "", ""}, {"*.xml", "", "1", "SYS\\"}};
    return p;
  }
  Harness h{payload()};
  std::string dir;
  std::ostringstream out;
  std::istringstream in;

  RunTest() {
    dir = (h.root / "KOVA").string();
    makeDemoInstallation(dir);
    writeFile(fs::path(dir) / "KOVA.exe", "old exe");
    h.session.tables = engineTables();
  }
  RunResult run(AutopilotOptions o, bool* stuck = nullptr) {
    Autopilot pilot(o);
    ConsoleHost host(in, out, &pilot);
    RunResult r = runWizard(h.session, host);
    if (stuck) *stuck = host.stuck();
    return r;
  }
};

TEST_F(RunTest, UnattendedRunGoesThroughTheFiveScreensWithABackup) {
  bool stuck = true;
  RunResult r = run({dir, (h.root / "bk").string(), false}, &stuck);
  EXPECT_EQ(r.end, RunEnd::Finished) << r.message << out.str();
  EXPECT_FALSE(stuck);
  EXPECT_EQ(exitCode(r.end), 0);
  // Names land on what is there without regard to case: KOVA.exe, Sys.
  EXPECT_EQ(readFile(fs::path(dir) / "KOVA.exe"), "exe");
  EXPECT_FALSE(fs::exists(fs::path(dir) / "kova.exe"));
  EXPECT_EQ(readFile(fs::path(dir) / "Sys" / "sys_cont_000123_M.xml"), "<cont/>");
  EXPECT_EQ(readFile(h.root / "bk" / "BACKUP_20070620_1800" / "Exes" / "KOVA.exe"), "old exe");
  EXPECT_TRUE(fs::exists(h.root / "bk" / "BACKUP_20070620_1800" / "Data" / "ejecutora.cdx"));
  EXPECT_TRUE(fs::exists(h.root / "bk" / "BACKUP_20070620_1800" / "Data" / "KOVA.DBC"));
  EXPECT_FALSE(fs::exists(h.root / "bk" / "BACKUP_20070620_1800" / "Bitmaps" / ".thumbs.db"));
  // The verification report lies beside the copies and counts what is there.
  const std::string report = readFile(h.root / "bk" / "BACKUP_20070620_1800" / "verificacion.txt");
  EXPECT_NE(report.find("ejecutora: antes "), std::string::npos) << report;
  EXPECT_NE(report.find("sin problemas."), std::string::npos) << report;
  EXPECT_NE(readFile(h.root / "bk" / "BACKUP_20070620_1800" / "verificacion.json").find("\"table\": \"users\""),
            std::string::npos);
  EXPECT_EQ(h.session.globals.gcsec_ejec, "000123");
  EXPECT_EQ(h.session.globals.gctipo_ue, "M");
  EXPECT_EQ(rtrim(h.session.globals.gcnombre), "MUNICIPALIDAD DISTRITAL DE DEMO");
  EXPECT_NE(out.str().find("Gobierno Local"), std::string::npos);
  EXPECT_TRUE(h.ui.boxes().empty());
  // The process screen ran to its closing line and "Finalizar" ended the run.
  ASSERT_FALSE(r.processes.empty());
  EXPECT_EQ(r.processes.front(), "Actualizar Menús");
  EXPECT_NE(out.str().find("Proceso finalizado con éxito. Presione Finalizar para salir."), std::string::npos);
}

TEST_F(RunTest, ConsoleAndLogShowTheFoldersUsedAndEveryChange) {
  std::ostringstream logged;
  platform::StreamUiLog log(logged, [] { return std::string("t"); });
  h.ui.setLog(&log);
  RunResult r = run({dir, (h.root / "bk").string(), false});
  ASSERT_EQ(r.end, RunEnd::Finished) << r.message;
  const std::string console = out.str(), text = logged.str();
  const std::string backup = (h.root / "bk" / "BACKUP_20070620_1800").string();
  for (const std::string& line : std::vector<std::string>{"[txtruta_cli] " + dir, "Ruta de instalación: " + dir + "\\",
                                  "Copia de respaldo: " + backup, "(cmdsalir disabled)", "[100 %]",
                                  "(label7 hidden)"})
    EXPECT_NE(console.find(line), std::string::npos) << line << "\n" << console;
  for (const std::string& line : std::vector<std::string>{"folder: Ruta de instalación: " + dir + "\\", "folder: Copia de respaldo: " + backup,
                                  "state: cmdsalir: disabled", "progress: progressbar: 100",
                                  "status: Validando ruta...", "text: lbporcentaje:        100 %",
                                  "report: Informe de verificación: " + backup + "/verificacion.txt"})
    EXPECT_NE(text.find("\nt " + line), std::string::npos) << line << "\n" << text;
}

TEST(ScreenChanges, ASetterThatChangesNothingNeitherRepaintsNorLogs) {
  struct Probe : Screen {
    Probe() : Screen("probe", "P") { add(label("lbestado_copia", "")); }
    void onClick(std::string_view) override {}
    void status(const std::string& t) { setText("lbestado_copia", t); }
    void red() { setColor("lbestado_copia", TextColor::Red); }
  } p;
  std::vector<std::string> log;
  int repaints = 0;
  p.setLog([&](std::string_view k, std::string_view t) { log.push_back(std::string(k) + ": " + std::string(t)); });
  p.setRepaint([&](const Control&) { ++repaints; });
  for (const char* t : {"Espere", "Espere", "Listo", "Listo"}) p.status(t);
  p.red();
  p.red();
  EXPECT_EQ(log, (std::vector<std::string>{"status: Espere", "status: Listo", "state: lbestado_copia: red"}));
  EXPECT_EQ(repaints, 3);
}

TEST_F(RunTest, EngineLookupIsAPrefixSeekThroughTheTags) {
  {
    auto db = xbase::Database::open((fs::path(dir) / "DATA" / "KOVA.DBC").string());
    auto users = db->openTable("users", true);
    ASSERT_TRUE(users.index->seek("user_id", xbase::Value::string("KOVAADMI")));
    users.table->setValue("CUSER_ID", xbase::Value::string("KOVAADMIN2"));
    users.table->setValue("SEC_EJEC", xbase::Value::string("000456"));
  }
  auto tables = engineTables()(platform::WorkingFolder(dir));
  tables->open();
  EXPECT_EQ(tables->seekUser("KOVAADMI"), "000456");
  EXPECT_EQ(tables->processingYear(), "2008");
  auto unit = tables->seekUnit("2008000456");
  ASSERT_TRUE(unit);
  EXPECT_EQ(unit->tipo_unidad, "R");
  EXPECT_FALSE(tables->seekUnit("2009000456"));
  tables->close();
}

TEST_F(RunTest, TheProbeFailsWhileAnotherProgramHoldsTheTable) {
  platform::File other = platform::File::open((fs::path(dir) / "DATA" / "ejecutora.dbf").string(),
                                              platform::OpenMode::Read);
  auto held = std::make_unique<xbase::TableLocks>(other, "ejecutora", false);
  h.ui.answer(BoxResult::Ok);
  bool stuck = false;
  run({dir, (h.root / "bk").string(), false}, &stuck);
  EXPECT_TRUE(stuck);
  EXPECT_EQ(h.ui.lastBox().title, "Error");
  EXPECT_NE(h.ui.lastBox().text.find("in use"), std::string::npos) << h.ui.lastBox().text;
  EXPECT_EQ(h.ui.lastBox().text.rfind("La tabla \"ejecutora", 0), 0u) << h.ui.lastBox().text;
  EXPECT_NE(h.ui.lastBox().text.find("está en uso por otro programa"), std::string::npos);
  EXPECT_FALSE(fs::exists(h.root / "bk"));
  held.reset();
  // Once the other program has let go, the same run goes through.
  Harness again(payload());
  again.session.tables = engineTables();
  Autopilot pilot({dir, (h.root / "bk").string(), false});
  ConsoleHost host(in, out, &pilot);
  EXPECT_EQ(runWizard(again.session, host).end, RunEnd::Finished);
}

TEST_F(RunTest, UnattendedScreenThatStaysOpenEndsTheRunAsFailed) {
  h.ui.answer(BoxResult::Ok);
  bool stuck = false;
  RunResult r = run({(h.root / "nowhere").string(), std::nullopt, true}, &stuck);
  EXPECT_TRUE(stuck);
  EXPECT_EQ(r.end, RunEnd::Exited);
  EXPECT_EQ(r.screen, "frm_pantalla_ruta2");
  EXPECT_EQ(h.ui.lastBox().text, "El directorio seleccionado no existe.");
  // The console names the folder that was tried.
  EXPECT_NE(out.str().find("Ruta de instalación: " + (h.root / "nowhere").string()), std::string::npos) << out.str();
  EXPECT_FALSE(fs::exists(fs::path(dir) / "Temp"));
}

TEST_F(RunTest, SalirOnTheWelcomeScreenChangesNothingInTheInstallation) {
  in.str("2\n");  // the second action of the welcome screen is "Salir"
  ConsoleHost host(in, out, nullptr);
  RunResult r = runWizard(h.session, host);
  EXPECT_EQ(r.end, RunEnd::Exited);
  EXPECT_EQ(exitCode(r.end), 1);
  EXPECT_EQ(r.screen, "frm_pantalla_bienvenida");
  EXPECT_FALSE(fs::exists(fs::path(dir) / "Temp"));
  EXPECT_NE(out.str().find("Bienvenido al Asistente de Instalación de :"), std::string::npos);
}

TEST_F(RunTest, AFailingUnpackingStepEndsTheRunWithItsMessage) {
  fs::create_directories(fs::path(dir) / "Temp");
  Payload p = payload();
  p.sys_archivos_comunes.push_back({"bad.zip", bytes("not a zip"), "zip", "T"});
  Harness other(p);
  std::string inst = (other.root / "K").string();
  makeDemoInstallation(inst);
  other.session.tables = engineTables();
  other.ui.answer(BoxResult::Ok);
  Autopilot pilot({inst, std::nullopt, true});
  ConsoleHost host(in, out, &pilot);
  RunResult r = runWizard(other.session, host);
  EXPECT_EQ(r.end, RunEnd::Failed);
  EXPECT_EQ(r.screen, "frm_pantalla_instalacion");
  EXPECT_EQ(exitCode(r.end), 2);
  EXPECT_EQ(other.ui.lastBox().title, "Error");
  EXPECT_NE(other.ui.lastBox().text.find("bad.zip"), std::string::npos) << other.ui.lastBox().text;
}

}  // namespace
}  // namespace kova::wizard::test

namespace kova::wizard::test {
namespace {

TEST(WelcomeFailure, ASystemDirectoryThatCannotBeWrittenEndsTheRunBeforeTheInstallationIsTouched) {
  Payload p = basicPayload();
  p.sys_archivos_comunes = {{"unzip32.dll", bytes("dll"), "dll", "T"}};
  TempDir t;
  writeFile(t / "blocked", "a file where the folder should be");
  Harness h(p, (t / "blocked" / "system").string());
  h.ui.answer(BoxResult::Ok);
  std::istringstream in;
  std::ostringstream out;
  ConsoleHost host(in, out, nullptr);
  RunResult r = runWizard(h.session, host);
  EXPECT_EQ(r.end, RunEnd::Failed);
  EXPECT_EQ(h.ui.lastBox().title, "Error");
  EXPECT_NE(h.ui.lastBox().text.find("blocked"), std::string::npos) << h.ui.lastBox().text;
}

TEST(PresetHost, FillsInTheFoldersAndLeavesTheButtonsToTheOperator) {
  Harness h;
  FolderScreen s(h.session);
  struct Recorder : ScreenHost {
    void run(Screen& screen) override { seen = screen.control("txtruta_cli").text; screen.closeBox(); }
    std::string seen;
  } inner;
  Autopilot pilot({"D:\\KOVA", std::nullopt, true});
  PresetHost host(inner, pilot);
  host.run(s);
  EXPECT_EQ(inner.seen, "D:\\KOVA");
  EXPECT_FALSE(s.control("chkbackup").checked);
  EXPECT_EQ(s.outcome(), Outcome::Exit);
}

}  // namespace
}  // namespace kova::wizard::test
