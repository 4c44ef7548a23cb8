// Putting an installation back from its backup after an update: every file
// byte for byte with its date and attributes, what the update added gone,
// and a restore stopped at any step ending as an unstopped one when run again.
#include <gtest/gtest.h>

#include <map>
#include <stdexcept>

#include "platform/fs.h"
#include "platform/process.h"
#include "support.h"
#include "wizard/demo.h"
#include "wizard/manifest.h"
#include "wizard/payload_archive.h"
#include "wizard/restore.h"
#include "wizard/autopilot.h"
#include "wizard/console_host.h"
#include "wizard/installed_tables_dbf.h"
#include "wizard/wizard_run.h"

namespace kova::wizard::test {
namespace {

const std::string kWizard = std::string(KOVA_BINARY_DIR) + "/apps/kovainstall";

// Every file and folder below a folder: a hash of the bytes, the
// modification time and attributes of files, the names of folders.
std::map<std::string, std::string> snapshot(const fs::path& dir) {
  std::map<std::string, std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    const std::string rel = fs::relative(e.path(), dir).string();
    if (e.is_directory()) {
      out[rel + "/"] = "";
      continue;
    }
    const auto st = platform::statEntry(e.path().string());
    const auto& m = st->modified;
    out[rel] = std::to_string(std::hash<std::string>{}(readFile(e.path()))) + "|" + std::to_string(st->attributes.toBits()) + "|" +
               std::to_string(m.year) + "-" + std::to_string(m.month) + "-" + std::to_string(m.day) + " " +
               std::to_string(m.hour) + ":" + std::to_string(m.minute) + ":" + std::to_string(m.second);
  }
  return out;
}

// A copy that keeps dates and attributes, as the installation had them.
void copyTree(const fs::path& from, const fs::path& to) {
  fs::remove_all(to);
  fs::create_directories(to);
  for (const auto& e : fs::directory_iterator(from)) {
    if (e.is_directory())
      copyTree(e.path(), to / e.path().filename());
    else
      platform::copyFile(e.path().string(), (to / e.path().filename()).string());
  }
}

std::string onlyIn(const std::map<std::string, std::string>& a, const std::map<std::string, std::string>& b) {
  std::string s;
  for (const auto& [k, v] : a)
    if (auto it = b.find(k); it == b.end() || it->second != v) s += k + "\n";
  return s;
}

struct RestoreTest : ::testing::Test {
  TempDir t;
  fs::path inst = t / "demo" / "KOVA";
  std::map<std::string, std::string> before;
  fs::path backup;

  void SetUp() override {
    if (!fs::exists(kWizard)) GTEST_SKIP() << "kovainstall is not built";
    DemoPaths d = makeDemo((t / "demo").string());
    // Attributes the copies must carry back: read-only, system, an own date.
    platform::setAttributes((inst / "Sys" / "sys_cont.ovr").string(), {.readOnly = true});
    writeFile(inst / "Dll" / "sistema.dll", "system file\n");
    platform::setAttributes((inst / "Dll" / "sistema.dll").string(), {.system = true});
    fs::create_directories(inst / "Xml" / "Enviados" / "vacio");
    before = snapshot(inst);
    const std::string packed = (t / "kovainstall-demo").string();
    attachPayload(kWizard, readManifest(d.manifest), packed);
    writeFile(t / "settings.txt", "admin_password = a\nprocess_password = b\n");
    ASSERT_EQ(run(packed, {"--yes", "--folder", inst.string(), "--backup-to", (t / "bk").string(), "--system-dir",
                           (t / "system").string(), "--settings", (t / "settings.txt").string()}),
              0)
        << readFile(t / "log.txt");
    ASSERT_EQ(namesIn(t / "bk").size(), 1u);
    backup = t / "bk" / namesIn(t / "bk").front();
    backup = backup.string().substr(0, backup.string().size() - 1);  // the trailing '/'
  }
  int run(const std::string& program, std::vector<std::string> args) {
    args.insert(args.begin(), {"--console", "--log", (t / "log.txt").string()});
    auto p = platform::Process::start(program, args, t.str());
    auto code = p.waitFor(std::chrono::seconds(60));
    return code ? *code : -1;
  }
};

TEST_F(RestoreTest, TheRestoreGivesBackEveryFileWithItsDateAndAttributesAndRemovesWhatTheUpdateAdded) {
  const auto updated = snapshot(inst);
  ASSERT_NE(updated, before);
  ASSERT_TRUE(fs::exists(inst / "Xml"));  // made by the update
  EXPECT_EQ(run(kWizard, {"--restore", backup.string(), "--folder", inst.string()}), 0) << readFile(t / "log.txt");
  EXPECT_EQ(onlyIn(before, snapshot(inst)), "");
  EXPECT_EQ(onlyIn(snapshot(inst), before), "");
  EXPECT_NE(readFile(t / "log.txt").find("restore: Quitado lo que agregó la actualización: "), std::string::npos);
  // Run again on what it gave, it changes nothing.
  EXPECT_EQ(run(kWizard, {"--restore", backup.string(), "--folder", inst.string()}), 0);
  EXPECT_EQ(snapshot(inst), before);
  EXPECT_TRUE(fs::exists(backup / "Data" / "KOVA.DBC"));
}

// Stopped before each of its steps (a failing copy, a rename refused, a
// power cut between two swaps), the restore run again gives the same result.
TEST_F(RestoreTest, ARestoreStoppedAtAnyStepEndsAsAnUnstoppedOneWhenRunAgain) {
  const fs::path updated = t / "updated";
  copyTree(inst, updated);
  int steps = 0;
  restoreBackup(backup.string(), inst.string(), {.status = [&](const std::string&) { ++steps; }});
  ASSERT_EQ(snapshot(inst), before);
  ASSERT_GT(steps, 10);
  for (int stop = 0; stop < steps; ++stop) {
    SCOPED_TRACE("stopped before step " + std::to_string(stop));
    copyTree(updated, inst);
    int step = 0;
    RestoreEvents ev{.status = [&](const std::string&) {
      if (step++ == stop) throw std::runtime_error("stopped");
    }};
    EXPECT_THROW(restoreBackup(backup.string(), inst.string(), ev), std::runtime_error);
    restoreBackup(backup.string(), inst.string());
    EXPECT_EQ(onlyIn(before, snapshot(inst)), "");
    EXPECT_EQ(onlyIn(snapshot(inst), before), "");
  }
}

TEST_F(RestoreTest, WhatIsNotAWholeBackupIsRefusedOrRestoredOnlyAsFarAsItGoes) {
  const auto updated = snapshot(inst);
  // Unfinished, or no backup at all: refused, nothing changed.
  const fs::path unfinished = t / "bk" / ("INCOMPLETO_" + backup.filename().string());
  copyTree(backup, unfinished);
  EXPECT_THROW(restoreBackup(unfinished.string(), inst.string()), RestoreError);
  EXPECT_THROW(restoreBackup((t / "system").string(), inst.string()), RestoreError);
  EXPECT_THROW(restoreBackup(backup.string(), (t / "nowhere").string()), RestoreError);
  EXPECT_EQ(snapshot(inst), updated);

  // A backup that stopped at the wizard's own program (Exes only): the
  // program files go back, nothing else is touched, and the outcome says so.
  const fs::path partial = t / "partial" / backup.filename();
  copyTree(backup / "Exes", partial / "Exes");
  const RestoreOutcome out = restoreBackup(partial.string(), inst.string());
  EXPECT_FALSE(out.whole);
  EXPECT_TRUE(out.removed.empty());
  EXPECT_EQ(out.notHeld, (std::vector<std::string>{"Bitmaps", "Data", "Dll", "Reports", "Sys"}));
  EXPECT_EQ(readFile(inst / "KOVA.exe"), readFile(backup / "Exes" / "KOVA.exe"));
  EXPECT_TRUE(fs::exists(inst / "Xml"));
  std::map<std::string, std::string> data;
  for (const auto& [k, v] : updated)
    if (k.starts_with("DATA/") && k != "DATA/") data[k.substr(5)] = v;
  EXPECT_EQ(snapshot(inst / "DATA"), data);
}

// A backup kept inside the installation (the default place) is neither
// copied into the next backup nor removed by the restore.
TEST_F(RestoreTest, BackupsInsideTheInstallationSurviveTheRestore) {
  const fs::path inner = inst / backup.filename();
  copyTree(backup, inner);
  const fs::path kept = inst / "Respaldos" / "BACKUP_20070101_0000";
  writeFile(kept / "Exes" / "KOVA.exe", "older\n");
  restoreBackup(inner.string(), inst.string());
  EXPECT_TRUE(fs::exists(inner / "Data" / "KOVA.DBC"));
  EXPECT_EQ(readFile(kept / "Exes" / "KOVA.exe"), "older\n");
  auto now = snapshot(inst);
  std::erase_if(now, [&](const auto& kv) {
    return kv.first.starts_with(backup.filename().string()) || kv.first.starts_with("Respaldos");
  });
  EXPECT_EQ(onlyIn(before, now), "");
  EXPECT_EQ(onlyIn(now, before), "");
}

}  // namespace
}  // namespace kova::wizard::test

namespace kova::wizard::test {
namespace {

// A process that fails and is passed over with OK: the wizard offers the
// restore, and Yes puts the installation back as it was.
TEST(RestoreOffer, AProcessThatFailedOffersTheRestoreAndYesPutsTheInstallationBack) {
  TempDir t;
  DemoPaths d = makeDemo((t / "demo").string());
  Payload p = readManifest(d.manifest);
  // A master-data file for the unit that cannot be read fails the load.
  p.sys_xue.push_back({"FTDMA0001230120070620190000000009100000M.XML", bytes("<NewDataSet><c_control"), "", "000123"});
  Harness h(p);
  h.session.tables = engineTables();
  const fs::path inst = t / "demo" / "KOVA";
  const auto before = snapshot(inst);
  h.ui.answer(platform::BoxResult::Ok);   // the load's error box: go on
  h.ui.answer(platform::BoxResult::Yes);  // restore
  h.ui.answer(platform::BoxResult::Ok);   // what the restore did
  std::istringstream in;
  std::ostringstream out;
  Autopilot pilot({inst.string(), (t / "bk").string(), false});
  ConsoleHost host(in, out, &pilot);
  const RunResult r = runWizard(h.session, host);
  EXPECT_EQ(r.end, RunEnd::FinishedWithErrors) << r.message;
  const auto boxes = h.ui.boxes();
  ASSERT_EQ(boxes.size(), 3u);
  EXPECT_EQ(boxes[1].title, "Restaurar");
  EXPECT_EQ(boxes[1].buttons, platform::BoxButtons::YesNo);
  EXPECT_NE(boxes[2].text.find("La instalación se restauró desde la copia de respaldo."), std::string::npos)
      << boxes[2].text;
  EXPECT_EQ(onlyIn(before, snapshot(inst)), "");
  EXPECT_EQ(onlyIn(snapshot(inst), before), "");
}

}  // namespace
}  // namespace kova::wizard::test
