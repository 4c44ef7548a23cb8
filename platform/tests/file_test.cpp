#include "platform/file.h"

#include <gtest/gtest.h>

#include <filesystem>

using namespace kova::platform;

TEST(File, PositionalReadWriteAndErrors) {
  std::string dir = makeTempDir("kova-file-");
  std::string path = dir + "/a.bin";
  {
    File f = File::open(path, OpenMode::CreateNew);
    f.writeAt(4, "wxyz", 4);
    EXPECT_EQ(f.size(), 8u);
    char buf[8];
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
  EXPECT_FALSE(fileExists(path + ".tmp~"));
  std::filesystem::remove_all(dir);
}
