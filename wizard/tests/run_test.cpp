#include <gtest/gtest.h>

#include <sstream>

#include "platform/codepage.h"
#include "support.h"
#include "wizard/autopilot.h"
#include "wizard/confirm_screen.h"
#include "wizard/console_host.h"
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

// An installation whose tables are real DBF files.
void makeTables(const fs::path& data, const std::string& adminId, const std::string& code) {
  namespace x = kova::xbase;
  auto cp = [](const std::string& s) { return platform::fromUtf8(s, platform::CodePage::Windows1252); };
  auto users = x::Table::create((data / "users.dbf").string(),
                                {x::makeField("USER_ID", 'C', 10), x::makeField("SEC_EJEC", 'C', 6)});
  for (auto [id, c] : {std::pair<std::string, std::string>{"ANA", "000777"}, {adminId, code}}) {
    users->appendBlank();
    users->setValue("USER_ID", x::Value::string(id));
    users->setValue("SEC_EJEC", x::Value::string(c));
  }
  users->close();
  auto unit = x::Table::create((data / "ejecutora.dbf").string(),
                               {x::makeField("ANO_EJE", 'C', 4), x::makeField("SEC_EJEC", 'C', 6),
                                x::makeField("TIPO_UNIDA", 'C', 1), x::makeField("NOMBRE", 'C', 40)});
  unit->appendBlank();
  unit->replace({{0, x::Value::string("2008")}, {1, x::Value::string("000123")}, {2, x::Value::string("R")},
                 {3, x::Value::string(cp("GOBIERNO REGIONAL DE PIURA Ñ"))}});
  unit->close();
  auto par = x::Table::create((data / "par_ope.dbf").string(), {x::makeField("ANO_PROCES", 'C', 4)});
  par->appendBlank();
  par->setValue("ANO_PROCES", x::Value::string("2008"));
  par->close();
}

struct RunTest : ::testing::Test {
  Payload payload() {
    Payload p = basicPayload();
    p.sys_archivos_comunes = {{"kova.exe", bytes("exe"), "exe", "T"}, {"unzip32.dll", bytes("dll"), "dll", "T"}};
    p.sys_xue = {{"sys_cont_000123_R.xml", bytes("<cont/>"), "", "000123"}};
    p.sys_empaquetados = {{"*.exe", "", "", ""}, {"*.xml", "", "1", "SYS\\"}};
    return p;
  }
  Harness h{payload()};
  std::string dir;
  std::ostringstream out;
  std::istringstream in;

  RunTest() {
    dir = h.install();
    fs::remove(fs::path(dir) / "DATA" / "users.dbf");
    makeTables(fs::path(dir) / "DATA", "KOVAADMI", "000123");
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

TEST_F(RunTest, UnattendedRunGoesThroughTheFourScreensWithABackup) {
  bool stuck = true;
  RunResult r = run({dir, (h.root / "bk").string(), false}, &stuck);
  EXPECT_EQ(r.end, RunEnd::Finished) << r.message << out.str();
  EXPECT_FALSE(stuck);
  EXPECT_EQ(exitCode(r.end), 0);
  // Names land on what is there without regard to case: KOVA.exe, Sys.
  EXPECT_EQ(readFile(fs::path(dir) / "KOVA.exe"), "exe");
  EXPECT_FALSE(fs::exists(fs::path(dir) / "kova.exe"));
  EXPECT_EQ(readFile(fs::path(dir) / "Sys" / "sys_cont_000123_R.xml"), "<cont/>");
  EXPECT_EQ(readFile(h.root / "bk" / "BACKUP_20070620_1800" / "Exes" / "KOVA.exe"), "old exe");
  EXPECT_TRUE(fs::exists(h.root / "bk" / "BACKUP_20070620_1800" / "Data" / "ejecutora.dbf"));
  EXPECT_EQ(h.session.globals.gcnombre.substr(0, 26), "GOBIERNO REGIONAL DE PIURA");
  EXPECT_NE(out.str().find("Gobierno Regional"), std::string::npos);
  EXPECT_NE(out.str().find("GOBIERNO REGIONAL DE PIURA Ñ"), std::string::npos);
  EXPECT_TRUE(h.ui.boxes().empty());
  auto st = h.ui.statusTexts();
  ASSERT_FALSE(st.empty());
  EXPECT_EQ(st.back(), "Proceso finalizado. Presione Siguiente para continuar...");
}

TEST_F(RunTest, AdministratorFoundByPrefixThroughTheEngine) {
  fs::remove(fs::path(dir) / "DATA" / "users.dbf");
  makeTables(fs::path(dir) / "DATA", "KOVAADMIN", "000123");
  RunResult r = run({dir, std::nullopt, true});
  EXPECT_EQ(r.end, RunEnd::Finished) << out.str();
  EXPECT_EQ(h.session.globals.gcsec_ejec, "000123");
}

TEST_F(RunTest, UnattendedScreenThatStaysOpenEndsTheRunAsFailed) {
  h.ui.answer(BoxResult::Ok);
  bool stuck = false;
  RunResult r = run({(h.root / "nowhere").string(), std::nullopt, true}, &stuck);
  EXPECT_TRUE(stuck);
  EXPECT_EQ(r.end, RunEnd::Exited);
  EXPECT_EQ(r.screen, "frm_pantalla_ruta2");
  EXPECT_EQ(h.ui.lastBox().text, "El directorio seleccionado no existe.");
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
  std::string inst = other.install();
  fs::remove(fs::path(inst) / "DATA" / "users.dbf");
  makeTables(fs::path(inst) / "DATA", "KOVAADMI", "000123");
  other.session.tables = engineTables();
  other.ui.answer(BoxResult::Ok);
  Autopilot pilot({inst, std::nullopt, true});
  ConsoleHost host(in, out, &pilot);
  RunResult r = runWizard(other.session, host);
  EXPECT_EQ(r.end, RunEnd::Failed);
  EXPECT_EQ(exitCode(r.end), 2);
  EXPECT_EQ(other.ui.lastBox().title, "Error");
  EXPECT_NE(other.ui.lastBox().text.find("bad.zip"), std::string::npos) << other.ui.lastBox().text;
}

}  // namespace
}  // namespace kova::wizard::test
