/*
 * Runs extractZip, createZip and listZip against archives built in a temporary folder, and checks
 * both the result and what is left on disk. Archives come from createZip, from libzip directly,
 * from the zip command or from bytes patched afterwards, depending on what the case needs.
 * Refusals are checked by comparing the folder tree before and after, since a rejected archive
 * must not leave part of its content behind.
 */
#include "platform/zip.h"

#include <sys/stat.h>
#include <zip.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <cstdlib>
#include <map>

#include "platform/file.h"

using namespace kova::platform;
namespace fs = std::filesystem;

namespace {

// Writes an archive with libzip directly, so names our own writer refuses can
// be stored. Each entry: name, content, and Unix mode (0 = leave the default).
struct RawEntry {
  std::string name;
  std::string content;
  unsigned mode = 0;
};

// The ASSERT macros return from this function only, so the calling test carries on after a failure
// here.
void writeRawZip(const std::string& path, const std::vector<RawEntry>& entries) {
  int err = 0;
  zip_t* z = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
  ASSERT_NE(z, nullptr);
  for (const RawEntry& e : entries) {
    // The final 0 tells libzip not to free the buffer. It does not copy it either, so the entries
    // must live until zip_close has read them.
    zip_source_t* src = zip_source_buffer(z, e.content.data(), e.content.size(), 0);
    // The overwrite flag replaces an entry of the same name, so this helper cannot produce an
    // archive with a name twice.
    zip_int64_t idx = zip_file_add(z, e.name.c_str(), src, ZIP_FL_OVERWRITE);
    ASSERT_GE(idx, 0) << e.name;
    if (e.mode != 0) {
      // The Unix mode occupies the upper 16 bits of the external attributes: a link with 0777 is
      // 0xA1FF and is stored as 0xA1FF0000.
      ASSERT_EQ(zip_file_set_external_attributes(z, static_cast<zip_uint64_t>(idx), 0, ZIP_OPSYS_UNIX,
                                                 static_cast<zip_uint32_t>(e.mode) << 16),
                0);
    }
  }
  ASSERT_EQ(zip_close(z), 0);
}

std::string slurp(const fs::path& p) {
  auto bytes = readWholeFile(p.string());
  return std::string(bytes.begin(), bytes.end());
}

// Creates missing parent folders first, so tests can name nested files directly.
void put(const fs::path& p, const std::string& content) {
  fs::create_directories(p.parent_path());
  writeWholeFileAtomic(p.string(), content.data(), content.size());
}

// Every path under a folder with its content, to show that nothing changed.
std::map<std::string, std::string> snapshot(const fs::path& dir) {
  std::map<std::string, std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    // Folders are recorded too, so even a new empty folder makes two snapshots differ.
    out[fs::relative(e.path(), dir).string()] = e.is_regular_file() ? slurp(e.path()) : "<dir>";
  }
  return out;
}

// Gives each test its own folder with target inside parent. An entry that climbs one level out of
// target lands in parent, where a snapshot sees it. Archives lie in base_, outside that snapshot,
// so writing them does not disturb the comparison.
class ZipTest : public ::testing::Test {
 protected:
  void SetUp() override {
    base_ = makeTempDir("kova-zip-");
    parent_ = fs::path(base_) / "parent";
    target_ = parent_ / "target";
    fs::create_directories(target_);
    put(target_ / "keep.txt", "old");
  }
  void TearDown() override { fs::remove_all(base_); }
  std::string zipPath(const std::string& name) const { return (fs::path(base_) / name).string(); }

  std::string base_;
  fs::path parent_, target_;
};

}  // namespace

TEST_F(ZipTest, UnsafeEntriesRefuseTheWholeArchive) {
  struct Case {
    std::string bad;
    unsigned mode;
  } cases[] = {
      {"../evil.txt", 0},      {"/etc/x", 0},          {"unit/../../evil.txt", 0},
      {"unit\\..\\..\\evil.txt", 0}, {"C:/evil.txt", 0}, {"\\evil.txt", 0},
      {"unit/link", S_IFLNK | 0777},
  };
  for (const Case& c : cases) {
    std::string zip = zipPath("evil.zip");
    // A harmless entry first: it must not be written either.
    writeRawZip(zip, {{"unit/a.xml", "<a/>"}, {c.bad, "/etc/passwd", c.mode}, {"keep.txt", "new"}});
    auto before = snapshot(parent_);
    try {
      extractZip(zip, target_.string());
      // Records the failure without leaving the loop, so the remaining names are still tried.
      ADD_FAILURE() << "accepted " << c.bad;
    } catch (const ZipError& e) {
      EXPECT_EQ(e.kind(), ZipError::Kind::Refused);
      // The error gives the name as stored in the archive, backslashes included, not a normalised
      // form.
      EXPECT_EQ(e.entry(), c.bad);
      EXPECT_EQ(e.archive(), zip);
      EXPECT_NE(std::string(e.what()).find(c.bad), std::string::npos) << e.what();
    }
    EXPECT_EQ(snapshot(parent_), before) << c.bad;
    EXPECT_FALSE(fs::exists(base_ + "/evil.txt")) << c.bad;
  }
}

TEST_F(ZipTest, KeepsOrFlattensFoldersAndReplacesFiles) {
  fs::path src = fs::path(base_) / "src";
  put(src / "a.xml", "<a>ñ</a>");
  put(src / "b.dbf", std::string("\0\x01\xFF", 3));
  put(src / "k.txt", "new");
  std::string zip = zipPath("unit.zip");
  createZip(zip, {{(src / "a.xml").string(), "unit/a.xml"},
                  {(src / "b.dbf").string(), "unit/data/b.dbf"},
                  {(src / "k.txt").string(), "keep.txt"}});

  // The returned names are relative to the target and follow the order of the archive.
  std::vector<std::string> written = extractZip(zip, target_.string(), ZipLayout::KeepFolders);
  EXPECT_EQ(written, (std::vector<std::string>{"unit/a.xml", "unit/data/b.dbf", "keep.txt"}));
  EXPECT_EQ(slurp(target_ / "unit/a.xml"), "<a>ñ</a>");
  EXPECT_EQ(slurp(target_ / "unit/data/b.dbf"), std::string("\0\x01\xFF", 3));
  EXPECT_EQ(slurp(target_ / "keep.txt"), "new");

  fs::path flat = parent_ / "flat";
  // The old content is longer than the new, so a write that did not shorten the file would leave a
  // tail behind.
  put(flat / "a.xml", "stale and longer than the new content");
  written = extractZip(zip, flat.string(), ZipLayout::Flatten);
  EXPECT_EQ(written, (std::vector<std::string>{"a.xml", "b.dbf", "keep.txt"}));
  EXPECT_EQ(slurp(flat / "a.xml"), "<a>ñ</a>");
  EXPECT_TRUE(fs::exists(flat / "b.dbf"));
  EXPECT_FALSE(fs::exists(flat / "unit"));
  for (const auto& e : fs::recursive_directory_iterator(parent_)) {
    // Names with this suffix must be gone once extraction has succeeded.
    EXPECT_EQ(e.path().string().find(".kzip~"), std::string::npos) << e.path();
  }

  std::vector<ZipEntryInfo> entries = listZip(zip);
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[1].name, "unit/data/b.dbf");
  EXPECT_EQ(entries[1].size, 3u);
}

TEST_F(ZipTest, WindowsSeparatorsAndFolderEntries) {
  std::string zip = zipPath("win.zip");
  // Backslashes separate folders here as slashes do, and a name ending in either one stands for a
  // folder, with or without a Unix mode.
  writeRawZip(zip, {{"unit\\sub\\", "", S_IFDIR | 0755}, {"unit\\sub\\a.xml", "x"}, {"empty/", ""}});
  extractZip(zip, target_.string());
  EXPECT_EQ(slurp(target_ / "unit/sub/a.xml"), "x");
  EXPECT_TRUE(fs::is_directory(target_ / "empty"));
}

TEST_F(ZipTest, LinkInsideTargetIsNotFollowed) {
  fs::path outside = fs::path(base_) / "outside";
  fs::create_directories(outside);
  // Following this link would put unit/a.xml into a folder outside the target, although the entry
  // name itself is harmless.
  fs::create_directory_symlink(outside, target_ / "unit");
  std::string zip = zipPath("via-link.zip");
  writeRawZip(zip, {{"unit/a.xml", "x"}});
  EXPECT_THROW(extractZip(zip, target_.string()), ZipError);
  EXPECT_TRUE(fs::is_empty(outside));
}

TEST_F(ZipTest, NamesMeetTheTargetWithoutRegardToCaseWhenAsked) {
  put(target_ / "kova.exe", "old");
  put(target_ / "Unit" / "a.xml", "old");
  std::string zip = zipPath("case.zip");
  writeRawZip(zip, {{"KOVA.EXE", "new"}, {"UNIT/A.XML", "new a"}, {"unit/b.xml", "b"}, {"NEW/c.xml", "c"}, {"new/d.xml", "d"}});
  auto written = extractZip(zip, target_.string(), ZipLayout::KeepFolders, ZipNames::IgnoreCase);
  // What is already on disk decides the spelling: UNIT/A.XML goes to Unit/a.xml. Where nothing
  // exists yet, the first entry decides, so new/d.xml joins the NEW folder that NEW/c.xml created.
  EXPECT_EQ(written, (std::vector<std::string>{"kova.exe", "Unit/a.xml", "Unit/b.xml", "NEW/c.xml", "NEW/d.xml"}));
  EXPECT_EQ(slurp(target_ / "kova.exe"), "new");
  EXPECT_EQ(slurp(target_ / "Unit" / "a.xml"), "new a");
  // These checks need a file system that tells case apart; elsewhere KOVA.EXE would be found as
  // kova.exe.
  EXPECT_FALSE(fs::exists(target_ / "KOVA.EXE"));
  EXPECT_FALSE(fs::exists(target_ / "UNIT"));
  EXPECT_FALSE(fs::exists(target_ / "new"));
  // Exact names, the default, keep both spellings side by side.
  extractZip(zip, target_.string());
  EXPECT_EQ(slurp(target_ / "KOVA.EXE"), "new");
  // A link met under another spelling is still a link.
  fs::path outside = fs::path(base_) / "outside";
  fs::create_directories(outside);
  fs::create_directory_symlink(outside, target_ / "linked");
  writeRawZip(zip, {{"LINKED/a.xml", "x"}});
  EXPECT_THROW(extractZip(zip, target_.string(), ZipLayout::KeepFolders, ZipNames::IgnoreCase), ZipError);
  EXPECT_TRUE(fs::is_empty(outside));
}

TEST_F(ZipTest, DamagedArchivesAndEntriesFailCleanly) {
  std::string zip = zipPath("bad.zip");
  put(zip, "this is not a zip archive at all, just text");
  EXPECT_THROW(extractZip(zip, target_.string()), ZipError);
  // A missing archive raises IoError, while a file that is not an archive raises ZipError, so
  // callers have to expect both.
  EXPECT_THROW(extractZip(zipPath("missing.zip"), target_.string()), IoError);

  // Corrupt the stored data of one entry: its CRC no longer matches.
  writeRawZip(zip, {{"a.txt", std::string(1000, 'a')}});
  std::string bytes = slurp(zip);
  std::size_t at = bytes.find("a.txt") + 5;  // past the local header's name
  // Changes the third byte after the name. XOR with a nonzero value guarantees that the byte
  // differs.
  bytes[at + 2] = static_cast<char>(bytes[at + 2] ^ 0x55);
  put(zip, bytes);
  try {
    extractZip(zip, target_.string());
    ADD_FAILURE() << "damaged entry accepted";
  } catch (const ZipError& e) {
    EXPECT_EQ(e.kind(), ZipError::Kind::Damaged);
    EXPECT_EQ(e.entry(), "a.txt");
  }
  // Neither the final name nor the temporary one may remain once the check of the data has failed.
  EXPECT_FALSE(fs::exists(target_ / "a.txt"));
  EXPECT_FALSE(fs::exists(target_ / "a.txt.kzip~"));

  EXPECT_THROW(createZip(zipPath("out.zip"), {{(target_ / "keep.txt").string(), "../x"}}), ZipError);
  // A refused entry name must not leave a new archive behind.
  EXPECT_FALSE(fs::exists(zipPath("out.zip")));
}

TEST_F(ZipTest, TwoEntriesOfOneNameAreRefusedByName) {
  std::string zip = zipPath("twice.zip");
  writeRawZip(zip, {{"unit/a.xml", "<a/>"}, {"unit/first.xml", "1"}, {"unit/secnd.xml", "2"}});
  // Renamed in place, local headers and central directory alike.
  std::string bytes = slurp(zip);
  // Both names are 14 characters long, so the offsets and lengths stored in the archive stay
  // valid. The loop ends when no old name is left.
  for (std::size_t at; (at = bytes.find("unit/secnd.xml")) != std::string::npos;) bytes.replace(at, 14, "unit/first.xml");
  put(zip, bytes);
  auto before = snapshot(parent_);
  for (int listing = 0; listing < 2; ++listing) {
    try {
      // The first pass extracts and the second one lists, since both must refuse the archive.
      if (listing) listZip(zip);
      else extractZip(zip, target_.string());
      ADD_FAILURE() << "an archive with a name twice was read";
    } catch (const ZipError& e) {
      EXPECT_EQ(e.kind(), ZipError::Kind::Duplicate);
      EXPECT_EQ(e.entry(), "unit/first.xml");
      EXPECT_NE(std::string(e.what()).find("more than one entry"), std::string::npos) << e.what();
    }
  }
  EXPECT_EQ(snapshot(parent_), before);
}

TEST_F(ZipTest, EmptyArchiveRoundTrips) {
  std::string zip = zipPath("empty.zip");
  createZip(zip, {});
  EXPECT_TRUE(listZip(zip).empty());
  // The target folder is created even when there is nothing to put into it.
  EXPECT_TRUE(extractZip(zip, (parent_ / "new").string()).empty());
  EXPECT_TRUE(fs::is_directory(parent_ / "new"));
}

TEST_F(ZipTest, ArchivesOfTheZipToolKeepFilesAndRefuseLinks) {
  fs::path src = fs::path(base_) / "tool";
  put(src / "unit/a.xml", "x");
  std::string plain = zipPath("plain.zip");
  std::string linked = zipPath("linked.zip");
  // Changing folder first makes the stored names start at unit. The test needs a shell and the zip
  // command; a nonzero exit status stops it here.
  ASSERT_EQ(std::system(("cd '" + src.string() + "' && zip -qr '" + plain + "' unit").c_str()), 0);
  fs::create_symlink("/etc/passwd", src / "unit/pw");
  // The y option stores the link itself instead of the content of the file it points to.
  ASSERT_EQ(std::system(("cd '" + src.string() + "' && zip -qry '" + linked + "' unit").c_str()), 0);

  extractZip(plain, target_.string());
  EXPECT_EQ(slurp(target_ / "unit/a.xml"), "x");
  // Clears the first extraction, so that a unit folder found at the end could only come from the
  // refused archive.
  fs::remove_all(target_ / "unit");
  try {
    extractZip(linked, target_.string());
    ADD_FAILURE() << "link entry accepted";
  } catch (const ZipError& e) {
    EXPECT_EQ(e.entry(), "unit/pw");
  }
  EXPECT_FALSE(fs::exists(target_ / "unit"));
}
