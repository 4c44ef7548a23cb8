// Memo storage: replacing in place when the new bytes fit, at next-free when
// they grow; pack and zap compact the memo file; dBase III memos.
#include "xbase/fpt.h"

#include <gtest/gtest.h>

#include <functional>

#include "test_support.h"
#include "xbase/error.h"
#include "xbase/table.h"
#include "xbase/table_check.h"

using namespace kova::xbase;
using namespace kova::xbase::testing;

TEST(Memo, ReplacesInPlaceWhenItFitsAndAppendsWhenItGrows) {
  auto m = MemoFile::create(std::make_unique<MemoryStorage>("m.fpt"), MemoFile::Layout::Fpt);
  EXPECT_EQ(m->nextFree(), 8u);  // the 512-byte header is 8 blocks of 64
  // The second argument is the block the value occupies now, 0 when it has none. The result is the
  // block the caller must keep as its pointer, because a value that grows moves.
  std::uint32_t b = m->write("short", 0);
  EXPECT_EQ(b, 8u);
  EXPECT_EQ(m->nextFree(), 9u);
  EXPECT_EQ(m->write(std::string(56, 'x'), b), b);  // 8 + 56 = one block still
  EXPECT_EQ(m->read(b), std::string(56, 'x'));
  // With the 8 bytes ahead of the text this needs 65 bytes, so two blocks. The value moves to
  // next-free, block 9, which pushes next-free to 11. Block 8 is left behind as garbage.
  std::uint32_t grown = m->write(std::string(57, 'y'), b);
  EXPECT_EQ(grown, 9u);
  EXPECT_EQ(m->nextFree(), 11u);
  EXPECT_EQ(m->storage().size(), 11u * 64);  // next-free is the file end
  // An empty value takes no block at all: its pointer becomes 0.
  EXPECT_EQ(m->write("", grown), 0u);
  // A storage with no bytes has no header to read, so open() throws instead of starting a new memo
  // file; that is the job of create().
  EXPECT_THROW(MemoFile::open(std::make_unique<MemoryStorage>(), MemoFile::Layout::Fpt), XbaseError);
}

TEST(Memo, PointersOutsideTheFileAreMemoInvalid) {
  auto m = MemoFile::create(std::make_unique<MemoryStorage>("m.fpt"), MemoFile::Layout::Fpt);
  std::uint32_t b = m->write("abc", 0);
  // The value sits in block 8, so b + 1 is the end of the file, 1000000 lies far past it, and 3
  // falls inside the header, which covers blocks 0 to 7.
  for (std::uint32_t bad : {b + 1, 1000000u, 3u}) {
    try {
      m->read(bad);
      FAIL() << bad;
    } catch (const XbaseError& e) {
      EXPECT_EQ(e.code(), ErrorCode::MemoInvalid);
      EXPECT_EQ(e.file(), "m.fpt");
    }
  }
  std::uint8_t huge[4] = {0x7F, 0xFF, 0xFF, 0xFF};  // a length past the end of the file
  // The length is in bytes 4 to 7 of the block, high byte first, here at offset 8 * 64 + 4 = 516.
  // The pointer itself stays valid, so read() must check the length as well.
  m->storage().writeAt(b * 64 + 4, huge, 4);
  EXPECT_THROW(m->read(b), XbaseError);
}

TEST(Memo, PackAndZapRewriteTheMemoFile) {
  const TempDir scratch;
  std::string dir = scratch.path(), path = dir + "/m.dbf";
  auto t = Table::create(path, parseFieldList("K I, NOTE M, PIC W NULL"));
  for (int i = 0; i < 4; ++i) {
    t->appendBlank();
    // These texts take 108 to 111 bytes with their 8-byte prefix, two blocks each. The 300 letters
    // that follow need 308 bytes, five blocks, and cannot fit in place.
    t->replace({{0, Value::integer(i)}, {1, Value::string(std::string(100 + i, 'a' + i))}});
    t->setValue(1, Value::string(std::string(300, 'A' + i)));  // grows: the first value is garbage now
  }
  // The last appended record, 4, is still current and receives the blob. The explicit length 3 is
  // needed because the bytes start with a zero.
  t->setValue(2, Value::string(std::string("\x00\x01\x02", 3)));
  t->deleteRecord(2);
  t->flush();
  std::uint64_t before = t->memo()->storage().size();
  auto map = t->pack();
  // The map is indexed by old record number and gives the new one, with slot 0 unused. Record 2
  // was deleted and maps to 0, so 3 becomes 2 and 4 becomes 3.
  EXPECT_EQ(map, (std::vector<std::uint32_t>{0, 1, 0, 2, 3}));
  std::uint64_t after = t->memo()->storage().size();
  EXPECT_LT(after, before);
  EXPECT_EQ(after, 512u + 3 * 5 * 64 + 64);  // three memos of 8 + 300 bytes, and the blob
  t->close();
  auto r = Table::open(path);
  std::vector<std::string> notes;
  for (r->goTop(); !r->eof(); r->skip()) notes.push_back(r->getValue("NOTE").asString().substr(0, 1));
  EXPECT_EQ(notes, (std::vector<std::string>{"A", "C", "D"}));
  r->goBottom();
  EXPECT_EQ(r->getValue("PIC").asString(), std::string("\x00\x01\x02", 3));
  r->zap();
  // Zap leaves nothing but the header. The next check reads the file on disk while the table is
  // still open, so the cut must already have reached it.
  EXPECT_EQ(r->memo()->storage().size(), 512u);
  EXPECT_EQ(bytesOf(dir + "/m.fpt").size(), 512u);
}

TEST(Memo, DbaseThreeMemosReadAndWrite) {
  const TempDir scratch;
  std::string dir = scratch.path();
  std::string path = copyFixture(dir, {"xbase-samples/test.dbf", "xbase-samples/test.dbt"});
  auto t = Table::open(path);
  t->go(1);
  t->setValue("NOTE", Value::string("changed, and longer than the first memo was by far"));
  t->appendBlank();
  t->setValue("NOTE", Value::string("new"));
  t->close();
  auto r = Table::open(path);
  r->go(1);
  EXPECT_EQ(r->getValue("NOTE").asString(), "changed, and longer than the first memo was by far");
  r->goBottom();
  EXPECT_EQ(r->getValue("NOTE").asString(), "new");
  // A record that was not written here still reads its own values after the memo changes around
  // it.
  r->go(3);
  EXPECT_EQ(r->getValue("ID").asDecimal(), Decimal(3));
}

namespace {
// Throws from beforeWrite, as an index would on a duplicate key, so a row is turned down before it
// is stored.
struct Refuse : TableObserver {
  void beforeWrite(const Table&, std::uint32_t, const RecordBuffer*, const RecordBuffer&) override {
    throw XbaseError(ErrorCode::UniquenessViolated, "", "uniqueness of index violated");
  }
};
// Reads the block number from the raw bytes of the current record, which lets a test tell a value
// rewritten in place from one that moved.
std::uint32_t blockOf(const Table& t, int field) {
  return codec::memoBlock(t.header(), t.currentRecord().data(), t.field(field), t.name());
}
}  // namespace

TEST(Memo, TableReplacesInPlaceOnlyOnceTheRowIsAccepted) {
  auto t = Table::createOnStorage(std::make_unique<MemoryStorage>(), nullptr, parseFieldList("NOTE M"));
  t->appendBlank();
  t->setValue(0, Value::string("first"));
  const std::uint32_t b = blockOf(*t, 0);
  t->setValue(0, Value::string("second"));
  EXPECT_EQ(blockOf(*t, 0), b);  // fits: same block
  Refuse refuse;
  t->addObserver(&refuse);
  EXPECT_THROW(t->setValue(0, Value::string("third")), XbaseError);
  // The later writes must go through, and refuse is declared after the table, so it is destroyed
  // first and must not stay registered.
  t->removeObserver(&refuse);
  EXPECT_EQ(t->getValue(0).asString(), "second");
  // The refused text would have fitted in block b. Had it been written before the observers were
  // asked, the old row would now show "third".
  EXPECT_EQ(t->memo()->read(b), "second");
  RecordBuffer copy = t->currentRecord();  // a buffered copy keeps its value readable
  // Setting a value in a buffer must leave block b alone, since the stored record still points
  // there. The new text shows only once writeRecord() stores the buffer.
  t->setValue(copy, 0, Value::string("fourth"));
  EXPECT_EQ(t->memo()->read(b), "second");
  t->writeRecord(1, copy);
  EXPECT_EQ(t->getValue(0).asString(), "fourth");
}

// A next-free block inside the header or inside blocks a memo pointer uses
// would overwrite what is there: the memo file is damaged, and neither a new
// value nor a grown one is written; the check names the memo file.
TEST(Memo, ANextFreeInsideUsedBlocksRefusesEveryMemoWrite) {
  struct Case {
    const char* name;
    bool dbt;
    std::uint32_t next_free;  // 0xFFFFFFFF: record 2's memo, 0xFFFFFFFE: inside record 3's
    const char* says;
  };
  for (const Case& c : {Case{"fpt at 0", false, 0, "inside the memo header"},
                        Case{"fpt at 5", false, 5, "inside the memo header"},
                        Case{"fpt at an earlier memo", false, 0xFFFFFFFFu, "record 3, field NOTE"},
                        Case{"fpt inside the last memo", false, 0xFFFFFFFEu, "record 3, field NOTE"},
                        Case{"dbt at 0", true, 0, "inside the memo header"},
                        Case{"dbt at an earlier memo", true, 0xFFFFFFFFu, "record 3, field NOTE"}}) {
    SCOPED_TRACE(c.name);
    const TempDir scratch;
    std::string dir = scratch.path(), path = dir + "/m.dbf";
    CreateOptions o;
    if (c.dbt) o.signature = 0x83;
    auto t = Table::create(path, parseFieldList("K N(3,0), NOTE M"), o);
    for (int i = 0; i < 3; ++i) {
      t->appendBlank();
      // The texts are 100, 300 and 500 bytes. In an fpt file they take 2, 5 and 8 blocks from
      // block 8 on, so the third starts at 15 and third + 1 is still inside it.
      t->setValue("NOTE", Value::string(std::string(100 + 200 * i, static_cast<char>('a' + i))));
    }
    t->go(2);
    const std::uint32_t second = blockOf(*t, 1);
    t->go(3);
    const std::uint32_t third = blockOf(*t, 1);
    EXPECT_EQ(t->memoDamage(), "");
    t->close();
    const std::string memo = memoPathFor(path, c.dbt);
    auto bytes = bytesOf(memo);
    const std::uint32_t next =
        c.next_free == 0xFFFFFFFFu ? second : c.next_free == 0xFFFFFFFEu ? third + 1 : c.next_free;
    // Next-free is the first four bytes of the memo file, low byte first in a dbt and high byte
    // first in an fpt. A value of 5 becomes 05 00 00 00 or 00 00 00 05.
    for (int k = 0; k < 4; ++k) bytes[static_cast<std::size_t>(k)] = c.dbt ? (next >> (8 * k)) & 0xFF : (next >> (24 - 8 * k)) & 0xFF;
    writeBytes(memo, bytes);

    // Opening a table with a damaged memo file succeeds, so its rows stay readable; it is the memo
    // writes that are refused.
    auto d = Table::open(path);
    auto findings = checkTable(*d);
    ASSERT_EQ(findings.size(), 1u);
    EXPECT_EQ(findings[0].file, memo);
    EXPECT_NE(findings[0].what.find(c.says), std::string::npos) << findings[0].what;
    auto refused = [&](const std::function<void()>& write) {
      try {
        write();
        ADD_FAILURE() << "written";
      } catch (const XbaseError& e) {
        EXPECT_EQ(e.code(), ErrorCode::MemoInvalid);
        EXPECT_EQ(e.file(), memo);
        EXPECT_NE(e.message().find("the memo file is damaged"), std::string::npos) << e.message();
      }
    };
    RecordBuffer rec = d->blankRecord();
    refused([&] { d->setValue(rec, 1, Value::string("new row")); });
    d->go(1);
    // Record 1 holds 100 bytes, so 900 cannot be written in place and would have to go to the bad
    // next-free block.
    refused([&] { d->setValue("NOTE", Value::string(std::string(900, 'z'))); });
    d->close();
    // Neither the refused writes nor close() may touch the memo file, not even its header.
    EXPECT_EQ(bytesOf(memo), bytes);
    auto r = Table::open(path);
    EXPECT_EQ(r->recordCount(), 3u);
    r->go(2);
    EXPECT_EQ(r->getValue("NOTE").asString(), std::string(300, 'b'));
  }
}
