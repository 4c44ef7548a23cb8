#include "xbase/storage.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "xbase/error.h"

using namespace kova::xbase;

TEST(Storage, MemoryAndFileBehaveAlikeAndShortReadsAreCorrupt) {
  std::string dir = kova::platform::makeTempDir("kova-storage-");
  FileStorage fs(kova::platform::File::open(dir + "/t.bin", kova::platform::OpenMode::Create));
  MemoryStorage ms;
  for (Storage* s : {static_cast<Storage*>(&fs), static_cast<Storage*>(&ms)}) {
    s->writeAt(3, "abc", 3);
    EXPECT_EQ(s->size(), 6u);
    char buf[4] = {};
    EXPECT_EQ(s->readAt(3, buf, 4), 3u);
    EXPECT_EQ(std::string(buf, 3), "abc");
    try {
      s->readExact(4, buf, 4);
      FAIL() << "short read must throw";
    } catch (const XbaseError& e) {
      EXPECT_EQ(e.code(), ErrorCode::Corrupt);
      EXPECT_EQ(e.file(), s->name());
    }
    s->truncate(2);
    EXPECT_EQ(s->size(), 2u);
  }
  std::filesystem::remove_all(dir);
}
