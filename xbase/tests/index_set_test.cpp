// The structural index bound to its table: the fixtures agree with their
// tables, tags follow every change, uniqueness is refused before writing,
// damaged or mismatched indexes are reported.
#include "xbase/index_set.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <random>

#include "test_support.h"
#include "xbase/cdx_key.h"
#include "xbase/error.h"
#include "xbase/field.h"

using namespace kova::xbase;
using namespace kova::xbase::testing;
namespace fs = std::filesystem;

namespace {
std::string lowerExt(const fs::path& p) {
  std::string e = p.extension().string();
  // The cast matters: tolower() is undefined for a negative char other than EOF.
  for (auto& c : e) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return e;
}
// Returns the code of the XbaseError that f throws, or 0 when it throws nothing, so a call that
// wrongly succeeds shows up as a mismatch. Exceptions of other types pass through and fail the
// test.
ErrorCode codeOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const XbaseError& e) {
    return e.code();
  }
  return static_cast<ErrorCode>(0);
}
}  // namespace

TEST(IndexSet, EveryFixtureTableAgreesWithItsIndexAndSeeksEveryKey) {
  const TempDir scratch;
  const std::string dir = scratch.path();
  // The tables are opened for writing here, so the test works on a copy and the fixtures stay as
  // they are.
  fs::copy(std::string(KOVA_TESTDATA) + "/tables", dir, fs::copy_options::recursive);
  std::size_t checked = 0, keys = 0;
  for (auto& e : fs::recursive_directory_iterator(dir)) {
    if (lowerExt(e.path()) != ".dbf" && lowerExt(e.path()) != ".dbc") continue;
    std::unique_ptr<Table> t;
    try {
      t = Table::open(e.path().string());
    } catch (const XbaseError&) {
      continue;  // tables the engine refuses are the table tests' business
    }
    auto set = IndexSet::openStructural(*t);
    // A null set means the table has no structural index, so there is nothing to compare.
    if (!set) continue;
    SCOPED_TRACE(e.path().string());
    EXPECT_EQ(set->check(), "");
    // Tags also hold entries for deleted rows; with those rows hidden, a lookup of their keys
    // could pass over them.
    t->setShowDeleted(true);
    for (const CdxTagInfo& info : set->tags()) {
      for (const CdxEntry& entry : set->tag(info.name).entries()) {
        // The record number is only tested for being found. Several records may share a key, and a
        // lookup by key alone may land on another one than this entry's.
        const std::uint32_t r = set->find(info.name, entry.key);
        ASSERT_NE(r, 0u) << info.name;
        EXPECT_EQ(set->tag(info.name).seek(entry.key).key(), entry.key);
        ++keys;
      }
    }
    ++checked;
  }
  // These floors keep the test from passing because tables were skipped or tags came out empty.
  EXPECT_GE(checked, 17u);
  EXPECT_GE(keys, 650u);
}

namespace {
// A table with character, numeric, date, integer fields and six tags.
struct Fixture {
  // Members are destroyed in reverse order: first the set, then the table it is bound to, and last
  // the scratch directory. Moving scratch below them would also break dir and path, which are
  // initialised from it.
  const TempDir scratch;
  std::string dir = scratch.path();
  std::string path = dir + "/stock.dbf";
  std::unique_ptr<Table> table;
  std::unique_ptr<IndexSet> set;

  Fixture() {
    table = Table::create(path, parseFieldList("ID I, CODE C(8), NAME C(20), AMOUNT N(10,2), DAY D"));
    set = IndexSet::openOrCreateStructural(*table);
    // The values are name, expression, filter, descending, candidate and unique. ID is the only
    // candidate tag, so it alone makes the table refuse duplicates.
    set->createTag({"ID", "id", "", false, true, false});
    set->createTag({"CODE", "code", "", false, false, false});
    set->createTag({"AMOUNT", "amount", "", false, false, false});
    set->createTag({"DAY", "day", "", false, false, false});
    set->createTag({"NAMEDESC", "name", "", true, false, false});
    set->createTag({"CODEDAY", "code+DTOS(day)", "!DELETED()", false, false, false});
  }
  // Closes the index before its table and opens both again, so that what follows is read from the
  // files and not from pages still in memory. The assertion only leaves this method; the calling
  // test carries on.
  void reopen() {
    set.reset();
    table.reset();
    table = Table::open(path);
    set = IndexSet::openStructural(*table);
    ASSERT_NE(set, nullptr);
  }
};

struct Row {
  std::int32_t id;
  std::string code, name;
  // The amount is kept as a whole number of hundredths, so the model holds it exactly: 150 is
  // 1.50.
  std::int64_t cents;
  std::int32_t day;  // Julian day
  bool deleted = false;
};

// The field numbers follow the order of the list in Fixture's constructor, so a change there has
// to be repeated here.
RecordBuffer recordOf(Table& t, const Row& r) {
  RecordBuffer rec = t.blankRecord();
  t.setValue(rec, 0, Value::integer(r.id));
  t.setValue(rec, 1, Value::string(r.code));
  t.setValue(rec, 2, Value::string(r.name));
  t.setValue(rec, 3, Value::number(r.cents, 2));
  t.setValue(rec, 4, Value::date(Date::fromJulian(r.day)));
  rec.setDeleted(r.deleted);
  return rec;
}

// What each tag must hold for the model rows, in tag order, computed here
// from the key encodings rather than through the index code.
std::vector<CdxEntry> expected(const std::string& tag, const std::vector<Row>& rows) {
  std::vector<CdxEntry> out;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const Row& r = rows[i];
    // Record numbers come from the position in the model: row 0 is record 1. A test must therefore
    // keep its rows in record order and drop the deleted ones whenever it packs the table.
    const auto recno = static_cast<std::uint32_t>(i + 1);
    if (tag == "ID") out.push_back({cdxIntegerKey(r.id), recno});
    if (tag == "CODE") out.push_back({cdxCharacterKey(r.code, 8), recno});
    if (tag == "AMOUNT") out.push_back({cdxDoubleKey(static_cast<double>(r.cents) / 100.0), recno});
    if (tag == "DAY") out.push_back({cdxDateKey(r.day), recno});
    if (tag == "NAMEDESC") out.push_back({cdxCharacterKey(r.name, 20), recno});
    // CODEDAY is the only tag with a filter, so it is the only one that a deleted row leaves. Its
    // key is the code padded to 8 bytes followed by the 8 digits of the date.
    if (tag == "CODEDAY" && !r.deleted)
      out.push_back({cdxCharacterKey(r.code, 8) + Date::fromJulian(r.day).dtos(), recno});
  }
  std::sort(out.begin(), out.end(), cdxEntryLess);
  // Reversing the whole list also turns round the order among equal names, so the tag has to hold
  // its duplicates in that order too.
  if (tag == "NAMEDESC") std::reverse(out.begin(), out.end());
  return out;
}

// The ranges are small on purpose of repetition: 6 x 300 codes and 6 x 50 names give many
// duplicate keys once the table has a few thousand rows. The id comes from the caller, because it
// must be unique.
Row randomRow(std::mt19937& rng, std::int32_t id) {
  static const char* words[] = {"PERNO", "TUERCA", "ARANDELA", "CLAVO", "TORNILLO", "BISAGRA"};
  Row r;
  r.id = id;
  r.code = std::string(1, static_cast<char>('A' + rng() % 6)) + std::to_string(rng() % 300);
  r.name = std::string(words[rng() % 6]) + " " + std::to_string(rng() % 50);
  // The remainder runs from 0 to 2000000, so amounts lie between -10000.00 and 10000.00 and
  // negative keys are covered.
  r.cents = static_cast<std::int64_t>(rng() % 2000001) - 1000000;
  r.day = 2451545 + static_cast<std::int32_t>(rng() % 4000);
  return r;
}
}  // namespace

TEST(IndexSet, EveryTagFollowsRandomChangesAndPacksLikeAModel) {
  Fixture fx;
  Table& t = *fx.table;
  // A fixed seed makes a failure repeatable.
  std::mt19937 rng(2024);
  std::vector<Row> model;
  std::int32_t next_id = 1;
  const std::vector<std::string> tags = {"ID", "CODE", "AMOUNT", "DAY", "NAMEDESC", "CODEDAY"};
  std::size_t max_pages = 0;
  for (int batch = 0; batch < 24; ++batch) {
    for (int op = 0; op < 150; ++op) {
      // Out of ten draws five append, two rewrite a record, two flip its deleted mark and one
      // tries a duplicate. Appends outweigh the rest so the trees keep growing between packs.
      const int what = static_cast<int>(rng() % 10);
      if (model.empty() || what < 5) {
        Row r = randomRow(rng, next_id++);
        t.appendRecord(recordOf(t, r));
        model.push_back(r);
        continue;
      }
      const std::size_t i = rng() % model.size();
      const auto recno = static_cast<std::uint32_t>(i + 1);
      if (what < 7) {
        // The record keeps its id, since a new one might clash in ID, and its deleted mark, since
        // writeRecord() stores the mark along with the fields.
        Row r = randomRow(rng, model[i].id);
        r.deleted = model[i].deleted;
        t.writeRecord(recno, recordOf(t, r));
        model[i] = r;
      } else if (what < 9) {
        // The model still holds the old state here, so a deleted row is recalled; the flag is
        // flipped only afterwards.
        model[i].deleted ? t.recall(recno) : t.deleteRecord(recno);
        model[i].deleted = !model[i].deleted;
      } else {
        // A duplicate candidate key is refused and changes nothing.
        Row r = model[(i + 1) % model.size()];
        // The copied neighbour brings its id along, and that is what clashes. A deleted neighbour
        // clashes as well, because the ID tag has no filter.
        r.deleted = model[i].deleted;
        // With a single row the neighbour is the row itself, and writing a record's own id back is
        // allowed.
        if (model.size() > 1) {
          EXPECT_EQ(codeOf([&] { t.writeRecord(recno, recordOf(t, r)); }), ErrorCode::UniquenessViolated);
          EXPECT_EQ(codeOf([&] { t.appendRecord(recordOf(t, r)); }), ErrorCode::UniquenessViolated);
        }
      }
    }
    if (batch % 6 == 5) {
      // Packing renumbers the records that remain. Erasing the same rows from the model, which
      // keeps the others in order, makes row i record i + 1 again.
      t.pack();
      std::erase_if(model, [](const Row& r) { return r.deleted; });
    }
    ASSERT_EQ(t.recordCount(), model.size());
    for (const auto& name : tags) {
      // The full entry lists are compared, so a missing, extra or misplaced entry or a wrong
      // record number fails. The assertion stops at the first bad batch, since later ones would
      // only repeat the damage.
      ASSERT_EQ(fx.set->tag(name).entries(), expected(name, model)) << name << " after batch " << batch;
      max_pages = std::max(max_pages, fx.set->tag(name).pages().size());
    }
    ASSERT_EQ(fx.set->check(), "") << "after batch " << batch;
  }
  // Proves that the trees outgrew a few leaves, so that page splits really took part in the test.
  EXPECT_GT(max_pages, 20u);
  // Navigation in tag order, deleted rows hidden and then shown.
  fx.set->setOrder("namedesc");
  for (bool show : {false, true}) {
    t.setShowDeleted(show);
    std::vector<std::uint32_t> want, got;
    for (const auto& e : expected("NAMEDESC", model))
      if (show || !model[e.recno - 1].deleted) want.push_back(e.recno);
    // Walking forward ends at eof and walking backward at bof; both ways must visit the same
    // records.
    for (t.goTop(); !t.eof(); t.skip(1)) got.push_back(t.recno());
    EXPECT_EQ(got, want);
    std::vector<std::uint32_t> back;
    for (t.goBottom(); !t.bof(); t.skip(-1)) back.push_back(t.recno());
    std::reverse(back.begin(), back.end());
    EXPECT_EQ(back, want);
  }
  // What is on disk agrees after a reopen.
  fx.reopen();
  // Until now the set could answer from memory; this check reads the files afresh.
  EXPECT_EQ(fx.set->check(), "");
  EXPECT_EQ(fx.set->tag("CODEDAY").entries(), expected("CODEDAY", model));
}

TEST(IndexSet, KeysOfPlainCharacterFieldsAreTheirBytesAndOtherKeysTheirValues) {
  auto t = Table::createOnStorage(std::make_unique<MemoryStorage>(), nullptr,
                                  parseFieldList("CODE C(4), NAME C(6), ALIAS C(3) NULL, N N(5,1)"));
  RecordBuffer rec = t->blankRecord();
  t->setValue(rec, 0, Value::string("ab"));
  t->setValue(rec, 1, Value::string("xyz"));
  t->setValue(rec, 3, Value::number(Decimal::parse("2.5")));
  // Each field enters the key at its full width: CODE C(4) gives "ab" and two blanks, so NAME
  // always starts at byte 4. STR(n,5,1) is five wide and puts two blanks before 2.5, which makes
  // four in a row.
  const std::pair<const char*, std::string> cases[] = {
      {"code", "ab  "},
      {" CODE + name ", "ab  xyz   "},
      {"name+code", "xyz   ab  "},
      {"code+UPPER(name)", "ab  XYZ   "},
      {"code+STR(n,5,1)", "ab    2.5"},
  };
  for (const auto& [expression, want] : cases)
    EXPECT_EQ(IndexKey::compile(*t, expression, "").key(*t, rec, 1), want) << expression;
}

// Held writes must leave the same tree as writing after every change: the
// splits and merges read page sizes that, unheld, the encoding leaves behind.
TEST(IndexSet, HeldWritesGiveTheSameFileAsWritingEveryChange) {
  // Both fixtures get the same operations in the same order; they differ only in when the index
  // pages are written.
  Fixture plain, held;
  std::mt19937 rng(77);
  std::vector<Row> model;
  std::int32_t next_id = 1;
  const std::string held_cdx = IndexSet::structuralPath(held.path);
  for (int batch = 0; batch < 12; ++batch) {
    held.set->holdWrites();
    held.set->holdWrites();  // holds nest: only the outer release writes
    for (int op = 0; op < 200; ++op) {
      // An empty model forces an append, as there is no record yet to change and rng() % 0 would
      // be undefined.
      const int what = model.empty() ? 0 : static_cast<int>(rng() % 10);
      const std::size_t i = model.empty() ? 0 : rng() % model.size();
      const auto recno = static_cast<std::uint32_t>(i + 1);
      if (what < 5) {
        model.push_back(randomRow(rng, next_id++));
      } else if (what < 8) {
        Row r = randomRow(rng, model[i].id);
        r.deleted = model[i].deleted;
        model[i] = r;
      } else {
        // The model changes before the tables do, so the flag read below is already the new one:
        // set means the record is to be deleted.
        model[i].deleted = !model[i].deleted;
      }
      for (Fixture* fx : {&plain, &held}) {
        Table& t = *fx->table;
        if (what < 5)
          t.appendRecord(recordOf(t, model.back()));
        else if (what < 8)
          t.writeRecord(recno, recordOf(t, model[i]));
        else
          model[i].deleted ? t.deleteRecord(recno) : t.recall(recno);
      }
    }
    // The outer hold is still in force after this release, so the checks that follow must be
    // answered with the held changes included.
    held.set->releaseWrites();
    EXPECT_EQ(held.set->check(), "") << "lookups see held changes, batch " << batch;
    EXPECT_EQ(held.set->tag("CODEDAY").entries(), expected("CODEDAY", model));
    held.set->releaseWrites();
    // Equal bytes ask for more than equal entries: the pages must have been split, merged and
    // placed in the same way.
    ASSERT_EQ(bytesOf(held_cdx), bytesOf(IndexSet::structuralPath(plain.path))) << "after batch " << batch;
  }
  held.reopen();
  EXPECT_EQ(held.set->check(), "");
}

// An exclusive table keeps its appends in memory until a flush, and the
// index pages they change wait with them: another reader meanwhile sees the
// records in the file and a whole tree for exactly those, and a refresh or a
// change to a stored record writes what waited rather than losing it.
TEST(IndexSet, PagesWaitingForAppendsLeaveTheFilesWholeForAnotherReader) {
  Fixture fx;
  std::mt19937 rng(5);
  std::vector<Row> model;
  // Opens its own shared, read-only handles each time, so it sees just what the files hold and
  // nothing of the writer's memory.
  auto readerSees = [&](const char* when) {
    SCOPED_TRACE(when);
    OpenOptions o;
    o.exclusive = false;
    o.readOnly = true;
    auto t = Table::open(fx.path, o);
    auto set = IndexSet::openStructural(*t);
    ASSERT_NE(set, nullptr);
    // The expected count is what the writer has stored, not what it has appended; an index that
    // ran ahead of the table would fail the check below.
    EXPECT_EQ(t->recordCount(), fx.table->recordsInStorage());
    EXPECT_EQ(set->check(), "");
  };
  for (int round = 0; round < 8; ++round) {
    for (int op = 0; op < 400; ++op) {
      // Ids count up with the model's size and never repeat, so the candidate tag refuses none of
      // these appends.
      model.push_back(randomRow(rng, static_cast<std::int32_t>(model.size() + 1)));
      fx.table->appendRecord(recordOf(*fx.table, model.back()));
    }
    // Makes sure that the situation under test exists: if the appends were already stored, the
    // rest would prove nothing.
    ASSERT_LT(fx.table->recordsInStorage(), model.size()) << "the appends wait in memory";
    readerSees("appends waiting");
    // Rounds 1, 4 and 7 change a stored record, rounds 2 and 5 refresh, and the others only append
    // and flush.
    if (round % 3 == 1) {
      // A stored record changes: written at once, after the waiting pages.
      const std::size_t i = rng() % fx.table->recordsInStorage();
      model[i].code = "Z" + std::to_string(round);
      // Rounds 1 and 7 also mark the record deleted, which takes it out of the filtered tag. The
      // index must follow that together with the new code.
      model[i].deleted = round % 2 == 1;
      fx.table->writeRecord(static_cast<std::uint32_t>(i + 1), recordOf(*fx.table, model[i]));
      readerSees("a stored record changed");
    } else if (round % 3 == 2) {
      fx.set->refresh();
      // The model includes the appends that were still waiting, so a refresh that simply dropped
      // changed pages would leave entries missing here.
      EXPECT_EQ(fx.set->tag("CODE").entries(), expected("CODE", model)) << "refresh kept the appends' pages";
    }
    fx.table->flush();
    readerSees("flushed");
  }
  fx.reopen();
  EXPECT_EQ(fx.set->check(), "");
  for (const char* tag : {"ID", "CODE", "AMOUNT", "DAY", "NAMEDESC", "CODEDAY"})
    EXPECT_EQ(fx.set->tag(tag).entries(), expected(tag, model)) << tag;
}

TEST(IndexSet, SeekMatchesExactlyOrByPrefixAndNeverTheNearestKey) {
  Fixture fx;
  Table& t = *fx.table;
  // B20 occurs twice and B2 is a prefix of it, so a seek has to choose between equal keys and
  // between a shorter and a longer one.
  const std::vector<Row> rows = {{1, "B20", "X", 150, 2451545}, {2, "B2", "Y", 150, 2451546},
                                 {3, "C1", "Z", -5, 2451547}, {4, "B20", "W", 99, 2451548}};
  for (const Row& r : rows) t.appendRecord(recordOf(t, r));
  EXPECT_TRUE(fx.set->seek("code", Value::string("B20")));
  // Records 1 and 4 both hold B20; the seek stops at the first.
  EXPECT_EQ(t.recno(), 1u);
  EXPECT_TRUE(fx.set->seek("code", Value::string("B")));  // the first key that begins with it
  // Padded with blanks to eight bytes, B2 sorts before B20, so the first key starting with B
  // belongs to record 2.
  EXPECT_EQ(t.recno(), 2u);
  EXPECT_FALSE(fx.set->seek("code", Value::string("B3")));
  // A miss leaves the table at the end of file, not on C1, the next key in order.
  EXPECT_TRUE(t.eof());
  EXPECT_TRUE(fx.set->seek("amount", Value::number(-5, 2)));
  EXPECT_EQ(t.recno(), 3u);
  EXPECT_FALSE(fx.set->seek("amount", Value::number(1)));  // between 0.99 and 1.50
  EXPECT_TRUE(fx.set->seek("day", Value::date(Date::fromJulian(2451548))));
  EXPECT_EQ(t.recno(), 4u);
  // Deleted rows are passed over unless shown.
  t.deleteRecord(1);
  EXPECT_TRUE(fx.set->seek("code", Value::string("B20")));
  // Record 1 is now hidden, so the seek goes on to the next record with the same key.
  EXPECT_EQ(t.recno(), 4u);
  t.setShowDeleted(true);
  EXPECT_TRUE(fx.set->seek("code", Value::string("B20")));
  EXPECT_EQ(t.recno(), 1u);
  // Text typed by a user must give the same key bytes as the number itself.
  EXPECT_EQ(fx.set->key("amount").searchKeyFromText("1.50", t.codepageMark()), cdxDoubleKey(1.5));
}

TEST(IndexSet, UniquenessIsRefusedBeforeAnythingIsWritten) {
  Fixture fx;
  Table& t = *fx.table;
  t.appendRecord(recordOf(t, {7, "A", "N", 1, 2451545}));
  t.appendRecord(recordOf(t, {8, "B", "N", 1, 2451545}));
  // The flush brings both records and their index pages into the files, so the snapshots below are
  // complete.
  t.flush();
  const auto table_bytes = bytesOf(fx.path);
  const auto index_bytes = bytesOf(IndexSet::structuralPath(fx.path));
  try {
    // Only the id repeats; the code is new, so the message must name ID.
    t.appendRecord(recordOf(t, {7, "C", "N", 1, 2451545}));
    FAIL() << "duplicate accepted";
  } catch (const XbaseError& e) {
    EXPECT_EQ(e.code(), ErrorCode::UniquenessViolated);
    EXPECT_EQ(e.message(), "Uniqueness of index ID is violated");
  }
  // Record 2 tries to take the id of record 1: a change is held to the same rule as an append.
  EXPECT_EQ(codeOf([&] { t.writeRecord(2, recordOf(t, {7, "B", "N", 1, 2451545})); }),
            ErrorCode::UniquenessViolated);
  // If a refused call had left something waiting in memory, this flush would write it and the byte
  // comparison would find it.
  t.flush();
  EXPECT_EQ(bytesOf(fx.path), table_bytes);
  EXPECT_EQ(bytesOf(IndexSet::structuralPath(fx.path)), index_bytes);
  EXPECT_EQ(t.recordCount(), 2u);
  // A record may keep its own key; a candidate tag over duplicates is not built.
  t.writeRecord(1, recordOf(t, {7, "Z", "N", 1, 2451545}));
  // Records 1 and 3 now share the code Z, which the plain CODE tag accepts but a candidate tag on
  // the same expression cannot.
  t.appendRecord(recordOf(t, {9, "Z", "N", 1, 2451545}));
  EXPECT_EQ(codeOf([&] { fx.set->createTag({"CODEU", "code", "", false, true, false}); }),
            ErrorCode::UniquenessViolated);
  // The refused tag must leave no trace in the directory: the six tags of the fixture remain.
  EXPECT_EQ(fx.set->tags().size(), 6u);
  EXPECT_EQ(fx.set->check(), "");
}

TEST(IndexSet, TheTableFlagOpensTheIndexAndTagsAreListedWithTheirDefinitions) {
  Fixture fx;
  fx.table->appendRecord(recordOf(*fx.table, {1, "A", "N", 1, 2451545}));
  fx.reopen();
  EXPECT_TRUE(fx.table->tableFlags() & table_flags::kStructuralIndex);
  auto tags = fx.set->tags();
  ASSERT_EQ(tags.size(), 6u);
  // Tags are listed in the order they were created, which the fixed positions here rely on.
  EXPECT_EQ(tags[0].name, "ID");
  EXPECT_TRUE(tags[0].candidate);
  EXPECT_EQ(tags[4].name, "NAMEDESC");
  EXPECT_TRUE(tags[4].descending);
  EXPECT_EQ(tags[5].expression, "code+DTOS(day)");
  EXPECT_EQ(tags[5].filter, "!DELETED()");
  // Eight bytes of code and eight of DTOS() make 16.
  EXPECT_EQ(tags[5].key_length, 16u);
  // Tag names are matched without regard to case.
  fx.set->dropTag("code");
  EXPECT_EQ(fx.set->tags().size(), 5u);
  EXPECT_EQ(fx.set->check(), "");
  for (const char* n : {"ID", "AMOUNT", "DAY", "NAMEDESC"}) fx.set->dropTag(n);
  // CODEDAY is still there, so the table must stay flagged; only dropping the last tag clears the
  // flag.
  EXPECT_TRUE(fx.table->tableFlags() & table_flags::kStructuralIndex);
  fx.set->dropTag("CODEDAY");
  EXPECT_FALSE(fx.table->tableFlags() & table_flags::kStructuralIndex);
  fx.set->createTag({"CODE", "code", "", false, false, false});
  EXPECT_TRUE(fx.table->tableFlags() & table_flags::kStructuralIndex);
  // 13 x C(20) is past the 240-byte key limit; a memo has no fixed length.
  std::string long_key = "name";
  for (int i = 0; i < 12; ++i) long_key += "+name";
  // The name occurs 13 times, once at the start and 12 times from the loop, which makes 13 x 20 =
  // 260 bytes.
  EXPECT_EQ(codeOf([&] { fx.set->createTag({"LONG", long_key, "", false, false, false}); }), ErrorCode::InvalidArgument);
  EXPECT_EQ(codeOf([&] { fx.set->createTag({"BAD", "nosuchfield", "", false, false, false}); }),
            ErrorCode::VariableNotFound);
  // Neither refused tag was added; only CODE, created after the others were dropped, is listed.
  EXPECT_EQ(fx.set->tags().size(), 1u);
  // A flagged table without its index file is an error that names the file.
  fx.set.reset();
  fx.table.reset();
  fs::remove(IndexSet::structuralPath(fx.path));
  // The table itself opens without its index; it is openStructural() that reports the missing
  // file.
  auto t = Table::open(fx.path);
  try {
    IndexSet::openStructural(*t);
    FAIL();
  } catch (const XbaseError& e) {
    EXPECT_EQ(e.code(), ErrorCode::FileNotFound);
    EXPECT_NE(e.file().find("stock.cdx"), std::string::npos);
  }
}

TEST(IndexSet, AKeyLengthThatDisagreesWithItsExpressionIsReportedAndRepairedByReindex) {
  Fixture fx;
  for (std::int32_t i = 1; i <= 300; ++i) fx.table->appendRecord(recordOf(*fx.table, {i, "C" + std::to_string(i), "N", i, 2451545}));
  fx.set.reset();
  fx.table.reset();
  const std::string cdx = IndexSet::structuralPath(fx.path);
  auto bytes = bytesOf(cdx);
  // The CODE tag's header: found through the directory of a copy.
  auto copy = std::make_unique<MemoryStorage>("copy");
  // The directory is read from a copy in memory, so looking up the offset does not touch the file
  // that is about to be changed.
  copy->writeAt(0, bytes.data(), bytes.size());
  auto f = CdxFile::open(std::move(copy));
  const std::uint32_t header = f->findTag("CODE")->info().header_offset;
  // Byte 12 of a tag header is the low byte of its key length; 8 fits in it, so changing this one
  // byte is enough.
  bytes[header + 12] = 9;  // C(8) keys claimed as 9 bytes
  writeBytes(cdx, bytes);
  fx.table = Table::open(fx.path);
  try {
    IndexSet::openStructural(*fx.table);
    FAIL();
  } catch (const XbaseError& e) {
    EXPECT_EQ(e.code(), ErrorCode::IndexMismatch);
    EXPECT_NE(e.message().find("CODE"), std::string::npos) << e.message();
  }
  // The normal mode refuses such an index. Repair opens it all the same, so that it can be
  // rebuilt, and check() still reports the problem until then.
  auto set = IndexSet::openStructural(*fx.table, IndexSet::Mode::Repair);
  EXPECT_NE(set->check(), "");
  set->reindex();
  EXPECT_EQ(set->check(), "");
  EXPECT_EQ(set->tag("code").keyLength(), 8u);
  EXPECT_EQ(set->tag("code").entries().size(), 300u);
}

TEST(IndexSet, CheckNamesTheFirstDisagreement) {
  Fixture fx;
  for (std::int32_t i = 1; i <= 50; ++i) fx.table->appendRecord(recordOf(*fx.table, {i, "K" + std::to_string(i), "N", i, 2451545}));
  // Change the table behind the index's back.
  fx.set.reset();
  // With the set gone the table has no index to keep up, so this write leaves CODE holding K10 for
  // record 10 while the record says ZZ.
  RecordBuffer rec = fx.table->readRecord(10);
  fx.table->setValue(rec, 1, Value::string("ZZ"));
  fx.table->writeRecord(10, rec);
  // Opening succeeds because the definitions still agree with the table; only check() compares the
  // keys with the records.
  fx.set = IndexSet::openStructural(*fx.table);
  const std::string problem = fx.set->check();
  EXPECT_NE(problem.find("tag CODE"), std::string::npos) << problem;
  EXPECT_NE(problem.find("record 10"), std::string::npos) << problem;
  fx.set->reindex();
  EXPECT_EQ(fx.set->check(), "");
}

TEST(IndexSet, DateTimeLogicalAndNullableKeysOrderAsTheirValues) {
  const TempDir scratch;
  const std::string dir = scratch.path();
  auto t = Table::create(dir + "/k.dbf", parseFieldList("AT T, OK L, NICK C(4) NULL, QTY I"));
  auto set = IndexSet::openOrCreateStructural(*t);
  set->createTag({"AT", "at", "", false, false, false});
  set->createTag({"OK", "ok", "", false, false, false});
  set->createTag({"NICK", "nick", "", false, false, false});
  set->createTag({"QTY", "qty", "", true, false, false});
  struct R {
    const char* at;
    bool ok;
    const char* nick;  // nullptr = NULL
    std::int32_t qty;
  };
  // The times lie one second apart around 10:00:00, so a key that lost precision would change the
  // order. The integers include a negative one and zero.
  const std::vector<R> rows = {{"2024-01-02T10:00:00", true, "bb", -5},
                               {"2024-01-02T09:59:59", false, nullptr, 70000},
                               {"2023-12-31T23:00:00", true, "a", 0},
                               {"2024-01-02T10:00:01", false, "", 3}};
  for (const R& r : rows) {
    RecordBuffer rec = t->blankRecord();
    t->setValue(rec, 0, Value::dateTime(DateTime::parse(r.at)));
    t->setValue(rec, 1, Value::logical(r.ok));
    // NULL and the empty string are both stored, since the key has to tell them apart.
    t->setValue(rec, 2, r.nick ? Value::string(r.nick) : Value::null());
    t->setValue(rec, 3, Value::integer(r.qty));
    t->appendRecord(rec);
  }
  auto order = [&](const char* tag) {
    std::vector<std::uint32_t> out;
    for (const auto& e : set->tag(tag).entries()) out.push_back(e.recno);
    return out;
  };
  EXPECT_EQ(order("AT"), (std::vector<std::uint32_t>{3, 2, 1, 4}));
  // False sorts before true, and equal keys follow in record order.
  EXPECT_EQ(order("OK"), (std::vector<std::uint32_t>{2, 4, 1, 3}));
  EXPECT_EQ(order("NICK"), (std::vector<std::uint32_t>{2, 4, 3, 1}));  // NULL first, then "" < "a" < "bb"
  EXPECT_EQ(order("QTY"), (std::vector<std::uint32_t>{2, 4, 3, 1}));   // descending
  // A nullable field adds one byte to the key: 4 + 1 = 5.
  EXPECT_EQ(set->tag("NICK").keyLength(), 5u);
  EXPECT_EQ(set->check(), "");
  // Records 1 and 3 are both true; the lookup returns the first.
  EXPECT_EQ(set->find("OK", set->key("OK").searchKeyFromText("T", t->codepageMark())), 1u);
  EXPECT_EQ(set->find("AT", set->key("AT").searchKey(Value::dateTime(DateTime::parse("2024-01-02T09:59:59")))), 2u);
}

// Rebuilding a platform-written index from its table gives the platform's
// bytes, apart from what nothing shows the meaning of: change counters and
// stale bytes in headers (8-11, 16-35), the directory's extra option bits,
// node attribute bit 2, leaf free gaps.
// Files holding pages of dropped tags, or trees the platform grew by inserts,
// have another layout and are left to the key comparison of check().
TEST(IndexSet, ReindexReproducesThePlatformsIndexBytes) {
  const TempDir scratch;
  const std::string dir = scratch.path();
  // reindex() rewrites the files, so it runs on a copy.
  fs::copy(std::string(KOVA_TESTDATA) + "/tables", dir, fs::copy_options::recursive);
  std::size_t identical = 0;
  for (auto& e : fs::recursive_directory_iterator(dir)) {
    if (lowerExt(e.path()) != ".dbf" && lowerExt(e.path()) != ".dbc") continue;
    if (e.path().string().find("xbase-samples") != std::string::npos) continue;  // another tool's files
    auto t = Table::open(e.path().string());
    if (!(t->tableFlags() & table_flags::kStructuralIndex)) continue;
    auto set = IndexSet::openStructural(*t);
    // The path is taken while the set is open, because it is needed after the set has been
    // released.
    const std::string path = set->file().name();
    const auto before = bytesOf(path);
    bool single_leaves = true;
    // With one page per tag the layout follows from the keys alone. A larger tree may have been
    // split differently as it grew, so it is rebuilt but not compared byte by byte.
    for (const auto& info : set->tags()) single_leaves &= set->tag(info.name).pages().size() == 1;
    set->reindex();
    set.reset();
    const auto after = bytesOf(path);
    if (!single_leaves || after.size() != before.size()) continue;
    SCOPED_TRACE(path);
    std::vector<bool> ignore(before.size(), false);
    for (std::size_t off = 0; off < before.size(); off += kCdxPageSize) {
      // Page 0 is the directory's header. Later headers are recognised by two bytes of the page:
      // byte 15 equal to 1 and bit 0x20 set in byte 14.
      const bool header = off == 0 || (off >= 1536 && (before[off + 15] == 1) && (before[off + 14] & 0x20));
      if (header) {
        for (std::size_t i = 8; i < 12; ++i) ignore[off + i] = true;
        for (std::size_t i = 16; i < 36; ++i) ignore[off + i] = true;
        if (off == 0) ignore[14] = true;
        // A header takes two pages. This step and the loop's own pass over the second one, which
        // has no ignored bytes and is therefore compared in full.
        off += kCdxPageSize;  // the expression pool
        continue;
      }
      ignore[off] = true;  // attributes
      // Bit 2 marks a leaf, the only kind of node whose free gap is left out of the comparison.
      if (before[off] & 2) {
        const std::size_t n = before[off + 2] | (before[off + 3] << 8);
        // The gap starts after the 24-byte leaf header and n packed entries of the size given in
        // byte 23: ten entries of 3 bytes put it at 24 + 30 = 54. Its length is in bytes 12 and
        // 13.
        const std::size_t gap = 24 + n * before[off + 23];
        const std::size_t free = before[off + 12] | (before[off + 13] << 8);
        for (std::size_t i = gap; i < gap + free && i < kCdxPageSize; ++i) ignore[off + i] = true;
        // The attribute byte is ignored as a whole above, so its two low bits are compared here on
        // their own.
        EXPECT_EQ(before[off] & 3, after[off] & 3);
      }
    }
    std::size_t diffs = 0;
    for (std::size_t i = 0; i < before.size(); ++i)
      if (!ignore[i] && before[i] != after[i]) ++diffs;
    EXPECT_EQ(diffs, 0u);
    identical += diffs == 0;
  }
  // Many files are skipped above, so a minimum number of exact matches is required.
  EXPECT_GE(identical, 8u);
}

TEST(IndexSet, TwoSharedHandlesSeeEachOthersChanges) {
  Fixture fx;
  fx.table->appendRecord(recordOf(*fx.table, {1, "A", "N", 1, 2451545}));
  fx.set.reset();
  fx.table.reset();
  OpenOptions shared;
  shared.exclusive = false;
  auto a = Table::open(fx.path, shared), b = Table::open(fx.path, shared);
  auto ia = IndexSet::openStructural(*a), ib = IndexSet::openStructural(*b);
  // This makes ib read the tree before a changes it, so the lookup after the refresh must not
  // answer from the old pages.
  EXPECT_EQ(ib->find("code", "A"), 1u);
  for (std::int32_t i = 2; i <= 400; ++i) a->appendRecord(recordOf(*a, {i, "K" + std::to_string(i), "N", i, 2451545}));
  b->refresh();
  // Id, code number and record number run together here, so K399 is in record 399.
  EXPECT_EQ(ib->find("code", "K399"), 399u);
  // Id 7 was added through the other handle; the uniqueness check must see it.
  EXPECT_EQ(codeOf([&] { b->appendRecord(recordOf(*b, {7, "Z", "N", 1, 2451545})); }), ErrorCode::UniquenessViolated);
  b->appendRecord(recordOf(*b, {401, "Z", "N", 1, 2451545}));
  // Nothing refreshes a before this lookup, so ia has to notice by itself that b changed the
  // index.
  EXPECT_EQ(ia->find("code", "Z"), 401u);
  ib->reindex();
  // The reindex through b replaced the whole tree, and after a refresh ia must follow the new
  // pages.
  a->refresh();
  EXPECT_EQ(ia->check(), "");
  // One record from the fixture, 399 through a and one through b; the refused append is not among
  // them.
  EXPECT_EQ(ia->tag("id").entries().size(), 401u);
}

TEST(IndexSet, AUniqueTagHoldsTheFirstRecordOfEachKey) {
  Fixture fx;
  Table& t = *fx.table;
  // Unlike a candidate tag, a unique one refuses nothing: repeated codes go into the table and
  // just get no entry.
  fx.set->createTag({"UCODE", "code", "", false, false, true});
  for (std::int32_t i = 1; i <= 5; ++i) t.appendRecord(recordOf(t, {i, i % 2 ? "ODD" : "EVEN", "N", i, 2451545}));
  auto recnos = [&] {
    std::vector<std::uint32_t> out;
    for (const auto& e : fx.set->tag("UCODE").entries()) out.push_back(e.recno);
    return out;
  };
  EXPECT_EQ(recnos(), (std::vector<std::uint32_t>{2, 1}));  // EVEN before ODD
  t.writeRecord(1, recordOf(t, {1, "ZED", "N", 1, 2451545}));  // the next ODD record takes its place
  // Record 3 now stands for ODD, and record 1 comes last under ZED.
  EXPECT_EQ(recnos(), (std::vector<std::uint32_t>{2, 3, 1}));
  EXPECT_EQ(fx.set->check(), "");
  fx.set->reindex();
  // A rebuild must choose the same records as the step-by-step upkeep did.
  EXPECT_EQ(recnos(), (std::vector<std::uint32_t>{2, 3, 1}));
}

TEST(IndexSet, SkippingAfterAReplaceMovesFromTheRecordsNewKey) {
  Fixture fx;
  Table& t = *fx.table;
  for (const char* c : {"A", "C", "E", "G"}) t.appendRecord(recordOf(t, {static_cast<std::int32_t>(t.recordCount() + 1), c, "N", 1, 2451545}));
  fx.set->setOrder("code");
  t.goTop();
  ASSERT_EQ(t.recno(), 1u);  // A
  // Field 1 is CODE, so record 1 moves from the front to between E and G while the table stands on
  // it. The tag order is now records 2, 3, 1, 4, and a skip that started from the old key A would
  // land on C.
  t.replace({{1, Value::string("F")}});
  t.skip(1);
  EXPECT_EQ(t.recno(), 4u);  // G follows F
  // Two steps back from G pass F, the replaced record, and reach E.
  t.skip(-2);
  EXPECT_EQ(t.recno(), 3u);  // E, before F
  fx.set->clearOrder();
  t.goTop();
  t.skip(1);
  EXPECT_EQ(t.recno(), 2u);  // natural order again
}
