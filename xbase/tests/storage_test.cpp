/*
 * Puts a file-backed and a memory-backed storage through the same writes, short reads and
 * truncation, and then lets a second handle change the file under a file storage. The first test
 * reaches both kinds through the base class, so one set of expectations holds for the two. In the
 * second, each read has to show the file as it is at that moment, whichever handle wrote last.
 */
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
    // Writing at 3 in an empty storage leaves a hole at 0 to 2, so the size is 3 + 3 = 6.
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
    // A write across the end overwrites what is there and adds the rest;
    // a hole reads as zeros.
    s->writeAt(5, "xyz", 3);
    // Filled with ones so that the zeros expected from the hole must come from the read.
    char all[8] = {1, 1, 1, 1, 1, 1, 1, 1};
    ASSERT_EQ(s->readAt(0, all, 8), 8u);
    EXPECT_EQ(std::string(all, 8), std::string("\0\0\0abxyz", 8));
    s->truncate(2);
    EXPECT_EQ(s->size(), 2u);
  }
  std::filesystem::remove_all(dir);
}

TEST(Storage, FileReadsSeeOtherHandlesWritesGrowthAndOwnTruncation) {
  std::string dir = kova::platform::makeTempDir("kova-storage-");
  const std::string path = dir + "/t.bin";
  kova::platform::File other = kova::platform::File::open(path, kova::platform::OpenMode::Create);
  other.writeAt(0, "0123456789", 10);
  FileStorage fs(kova::platform::File::open(path, kova::platform::OpenMode::ReadWrite));
  // Returns just the bytes that were read: the '?' filling is cut to the count readAt gives, so a
  // read at or past the end yields "".
  auto read = [&](std::uint64_t at, std::size_t n) {
    std::string b(n, '?');
    b.resize(fs.readAt(at, b.data(), n));
    return b;
  };
  EXPECT_EQ(read(0, 10), "0123456789");
  other.writeAt(2, "ab", 2);
  EXPECT_EQ(read(0, 4), "01ab");
  // Past the end that was seen: the file has grown since.
  other.writeAt(10, "XYZ", 3);
  EXPECT_EQ(read(8, 5), "89XYZ");
  EXPECT_EQ(read(12, 4), "Z");
  EXPECT_EQ(read(13, 4), "");
  EXPECT_EQ(read(100, 4), "");
  fs.writeAt(13, "own", 3);
  EXPECT_EQ(read(13, 3), "own");
  fs.truncate(4);
  EXPECT_EQ(read(0, 10), "01ab");
  char buf[4];
  try {
    fs.readExact(2, buf, 4);
    FAIL() << "a read past the cut end must throw";
  } catch (const XbaseError& e) {
    EXPECT_EQ(e.code(), ErrorCode::Corrupt);
    EXPECT_EQ(e.file(), path);
  }
  fs.truncate(0);
  EXPECT_EQ(read(0, 4), "");
  other.writeAt(0, "new", 3);
  EXPECT_EQ(read(0, 4), "new");
  std::filesystem::remove_all(dir);
}
