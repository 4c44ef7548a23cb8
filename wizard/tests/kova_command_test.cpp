// The kova command as support staff use it: its routine tables in --help,
// the wizard's option names with the older spellings, one-line mistakes, and
// the master-data load of the demo installation.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>

#include "support.h"
#include "wizard/demo.h"

namespace kova::wizard::test {
namespace {

struct Ran {
  // Stays -1 when the command did not exit by itself, for example when a signal ended it, so it
  // cannot be mistaken for a real exit status.
  int status = -1;
  std::string out, err;
};

struct KovaCommand : ::testing::Test {
  TempDir t;
  std::string kova = std::string(KOVA_BINARY_DIR) + "/apps/kova";
  void SetUp() override {
    // Skipping in SetUp keeps the test body from running, so a build without the command does not
    // fail here.
    if (!fs::exists(kova)) GTEST_SKIP() << "kova is not built";
  }
  static std::string quote(const std::string& s) {
    std::string q = "'";
    // Inside single quotes the shell takes everything literally except the quote itself, which has
    // to close, escape and reopen them: a'b becomes 'a'\''b'.
    for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
  }
  Ran run(const std::string& args) {
    const std::string out = (t / "out").string(), err = (t / "err").string();
    // The arguments go to the shell as written, so callers must quote paths themselves. Input
    // comes from /dev/null, so a command that asks a question gets end of file and cannot hang the
    // test. Both output files are overwritten by the next run.
    const std::string line = quote(kova) + " " + args + " >" + quote(out) + " 2>" + quote(err) + " </dev/null";
    Ran r;
    const int w = std::system(line.c_str());
    r.status = WIFEXITED(w) ? WEXITSTATUS(w) : -1;
    r.out = readFile(out);
    r.err = readFile(err);
    return r;
  }
};

TEST_F(KovaCommand, HelpListsEveryRoutineWithItsArgumentsBySubsystem) {
  Ran h = run("--help");
  ASSERT_EQ(h.status, 0);
  // In layer order, each routine under its subsystem's heading.
  const char* expected[] = {"runtime:",     "varmain",       "releasevarmain",     "copyfile SRC DST", "checkspace",
                            "opentable TABLE [TAG]",         "exchange:",          "arma_arreglo CODE...",
                            "procesarxml [gcNAME=VALUE...]", "dom_loadxml FILE [gcNAME=VALUE...]",
                            "lee_sys CODE [SETTINGS]",       "upkeep:",            "upd_severalprocesses MODE",
                            "utility CODE"};
  std::size_t at = 0;
  for (const char* e : expected) {
    // Headings start at the margin and routines are indented by two blanks, so a word inside a
    // description does not match.
    const bool heading = std::string(e).ends_with(":");
    const std::size_t found = h.out.find(std::string(heading ? "\n" : "\n  ") + e, at);
    ASSERT_NE(found, std::string::npos) << e << " after offset " << at << " in\n" << h.out;
    // The search goes on behind this match, which turns a list of texts into a check of their
    // order. One character is enough, since the next text must begin with its own line break.
    at = found + 1;
  }
  for (const char* option : {"--folder DIR", "--yes,--unattended", "--on-error,--ok-cancel ok|cancel", "--log FILE"})
    EXPECT_NE(h.out.find(option), std::string::npos) << option;
}

TEST_F(KovaCommand, WizardWordsAndOlderSpellingsAnswerTheErrorBoxAlike) {
  // No DATA\KOVA.DBC here: opening the table fails and the error handler asks.
  struct Case {
    // Plain --yes is the case to note: with no word about errors, the error box is answered with
    // cancel.
    std::string options;
    const char* answer;
    const char* says;
    int status;  // answered OK the run goes on (3), Cancel ends it (1)
  } cases[] = {
      {"--yes --on-error ok", "answer: ok", "", 3},
      {"--unattended --ok-cancel ok", "answer: ok", "", 3},
      {"--yes --ok-cancel=ok", "answer: ok", "", 3},
      {"--yes --on-error cancel", "answer: cancel", "program ended", 1},
      {"--yes", "answer: cancel", "program ended", 1},
  };
  for (const Case& c : cases) {
    const std::string log = (t / "log.txt").string();
    Ran r = run("--folder " + quote(t.str()) + " " + c.options + " --log " + quote(log) + " opentable Pais");
    EXPECT_EQ(r.status, c.status) << c.options << r.err;
    EXPECT_NE(readFile(log).find("cannot open"), std::string::npos) << c.options;
    EXPECT_NE(readFile(log).find(c.answer), std::string::npos) << c.options << readFile(log);
    // An empty text is found in any output, so the cases answered ok ask nothing of the error
    // stream.
    EXPECT_NE(r.err.find(c.says), std::string::npos) << c.options << r.err;
  }
  // The options may also follow the routine.
  Ran after = run("varmain --folder " + quote(t.str()) + " --yes");
  EXPECT_EQ(after.status, 0) << after.err;
  EXPECT_NE(after.out.find("\"gcolddir\""), std::string::npos);
}

TEST_F(KovaCommand, MistakesAreOneLineWithStatusTwo) {
  // Ends in a blank so that arguments can follow directly. Giving the folder leaves just one
  // mistake in each line that uses it.
  const std::string folder = "--folder " + quote(t.str()) + " ";
  struct Case {
    std::string args;
    const char* says;
  } cases[] = {
      {folder + "frobnicate", "unknown command 'frobnicate'"},
      {folder + "copyfile a", "copyfile"},
      {folder + "varmain extra", "extra"},
      {folder + "--on-error maybe varmain", "--on-error"},
      {folder + "--bogus varmain", "--bogus"},
      {"varmain", "--folder is required"},
      {folder, "a command is required"},
      {folder + "procesarxml notaglobal", "only NAME=VALUE"},
  };
  for (const Case& c : cases) {
    Ran r = run(c.args);
    EXPECT_EQ(r.status, 2) << c.args;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << c.args << ": " << r.err;
    // One line break means the message stands alone, without a usage text after it.
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << c.args << ": " << r.err;
  }
}

TEST_F(KovaCommand, LoadsTheDemoMasterDataInTheWizardsWords) {
  const DemoPaths demo = makeDemo((t / "demo").string());
  const fs::path receive = fs::path(demo.installation) / "Xml" / "Receive";
  fs::create_directories(receive);
  int files = 0;
  for (const auto& e : fs::directory_iterator(t / "demo" / "payload" / "files"))
    if (e.path().filename().string().starts_with("FTDMA") && e.path().extension() == ".XML") {
      fs::copy_file(e.path(), receive / e.path().filename());
      ++files;
    }
  // Guards the checks below, which would have nothing to look at if the demo had produced no
  // files.
  ASSERT_EQ(files, 6);
  Ran r = run("--folder " + quote(demo.installation) +
              " --yes --on-error ok procesarxml gcsec_ejec=000123 gctipo_unidad=M");
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  // A loaded file is renamed .XMQ.
  int loaded = 0;
  for (const auto& e : fs::directory_iterator(receive)) {
    EXPECT_NE(e.path().extension(), ".XML") << e.path();
    // The comparison counts as 1 or 0, so this is the number of files with the new extension.
    loaded += e.path().extension() == ".XMQ";
  }
  EXPECT_EQ(loaded, 6) << r.out;
}

// The unit's lines of the battery: rows added per task and table.
std::map<std::string, int> added(const std::string& out) {
  std::map<std::string, int> n;
  std::size_t at = 0;
  while ((at = out.find("{\"table\": \"", at)) != std::string::npos) {
    // Skips the 11 characters of the search text to reach the table name; the 9 below do the same
    // for the "added" key. An entry with table Mes and 15 rows added raises n["Mes"] by 15, and
    // tasks that report the same table are summed. Each table must be followed by its own "added"
    // value.
    at += 11;
    const std::string table = out.substr(at, out.find('"', at) - at);
    const std::size_t a = out.find("\"added\": ", at) + 9;
    n[table] += std::stoi(out.substr(a));
  }
  return n;
}

TEST_F(KovaCommand, TheBatterySeedsTheDemoUnitsOnceEach) {
  const DemoPaths demo = makeDemo((t / "demo").string());
  // The unit's settings, as the wizard places them.
  fs::copy_file(t / "demo" / "payload" / "zip" / "000123" / "sys_cont_000123_M.xml",
                fs::path(demo.installation) / "Sys" / "sys_cont_000123_M.xml");
  struct Case {
    const char* args;
    std::map<std::string, int> rows;
  };
  // The cases run in order on one installation. The second repeats the first and must add nothing;
  // the third adds rows for another unit, but none to Mes, which the first run already filled.
  const std::vector<Case> cases = {
      // The local government becomes its own sector head.
      {"", {{"Mes", 15}, {"Control_Contable", 28}, {"Control_Presupuesto", 6}, {"Control_Proceso_Pto", 20}}},
      {"", {{"Mes", 0}, {"Control_Contable", 0}, {"Control_Presupuesto", 0}, {"Control_Proceso_Pto", 0}}},
      {" gcsec_ejec=000456 gctipo_unidad=R",
       {{"Mes", 0}, {"Control_Contable", 14}, {"Control_Presupuesto", 3}, {"Control_Proceso_Pto", 8}}},
  };
  for (const Case& c : cases) {
    Ran r = run("--folder " + quote(demo.installation) + " --yes --on-error ok upd_severalprocesses 2" + c.args);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    const auto n = added(r.out);
    // A table that was reported with 0 rows has an entry, while one that was not reported makes
    // at() throw, so silence does not pass for zero.
    for (const auto& [table, rows] : c.rows) EXPECT_EQ(n.at(table), rows) << c.args << " " << table << "\n" << r.out;
  }
}

TEST_F(KovaCommand, AFormulationTaskRunAloneTakesTheBatterysYearAndType) {
  const DemoPaths demo = makeDemo((t / "demo").string());
  fs::copy_file(t / "demo" / "payload" / "zip" / "000123" / "sys_cont_000123_M.xml",
                fs::path(demo.installation) / "Sys" / "sys_cont_000123_M.xml");
  const std::string xbase = std::string(KOVA_BINARY_DIR) + "/apps/xbase";
  struct Case {
    const char* args;
    int added;
  };
  // The arguments win over Par_Ope (no chains of 2008); then Par_Ope's 2009
  // and the local government's type 01 reach the demo's two chains, once.
  const std::vector<Case> cases = {{" gcano_formulacion=2008", 0}, {"", 2}, {"", 0}};
  for (const Case& c : cases) {
    Ran r = run("--folder " + quote(demo.installation) + " --yes --on-error ok utility UPD_CFUNCIONAL_EJEC" + c.args);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(added(r.out).at("Tmp_Componente_Ejec"), c.added) << c.args << "\n" << r.out;
  }
  const std::string dump = (t / "dump").string();
  // The counts do not say which year and type were written, so the stored rows are read back with
  // the xbase tool.
  ASSERT_EQ(std::system((quote(xbase) + " dump " + quote(demo.installation + "/DATA/tmp_componente_ejec.dbf") + " >" +
                         quote(dump)).c_str()),
            0);
  const std::string rows = readFile(dump);
  EXPECT_NE(rows.find(R"("ano_eje":"2009","sec_ejec":"000123","tipo_presu":"01")"), std::string::npos) << rows;
}

TEST_F(KovaCommand, TheCatalogueImportLoadsTheDemoPackagesFiles) {
  const std::string kovadata = std::string(KOVA_BINARY_DIR) + "/apps/kovadata";
  // This test needs a second program to build the demo package, so it has its own skip.
  if (!fs::exists(kovadata)) GTEST_SKIP() << "kovadata is not built";
  const DemoPaths demo = makeDemo((t / "demo").string(), kovadata);
  const fs::path transfer = fs::path(demo.package).parent_path();
  Ran r = run("--folder " + quote(demo.installation) + " --yes --on-error ok catch_txt gcsec_ejec=000123");
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  // Neighbouring string literals join, so this list has three entries: a file that inserts three
  // rows, one whose single line deletes a row, and one that only has to load.
  for (const char* line : {"\"file\": \"TABLA_18_02_VEXUE000123.TXT\", \"table\": \"OPERACION_FASE\", \"loaded\": true, "
                           "\"lines\": 3, \"inserted\": 3",
                           "\"file\": \"TABLA_18_11.TXT\", \"table\": \"OPERACION\", \"loaded\": true, \"lines\": 1, "
                           "\"inserted\": 0, \"replaced\": 0, \"deleted\": 1",
                           "\"file\": \"TABLA_19_01.TXT\", \"table\": \"PLAN_CTB_MAYOR\", \"loaded\": true"})
    EXPECT_NE(r.out.find(line), std::string::npos) << line << "\n" << r.out;
  int left = 0, renamed = 0;
  for (const auto& e : fs::directory_iterator(transfer)) {
    left += e.path().extension() == ".txt" || e.path().extension() == ".TXT";
    renamed += e.path().extension() == ".SSP";
  }
  EXPECT_EQ(left, 0);  // every catalogue file loaded and deleted
  EXPECT_EQ(renamed, 1);

  // A damaged file stays, and its table does not change.
  writeFile(transfer / "tabla_19_02.txt", "INS20081101XX\rINS\r\n");
  r = run("--folder " + quote(demo.installation) + " --yes --on-error ok catch_txt gcsec_ejec=000123");
  EXPECT_NE(r.out.find("\"loaded\": false"), std::string::npos) << r.out;
  EXPECT_TRUE(fs::exists(transfer / "tabla_19_02.txt"));
}

TEST_F(KovaCommand, WritesTheDemoTablesAsAnExchangeFileThatReadsBack) {
  const DemoPaths demo = makeDemo((t / "demo").string());
  const std::string folder = quote(demo.installation);
  Ran plain = run("--folder " + folder + " --yes --on-error ok toxml --form 02 Pais Banco");
  ASSERT_EQ(plain.status, 0) << plain.out << plain.err;
  ASSERT_TRUE(plain.out.ends_with(".XML\n")) << plain.out;
  // The command prints the path and a line break; the break is cut off to leave a usable file
  // name.
  const std::string plainPath = plain.out.substr(0, plain.out.size() - 1);
  EXPECT_TRUE(readFile(plainPath).starts_with("<?xml version=\"1.0\" encoding=\"ISO-8859-1\" standalone=\"yes\" ?>\n<ZEBDataSet>\n"));

  Ran copy = run("--folder " + folder + " --yes --on-error ok toxml --form 02 --code 6 Pais Banco");
  ASSERT_EQ(copy.status, 0) << copy.out << copy.err;
  ASSERT_TRUE(copy.out.ends_with(".XM2\n")) << copy.out;
  const std::string copyPath = copy.out.substr(0, copy.out.size() - 1);
  for (const std::string& p : {plainPath, copyPath}) {
    // Parsing with a second XML reader is an extra check. Where Python is not installed the loop
    // ends and the other checks still count.
    if (std::system("/usr/bin/python3 -c 1 >/dev/null 2>&1") != 0) break;
    EXPECT_EQ(std::system(("/usr/bin/python3 -c \"import sys, xml.etree.ElementTree as E; E.parse(sys.argv[1])\" " +
                             quote(p) + " >/dev/null 2>&1").c_str()),
                0)
          << p;
  }
  // The second copy is the plain form the reader takes back: the same rows.
  Ran read = run("--folder " + folder + " --yes --on-error ok dom_loadxml " + quote(copyPath));
  ASSERT_EQ(read.status, 0) << read.out << read.err;
  // The whole output is compared, so the reader must return exactly these two tables, with one row
  // and two rows.
  EXPECT_EQ(read.out, "{\n  \"c_Pais\": 1,\n  \"c_Banco\": 2\n}\n");

  Ran bad = run("--folder " + folder + " toxml --form 03 Pais");
  // An unknown form is treated as a mistake in the command line and gets the same status 2 as the
  // others.
  EXPECT_EQ(bad.status, 2);
}

}  // namespace
}  // namespace kova::wizard::test
