// The xbase tool among other programs: it takes the locks the system takes,
// says when a table is held and changes nothing then, waits with --wait, and
// concurrent appends lose no row. The other programs are real processes.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <set>
#include <thread>

#include "test_support.h"
#include "tool_support.h"
#include "xbase/dbc.h"
#include "xbase/lock.h"

using namespace kova::xbase::testing;
using kova::platform::File;
using kova::platform::OpenMode;
using kova::xbase::TableLocks;

namespace {

// Another program holding the table as the system's stations do: an
// exclusive or shared opening, and with `header` the header lock a save
// holds until its changes are on disk. With `release_after` it lets go of
// the header lock (or, exclusive, of the table) after that long.
class OtherProgram {
 public:
  enum Hold { Exclusive, Shared, SharedWriting };
  OtherProgram(const std::string& table, Hold hold, std::chrono::milliseconds release_after = {}) {
    int up[2], down[2];
    if (pipe(up) != 0 || pipe(down) != 0) throw std::runtime_error("pipe");
    pid_ = fork();
    if (pid_ == 0) {
      close(up[0]);
      close(down[1]);
      int code = 0;
      try {
        File f = File::open(table, OpenMode::ReadWrite);
        auto locks = std::make_unique<TableLocks>(f, table, hold == Exclusive);
        if (hold == SharedWriting) locks->lockHeader({});
        char c = 'r';
        if (write(up[1], &c, 1) != 1) _exit(4);
        if (release_after.count()) {
          std::this_thread::sleep_for(release_after);
          if (hold == Exclusive) locks.reset();
          else locks->unlockHeader();
        }
        if (read(down[0], &c, 1) < 0) _exit(6);  // hold until the parent closes
      } catch (...) {
        code = 3;
      }
      _exit(code);
    }
    close(up[1]);
    close(down[0]);
    up_ = up[0];
    down_ = down[1];
    char c = 0;
    if (read(up_, &c, 1) != 1) throw std::runtime_error("the other program failed to take its locks");
  }
  ~OtherProgram() {
    close(down_);
    close(up_);
    int status = 0;
    waitpid(pid_, &status, 0);
  }

 private:
  pid_t pid_ = -1;
  int up_ = -1, down_ = -1;
};

class XbaseToolLocks : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!haveXbaseTool()) GTEST_SKIP() << "xbase tool not built";
    dir = scratch.path();
    table = dir + "/t.dbf";
    ASSERT_EQ(x("create " + quote(table) + " --fields \"CODE C(8), N N(6)\"").status, 0);
    ASSERT_EQ(x("index " + quote(table) + " --tag CODE --on CODE").status, 0);
    writeRows("rows.jsonl", "{\"code\":\"A\",\"n\":1}\n");
    ASSERT_EQ(x("append " + quote(table) + " --jsonl " + quote(dir + "/rows.jsonl")).status, 0);
  }
  void TearDown() override {
    if (!dir.empty()) std::filesystem::remove_all(dir);
  }
  RunResult x(const std::string& args) { return run(quote(xbaseTool()) + " " + args, dir); }
  void writeRows(const std::string& name, const std::string& text) {
    writeBytes(dir + "/" + name, std::vector<std::uint8_t>(text.begin(), text.end()));
  }
  std::string dump() { return x("dump " + quote(table)).out; }
  TempDir scratch;
  std::string dir, table;
};

TEST_F(XbaseToolLocks, EachCommandMeetsTheLocksItConflictsWith) {
  writeRows("more.jsonl", "{\"code\":\"B\",\"n\":2}\n");
  const std::string t = quote(table);
  const std::string append = "append " + t + " --jsonl " + quote(dir + "/more.jsonl");
  struct Case {
    OtherProgram::Hold hold;
    std::string command;
    bool refused;
    const char* why;
  } cases[] = {
      // A program with the table to itself keeps every other one out.
      {OtherProgram::Exclusive, "dump " + t, true, "open exclusively"},
      {OtherProgram::Exclusive, "info " + t, true, "open exclusively"},
      {OtherProgram::Exclusive, "check " + t, true, "open exclusively"},
      {OtherProgram::Exclusive, append, true, "open exclusively"},
      // A station sharing the table: reads and appends go on beside it,
      // commands that need the table to themselves are refused.
      {OtherProgram::Shared, "dump " + t, false, ""},
      {OtherProgram::Shared, "seek " + t + " --tag CODE A", false, ""},
      {OtherProgram::Shared, "pack " + t, true, "needs it to itself"},
      {OtherProgram::Shared, "zap " + t, true, "needs it to itself"},
      {OtherProgram::Shared, "reindex " + t, true, "needs it to itself"},
      {OtherProgram::Shared, "index " + t + " --tag N --on N", true, "needs it to itself"},
      {OtherProgram::Shared, "create " + t + " --fields \"X C(1)\"", true, "needs it to itself"},
      // A station in the middle of a save holds the header: no append over it.
      {OtherProgram::SharedWriting, append, true, "writing to it"},
      {OtherProgram::SharedWriting, "dump " + t, false, ""},
  };
  for (const Case& c : cases) {
    const std::string before = dump();
    const auto fpt = bytesOf(table);
    RunResult r;
    {
      OtherProgram other(table, c.hold);
      r = x(c.command);
    }
    if (c.refused) {
      EXPECT_EQ(r.status, 1) << c.command;
      EXPECT_NE(r.err.find("is held: "), std::string::npos) << c.command << ": " << r.err;
      EXPECT_NE(r.err.find(c.why), std::string::npos) << c.command << ": " << r.err;
      EXPECT_NE(r.err.find("nothing was"), std::string::npos) << r.err;
      EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
      EXPECT_EQ(bytesOf(table), fpt) << c.command;
    } else {
      EXPECT_EQ(r.status, 0) << c.command << ": " << r.err;
    }
    EXPECT_EQ(dump(), before) << c.command;
  }
}

TEST_F(XbaseToolLocks, WaitAsksAgainUntilTheOtherProgramLetsGo) {
  writeRows("more.jsonl", "{\"code\":\"B\",\"n\":2}\n");
  const std::string append = "append " + quote(table) + " --jsonl " + quote(dir + "/more.jsonl");
  {
    OtherProgram other(table, OtherProgram::SharedWriting, std::chrono::milliseconds(400));
    RunResult r = x(append + " --wait 10");
    EXPECT_EQ(r.status, 0) << r.err;
  }
  {
    OtherProgram other(table, OtherProgram::Exclusive, std::chrono::milliseconds(400));
    RunResult r = x("pack " + quote(table) + " --wait=10");
    EXPECT_EQ(r.status, 0) << r.err;
  }
  // Too short a wait still ends in the clear message.
  {
    OtherProgram other(table, OtherProgram::SharedWriting);
    RunResult r = x(append + " --wait 0.2");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("is held"), std::string::npos) << r.err;
  }
  EXPECT_EQ(x(append + " --wait soon").status, 2);
  EXPECT_EQ(dump(), "{\"code\":\"A\",\"n\":1}\n{\"code\":\"B\",\"n\":2}\n");
}

TEST_F(XbaseToolLocks, AppendsRunningTogetherLoseNoRow) {
  // Eight programs append five rows each at the same moment.
  std::string line;
  for (int p = 0; p < 8; ++p) {
    std::string rows;
    for (int i = 0; i < 5; ++i)
      rows += "{\"code\":\"P" + std::to_string(p) + "R" + std::to_string(i) + "\",\"n\":" + std::to_string(p * 10 + i) + "}\n";
    writeRows("p" + std::to_string(p) + ".jsonl", rows);
    line += quote(xbaseTool()) + " append " + quote(table) + " --wait 30 --jsonl " +
            quote(dir + "/p" + std::to_string(p) + ".jsonl") + " >/dev/null 2>>" + quote(dir + "/errs") + " & ";
  }
  RunResult r = run(line + "wait", dir);
  ASSERT_EQ(r.status, 0);
  EXPECT_EQ(slurp(dir + "/errs"), "");
  const std::string out = dump();
  std::set<std::string> codes;
  std::size_t lines = 0;
  for (std::size_t at = 0; (at = out.find("\"code\":\"", at)) != std::string::npos; ++lines) {
    at += 8;
    codes.insert(out.substr(at, out.find('"', at) - at));
  }
  EXPECT_EQ(lines, 41u) << out;
  EXPECT_EQ(codes.size(), 41u);
  EXPECT_EQ(x("check " + quote(table)).status, 0) << x("check " + quote(table)).err;
}

}  // namespace

namespace {

std::uint32_t recordsOf(const std::string& info) {
  const auto at = info.find("records:");
  return at == std::string::npos ? 0xFFFFFFFFu : static_cast<std::uint32_t>(std::stoul(info.substr(at + 8)));
}

// An append killed at any moment leaves the table, its memo and its index as
// before or with every row, once the next command has rolled the journal
// back; the rows are never there twice or in part.
TEST_F(XbaseToolLocks, AnAppendKilledAtAnyMomentIsWhollyInOrWhollyOut) {
  const std::string t = dir + "/k.dbf";
  ASSERT_EQ(x("create " + quote(t) + " --fields \"CODE C(10), NAME C(40), AMOUNT N(12,2), NOTE M\"").status, 0);
  ASSERT_EQ(x("index " + quote(t) + " --tag CODE --on CODE").status, 0);
  constexpr std::uint32_t kRows = 2000;
  std::string rows;
  for (std::uint32_t i = 0; i < kRows; ++i)
    rows += "{\"name\":\"name " + std::to_string(i) + "\",\"amount\":" + std::to_string(i) + ".25,\"note\":\"memo " +
            std::to_string(i) + "\"}\n";
  writeRows("k.jsonl", rows);
  const std::string append = quote(xbaseTool()) + " append " + quote(t) + " --jsonl " + quote(dir + "/k.jsonl");

  // The fastest of three whole runs, so that a slow first one on a loaded
  // machine does not put every kill after the end.
  double whole = 0;
  for (int i = 0; i < 3; ++i) {
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(run(append, dir).status, 0);
    const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    whole = i == 0 ? took : std::min(whole, took);
  }
  std::uint32_t count = 3 * kRows;
  int killed = 0;
  constexpr int kMoments = 16;
  for (int k = 0; k < kMoments; ++k) {
    const double at = whole * 0.9 * (k + 0.5) / kMoments;
    RunResult r = run("timeout -s KILL " + std::to_string(at) + " " + append, dir);
    killed += r.status == 137;
    RunResult check = x("check " + quote(t));
    ASSERT_EQ(check.status, 0) << "killed at " << at << " s: " << check.out << check.err;
    const std::uint32_t now = recordsOf(x("info " + quote(t)).out);
    ASSERT_TRUE(now == count || now == count + kRows) << "killed at " << at << " s: " << count << " -> " << now;
    count = now;
  }
  EXPECT_GE(killed, 2) << "the kills came too late to test anything";

  // Every memo the table names is there.
  RunResult d = x("dump " + quote(t));
  ASSERT_EQ(d.status, 0) << d.err;
  EXPECT_EQ(static_cast<std::uint32_t>(std::count(d.out.begin(), d.out.end(), '\n')), count);
  EXPECT_NE(d.out.rfind("\"note\":\"memo " + std::to_string(kRows - 1) + "\""), std::string::npos);
}

}  // namespace

namespace {

// A member table's saves go through its container's journal, the one the
// system's own programs use, so the two take turns and recover each other.
TEST_F(XbaseToolLocks, AMemberTableUsesItsContainersJournal) {
  const std::string data = dir + "/DATA";
  std::filesystem::create_directories(data);
  {
    auto db = kova::xbase::Database::create(data + "/KOVA.DBC");
    db->addTable("pais", {kova::xbase::makeField("PAIS", 'C', 3)});
  }
  writeRows("pais.jsonl", "{\"pais\":\"001\"}\n");
  RunResult r = x("append " + quote(data + "/pais.dbf") + " --jsonl " + quote(dir + "/pais.jsonl"));
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(std::filesystem::exists(data + "/KOVA.kjn"));
  EXPECT_FALSE(std::filesystem::exists(data + "/pais.kjn"));
  EXPECT_EQ(x("dump " + quote(data + "/pais.dbf")).out, "{\"pais\":\"001\"}\n");
}

}  // namespace
