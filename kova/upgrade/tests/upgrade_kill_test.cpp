// An upgrade of several tables killed at moments spread over its run, then
// run again: after the kill every table is in one of the structures its
// changes pass through, never between; after the second run every table is
// in its new structure with its rows, its index and its catalogue rows.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "kova/upgrade/schema_upgrade.h"
#include "kova/upgrade/tests/upgrade_fixture.h"
#include "xbase/dbc.h"

namespace kova {
namespace {

namespace fs = std::filesystem;
using testing::col;
using Clock = std::chrono::steady_clock;

constexpr int kRows = 20000;
const char* const kTables[] = {"uno", "dos", "tres"};
constexpr const char* k2007 = "20/06/2007 18:00:00";

// The structures a table passes through: each change is one step.
const std::vector<std::string> kStates[] = {
    {"CODIGO C(6)", "MONTO C(12)", "NOTA C(10)"},
    {"CODIGO C(6)", "MONTO C(12)", "NOTA C(10)", "EXTRA C(5)"},
    {"CODIGO C(6)", "MONTO N(12,2)", "NOTA C(10)", "EXTRA C(5)"},
    {"CODIGO C(8)", "MONTO N(12,2)", "NOTA C(10)", "EXTRA C(5)"},
    {"CODIGO C(8)", "MONTO N(12,2)", "EXTRA C(5)"},
};

std::vector<std::string> structureOf(const fs::path& file) {
  xbase::OpenOptions o;
  o.exclusive = false;
  o.readOnly = true;
  auto t = xbase::Table::open(file.string(), o);
  std::vector<std::string> out;
  for (const auto& f : t->fields())
    if (!f.system) out.push_back(f.name + " " + xbase::fieldTypeText(f));
  return out;
}

void upgradeIn(const fs::path& folder) {
  ui::ScriptedUi boxes;
  for (int i = 0; i < 50; ++i) boxes.answer(platform::BoxResult::Ok);
  XbaseEngine engine;
  Session s(platform::WorkingFolder(folder.string()), boxes, testing::fixedNow);
  s.setEngine(&engine);
  s.setTransactions(&engine);
  varmain(s);
  s.globals.gctipo_unidad = std::string("M");
  opendbc(s, "1");
  kovamnt(s, "1", "2", {});
}

// Runs the upgrade in a child process; kills it after `delay` unless it
// ended before. True when it was killed.
bool upgradeInChild(const fs::path& folder, std::chrono::milliseconds delay) {
  const pid_t pid = fork();
  if (pid == 0) {
    try {
      upgradeIn(folder);
    } catch (...) {
      _exit(3);
    }
    _exit(0);
  }
  const auto end = Clock::now() + delay;
  int status = 0;
  while (Clock::now() < end) {
    if (waitpid(pid, &status, WNOHANG) == pid) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  kill(pid, SIGKILL);
  waitpid(pid, &status, 0);
  return WIFSIGNALED(status);
}

struct UpgradeKillTest : ::testing::Test {
  testing::UpgradeInstallation tmpl;
  void SetUp() override {
    std::vector<std::vector<std::string>> rows;
    for (int i = 0; i < kRows; ++i) {
      char code[8];
      std::snprintf(code, sizeof code, "%06d", i);
      rows.push_back({code, std::to_string(i) + ".25", "n"});
    }
    std::vector<std::vector<std::string>> files, modi;
    for (const char* t : kTables) {
      tmpl.table(t, {col("codigo", 'C', 6), col("monto", 'C', 12), col("nota", 'C', 10)}, rows,
                 {{"codigo", "codigo"}, {"nota", "nota+codigo"}});
      const std::string f = std::string(t) + ".DBF";
      files.push_back({f, "A", k2007});
      modi.push_back({"ADD", f, "A", k2007, "extra", "C(5)"});
      modi.push_back({"ALT", f, "A", k2007, "monto", "N(12,2)"});
      modi.push_back({"ALT", f, "A", k2007, "codigo", "C(8)"});
      modi.push_back({"DRP", f, "A", k2007, "nota", ""});
    }
    // The changes apply kind by kind: every ADD, then every ALT, then every DRP.
    std::stable_sort(modi.begin(), modi.end(), [](const auto& a, const auto& b) {
      auto rank = [](const std::string& k) { return k == "ADD" ? 0 : k == "ALT" ? 1 : 2; };
      return rank(a[0]) < rank(b[0]);
    });
    tmpl.sys("Sys_Dbf_M.XML", {{"c_sys_file", {"table_name C 30", "estado C 1", "fecha_creacion T"}, files},
                               {"c_sys_flds", {"table_name C 30", "field_name C 30", "field_type C 1"}, {}}});
    tmpl.sys("Sys_Modi_M.XML", {{"c_sys_drop", {"table_name C 30", "estado C 1"}, {}},
                                {"c_sys_modi",
                                 {"tipo C 3", "table_name C 40", "estado C 1", "fecha_creacion T", "campo C 30",
                                  "tipo_dato C 12"},
                                 modi}});
  }
  fs::path copyOf(const std::string& name) {
    const fs::path to = tmpl.dir.path.parent_path() / (tmpl.dir.path.filename().string() + "-" + name);
    fs::remove_all(to);
    fs::copy(tmpl.dir.path, to, fs::copy_options::recursive);
    return to;
  }
};

TEST_F(UpgradeKillTest, AKilledUpgradeIsFinishedByRunningItAgain) {
  // How long an upgrade runs here, uninterrupted.
  const fs::path whole = copyOf("whole");
  const auto start = Clock::now();
  ASSERT_FALSE(upgradeInChild(whole, std::chrono::minutes(5)));
  const auto span = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
  for (const char* t : kTables) EXPECT_EQ(structureOf(whole / "DATA" / (std::string(t) + ".dbf")), kStates[4]);
  fs::remove_all(whole);

  int killed = 0;
  for (int i = 1; i <= 8; ++i) {
    const fs::path dir = copyOf("kill" + std::to_string(i));
    // Spread over the first four fifths of the measured run: a loaded
    // machine runs the later children faster or slower than the first.
    const auto delay = span * i / 10;
    if (upgradeInChild(dir, delay)) ++killed;
    for (const char* t : kTables) {
      const auto now = structureOf(dir / "DATA" / (std::string(t) + ".dbf"));
      EXPECT_NE(std::find(std::begin(kStates), std::end(kStates), now), std::end(kStates))
          << t << " after a kill at " << delay.count() << " ms is between structures";
    }
    upgradeIn(dir);
    auto db = xbase::Database::open((dir / "DATA" / "KOVA.DBC").string());
    const auto findings = db->validate();
    EXPECT_TRUE(findings.empty()) << findings[0].message;
    for (const char* t : kTables) {
      EXPECT_EQ(structureOf(dir / "DATA" / (std::string(t) + ".dbf")), kStates[4]) << t;
      xbase::Member m = db->openTable(t, false);
      ASSERT_EQ(m.table->recordCount(), static_cast<std::uint32_t>(kRows));
      EXPECT_EQ(m.index->check(), "") << t;
      m.table->go(kRows);
      EXPECT_EQ(m.table->getValue("codigo").asString(), "019999  ");
      EXPECT_EQ(m.table->getValue("monto").asDecimal(), xbase::Decimal(1999925, 2));
      const auto tags = db->catalogue().table(t)->tags;
      ASSERT_EQ(tags.size(), 1u);
      EXPECT_EQ(tags[0].name, "codigo");
      EXPECT_FALSE(fs::exists(dir / "DATA" / (std::string(t) + ".kup")));
    }
    fs::remove_all(dir);
  }
  // Every state above is checked whether or not its kill landed; at least
  // some kills must have cut an upgrade short for the test to mean anything.
  EXPECT_GE(killed, 2) << "the kills came after the upgrade had ended";
}

}  // namespace
}  // namespace kova
