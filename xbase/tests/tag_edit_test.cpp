// Tag edits of a structural index: several tags built from one scan, failures
// left out while the rest is written, and every edit replacing the index
// whole (old or new after a kill, taken back by a transaction's rollback).
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <thread>

#include "test_support.h"
#include "tool_support.h"
#include "xbase/error.h"
#include "xbase/field.h"
#include "xbase/index_set.h"
#include "xbase/journal.h"
#include "xbase/table_check.h"
#include "xbase/transaction.h"

using namespace kova::xbase;
using namespace kova::xbase::testing;
namespace fs = std::filesystem;

namespace {

struct Stock {
  const TempDir scratch;
  std::string dir = scratch.path();
  std::string path = dir + "/stock.dbf";
  std::string cdx = dir + "/stock.cdx";

  explicit Stock(int rows) {
    auto t = Table::create(path, parseFieldList("ID I, CODE C(8), NAME C(20), AMOUNT N(10,2)"));
    for (int i = 1; i <= rows; ++i) {
      RecordBuffer r = t->blankRecord();
      t->setValue(r, 0, Value::integer(i));
      t->setValue(r, 1, Value::string("C" + std::to_string(i % 97)));
      t->setValue(r, 2, Value::string("N" + std::to_string((i * 7919) % 1000)));
      t->setValue(r, 3, Value::number(i * 3 % 1000, 2));
      r.setDeleted(i % 11 == 0);
      t->appendRecord(r);
    }
    auto set = IndexSet::openOrCreateStructural(*t);
    EXPECT_TRUE(set->editTags({}, {{"ID", "id", "", false, true, false}, {"CODE", "code", "", false, false, false}})
                    .empty());
  }
  // The engine's own check of the table and every tag ("" when sound).
  std::string check() const {
    auto t = Table::open(path);
    for (const auto& f : checkTable(*t)) return f.what;
    auto set = IndexSet::openStructural(*t);
    return set ? set->check() : "no index";
  }
  std::vector<std::string> tagNames() const {
    auto t = Table::open(path);
    auto set = IndexSet::openStructural(*t);
    std::vector<std::string> out;
    if (set)
      for (const auto& i : set->tags()) out.push_back(i.name);
    return out;
  }
};

const std::vector<TagDef> kEdit = {
    {"NAME", "name", "", false, false, false},
    {"AMOUNTD", "amount", "!DELETED()", true, false, false},
    {"CODEU", "code", "", false, false, true},
    {"CODE", "code+STR(id,6)", "", false, true, false},  // replaces CODE, now a candidate key
};

}  // namespace

TEST(TagEdit, SeveralTagsAreBuiltDroppedAndReplacedInOneEditAndAgreeWithTheTable) {
  Stock s(500);
  {
    auto t = Table::open(s.path);
    auto set = IndexSet::openStructural(*t);
    EXPECT_TRUE(set->editTags({"id", "GONE"}, kEdit).empty());
  }
  EXPECT_EQ(s.tagNames(), (std::vector<std::string>{"NAME", "AMOUNTD", "CODEU", "CODE"}));
  EXPECT_EQ(s.check(), "");
  EXPECT_FALSE(fs::exists(s.cdx + ".kovatmp"));
  auto t = Table::open(s.path);
  auto set = IndexSet::openStructural(*t);
  EXPECT_TRUE(set->tags()[3].candidate);
  EXPECT_EQ(set->tag("AMOUNTD").entries().size(), 500u - 500u / 11);  // the FOR leaves deleted rows out
  EXPECT_EQ(set->tag("CODEU").entries().size(), 97u);  // a unique tag keeps one record of each code
  // Dropping every tag leaves the table claiming no index.
  set->editTags({"NAME", "AMOUNTD", "CODEU", "CODE"}, {});
  EXPECT_FALSE(t->tableFlags() & table_flags::kStructuralIndex);
}

TEST(TagEdit, AFailingDefinitionIsLeftOutAndNamedWhileTheOthersAreWritten) {
  Stock s(300);
  auto t = Table::open(s.path);
  auto set = IndexSet::openStructural(*t);
  auto failed = set->editTags({}, {{"NAME", "name", "", false, false, false},
                                   {"DUPCODE", "code", "", false, true, false},   // 97 codes over 300 rows
                                   {"BAD", "nosuchfield", "", false, false, false},
                                   {"WRONGTYPE", "STR(code)", "", false, false, false}});
  ASSERT_EQ(failed.size(), 3u);
  EXPECT_EQ(failed[0].tag, "BAD");
  EXPECT_EQ(failed[1].tag, "WRONGTYPE");
  EXPECT_EQ(failed[2].tag, "DUPCODE");
  EXPECT_EQ(failed[2].error.code(), ErrorCode::UniquenessViolated);
  // The key value and both records are named, so the operator can find them.
  EXPECT_EQ(failed[2].error.message(), "Uniqueness of index DUPCODE is violated: key 'C0' of records 97 and 194");
  EXPECT_EQ(set->tags().size(), 3u);
  EXPECT_EQ(set->check(), "");
  // A single tag's failure is its exception, and nothing changes.
  const auto before = bytesOf(s.cdx);
  EXPECT_THROW(set->createTag({"DUPCODE", "code", "", false, true, false}), XbaseError);
  EXPECT_EQ(bytesOf(s.cdx), before);
}

TEST(TagEdit, ATagEditInsideATransactionIsTakenBackByItsRollback) {
  Stock s(200);
  const auto before = bytesOf(s.cdx);
  {
    Journal journal(s.dir + "/stock.kjn");
    Transaction txn(journal);
    OpenOptions o;
    o.wrapStorage = journalWrapper(journal);
    auto t = Table::open(s.path, o);
    auto set = IndexSet::openStructural(*t, IndexSet::Mode::Strict, o.wrapStorage);
    txn.add(*t);
    txn.onRollback([&] { set->refresh(); });
    txn.begin();
    set->editTags({"ID"}, kEdit);
    EXPECT_EQ(set->tags().size(), 4u);
    txn.rollback();
    EXPECT_EQ(set->tags().size(), 2u);
    txn.remove(*t);
  }
  EXPECT_EQ(bytesOf(s.cdx), before);
  EXPECT_EQ(s.check(), "");
}

// A child process edits the tags of a table and is killed at moments spread
// over the edit; each time the index is the old one or the new one, byte for
// byte, and the table checks clean.
TEST(TagEdit, AKilledTagEditLeavesTheOldIndexOrTheNew) {
  Stock s(60000);
  const std::string keep = s.dir + "/keep";
  fs::create_directory(keep);
  for (const char* f : {"stock.dbf", "stock.cdx"}) fs::copy_file(s.dir + "/" + f, keep + "/" + f);
  auto reset = [&] {
    for (const char* f : {"stock.dbf", "stock.cdx"})
      fs::copy_file(keep + "/" + f, s.dir + "/" + f, fs::copy_options::overwrite_existing);
  };
  const auto old_table = bytesOf(s.path), old_index = bytesOf(s.cdx);
  auto run = [&](long kill_after_us) {
    return runChildKilledAfter(kill_after_us, [&](const std::function<void()>& ready) {
      auto t = Table::open(s.path);
      auto set = IndexSet::openStructural(*t);
      ready();
      set->editTags({"ID"}, kEdit);
    });
  };
  const long took = run(-1);
  const auto new_index = bytesOf(s.cdx);
  ASSERT_NE(new_index, old_index);
  ASSERT_EQ(s.check(), "");

  const int kills = std::getenv("KOVA_SOAK") ? 200 : 16;
  std::mt19937 rng(17);
  int olds = 0, news = 0;
  for (int i = 0; i < kills; ++i) {
    reset();
    // Spread over the edit and a little past it.
    const long delay = static_cast<long>(rng() % static_cast<unsigned long>(took + took / 5 + 1));
    run(delay);
    const auto now = bytesOf(s.cdx);
    ASSERT_TRUE(now == old_index || now == new_index) << "kill " << i << " after " << delay << " us";
    (now == old_index ? olds : news)++;
    EXPECT_EQ(bytesOf(s.path), old_table);
    ASSERT_EQ(s.check(), "") << "kill " << i;
    if (haveXbaseTool()) {
      const RunResult check = kova::xbase::testing::run(quote(xbaseTool()) + " check " + quote(s.path), s.dir);
      EXPECT_EQ(check.status, 0) << "kill " << i << ": " << check.out << check.err;
    }
  }
  std::printf("tag edit kills: %d, old index %d, new index %d\n", kills, olds, news);
  EXPECT_GT(olds, 0);
}

// A rewrite that converts one field's values rebuilds the tags over that
// field (even where the key length stays) and leaves the others as they
// were; records are carried across the rewrite's pieces.
TEST(TagEdit, AStructureChangeRebuildsTheTagsOverTheConvertedFieldOnly) {
  const TempDir scratch;
  const std::string dir = scratch.path(), path = dir + "/items.dbf";
  constexpr std::uint32_t kRows = 90000;  // more than one piece of the rewrite
  auto t = Table::create(path, parseFieldList("CODE C(8), QTY C(6), NOTE C(4)"));
  for (std::uint32_t i = 1; i <= kRows; ++i) {
    RecordBuffer r = t->blankRecord();
    t->setValue(r, 0, Value::string("K" + std::to_string(i)));
    t->setValue(r, 1, Value::string("q" + std::to_string(i % 1000)));
    r.setDeleted(i % 7 == 0);
    t->appendRecord(r);
  }
  auto set = IndexSet::openOrCreateStructural(*t);
  ASSERT_TRUE(set->editTags({}, {{"CODE", "code", "", false, true, false}, {"QTY", "qty", "", false, false, false},
                                 {"QTYNOTE", "UPPER(qty)+note", "", false, false, false}})
                  .empty());
  const auto code_entries = set->tag("CODE").entries();
  t->alterField("QTY", makeField("QTY", 'C', 6), [](std::uint32_t, const Value& v) {
    std::string s = v.asString();
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return Value::string(s);
  });
  EXPECT_EQ(set->check(), "");
  EXPECT_EQ(set->tag("CODE").entries(), code_entries);
  t->addField(makeField("EXTRA", 'C', 3));
  EXPECT_EQ(set->check(), "");
  t->dropField("EXTRA");
  EXPECT_EQ(set->check(), "");
  EXPECT_EQ(set->tag("CODE").entries(), code_entries);
  t->go(kRows);
  EXPECT_EQ(t->getValue("CODE").asString(), "K90000  ");
  EXPECT_EQ(t->getValue("QTY").asString(), "Q0    ");
  EXPECT_TRUE(t->isDeleted() == (kRows % 7 == 0));
}
