/*
 * Tests that changes to three tables, with their memos and indexes, are undone or saved as one
 * unit, by nested transactions and across a process killed in mid-save. Each test builds the
 * tables in a temporary folder, opens them through one shared journal and transaction, and applies
 * a repeatable set of edits. Results are judged mainly by comparing whole files byte for byte, so
 * the edits and the date given to the tables must not vary between runs. The kill test forks a
 * child to do the saving, then recovers the journal in the parent before it looks at the files.
 */
#include "xbase/transaction.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <thread>

#include "xbase/error.h"
#include "xbase/index_set.h"

namespace kova::xbase {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

Bytes slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// A constant date for both creating and opening, so that byte comparisons do not depend on the day
// the test runs.
Date fixedDay() { return Date::fromYmd(2024, 5, 17); }

struct Folder {
  fs::path dir = platform::makeTempDir("txn");
  ~Folder() { fs::remove_all(dir); }
  std::string at(const std::string& n) const { return (dir / n).string(); }
  std::string journal() const { return at("kova.kjn"); }
};

const char* kTables[] = {"orders.dbf", "lines.dbf", "notes.dbf"};

void makeTables(const Folder& f, int rows) {
  CreateOptions c;
  c.today = fixedDay;
  for (const char* name : kTables) {
    auto t = Table::create(f.at(name), parseFieldList("CODE C(10), AMOUNT N(12,2), NOTE M"), c);
    for (int i = 0; i < rows; ++i) {
      RecordBuffer r = t->blankRecord();
      t->setValue(r, 0, Value::string("k" + std::to_string(i)));
      t->setValue(r, 1, Value::number(i * 100 + 5, 2));
      t->setValue(r, 2, Value::string("note " + std::to_string(i)));
      t->appendRecord(r);
    }
    auto index = IndexSet::openOrCreateStructural(*t);
    index->createTag({"CODE", "CODE", "", false, true});
    index->createTag({"AMOUNT", "STR(AMOUNT,12,2)", "!DELETED()"});
  }
}

// Returns nine entries, table, memo and index for each name in kTables order, so one comparison
// covers the whole set. Cutting four characters drops ".dbf": "orders.dbf" gives "orders.fpt" and
// "orders.cdx".
std::vector<Bytes> filesOf(const Folder& f) {
  std::vector<Bytes> out;
  for (const char* name : kTables) {
    out.push_back(slurp(f.at(name)));
    std::string memo = f.at(name);
    out.push_back(slurp(memo.substr(0, memo.size() - 4) + ".fpt"));
    out.push_back(slurp(memo.substr(0, memo.size() - 4) + ".cdx"));
  }
  return out;
}

// Opens the three tables and their indexes on one journal, and enrols the tables in one
// transaction. Member order matters: the transaction refers to the journal, and the indexes to the
// tables, so each is declared after what it uses.
struct Open {
  Journal journal;
  Transaction txn{journal};
  std::vector<std::unique_ptr<Table>> tables;
  std::vector<std::unique_ptr<IndexSet>> indexes;
  explicit Open(const Folder& f) : journal(f.journal()) {
    OpenOptions o;
    o.wrapStorage = journalWrapper(journal);
    o.today = fixedDay;
    for (const char* name : kTables) {
      tables.push_back(Table::open(f.at(name), o));
      indexes.push_back(IndexSet::openStructural(*tables.back(), IndexSet::Mode::Strict, o.wrapStorage));
      txn.add(*tables.back());
      // The callback keeps the raw pointer, which stays good when the vector grows because only
      // the unique_ptr moves.
      IndexSet* index = indexes.back().get();
      txn.onRollback([index] { index->refresh(); });
    }
  }
  ~Open() {
    // Rolling back comes first, while the tables and the indexes that the callbacks refresh still
    // exist.
    txn.rollbackAll();
    for (auto& t : tables) txn.remove(*t);
    indexes.clear();
  }
};

// The work of one unit: appends with memos, replaces that grow memos,
// deletes, in every table.
void change(Table& t, int seed, int appends) {
  for (int i = 0; i < appends; ++i) {
    RecordBuffer r = t.blankRecord();
    t.setValue(r, 0, Value::string("n" + std::to_string(seed) + "-" + std::to_string(i)));
    t.setValue(r, 1, Value::number(seed * 1000 + i, 2));
    // Memo lengths run from 50 to 349 characters, and the letter follows the seed: seed 1 writes
    // 'b'.
    t.setValue(r, 2, Value::string(std::string(static_cast<std::size_t>(50 + i % 300), char('a' + seed % 26))));
    t.appendRecord(r);
  }
  // Rewrites records 1, 4, 7 and so on up to 40, at most 14 of them. Record 2 is never among them,
  // so the delete below falls on a row this loop left alone.
  for (std::uint32_t recno = 1; recno <= std::min<std::uint32_t>(t.recordCount(), 40); recno += 3) {
    RecordBuffer r = t.readRecord(recno);
    t.setValue(r, 2, Value::string(std::string(200, 'X')));
    t.writeRecord(recno, r);
  }
  t.deleteRecord(2);
}

TEST(Transaction, NestedRollbackRestoresTablesAndMemosExactly) {
  Folder f;
  makeTables(f, 20);
  const auto before = filesOf(f);
  Open o(f);
  Table& t = *o.tables[0];
  o.txn.begin();
  change(t, 1, 30);
  const std::uint32_t after_outer = t.recordCount();
  const Value memo_outer = t.getValue(t.readRecord(1), 2);
  o.txn.begin();
  change(t, 2, 30);
  change(*o.tables[1], 3, 10);
  EXPECT_EQ(t.recordCount(), after_outer + 30);
  // Undoes the inner level only: the first table goes from 80 rows back to 50, the second from 30
  // to 20.
  o.txn.rollback();
  EXPECT_EQ(o.txn.level(), 1);
  EXPECT_EQ(t.recordCount(), after_outer);
  EXPECT_EQ(t.getValue(t.readRecord(1), 2), memo_outer);
  EXPECT_EQ(o.tables[1]->recordCount(), 20u);
  o.txn.begin();
  o.txn.begin();
  change(*o.tables[2], 4, 5);
  o.txn.rollbackAll();
  EXPECT_EQ(o.txn.level(), 0);
  EXPECT_EQ(t.recordCount(), 20u);
  EXPECT_EQ(t.getValue(t.readRecord(1), 2), Value::string("note 0"));
  for (auto& tb : o.tables) tb->flush();
  EXPECT_EQ(filesOf(f), before);
  for (auto& x : o.indexes) EXPECT_EQ(x->check(), "");
  // A rolled-back key is free again for a candidate tag.
  o.txn.begin();
  change(t, 1, 3);
  o.txn.rollback();
  EXPECT_NO_THROW(change(t, 1, 3));
  EXPECT_EQ(o.indexes[0]->check(), "");
  EXPECT_THROW(o.txn.end(), XbaseError);
}

TEST(Transaction, EndSavesEveryLevelToDisk) {
  Folder f;
  makeTables(f, 10);
  {
    Open o(f);
    o.txn.begin();
    change(*o.tables[0], 1, 5);
    o.txn.begin();
    change(*o.tables[1], 2, 7);
    // Ending the inner level writes nothing to the table file yet; the outer end below saves both
    // levels, giving 15 and 17 rows.
    o.txn.end();
    EXPECT_EQ(Table::open(f.at(kTables[1]))->recordCount(), 10u);  // not on disk yet
    o.txn.end();
  }
  auto a = Table::open(f.at(kTables[0]));
  auto b = Table::open(f.at(kTables[1]));
  EXPECT_EQ(a->recordCount(), 15u);
  EXPECT_EQ(b->recordCount(), 17u);
  EXPECT_EQ(b->getValue(b->readRecord(1), 2), Value::string(std::string(200, 'X')));
  EXPECT_TRUE(b->readRecord(2).deleted());
}

// Tells the parent through `ready` when the work is done and the save to
// disk begins.
void childSave(const Folder& f, int ready) {
  try {
    Open o(f);
    o.txn.begin();
    for (std::size_t i = 0; i < o.tables.size(); ++i) change(*o.tables[i], static_cast<int>(i) + 1, 300);
    char c = 's';
    if (write(ready, &c, 1) != 1) _exit(4);
    o.txn.end();
  } catch (...) {
    // Leaves by _exit so the child never returns into the test, where the destructor of its copy
    // of Folder would delete the directory the parent still uses.
    _exit(3);
  }
  _exit(0);
}

TEST(Transaction, AKilledSaveOfSeveralTablesLeavesThemAllBeforeOrAfter) {
  Folder f;
  makeTables(f, 200);
  const auto before = filesOf(f);
  fs::path keep = f.dir / "keep";
  fs::create_directory(keep);
  for (const char* name : kTables)
    for (std::string ext : {".dbf", ".fpt", ".cdx"}) {
      std::string n = std::string(name).substr(0, std::strlen(name) - 4) + ext;
      fs::copy_file(f.dir / n, keep / n);
    }
  // Puts back the nine original files from the subdirectory, which filesOf does not read.
  auto reset = [&] {
    for (auto& e : fs::directory_iterator(keep)) fs::copy_file(e.path(), f.dir / e.path().filename(), fs::copy_options::overwrite_existing);
  };
  using Clock = std::chrono::steady_clock;
  // Runs the child; kills it `kill_after_us` after it starts (from_save:
  // after it starts saving), or lets it finish when negative. Returns the
  // exit status and how long the whole run and the save took.
  struct Run {
    int status;
    long total_us, save_us;
  };
  auto run = [&](long kill_after_us, bool from_save) {
    int fds[2];
    if (pipe(fds) != 0) std::abort();
    auto t0 = Clock::now();
    pid_t pid = fork();
    if (pid == 0) {
      close(fds[0]);
      childSave(f, fds[1]);
    }
    // The parent must drop its write end, or the read below would wait forever when the child dies
    // before sending its byte.
    close(fds[1]);
    auto us = [](Clock::duration d) { return static_cast<long>(std::chrono::duration_cast<std::chrono::microseconds>(d).count()); };
    // Stays at the start time if the byte never comes, and the save time then equals the total.
    Clock::time_point saving = t0;
    if (kill_after_us >= 0 && !from_save) {
      std::this_thread::sleep_for(std::chrono::microseconds(kill_after_us));
      kill(pid, SIGKILL);
    }
    char c;
    if (read(fds[0], &c, 1) == 1) saving = Clock::now();
    if (kill_after_us >= 0 && from_save) {
      std::this_thread::sleep_for(std::chrono::microseconds(kill_after_us));
      kill(pid, SIGKILL);
    }
    int status = 0;
    // Until this call a finished child keeps its process id, so a kill that comes too late hits no
    // other process.
    waitpid(pid, &status, 0);
    close(fds[0]);
    auto end = Clock::now();
    return Run{status, us(end - t0), us(end - saving)};
  };
  Run clean = run(-1, false);
  ASSERT_TRUE(WIFEXITED(clean.status) && WEXITSTATUS(clean.status) == 0);
  const long took = clean.total_us;
  const auto after = filesOf(f);
  // If the two states were equal, the loop could not tell a save that was undone from one that was
  // completed.
  ASSERT_NE(after, before);

  std::mt19937 rng(3);
  int befores = 0, afters = 0, rolled_back = 0;
  for (int i = 0; i < 24; ++i) {
    reset();
    // A third of the kills land anywhere, the rest while the child saves.
    bool in_save = i % 3 != 0;
    long span = in_save ? clean.save_us : took;
    // The added 1 lets the delay reach the full span and keeps the divisor from being zero.
    long delay = static_cast<long>(rng() % static_cast<unsigned long>(span + 1));
    run(delay, in_save);
    // Has to run before the files are read, since a kill during the save can leave them partly
    // written until the journal is rolled back.
    rolled_back += Journal::recover(f.journal());
    auto now = filesOf(f);
    // All nine files are compared together, so one table saved beside another left old fails here.
    ASSERT_TRUE(now == before || now == after) << "kill " << i << " after " << delay << " us";
    (now == before ? befores : afters)++;
    // Every table opens, reads through to its last record and agrees with
    // its index.
    for (const char* name : kTables) {
      auto t = Table::open(f.at(name));
      t->scan([&](std::uint32_t, const RecordBuffer& r) {
        (void)t->getValue(r, 2);
        return true;
      });
      EXPECT_EQ(IndexSet::openStructural(*t)->check(), "") << name;
    }
  }
  EXPECT_GT(befores, 0);
  std::printf("table kill test: %d before, %d after, %d rolled back (a run took %ld us, its save %ld us)\n",
              befores, afters, rolled_back, took, clean.save_us);
}

}  // namespace
}  // namespace kova::xbase
