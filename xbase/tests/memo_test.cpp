// Memo storage: replacing in place when the new bytes fit, at next-free when
// they grow; pack and zap compact the memo file; dBase III memos.
#include "xbase/fpt.h"

#include <gtest/gtest.h>

#include "test_support.h"
#include "xbase/error.h"
#include "xbase/table.h"

using namespace kova::xbase;
using namespace kova::xbase::testing;

TEST(Memo, ReplacesInPlaceWhenItFitsAndAppendsWhenItGrows) {
  auto m = MemoFile::create(std::make_unique<MemoryStorage>("m.fpt"), MemoFile::Layout::Fpt);
  EXPECT_EQ(m->nextFree(), 8u);  // the 512-byte header is 8 blocks of 64
  std::uint32_t b = m->write("short", 0);
  EXPECT_EQ(b, 8u);
  EXPECT_EQ(m->nextFree(), 9u);
  EXPECT_EQ(m->write(std::string(56, 'x'), b), b);  // 8 + 56 = one block still
  EXPECT_EQ(m->read(b), std::string(56, 'x'));
  std::uint32_t grown = m->write(std::string(57, 'y'), b);
  EXPECT_EQ(grown, 9u);
  EXPECT_EQ(m->nextFree(), 11u);
  EXPECT_EQ(m->storage().size(), 11u * 64);  // next-free is the file end
  EXPECT_EQ(m->write("", grown), 0u);
  EXPECT_THROW(MemoFile::open(std::make_unique<MemoryStorage>(), MemoFile::Layout::Fpt), XbaseError);
}

TEST(Memo, PointersOutsideTheFileAreMemoInvalid) {
  auto m = MemoFile::create(std::make_unique<MemoryStorage>("m.fpt"), MemoFile::Layout::Fpt);
  std::uint32_t b = m->write("abc", 0);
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
  m->storage().writeAt(b * 64 + 4, huge, 4);
  EXPECT_THROW(m->read(b), XbaseError);
}

TEST(Memo, PackAndZapRewriteTheMemoFile) {
  std::string dir = tempDir(), path = dir + "/m.dbf";
  auto t = Table::create(path, parseFieldList("K I, NOTE M, PIC W NULL"));
  for (int i = 0; i < 4; ++i) {
    t->appendBlank();
    t->replace({{0, Value::integer(i)}, {1, Value::string(std::string(100 + i, 'a' + i))}});
    t->setValue(1, Value::string(std::string(300, 'A' + i)));  // grows: the first value is garbage now
  }
  t->setValue(2, Value::string(std::string("\x00\x01\x02", 3)));
  t->deleteRecord(2);
  t->flush();
  std::uint64_t before = t->memo()->storage().size();
  auto map = t->pack();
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
  EXPECT_EQ(r->memo()->storage().size(), 512u);
  EXPECT_EQ(bytesOf(dir + "/m.fpt").size(), 512u);
}

TEST(Memo, DbaseThreeMemosReadAndWrite) {
  std::string dir = tempDir();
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
  r->go(3);
  EXPECT_EQ(r->getValue("ID").asDecimal(), Decimal(3));
}
