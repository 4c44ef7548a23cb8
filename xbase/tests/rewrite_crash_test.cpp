// Pack, zap and structure changes put the new table, its memo and its index
// in place together: a crash at any step leaves the old three or the new
// three once the next open has finished the rename plan, and a plan that
// cannot be read stops the open, naming it.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "test_support.h"
#include "tool_support.h"
#include "xbase/error.h"
#include "xbase/field.h"
#include "xbase/index_set.h"
#include "xbase/rename_plan.h"
#include "xbase/table.h"
#include "xbase/table_check.h"

using namespace kova::xbase;
using namespace kova::xbase::testing;
namespace fs = std::filesystem;

namespace {

using Files = std::vector<std::vector<std::uint8_t>>;

// A table with a memo and two tags (one candidate), every fifth row deleted,
// in a folder of its own.
struct Books {
  TempDir scratch;
  std::string dir = scratch.path();
  std::string data = dir + "/data";
  std::string path = data + "/books.dbf", fpt = data + "/books.fpt", cdx = data + "/books.cdx";
  std::string plan = RenamePlan::pathFor(path);
  Files kept;

  explicit Books(int rows) {
    fs::create_directory(data);
    auto t = Table::create(path, parseFieldList("ID I, CODE C(8), NOTE M"));
    for (int i = 1; i <= rows; ++i) {
      RecordBuffer r = t->blankRecord();
      t->setValue(r, 0, Value::integer(i));
      t->setValue(r, 1, Value::string("C" + std::to_string((i * 37) % 101)));
      t->setValue(r, 2, Value::string("note " + std::to_string(i) + std::string(static_cast<std::size_t>(i % 90), 'x')));
      r.setDeleted(i % 5 == 0);
      t->appendRecord(r);
    }
    auto set = IndexSet::openOrCreateStructural(*t);
    EXPECT_TRUE(set->editTags({}, {{"ID", "id", "", false, true, false}, {"CODE", "code", "", false, false, false}})
                    .empty());
    set.reset();
    t->close();
    kept = files();
  }
  ~Books() { fs::remove_all(dir); }

  Files files() const {
    Files out;
    for (const std::string& p : {path, fpt, cdx}) out.push_back(fs::exists(p) ? bytesOf(p) : std::vector<std::uint8_t>{});
    return out;
  }
  void reset() const {
    for (const std::string& p : {path, fpt, cdx}) fs::remove(p);
    for (const auto& e : fs::directory_iterator(data)) fs::remove(e.path());
    writeBytes(path, kept[0]);
    writeBytes(fpt, kept[1]);
    writeBytes(cdx, kept[2]);
  }
  // Opening the table finishes a plan left behind; then the engine's own
  // checks of the table and every tag ("" when sound).
  std::string check() const {
    OpenOptions ro;
    ro.readOnly = true;
    auto t = Table::open(path, ro);
    for (const auto& f : checkTable(*t)) return f.what;
    auto set = IndexSet::openStructural(*t);
    return set ? set->check() : "no index";
  }
  // The rewrite child, under a fault plan for the table's folder.
  RunResult child(const std::string& op, const std::string& faults) const {
    return run("KOVA_FAULTS=" + quote(faults + ";under=" + data) + " " + quote(KOVA_REWRITE_CHILD) + " " + op + " " +
                   quote(path),
               dir);
  }
  std::vector<std::string> strays() const {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(data)) {
      const std::string n = e.path().filename().string();
      if (n != "books.dbf" && n != "books.fpt" && n != "books.cdx") out.push_back(n);
    }
    return out;
  }
};

int fromEnv(const char* name, int otherwise) {
  const char* v = std::getenv(name);
  return v && std::atoi(v) > 0 ? std::atoi(v) : otherwise;
}

// A child rewrites the table and its index and is ended, as by a power cut
// (every write since the file's last sync undone), at chosen file
// operations: a spread over the whole run and every one of its last steps,
// where the plan is written and carried out (every operation under
// KOVA_SOAK). After each, the next open gives the old table, memo and index
// or the new ones, byte for byte, and they check clean.
TEST(RewriteCrash, ACrashAtAnyStepLeavesTheOldTableAndIndexOrTheNew) {
  Books b(400);
  const int spread = fromEnv("KOVA_KILL_MOMENTS", std::getenv("KOVA_SOAK") ? 100000 : 12);
  constexpr long kTail = 24;
  for (const std::string op : {"pack", "zap", "add"}) {
    SCOPED_TRACE(op);
    b.reset();
    const std::string countFile = b.dir + "/count";
    const RunResult whole = b.child(op, "count=" + countFile);
    ASSERT_EQ(whole.status, 0) << whole.err;
    const long points = std::atol(slurp(countFile).c_str());
    const Files fresh = b.files();
    ASSERT_NE(fresh, b.kept);
    ASSERT_EQ(b.check(), "");
    ASSERT_TRUE(b.strays().empty()) << b.strays().front();

    std::set<long> moments;
    for (int i = 0; i < spread; ++i) moments.insert(1 + static_cast<long>(i) * points / spread);
    for (long k = std::max(1L, points - kTail); k <= points; ++k) moments.insert(k);
    int olds = 0, news = 0, plans = 0;
    for (long k : moments) {
      b.reset();
      const RunResult r = b.child(op, "crash=" + std::to_string(k));
      ASSERT_EQ(r.status, 86) << "crash at " << k << " of " << points << ": " << r.err;
      const bool planLeft = fs::exists(b.plan);
      plans += planLeft;
      ASSERT_EQ(b.check(), "") << "crash at " << k << " of " << points;
      const Files now = b.files();
      ASSERT_TRUE(now == b.kept || now == fresh) << "crash at " << k << " of " << points;
      (now == b.kept ? olds : news)++;
      EXPECT_FALSE(fs::exists(b.plan));
      // A finished plan leaves no temporary behind.
      if (planLeft) {
        EXPECT_TRUE(b.strays().empty()) << "crash at " << k << ": " << b.strays().front();
      }
      if (haveXbaseTool()) {
        const RunResult tool = run(quote(xbaseTool()) + " check " + quote(b.path), b.dir);
        EXPECT_EQ(tool.status, 0) << "crash at " << k << ": " << tool.out << tool.err;
      }
    }
    std::printf("%s: %ld operations, %zu crashes: old files %d, new files %d, plans finished at open %d\n",
                op.c_str(), points, moments.size(), olds, news, plans);
    EXPECT_GT(olds, 0);
    EXPECT_GT(news, 0);
    EXPECT_GT(plans, 0);
  }
}

// A child process packs a larger table and is killed at moments spread over
// the pack and a little past it; each time the next open gives the old
// files or the packed ones, and they check clean.
TEST(RewriteCrash, APackKilledAtAnyMomentLeavesTheOldTableAndIndexOrTheNew) {
  Books b(20000);
  auto pack = [&](long kill_after_us) {
    return runChildKilledAfter(kill_after_us, [&](const std::function<void()>& ready) {
      auto t = Table::open(b.path);
      auto set = IndexSet::openStructural(*t);
      ready();
      t->pack();
    });
  };
  const long took = pack(-1);
  const Files packed = b.files();
  ASSERT_NE(packed, b.kept);
  ASSERT_EQ(b.check(), "");

  const int kills = fromEnv("KOVA_KILL_MOMENTS", std::getenv("KOVA_SOAK") ? 200 : 12);
  std::mt19937 rng(23);
  int olds = 0, news = 0;
  for (int i = 0; i < kills; ++i) {
    b.reset();
    const long delay = static_cast<long>(rng() % static_cast<unsigned long>(took + took / 5 + 1));
    pack(delay);
    ASSERT_EQ(b.check(), "") << "kill " << i << " after " << delay << " us";
    const Files now = b.files();
    ASSERT_TRUE(now == b.kept || now == packed) << "kill " << i << " after " << delay << " us";
    (now == b.kept ? olds : news)++;
    EXPECT_FALSE(fs::exists(b.plan));
  }
  std::printf("pack kills: %d, old files %d, packed files %d\n", kills, olds, news);
  EXPECT_GT(olds, 0);
}

// A plan left by a rewrite that died half way through its renames (the
// memo already in place, the table and the index not) is finished by the
// next open, whichever way the table is opened, and only once.
TEST(RewriteCrash, ALeftoverPlanIsFinishedByTheNextOpen) {
  Books b(50);
  {
    auto t = Table::open(b.path);
    auto set = IndexSet::openStructural(*t);
    t->pack();
  }
  const Files packed = b.files();
  b.reset();
  writeBytes(b.fpt, packed[1]);
  writeBytes(b.path + ".kovatmp", packed[0]);
  writeBytes(b.cdx + ".kovatmp", packed[2]);
  const std::string text =
      "kova rename plan 1\n"
      "rename books.fpt.kovatmp/books.fpt\n"
      "rename books.dbf.kovatmp/books.dbf\n"
      "rename books.cdx.kovatmp/books.cdx\n"
      "end\n";
  writeBytes(b.plan, std::vector<std::uint8_t>(text.begin(), text.end()));
  {
    OpenOptions ro;
    ro.readOnly = true;
    auto t = Table::open(b.path, ro);
    EXPECT_EQ(t->recordCount(), 40u);
  }
  EXPECT_EQ(b.files(), packed);
  EXPECT_TRUE(b.strays().empty()) << b.strays().front();
  EXPECT_EQ(b.check(), "");

  // A plan whose renames were all made before the crash is only removed.
  writeBytes(b.plan, std::vector<std::uint8_t>(text.begin(), text.end()));
  EXPECT_EQ(b.check(), "");
  EXPECT_EQ(b.files(), packed);
  EXPECT_FALSE(fs::exists(b.plan));
}

// A plan that does not read as one stops the open with an error naming it,
// and nothing beside it is touched.
TEST(RewriteCrash, ADamagedPlanIsAnErrorNamingIt) {
  Books b(20);
  writeBytes(b.path + ".kovatmp", b.kept[0]);
  const std::string head = "kova rename plan 1\n";
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", "empty"},
      {"kova rename plan 1", "first line cut"},
      {"kova rename plan 2\nend\n", "another format"},
      {head + "rename books.dbf.kovatmp/books.dbf\n", "no end line"},
      {head + "rename books.dbf.kovatmp/books.dbf\nend", "end line cut"},
      {head + "rename books.dbf.kovatmp\nend\n", "one name"},
      {head + "rename ../books.dbf.kovatmp/books.dbf\nend\n", "a name outside the folder"},
      {head + "remove \nend\n", "no name"},
      {head + "move books.dbf.kovatmp/books.dbf\nend\n", "an unknown step"},
      {head + "end\nrename books.dbf.kovatmp/books.dbf\n", "a step after the end"},
      {head + std::string(70000, 'x') + "\nend\n", "far too long"},
  };
  for (const auto& [text, what] : cases) {
    SCOPED_TRACE(what);
    writeBytes(b.plan, std::vector<std::uint8_t>(text.begin(), text.end()));
    try {
      Table::open(b.path);
      ADD_FAILURE() << "opened";
    } catch (const XbaseError& e) {
      EXPECT_EQ(e.code(), ErrorCode::Corrupt);
      EXPECT_EQ(e.file(), b.plan);
      EXPECT_NE(std::string(e.what()).find("rename plan"), std::string::npos) << e.what();
    }
    EXPECT_TRUE(fs::exists(b.plan));
    EXPECT_TRUE(fs::exists(b.path + ".kovatmp"));
    EXPECT_EQ(b.files(), b.kept);
  }
}

// A rewrite whose new index cannot be built (a shortened field makes a
// candidate tag's keys collide) is given up before any rename: the table,
// memo and index stay as they were, no temporary is left, and the table
// goes on.
TEST(RewriteCrash, ARewriteWhoseIndexCannotBeBuiltLeavesTheOldFiles) {
  Books b(30);
  {
    auto t = Table::open(b.path);
    auto set = IndexSet::openStructural(*t);
    ASSERT_TRUE(set->editTags({}, {{"CODE", "code", "", false, true, false}}).empty());
  }
  b.kept = b.files();
  {
    auto t = Table::open(b.path);
    auto set = IndexSet::openStructural(*t);
    try {
      t->alterField("CODE", parseFieldList("CODE C(1)").front());
      ADD_FAILURE() << "altered";
    } catch (const XbaseError& e) {
      EXPECT_EQ(e.code(), ErrorCode::UniquenessViolated) << e.what();
    }
    EXPECT_TRUE(b.strays().empty()) << b.strays().front();
    EXPECT_EQ(t->field(1).width, 8);
    t->deleteRecord(1);
    EXPECT_EQ(set->check(), "");
  }
  EXPECT_EQ(b.check(), "");
}

}  // namespace
