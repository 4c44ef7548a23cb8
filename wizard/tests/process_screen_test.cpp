#include "wizard/process_screen.h"

#include <gtest/gtest.h>

#include "support.h"

namespace kova::wizard::test {
namespace {

// Runs the screen with steps that record themselves, and records the order
// in which marks appear and steps run.
struct ProcessRun {
  explicit ProcessRun(Harness& harness) : h(harness) {
    dir = h.install();
    h.session.globals.gcruta = dir + "/";
  }
  PostInstallSteps steps() {
    PostInstallSteps s;
    auto rec = [this](const char* n) { return [this, n] { events.push_back(std::string("run ") + n); }; };
    s.declaraVariables = rec("declaravariables");
    s.updateVersion = rec("updateversion");
    s.regenerateData = rec("regeneratedata");
    s.procesarXml = rec("procesarxml");
    s.catchTxt = rec("catch_txt");
    s.upkeep = rec("upd_severalprocesses");
    return s;
  }
  void run(ProcessScreen& screen) {
    screen.setRepaint([this](const Control& c) {
      if (c.kind == ControlKind::Picture && c.visible) events.push_back("mark " + c.name);
    });
    screen.shown();
  }
  Harness& h;
  std::string dir;
  std::vector<std::string> events;
};

TEST(ProcessScreen, MarksAndStepsComeInTheirExactOrderAndOnlyFlagOneRuns) {
  struct Case {
    long long actualiza, genera, xml, txt, uepliego;
    std::vector<std::string> ran;
  };
  const std::vector<Case> cases = {
      {1, 1, 1, 1, 1, {"declaravariables", "updateversion", "regeneratedata", "procesarxml", "catch_txt", "upd_severalprocesses"}},
      {0, 0, 0, 0, 0, {"declaravariables"}},
      {2, 1, 0, 2, 1, {"declaravariables", "regeneratedata", "upd_severalprocesses"}},
  };
  for (const Case& c : cases) {
    Harness h;
    WizardGlobals& g = h.session.globals;
    g.gnactualiza = c.actualiza;
    g.gngenera = c.genera;
    g.gnxml = c.xml;
    g.gntxt = c.txt;
    g.gnuepliego = c.uepliego;
    ProcessRun r(h);
    ProcessScreen screen(h.session, r.steps());
    EXPECT_TRUE(screen.control("Image6").visible);  // the first row is under way on opening
    EXPECT_FALSE(screen.control("cmdsalir").enabled);
    EXPECT_FALSE(screen.control("lbfin").visible);
    r.run(screen);
    std::vector<std::string> ran;
    for (const auto& e : r.events)
      if (e.rfind("run ", 0) == 0) ran.push_back(e.substr(4));
    EXPECT_EQ(ran, c.ran);
    // Every row gets its done mark whether its process ran or not.
    for (const ChecklistRow& row : checklistRows()) {
      EXPECT_TRUE(screen.control(row.progressMark).visible) << row.label;
      EXPECT_TRUE(screen.control(row.doneMark).visible) << row.label;
    }
    EXPECT_TRUE(screen.control("lbfin").visible);
    EXPECT_EQ(screen.control("lbfin").text, "Proceso finalizado con éxito. Presione Finalizar para salir.");
    EXPECT_TRUE(screen.control("cmdsalir").enabled);
  }
  // With every flag 1, the marks and steps interleave exactly.
  Harness h;
  h.session.globals.gnactualiza = h.session.globals.gngenera = h.session.globals.gnxml = 1;
  h.session.globals.gntxt = h.session.globals.gnuepliego = 1;
  ProcessRun r(h);
  ProcessScreen screen(h.session, r.steps());
  r.run(screen);
  const std::vector<std::string> expected = {
      "run declaravariables", "mark Image7",  "mark Image1",  "run updateversion", "mark Image5",
      "mark Image9",          "run regeneratedata", "mark Image2", "mark Image10", "run procesarxml",
      "mark Image3",          "mark Image8",  "run catch_txt", "mark Image12", "mark Image11",
      "run upd_severalprocesses", "mark Image4"};
  EXPECT_EQ(r.events, expected);
}

TEST(ProcessScreen, FinalizarEmptiesTempButLeavesWhatCannotGo) {
  Harness h;
  ProcessRun r(h);
  const fs::path temp = fs::path(r.dir) / "temp";
  writeFile(temp / "a.zip", "a");
  writeFile(temp / "b.txt", "b");
  writeFile(temp / "000123" / "held.xml", "x");  // a unit sub-folder that still holds files
  fs::create_directories(temp / "empty");
  const fs::path outside = h.root / "outside";
  writeFile(outside / "keep.txt", "keep");
  fs::create_directory_symlink(outside, temp / "link");
  ProcessScreen screen(h.session, r.steps());
  screen.click("cmdsalir");  // disabled while running: ignored
  EXPECT_TRUE(screen.isOpen());
  r.run(screen);
  screen.click("cmdsalir");
  EXPECT_EQ(screen.outcome(), Outcome::Next);
  // A link to a folder elsewhere is neither followed nor emptied.
  EXPECT_EQ(namesIn(temp), (std::vector<std::string>{"000123/", "link/"}));
  EXPECT_EQ(readFile(outside / "keep.txt"), "keep");
}

TEST(ProcessScreen, CancelInAStepEndsWithoutTheCleanUp) {
  Harness h;
  h.session.globals.gnxml = 1;
  ProcessRun r(h);
  writeFile(fs::path(r.dir) / "temp" / "a.zip", "a");
  PostInstallSteps steps = r.steps();
  struct End {};
  steps.procesarXml = [] { throw End{}; };
  ProcessScreen screen(h.session, steps);
  EXPECT_THROW(r.run(screen), End);
  EXPECT_FALSE(screen.control("lbfin").visible);
  EXPECT_FALSE(screen.control("cmdsalir").enabled);
  EXPECT_TRUE(fs::exists(fs::path(r.dir) / "temp" / "a.zip"));
}

}  // namespace
}  // namespace kova::wizard::test
