// The whole update on the demo installation in real child processes, broken
// in two ways: a file operation that fails or a power cut at one of its file
// operations (a test build of the wizard whose file layer obeys a fault
// plan), and the process killed at a moment of its run. After each, the
// installation is put back from its backup (or the update is run again) and
// every table and the container must check clean, holding the old data or
// the new.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "platform/fs.h"
#include "support.h"
#include "wizard/demo.h"
#include "wizard/installation_check.h"
#include "wizard/manifest.h"
#include "wizard/payload_archive.h"
#include "wizard/verification_report.h"

namespace kova::wizard::test {
namespace {

using Clock = std::chrono::steady_clock;

const std::string kWizard = std::string(KOVA_BINARY_DIR) + "/apps/kovainstall";
const std::string kFaultyWizard = std::string(KOVA_BINARY_DIR) + "/apps/kovainstall_faults";
constexpr int kCrashStatus = 86;  // the fault plan's power cut

#ifdef __SANITIZE_ADDRESS__
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

bool soak() {
  const char* s = std::getenv("KOVA_SOAK");
  return s && std::string(s) == "1";
}

int fromEnv(const char* name, int otherwise) {
  const char* v = std::getenv(name);
  return v && std::atoi(v) > 0 ? std::atoi(v) : otherwise;
}

// A child process with its output thrown away; the environment gets `env`
// (NAME=VALUE) on top of this one's.
class Child {
 public:
  Child(const std::string& program, const std::vector<std::string>& args, const std::string& env = {}) {
    pid_ = fork();
    if (pid_ == 0) {
      const int sink = open("/dev/null", O_WRONLY);
      dup2(sink, 1);
      dup2(sink, 2);
      if (!env.empty()) putenv(const_cast<char*>(env.c_str()));
      std::vector<char*> argv{const_cast<char*>(program.c_str())};
      for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      execv(program.c_str(), argv.data());
      _exit(127);
    }
  }
  ~Child() {
    if (status_ < 0) {
      kill(pid_, SIGKILL);
      wait();
    }
  }
  void kill9() { kill(pid_, SIGKILL); }
  // Exit code, 128 + signal when killed.
  int wait() {
    int st = 0;
    waitpid(pid_, &st, 0);
    status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    return status_;
  }

 private:
  pid_t pid_ = -1;
  int status_ = -1;
};

// Every file and folder below a folder: bytes, date and attributes.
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
    out[rel] = std::to_string(std::hash<std::string>{}(readFile(e.path()))) + "|" +
               std::to_string(st->attributes.toBits()) + "|" + std::to_string(m.year * 10000 + m.month * 100 + m.day) +
               "T" + std::to_string(m.hour * 10000 + m.minute * 100 + m.second);
  }
  return out;
}

std::string differences(const std::map<std::string, std::string>& a, const std::map<std::string, std::string>& b) {
  std::string s;
  for (const auto& [k, v] : a)
    if (auto it = b.find(k); it == b.end() || it->second != v) s += "  " + k + "\n";
  for (const auto& [k, v] : b)
    if (!a.count(k)) s += "  + " + k + "\n";
  return s;
}

// A copy that keeps dates and attributes.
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

// The tables as the verification report counts them, as one comparable text.
std::string tableCounts(const fs::path& inst) {
  std::string s;
  for (const auto& t : countTables((inst / "DATA" / "KOVA.DBC").string())) {
    s += t.table + " " + std::to_string(t.records) + "/" + std::to_string(t.deleted) + " " + t.unreadable + ":";
    for (const auto& f : t.fields) s += " " + f;
    s += " |";
    for (const auto& g : t.tags) s += " " + g;
    s += "\n";
  }
  return s;
}

std::string damage(const fs::path& inst) {
  try {
    const auto found = checkInstallationTables((inst / "DATA" / "KOVA.DBC").string());
    return found.empty() ? "" : damageReport(found);
  } catch (const std::exception& e) {
    return e.what();
  }
}

// The finished backup of a run, or "" when none was finished.
std::string finishedBackup(const fs::path& folder) {
  if (!fs::exists(folder)) return "";
  for (const auto& e : fs::directory_iterator(folder))
    if (e.path().filename().string().rfind("BACKUP_", 0) == 0) return e.path().string();
  return "";
}

struct UpdateBreakTest : ::testing::Test {
  TempDir t;
  fs::path pristine = t / "demo" / "KOVA";
  fs::path inst = t / "inst";
  std::string packed, packedFaulty;
  std::map<std::string, std::string> before;
  std::string updatedCounts;  // the tables after an unbroken update

  void SetUp() override {
    if (!fs::exists(kWizard) || !fs::exists(kFaultyWizard)) GTEST_SKIP() << "the wizards are not built";
    DemoPaths d = makeDemo((t / "demo").string());
    packed = (t / "kovainstall-demo").string();
    packedFaulty = (t / "kovainstall-faults-demo").string();
    attachPayload(kWizard, readManifest(d.manifest), packed);
    attachPayload(kFaultyWizard, readManifest(d.manifest), packedFaulty);
    writeFile(t / "settings.txt", "admin_password = a\nprocess_password = b\n");
    before = snapshot(pristine);
    copyTree(pristine, inst);
    ASSERT_EQ(runUpdate(packed, t / "bk-ref"), 0);
    ASSERT_EQ(damage(inst), "");
    updatedCounts = tableCounts(inst);
    ASSERT_NE(updatedCounts, tableCounts(pristine));
  }

  std::vector<std::string> updateArgs(const fs::path& backups) {
    return {"--console", "--yes",      "--folder",   inst.string(),         "--backup-to",
            backups.string(), "--system-dir", (t / "system").string(), "--settings", (t / "settings.txt").string(),
            "--on-error", "ok", "--log", (t / "log.txt").string()};
  }
  int runUpdate(const std::string& program, const fs::path& backups, const std::string& env = {}) {
    Child c(program, updateArgs(backups), env);
    return c.wait();
  }
  int restore(const std::string& backup) {
    Child c(kWizard, {"--console", "--restore", backup, "--folder", inst.string()});
    return c.wait();
  }
  // A fresh installation and no backups.
  void reset() {
    copyTree(pristine, inst);
    fs::remove_all(t / "bk");
    fs::remove_all(t / "bk2");
    fs::remove_all(t / "system");
  }
};

// The update with one file operation failing, or the power cut there, at
// points spread over all of them: it never ends as a clean run (the one
// exception: the report, which a finished update only logs), and its backup
// gives back the installation as it was, byte for byte, with sound tables;
// before the backup is whole nothing has changed.
TEST_F(UpdateBreakTest, AFailingFileOperationOrAPowerCutAnywhereIsUndoneByTheRestore) {
  const fs::path counted = t / "points.txt";
  reset();
  const std::string under = ";under=" + inst.string() + ":" + (t / "bk").string();
  ASSERT_EQ(runUpdate(packedFaulty, t / "bk", "KOVA_FAULTS=count=" + counted.string() + under), 0);
  const int total = std::atoi(readFile(counted).c_str());
  ASSERT_GT(total, 100);

  const int points = std::min(total * 2, fromEnv("KOVA_FAULT_POINTS", soak() ? total * 2 : kSanitized ? 12 : 60));
  std::mt19937 rng(23);
  std::map<std::string, int> seen;
  for (int i = 0; i < points; ++i) {
    const bool crash = i % 2 == 1;
    // Spread over the points, each at a random place in its slice; the soak
    // takes every point in both ways.
    const int slice = std::max(1, total / points);
    const int n = points >= total * 2 ? i / 2 + 1
                                      : std::min(total, 1 + i * total / points + static_cast<int>(rng() % slice));
    const std::string what = std::string(crash ? "crash" : "fail") + " at point " + std::to_string(n);
    SCOPED_TRACE(what);
    reset();
    const fs::path trace = t / "trace.txt";
    const int code = runUpdate(packedFaulty, t / "bk", std::string("KOVA_FAULTS=") + (crash ? "crash=" : "fail=") +
                                                           std::to_string(n) + under + ";trace=" + trace.string());
    SCOPED_TRACE(readFile(trace));
    const std::string log = readFile(t / "log.txt");
    const bool reportOnly = log.find("No se pudo escribir el informe de verificación") != std::string::npos;
    if (crash)
      EXPECT_EQ(code, kCrashStatus);
    else if (code == 0)
      EXPECT_TRUE(reportOnly) << "a failure ended as a clean run";
    else
      EXPECT_TRUE(code == 2 || code == 3) << code;
    if (!crash && code == 0) {
      // The update itself finished: the new data, sound.
      EXPECT_EQ(damage(inst), "");
      EXPECT_EQ(tableCounts(inst), updatedCounts);
      ++seen["finished, report not written"];
      continue;
    }
    const std::string backup = finishedBackup(t / "bk");
    if (!backup.empty()) {
      ASSERT_EQ(restore(backup), 0);
      ++seen["restored"];
    } else {
      ++seen["before the backup was whole"];
    }
    EXPECT_EQ(differences(before, snapshot(inst)), "");
    EXPECT_EQ(damage(inst), "");
    if (HasFailure()) return;
  }
  std::printf("update fault test: %d points tried of %d file operations (each failing or cut):", points, total);
  for (const auto& [k, v] : seen) std::printf(" %s %d;", k.c_str(), v);
  std::printf("\n");
  EXPECT_GT(seen["restored"], 0);
  EXPECT_GT(seen["before the backup was whole"], 0);
}

// Killed at moments spread over the whole run: before the backup is whole
// nothing has changed; after it, every other time the backup is restored
// (the installation as it was) and otherwise the update runs again, which
// must leave every table sound.
TEST_F(UpdateBreakTest, AnUpdateKilledAtAnyMomentIsRestoredOrRunAgainToSoundTables) {
  reset();
  const auto t0 = Clock::now();
  ASSERT_EQ(runUpdate(packed, t / "bk"), 0);
  const auto took = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - t0).count();

  const int moments = fromEnv("KOVA_KILL_MOMENTS", soak() ? 120 : kSanitized ? 8 : 24);
  std::mt19937 rng(29);
  std::map<std::string, int> seen;
  std::map<int, int> againCodes;
  for (int i = 0; i < moments; ++i) {
    // Spread over the unkilled run's length, each at a random point of its slice.
    const long slice = took / moments;
    const long at = slice * i + static_cast<long>(rng() % static_cast<unsigned long>(slice + 1));
    const std::string moment = "kill " + std::to_string(i) + " after " + std::to_string(at) + " us";
    SCOPED_TRACE(moment);
    reset();
    int code;
    {
      Child run(packed, updateArgs(t / "bk"));
      std::this_thread::sleep_for(std::chrono::microseconds(at));
      run.kill9();
      code = run.wait();
    }
    if (code != 128 + SIGKILL) {
      ++seen["ended before the kill"];
      EXPECT_EQ(code, 0);
      continue;
    }
    const std::string backup = finishedBackup(t / "bk");
    if (backup.empty()) {
      ++seen["before the backup was whole"];
      EXPECT_EQ(differences(before, snapshot(inst)), "");
    } else if (i % 2 == 0) {
      ++seen["restored"];
      ASSERT_EQ(restore(backup), 0);
      EXPECT_EQ(differences(before, snapshot(inst)), "");
    } else {
      const int again = runUpdate(packed, t / "bk2");
      ++againCodes[again];
      const std::string left = damage(inst);
      if (left.empty()) {
        ++seen["run again"];
      } else {
        // Damage the kill left that the next run cannot mend: its check
        // refuses the update before changing anything, and the backup is
        // the way back.
        ++seen["run again refused, then restored"];
        std::printf("update kill test: %s: the run again found %s\n", moment.c_str(), left.c_str());
        EXPECT_EQ(again, 2);
        EXPECT_NE(readFile(t / "log.txt").find("La instalación tiene tablas dañadas; no se cambió nada:"),
                  std::string::npos);
        ASSERT_EQ(restore(backup), 0);
        EXPECT_EQ(differences(before, snapshot(inst)), "");
      }
    }
    EXPECT_EQ(damage(inst), "");
    if (HasFailure()) return;
  }
  std::printf("update kill test: %d kills over a %lld us update:", moments, static_cast<long long>(took));
  for (const auto& [k, v] : seen) std::printf(" %s %d;", k.c_str(), v);
  std::printf(" exit codes of the runs again:");
  for (const auto& [c, v] : againCodes) std::printf(" %d: %dx", c, v);
  std::printf("\n");
  EXPECT_GT(seen["restored"] + seen["run again"], 0);
}

}  // namespace
}  // namespace kova::wizard::test
