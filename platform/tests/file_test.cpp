/*
 * Checks the File handle, its byte-range locks, the atomic whole-file write and the mapped
 * FileView against real files. Each test works in a temporary folder of its own and removes it at
 * the end.
 */
#include "platform/file.h"

#include <gtest/gtest.h>

#include <filesystem>

using namespace kova::platform;

TEST(File, PositionalReadWriteAndErrors) {
  std::string dir = makeTempDir("kova-file-");
  std::string path = dir + "/a.bin";
  {
    File f = File::open(path, OpenMode::CreateNew);
    // Writing 4 bytes at offset 4 of an empty file makes it 8 bytes long, with a gap before them.
    f.writeAt(4, "wxyz", 4);
    EXPECT_EQ(f.size(), 8u);
    char buf[8];
    // From offset 2 just 6 of the 8 wanted bytes exist, and readAt reports the short count.
    // readExact finds 2 of 4 at offset 6 and throws instead.
    EXPECT_EQ(f.readAt(2, buf, 8), 6u);
    EXPECT_THROW(f.readExact(6, buf, 4), IoError);
  }
  try {
    File::open(path, OpenMode::CreateNew);
    FAIL() << "expected Exists";
  } catch (const IoError& e) {
    EXPECT_EQ(e.kind(), IoError::Kind::Exists);
  }
  try {
    File::open(dir + "/missing", OpenMode::Read);
    FAIL() << "expected NotFound";
  } catch (const IoError& e) {
    EXPECT_EQ(e.kind(), IoError::Kind::NotFound);
    EXPECT_NE(std::string(e.what()).find("missing"), std::string::npos);
  }
  std::filesystem::remove_all(dir);
}

TEST(File, LocksConflictBetweenHandlesOfOneProcess) {
  std::string dir = makeTempDir("kova-lock-");
  std::string path = dir + "/t.dbf";
  File a = File::open(path, OpenMode::Create);
  File b = File::open(path, OpenMode::ReadWrite);
  ASSERT_TRUE(a.tryLock(100, 1, true));
  // Both handles belong to this process, where classic POSIX record locks would not conflict. Byte
  // 101 lies outside the locked range and stays free.
  EXPECT_FALSE(b.tryLock(100, 1, true));
  EXPECT_TRUE(b.tryLock(101, 1, true));
  a.unlock(100, 1);
  EXPECT_TRUE(b.tryLock(100, 1, true));
  a.close();
  b.close();
  std::filesystem::remove_all(dir);
}

TEST(File, AtomicWholeFileReplace) {
  std::string dir = makeTempDir("kova-atomic-");
  std::string path = dir + "/x";
  writeWholeFileAtomic(path, "old", 3);
  writeWholeFileAtomic(path, "newer", 5);
  auto data = readWholeFile(path);
  EXPECT_EQ(std::string(data.begin(), data.end()), "newer");
  // The temporary name next to the target must be gone after the replacement.
  EXPECT_FALSE(fileExists(path + ".tmp~"));
  std::filesystem::remove_all(dir);
}

TEST(FileView, ShowsWritesOfEveryHandleAndFollowsTheSizeItIsGiven) {
  std::string dir = makeTempDir("kova-view-");
  std::string path = dir + "/v.bin";
  File w = File::open(path, OpenMode::Create);
  w.writeAt(0, "abcdef", 6);
  File r = File::open(path, OpenMode::Read);
  FileView v;
  v.resize(r, r.size());
  ASSERT_EQ(v.size(), 6u);
  // No resize follows this write, so the view has to show another handle's change by itself.
  w.writeAt(1, "XY", 2);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(v.data()), 6), "aXYdef");
  // Grown far enough that the view cannot stay inside its first page.
  std::string tail(20000, 'z');
  // A distinct last byte shows that the view reaches the true end, at offset 20005.
  tail.back() = '!';
  w.writeAt(6, tail.data(), tail.size());
  v.resize(r, r.size());
  ASSERT_EQ(v.size(), 6u + tail.size());
  EXPECT_EQ(v.data()[1], 'X');
  EXPECT_EQ(v.data()[v.size() - 1], '!');
  FileView moved = std::move(v);
  EXPECT_EQ(v.size(), 0u);
  EXPECT_EQ(moved.data()[0], 'a');
  // A size of 0 leaves no mapping, so data() is null.
  moved.resize(r, 0);
  EXPECT_EQ(moved.data(), nullptr);
  std::filesystem::remove_all(dir);
}
