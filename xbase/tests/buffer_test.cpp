/*
 * Tests that edits made through a BufferedTable stay out of the shared files until they are saved,
 * and that locks, conflicts, indexes and transactions behave around that save. Most tests build a
 * five-row table in a temporary directory, edit it through one station and read it through
 * another, which sees only what has reached the file. Tests with a transaction open the table
 * through the journal's storage wrapper, add it to the transaction before buffering, and remove it
 * before the handle goes. The last test does the same sharing between two real processes.
 */
#include "xbase/buffer.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "xbase/error.h"
#include "xbase/index_set.h"

namespace kova::xbase {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

// A file that cannot be opened reads as empty.
Bytes slurp(const std::string& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

constexpr int kCode = 0, kAmount = 1, kNote = 2;

// The table made in the constructor is closed when the constructor ends, so stations open finished
// files holding codes r1 to r5. Declare it first in a test: the destructor deletes the directory,
// and stations declared later are destroyed before that.
struct Shared {
  fs::path dir = platform::makeTempDir("buffer");
  std::string path = (dir / "t.dbf").string();
  std::string memo = (dir / "t.fpt").string();
  Shared() {
    auto t = Table::create(path, parseFieldList("CODE C(10), AMOUNT N(12,2), NOTE M"));
    for (int i = 1; i <= 5; ++i) {
      RecordBuffer r = t->blankRecord();
      t->setValue(r, kCode, Value::string("r" + std::to_string(i)));
      t->setValue(r, kAmount, Value::number(i * 100, 2));
      t->setValue(r, kNote, Value::string("note " + std::to_string(i)));
      t->appendRecord(r);
    }
  }
  ~Shared() { fs::remove_all(dir); }
  std::unique_ptr<Table> open(OpenOptions o = {}) const {
    // Overrides whatever the caller's options say, because several stations must hold the file at
    // once.
    o.exclusive = false;
    return Table::open(path, o);
  }
};

// One station: a shared table handle with its locks.
struct Station {
  // Declared before locks, which is built on this table's file; the locks are therefore also
  // destroyed first.
  std::unique_ptr<Table> table;
  std::unique_ptr<TableLocks> locks;
  explicit Station(const Shared& s, OpenOptions o = {})
      : table(s.open(o)), locks(std::make_unique<TableLocks>(*table->storage().file(), "t.dbf", false)) {}
  std::string code(std::uint32_t r) {
    // Without the refresh this handle could answer from what it knew before another station saved.
    // The result is padded to the field's 10 characters, which is why callers compare only a
    // prefix.
    table->refresh();
    return table->getValue(table->readRecord(r), kCode).asString();
  }
};

TEST(Buffer, EveryModeKeepsChangesUntilSavedAndRevertLeavesNoTrace) {
  for (BufferMode mode : {BufferMode::None, BufferMode::PessimisticRow, BufferMode::OptimisticRow,
                          BufferMode::PessimisticTable, BufferMode::OptimisticTable}) {
    Shared s;
    Station a(s), reader(s);
    const Bytes memo_before = slurp(s.memo);
    BufferedTable b(*a.table, mode, a.locks.get());
    b.replace(1, {{kCode, Value::string("edited")}, {kNote, Value::string(std::string(300, 'm'))}});
    EXPECT_EQ(b.getValue(1, kCode).asString().substr(0, 6), "edited");
    // Without buffering the edit goes straight to the file and nothing is pending, so the revert
    // and save steps below do not apply.
    if (mode == BufferMode::None) {
      EXPECT_EQ(reader.code(1).substr(0, 6), "edited");
      EXPECT_FALSE(b.isModified(1));
      continue;
    }
    EXPECT_EQ(reader.code(1).substr(0, 2), "r1") << static_cast<int>(mode);
    EXPECT_EQ(b.oldValue(1, kCode).asString().substr(0, 2), "r1");
    EXPECT_EQ(slurp(s.memo), memo_before);  // the buffered memo is not in the file
    b.revertRow(1);
    EXPECT_FALSE(b.isModified(1));
    EXPECT_EQ(b.getValue(1, kCode).asString().substr(0, 2), "r1");

    // A row mode may already save one row when the next is edited, while a table mode holds all
    // three changes until saveAll. The outcome must be the same either way.
    b.setValue(2, kAmount, Value::number(12345, 2));
    RowId fresh = b.append();
    b.setValue(fresh, kCode, Value::string("new"));
    b.deleteRow(3);
    EXPECT_TRUE(b.isDeleted(3));
    EXPECT_TRUE(b.saveAll());
    a.table->refresh();
    EXPECT_EQ(a.table->recordCount(), 6u);
    // The id from append is the buffer's own; savedRecno gives the record number it got, the sixth
    // after the five rows already there.
    EXPECT_EQ(b.savedRecno(fresh), 6u);
    reader.table->refresh();
    EXPECT_EQ(reader.table->getValue(reader.table->readRecord(6), kCode).asString().substr(0, 3), "new");
    EXPECT_EQ(reader.table->getValue(reader.table->readRecord(2), kAmount), Value::number(12345, 2));
    EXPECT_TRUE(reader.table->readRecord(3).deleted());
    EXPECT_TRUE(b.modified().empty());
  }
}

// A pending row reads back as its fields will store it; a value a field
// cannot hold leaves the row as it was; the save writes the same bytes as
// setting the values on the record itself, without touching other fields.
TEST(Buffer, PendingValuesReadAsStoredAndSaveTheSameBytes) {
  Shared sh;
  Station st(sh);
  BufferedTable b(*st.table, BufferMode::OptimisticTable, st.locks.get());
  // CODE is padded to its 10 characters and AMOUNT gets the two decimals of N(12,2), both before
  // any save.
  b.replace(2, {{kCode, Value::string("ab")}, {kAmount, Value::number(7)}});
  EXPECT_EQ(b.getValue(2, kCode), Value::string("ab        "));
  EXPECT_EQ(b.getValue(2, kAmount).asDecimal().toString(), "7.00");
  EXPECT_EQ(b.getValue(2, kNote), Value::string("note 2")) << "an unchanged memo reads from the record";
  // The good CODE value comes before the amount that does not fit, so a replace that applied
  // values one by one would leave "zz" behind.
  EXPECT_THROW(b.replace(2, {{kCode, Value::string("zz")}, {kAmount, Value::number(Decimal::parse("99999999999999"))}}),
               XbaseError);
  EXPECT_EQ(b.getValue(2, kCode), Value::string("ab        ")) << "a refused edit changes nothing";
  b.replace(2, {{kNote, Value::string("pending memo")}});
  b.replace(2, {{kNote, Value::string("second memo")}});
  EXPECT_EQ(b.getValue(2, kNote), Value::string("second memo"));
  const RowId fresh = b.append();
  b.replace(fresh, {{kAmount, Value::number(Decimal::parse("-3.456"))}});
  // Two decimals are kept, so -3.456 is rounded to -3.46 rather than cut to -3.45.
  EXPECT_EQ(b.getValue(fresh, kAmount).asDecimal().toString(), "-3.46");
  // A new row nobody edited yet reads, and saves, as a blank record.
  const RowId untouched = b.append();
  EXPECT_EQ(b.getValue(untouched, kCode), Value::string(std::string(10, ' ')));
  ASSERT_NE(b.pendingRecord(untouched), nullptr);
  EXPECT_TRUE(*b.pendingRecord(untouched) == st.table->blankRecord());
  EXPECT_FALSE(b.isDeleted(untouched));

  // Built by setting the same values straight on the record, before the save, as the yardstick for
  // the buffer's result.
  RecordBuffer want = st.table->readRecord(2);
  st.table->setValue(want, kCode, Value::string("ab"));
  st.table->setValue(want, kAmount, Value::number(7));
  ASSERT_TRUE(b.saveAll());
  RecordBuffer got = st.table->readRecord(2);
  // The first 23 bytes are the delete flag, 10 of CODE and 12 of AMOUNT. The memo pointer after
  // them is left out, since only the buffered row got a new memo; its text is compared instead.
  EXPECT_EQ(std::string(got.data(), got.data() + 23), std::string(want.data(), want.data() + 23));
  EXPECT_EQ(st.table->getValue(got, kNote), Value::string("second memo"));
  // New rows are saved in the order they were appended: fresh becomes record 6 and untouched
  // record 7.
  EXPECT_EQ(st.table->getValue(st.table->readRecord(6), kAmount).asDecimal().toString(), "-3.46");
  EXPECT_EQ(st.table->getValue(st.table->readRecord(6), kCode), Value::string(std::string(10, ' ')));
  EXPECT_TRUE(st.table->readRecord(7) == st.table->blankRecord());
}

TEST(Buffer, ChangesToFieldsPastTheSixtyFourthAreSaved) {
  std::string list;
  for (int i = 0; i < 70; ++i) list += (i ? ", F" : "F") + std::to_string(i) + " C(2)";
  auto t = Table::createOnStorage(std::make_unique<MemoryStorage>(), nullptr, parseFieldList(list));
  t->appendBlank();
  BufferedTable b(*t, BufferMode::OptimisticTable);
  // Fields 63 and 64 lie on either side of a 64-bit boundary. If the record of changed fields
  // wrapped there, 64 would be taken for 0 and its value lost.
  b.replace(1, {{0, Value::string("a")}, {63, Value::string("b")}, {64, Value::string("c")}});
  // The second edit adds field 69 and replaces the pending value of 64; the values of 0 and 63
  // must survive it.
  b.replace(1, {{69, Value::string("d")}, {64, Value::string("e")}});
  const RowId fresh = b.append();
  b.replace(fresh, {{66, Value::string("f")}});
  ASSERT_TRUE(b.saveAll());
  RecordBuffer r = t->readRecord(1);
  const std::vector<std::pair<int, std::string>> wanted = {{0, "a "},  {1, "  "},  {63, "b "},
                                                           {64, "e "}, {65, "  "}, {69, "d "}};
  for (const auto& [f, want] : wanted)
    EXPECT_EQ(t->getValue(r, f), Value::string(want)) << "field " << f;
  EXPECT_EQ(t->getValue(t->readRecord(2), 66), Value::string("f "));
}

TEST(Buffer, RowBufferingSavesThePendingRowWhenMovingOn) {
  Shared s;
  Station a(s), reader(s);
  BufferedTable b(*a.table, BufferMode::OptimisticRow, a.locks.get());
  b.setValue(1, kCode, Value::string("one"));
  b.setValue(1, kAmount, Value::number(1, 0));
  EXPECT_EQ(reader.code(1).substr(0, 2), "r1");
  // Another edit of row 1 only joined the pending row; moving to row 2 is what saves row 1, after
  // which only row 2 is pending.
  b.setValue(2, kCode, Value::string("two"));
  EXPECT_EQ(reader.code(1).substr(0, 3), "one");
  EXPECT_EQ(reader.code(2).substr(0, 2), "r2");
  EXPECT_EQ(b.modified(), std::vector<RowId>{2});
  EXPECT_THROW(b.setValue(2, kAmount, Value::number(1, 20)), XbaseError);  // does not fit N(12,2)
  EXPECT_EQ(b.modified(), std::vector<RowId>{2});
}

TEST(Buffer, AnOptimisticConflictIsReportedAndForceOverrides) {
  Shared s;
  Station a(s), b(s);
  BufferedTable mine(*a.table, BufferMode::OptimisticTable, a.locks.get());
  mine.setValue(1, kCode, Value::string("mine"));
  mine.setValue(4, kCode, Value::string("four"));
  // Another station changes row 1 meanwhile.
  RecordBuffer r = b.table->readRecord(1);
  // Changes AMOUNT while the pending edit is to CODE. The save must still report a conflict, so it
  // is not enough that the two stations touched different fields.
  b.table->setValue(r, kAmount, Value::number(777, 0));
  b.table->writeRecord(1, r);

  EXPECT_FALSE(mine.saveAll());
  ASSERT_TRUE(mine.lastFailure());
  EXPECT_EQ(mine.lastFailure()->row, 1);
  EXPECT_EQ(mine.lastFailure()->code, ErrorCode::UpdateConflict);
  // Row 4 has no conflict of its own, yet it stays pending along with row 1 because saveAll did
  // not succeed.
  EXPECT_EQ(mine.modified(), (std::vector<RowId>{1, 4}));
  EXPECT_EQ(b.code(1).substr(0, 2), "r1");
  EXPECT_EQ(mine.currentValue(1, kAmount), Value::number(777, 0));

  // Forcing writes only the fields changed in the buffer: CODE becomes "mine", while the other
  // station's 777 in AMOUNT remains.
  EXPECT_TRUE(mine.saveAll(true));
  EXPECT_EQ(b.code(1).substr(0, 4), "mine");
  EXPECT_EQ(b.table->getValue(b.table->readRecord(1), kAmount), Value::number(777, 0));
  EXPECT_EQ(b.code(4).substr(0, 4), "four");
}

TEST(Buffer, PessimisticBufferingLocksAtTheFirstEdit) {
  Shared s;
  Station a(s), b(s);
  BufferedTable first(*a.table, BufferMode::PessimisticRow, a.locks.get());
  BufferedTable second(*b.table, BufferMode::PessimisticTable, b.locks.get());
  BufferedTable third(*b.table, BufferMode::OptimisticTable, b.locks.get());
  first.setValue(2, kCode, Value::string("a"));
  try {
    // A pessimistic buffer takes the record lock at the edit itself, so it throws here and leaves
    // no pending change.
    second.setValue(2, kCode, Value::string("b"));
    ADD_FAILURE() << "edited a row locked elsewhere";
  } catch (const XbaseError& e) {
    EXPECT_EQ(e.code(), ErrorCode::RecordInUse);
  }
  EXPECT_FALSE(second.isModified(2));
  // An optimistic buffer accepts the edit of a locked row and meets the lock only on saving, where
  // it returns false and keeps the edit.
  third.setValue(2, kAmount, Value::number(5, 0));
  EXPECT_FALSE(third.saveRow(2));
  EXPECT_EQ(third.lastFailure()->code, ErrorCode::RecordInUse);
  EXPECT_TRUE(third.isModified(2));
  third.revertAll();
  EXPECT_TRUE(first.saveRow(2));
  // The successful saveRow released the first station's lock, so the edit refused earlier now goes
  // through.
  EXPECT_NO_THROW(second.setValue(2, kCode, Value::string("b")));
}

TEST(Buffer, AFailedSaveAllLeavesTableAndBufferAsTheyWere) {
  Shared s;
  {
    auto t = Table::open(s.path);
    // The tag has to refuse duplicate codes, as the failing save below depends on it.
    IndexSet::openOrCreateStructural(*t)->createTag({"CODE", "CODE", "", false, true});
  }
  const std::string cdx = (s.dir / "t.cdx").string();
  // Taken before the journal and the transaction exist, so the later comparisons cover whatever
  // they might write to the three files.
  const Bytes dbf_before = slurp(s.path), memo_before = slurp(s.memo), cdx_before = slurp(cdx);
  Journal journal((s.dir / "kova.kjn").string());
  Transaction txn(journal);
  OpenOptions o;
  o.wrapStorage = journalWrapper(journal);
  Station a(s, o);
  txn.add(*a.table);
  // The index gets the same wrapper as the table, so that its writes are undone together with the
  // table's. The callback then refreshes the open index after a rollback.
  auto index = IndexSet::openStructural(*a.table, IndexSet::Mode::Strict, o.wrapStorage);
  txn.onRollback([&] { index->refresh(); });
  {
    BufferedTable b(*a.table, BufferMode::OptimisticTable, a.locks.get(), {}, &txn);
    // Rows 1 and 2 could be saved by themselves; they are there so that the failure of the third
    // row has something to undo. No begin is called, so saveAll alone decides what is kept or
    // undone.
    b.setValue(1, kCode, Value::string("x1"));
    b.setValue(2, kNote, Value::string(std::string(500, 'n')));
    RowId fresh = b.append();
    b.setValue(fresh, kCode, Value::string("r5"));  // duplicate of row 5
    EXPECT_FALSE(b.saveAll());
    ASSERT_TRUE(b.lastFailure());
    EXPECT_EQ(b.lastFailure()->row, fresh);
    EXPECT_EQ(b.lastFailure()->code, ErrorCode::UniquenessViolated);
    EXPECT_EQ(b.modified(), (std::vector<RowId>{1, 2, fresh}));
    EXPECT_EQ(a.table->recordCount(), 5u);
    EXPECT_EQ(a.table->getValue(a.table->readRecord(1), kCode).asString().substr(0, 2), "r1");
    EXPECT_EQ(slurp(s.path), dbf_before);
    EXPECT_EQ(slurp(s.memo), memo_before);
    EXPECT_EQ(slurp(cdx), cdx_before);
    EXPECT_EQ(index->check(), "");
    // A result of 0 means no record: the key of row 1 must not outlive the failed save.
    EXPECT_EQ(index->find("CODE", "x1"), 0u);

    // The same buffer is saved again after the one bad value is corrected. The new row gets number
    // 6, not 7, because the failed attempt used up no record.
    b.setValue(fresh, kCode, Value::string("r6"));
    EXPECT_TRUE(b.saveAll());
    EXPECT_EQ(b.savedRecno(fresh), 6u);
    EXPECT_EQ(index->find("CODE", "r6"), 6u);
    EXPECT_EQ(index->check(), "");
  }
  // The index goes before its table leaves the transaction. The new station then proves that the
  // rows are in the file itself.
  index.reset();
  txn.remove(*a.table);
  Station reader(s);
  EXPECT_EQ(reader.code(1).substr(0, 2), "x1");
  EXPECT_EQ(reader.code(6).substr(0, 2), "r6");
  EXPECT_EQ(reader.table->getValue(reader.table->readRecord(2), kNote), Value::string(std::string(500, 'n')));
}

TEST(Buffer, RowsSavedInATransactionStayLockedUntilItEnds) {
  Shared s;
  Journal journal((s.dir / "kova.kjn").string());
  Transaction txn(journal);
  OpenOptions o;
  o.wrapStorage = journalWrapper(journal);
  Station a(s, o), other(s);
  txn.add(*a.table);
  BufferedTable b(*a.table, BufferMode::OptimisticTable, a.locks.get(), {}, &txn);
  txn.begin();
  b.setValue(1, kCode, Value::string("saved"));
  b.setValue(b.append(), kCode, Value::string("added"));
  ASSERT_TRUE(b.saveAll());
  // Saved, but not on disk before the transaction ends: others must wait.
  EXPECT_EQ(other.code(1).substr(0, 2), "r1");
  EXPECT_FALSE(other.locks->tryLockRecord(1));
  // The appended row changes the record count, so the header stays locked until the end as well,
  // and not only the saved records.
  EXPECT_THROW(other.locks->lockHeader({}), XbaseError);
  txn.end();
  EXPECT_EQ(other.code(1).substr(0, 5), "saved");
  EXPECT_EQ(other.code(6).substr(0, 5), "added");
  EXPECT_TRUE(other.locks->tryLockRecord(1));
  EXPECT_NO_THROW(other.locks->lockHeader({}));
  txn.remove(*a.table);
}

// The locks of every save made inside one transaction, and of a buffer gone
// before it ends, are held to its end and all released then; the next
// transaction starts afresh.
TEST(Buffer, RecordLocksOfSeveralSavesInATransactionAllGoAtItsEnd) {
  Shared s;
  Journal journal((s.dir / "kova.kjn").string());
  Transaction txn(journal);
  OpenOptions o;
  o.wrapStorage = journalWrapper(journal);
  Station a(s, o), other(s);
  txn.add(*a.table);
  txn.begin();
  {
    BufferedTable b(*a.table, BufferMode::PessimisticTable, a.locks.get(), {}, &txn);
    // Each edit locks its row at once in this mode, and the save inside the transaction does not
    // give the locks back.
    for (RowId r : {1, 2, 3}) b.setValue(r, kCode, Value::string("first"));
    ASSERT_TRUE(b.saveAll());
    b.setValue(5, kCode, Value::string("second"));
    ASSERT_TRUE(b.saveAll());
    b.setValue(4, kCode, Value::string("dropped"));  // pending when the buffer goes
  }
  // Row 4 was never saved and its buffer is gone, yet its lock must last as long as those of the
  // saved rows.
  for (std::uint32_t r : {1u, 2u, 3u, 4u, 5u}) EXPECT_FALSE(other.locks->tryLockRecord(r)) << r;
  txn.end();
  for (std::uint32_t r : {1u, 2u, 3u, 4u, 5u}) {
    EXPECT_TRUE(other.locks->tryLockRecord(r)) << r;
    // Given back at once, or the edit of row 2 in the next transaction would fail on this probe's
    // lock.
    other.locks->unlockRecord(r);
  }
  EXPECT_EQ(other.code(4).substr(0, 2), "r4");
  EXPECT_EQ(other.code(5).substr(0, 6), "second");
  BufferedTable b(*a.table, BufferMode::PessimisticTable, a.locks.get(), {}, &txn);
  txn.begin();
  b.setValue(2, kCode, Value::string("again"));
  ASSERT_TRUE(b.saveAll());
  EXPECT_FALSE(other.locks->tryLockRecord(2));
  // Row 3 was locked in the first transaction only; finding it free shows that the second one did
  // not inherit the old list of locks.
  EXPECT_TRUE(other.locks->tryLockRecord(3));
  txn.end();
  EXPECT_TRUE(other.locks->tryLockRecord(2));
  EXPECT_EQ(other.code(2).substr(0, 5), "again");
  txn.remove(*a.table);
}

TEST(Buffer, TwoProcessesSharingATableSeeEachOthersSavedRows) {
  Shared s;
  // up carries one byte from child to parent once the child's row is saved; down carries one back
  // once the parent's row is saved.
  int up[2], down[2];
  ASSERT_EQ(pipe(up), 0);
  ASSERT_EQ(pipe(down), 0);
  pid_t pid = fork();
  if (pid == 0) {
    // Each side closes the ends it does not use, so that a read returns end of file instead of
    // hanging if the other process dies.
    close(up[0]);
    close(down[1]);
    int code = 9;
    try {
      Station me(s);
      BufferedTable b(*me.table, BufferMode::OptimisticTable, me.locks.get(), {5, std::chrono::milliseconds(10)});
      b.setValue(b.append(), kCode, Value::string("child"));
      code = b.saveAll() ? 0 : 4;
      char c = 'a';
      if (write(up[1], &c, 1) != 1 || read(down[0], &c, 1) != 1) _exit(5);
      // The child's row took number 6, so the parent's must be 7. Exit codes tell the failures
      // apart: 3 an exception, 4 a failed save, 5 a broken pipe, 6 a missing parent row.
      if (code == 0) code = me.code(7).substr(0, 6) == "parent" ? 0 : 6;
    } catch (...) {
      code = 3;
    }
    // Leaves without running destructors, since that of Shared would delete the directory the
    // parent is still using.
    _exit(code);
  }
  close(up[1]);
  close(down[0]);
  char c = 0;
  ASSERT_EQ(read(up[0], &c, 1), 1);
  // Opened only after the child's signal, so record 6 must already be there.
  Station me(s);
  EXPECT_EQ(me.code(6).substr(0, 5), "child");
  BufferedTable b(*me.table, BufferMode::PessimisticRow, me.locks.get());
  b.setValue(b.append(), kCode, Value::string("parent"));
  EXPECT_TRUE(b.saveAll());
  // Sent only after the save, as the child looks for record 7 as soon as it gets the byte.
  ASSERT_EQ(write(down[1], &c, 1), 1);
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  close(up[0]);
  close(down[1]);
}

}  // namespace
}  // namespace kova::xbase
