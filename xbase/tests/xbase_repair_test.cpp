// xbase check --repair: each fault the data can mend is mended (and the
// check then passes), each one they cannot is said and left as it was.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <random>
#include <thread>

#include "test_support.h"
#include "tool_support.h"

using namespace kova::xbase::testing;

namespace {

class XbaseRepair : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!haveXbaseTool()) GTEST_SKIP() << "xbase tool not built";
    dir = scratch.path();
    path = dir + "/t.dbf";
    t = quote(path);
  }
  RunResult x(const std::string& args) { return run(quote(xbaseTool()) + " " + args, dir); }
  // Three rows, a memo each, and two tags that agree with them.
  void makeTable() {
    std::filesystem::remove(path);
    std::filesystem::remove(dir + "/t.fpt");
    std::filesystem::remove(dir + "/t.cdx");
    ASSERT_EQ(x("create " + t + " --fields \"CODE C(4), N N(3), NOTE M\"").status, 0);
    const std::string rows =
        "{\"code\":\"A\",\"n\":1,\"note\":\"one\"}\n{\"code\":\"B\",\"n\":2,\"note\":\"two\"}\n"
        "{\"code\":\"C\",\"n\":3,\"note\":\"three\"}\n";
    writeBytes(dir + "/rows.jsonl", std::vector<std::uint8_t>(rows.begin(), rows.end()));
    ASSERT_EQ(x("append " + t + " --jsonl " + quote(dir + "/rows.jsonl")).status, 0);
    ASSERT_EQ(x("index " + t + " --tag CODE --on code").status, 0);
    ASSERT_EQ(x("index " + t + " --tag N --on n --candidate").status, 0);
    ASSERT_EQ(x("check " + t).status, 0);
  }
  std::size_t headerLength(const std::vector<std::uint8_t>& b) const { return b[8] | (b[9] << 8); }
  std::size_t recordLength(const std::vector<std::uint8_t>& b) const { return b[10] | (b[11] << 8); }
  TempDir scratch;
  std::string dir, path, t;
};

void setCount(std::vector<std::uint8_t>& b, std::uint32_t n) {
  for (int i = 0; i < 4; ++i) b[4 + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(n >> (8 * i));
}

}  // namespace

TEST_F(XbaseRepair, WhatTheDataGiveBackIsRebuiltAndTheCheckThenPasses) {
  using Bytes = std::vector<std::uint8_t>;
  struct Case {
    const char* damage;
    std::function<void(Bytes&, std::size_t hl, std::size_t rl)> apply;
    std::vector<const char*> said;
    std::uint32_t records;  // after the repair
  } cases[] = {
      {"a count past the end of the file", [](Bytes& b, auto, auto) { setCount(b, 7); },
       {"the header counted 7 records and the file holds 3 whole ones: the count is now 3"}, 3},
      {"a count short of the records (an append cut before its count)", [](Bytes& b, auto, auto) { setCount(b, 1); },
       {"the header counted 1 records and the file holds 3 whole ones: the count is now 3"}, 3},
      {"a torn last record", [](Bytes& b, std::size_t, std::size_t rl) { b.resize(b.size() - 1 - rl / 2); },
       {"the header counted 3 records and the file holds 2 whole ones", "bytes after the last record were cut",
        "the end mark after the last record was written", "2 tags rebuilt from the table"},
       2},
      {"no end mark", [](Bytes& b, auto, auto) { b.pop_back(); },
       {"the end mark after the last record was written"}, 3},
      {"a key changed behind the index", [](Bytes& b, std::size_t hl, std::size_t rl) { b[hl + rl + 1] = 'Z'; },
       {"2 tags rebuilt from the table"}, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.damage);
    makeTable();
    Bytes bytes = bytesOf(path);
    c.apply(bytes, headerLength(bytes), recordLength(bytes));
    writeBytes(path, bytes);
    // Every damage but a missing end mark fails the plain check.
    if (std::string(c.damage) != "no end mark") {
      ASSERT_NE(x("check " + t).status, 0);
    }
    RunResult r = x("check " + t + " --repair");
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    for (const char* s : c.said) EXPECT_NE(r.out.find(s), std::string::npos) << r.out << r.err;
    EXPECT_NE(r.out.find("ok: 2 tags agree with " + std::to_string(c.records) + " records"), std::string::npos) << r.out;
    const Bytes after = bytesOf(path);
    EXPECT_EQ(after.back(), 0x1A);
    EXPECT_EQ(after.size(), headerLength(after) + c.records * recordLength(after) + 1);
    // A second repair finds nothing to do.
    RunResult again = x("check " + t + " --repair");
    EXPECT_EQ(again.out.find("repaired"), std::string::npos) << again.out;
    EXPECT_EQ(bytesOf(path), after);
  }
}

TEST_F(XbaseRepair, WhatTheDataCannotGiveBackIsSaidAndLeft) {
  // A torn memo file: its next-free block inside the memos in use.
  makeTable();
  auto memo = bytesOf(dir + "/t.fpt");
  memo[0] = memo[1] = memo[2] = 0;
  memo[3] = 8;
  writeBytes(dir + "/t.fpt", memo);
  const auto table = bytesOf(path);
  RunResult r = x("check " + t + " --repair");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("cannot repair: "), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("t.fpt: next free block 8 lies before the end of the memos in use"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("repaired"), std::string::npos) << r.out;
  EXPECT_EQ(bytesOf(dir + "/t.fpt"), memo);
  EXPECT_EQ(bytesOf(path), table);

  // An index file that no longer reads: the tag definitions went with it.
  makeTable();
  auto cdx = bytesOf(dir + "/t.cdx");
  std::fill(cdx.begin(), cdx.begin() + 16, 0xFF);
  writeBytes(dir + "/t.cdx", cdx);
  r = x("check " + t + " --repair");
  EXPECT_NE(r.status, 0);
  EXPECT_NE(r.out.find("cannot repair: "), std::string::npos) << r.out << r.err;
  EXPECT_NE(r.out.find("build the tags again from their definitions"), std::string::npos) << r.out;
  EXPECT_EQ(bytesOf(dir + "/t.cdx"), cdx);

  // A candidate tag over a key the data now hold twice.
  makeTable();
  auto bytes = bytesOf(path);
  bytes[headerLength(bytes) + recordLength(bytes) + 5 + 2] = '1';  // N of record 2 becomes 1, as record 1's
  writeBytes(path, bytes);
  r = x("check " + t + " --repair");
  EXPECT_NE(r.status, 0);
  EXPECT_NE(r.out.find("cannot repair: "), std::string::npos) << r.out << r.err;
  EXPECT_NE(r.out.find("Uniqueness of index N is violated"), std::string::npos) << r.out;
}

// A repair killed at any moment leaves each file as it was or as repaired
// (the journal rolls back a save cut short when the table is next opened),
// and a second repair finishes the job.
TEST_F(XbaseRepair, AKilledRepairLeavesEachFileBeforeOrAfterAndRunsAgain) {
  ASSERT_EQ(x("create " + t + " --fields \"CODE C(8), N N(8)\"").status, 0);
  std::string rows;
  for (int i = 1; i <= 40000; ++i)
    rows += "{\"code\":\"K" + std::to_string(i) + "\",\"n\":" + std::to_string(i) + "}\n";
  writeBytes(dir + "/rows.jsonl", std::vector<std::uint8_t>(rows.begin(), rows.end()));
  ASSERT_EQ(x("append " + t + " --jsonl " + quote(dir + "/rows.jsonl")).status, 0);
  ASSERT_EQ(x("index " + t + " --tag CODE --on code").status, 0);
  ASSERT_EQ(x("index " + t + " --tag N --on n").status, 0);
  // Damage both: a count past the file, and the tags out of step with it.
  auto damaged = bytesOf(path);
  setCount(damaged, 40100);
  damaged.resize(damaged.size() - 1 - 3 * recordLength(damaged) - 2);
  writeBytes(path, damaged);
  const auto damaged_index = bytesOf(dir + "/t.cdx");
  auto reset = [&] {
    writeBytes(path, damaged);
    writeBytes(dir + "/t.cdx", damaged_index);
    std::filesystem::remove(dir + "/t.kjn");
  };
  using Clock = std::chrono::steady_clock;
  auto repair = [&](long kill_after_us) {
    const auto t0 = Clock::now();
    pid_t pid = fork();
    if (pid == 0) {
      const std::string tool = xbaseTool();
      const int null = ::open("/dev/null", O_WRONLY);
      dup2(null, 1);
      dup2(null, 2);
      execl(tool.c_str(), tool.c_str(), "check", path.c_str(), "--repair", static_cast<char*>(nullptr));
      _exit(127);
    }
    if (kill_after_us >= 0) {
      std::this_thread::sleep_for(std::chrono::microseconds(kill_after_us));
      kill(pid, SIGKILL);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - t0).count();
  };
  const long took = static_cast<long>(repair(-1));
  ASSERT_EQ(x("check " + t).status, 0);
  const auto repaired = bytesOf(path), repaired_index = bytesOf(dir + "/t.cdx");
  std::mt19937 rng(5);
  const int kills = std::getenv("KOVA_SOAK") ? 100 : 10;
  for (int i = 0; i < kills; ++i) {
    reset();
    const long delay = static_cast<long>(rng() % static_cast<unsigned long>(took + 1));
    repair(delay);
    // Reading rolls back a save the kill cut short.
    (void)x("info " + t);
    const auto now = bytesOf(path), now_index = bytesOf(dir + "/t.cdx");
    EXPECT_TRUE(now == damaged || now == repaired) << "kill " << i << " after " << delay << " us";
    EXPECT_TRUE(now_index == damaged_index || now_index == repaired_index) << "kill " << i;
    RunResult again = x("check " + t + " --repair");
    EXPECT_EQ(again.status, 0) << "kill " << i << ": " << again.out << again.err;
    EXPECT_EQ(bytesOf(path), repaired);
  }
  std::printf("repair kills: %d over %ld us\n", kills, took);
}
