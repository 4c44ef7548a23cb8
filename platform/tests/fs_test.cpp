/*
 * Exercises path resolution, folder listing, attributes, copying, renaming, removal and the
 * working folder against a real file system. The FsTest fixture gives each test a fresh folder,
 * and its helpers create files and read them back. Attributes kept in the user.DOSATTRIB extended
 * attribute depend on the file system, so those tests skip, or expect the flag just when storing
 * it succeeded. The DosAttrib test needs no files and feeds hand-made blobs to the parser.
 */
#include "platform/fs.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <filesystem>
#include <fstream>

#include "platform/paths.h"
#include "platform/workfolder.h"

using namespace kova::platform;
namespace stdfs = std::filesystem;

namespace {

class FsTest : public ::testing::Test {
 protected:
  void SetUp() override { dir_ = makeTempDir("kova-fs-"); }
  // Owner permissions are added back first, because a folder without write permission can keep its
  // entries from being removed.
  void TearDown() override {
    std::error_code ec;
    for (auto& e : stdfs::recursive_directory_iterator(dir_, ec))
      stdfs::permissions(e.path(), stdfs::perms::owner_all, stdfs::perm_options::add, ec);
    stdfs::remove_all(dir_, ec);
  }
  std::string path(const std::string& rel) const { return dir_ + "/" + rel; }
  // Creates the parent folders as needed and returns the full native path, which the tests compare
  // with resolved paths.
  std::string write(const std::string& rel, const std::string& text = "x") const {
    std::string p = path(rel);
    stdfs::create_directories(stdfs::path(p).parent_path());
    std::ofstream(p, std::ios::binary) << text;
    return p;
  }
  static std::string read(const std::string& p) {
    auto bytes = readWholeFile(p);
    return std::string(bytes.begin(), bytes.end());
  }
  static std::vector<std::string> names(const std::vector<DirEntry>& entries) {
    std::vector<std::string> out;
    for (const auto& e : entries) out.push_back(e.name);
    return out;
  }
  // Stores a raw user.DOSATTRIB value; false when the file system refuses.
  static bool putDosAttrib(const std::string& p, const std::string& blob) {
    return ::setxattr(p.c_str(), "user.DOSATTRIB", blob.data(), blob.size(), 0) == 0;
  }

  std::string dir_;
};

// Little-endian bytes for hand-made attribute blobs.
std::string le16(unsigned v) { return {static_cast<char>(v & 0xFF), static_cast<char>((v >> 8) & 0xFF)}; }
// The low half comes first: le32(0x22) gives the bytes 22 00 00 00.
std::string le32(unsigned v) { return le16(v & 0xFFFF) + le16(v >> 16); }
std::string zeros(std::size_t n) { return std::string(n, '\0'); }

}  // namespace

TEST_F(FsTest, ResolvesWithoutCaseAndKeepsAMissingTailAsWritten) {
  std::string users = write("data/users.dbf");
  write("Xml/Receive/a.xml");
  EXPECT_EQ(resolvePath(dir_, "DATA\\Users.DBF"), users);
  EXPECT_EQ(resolvePath(dir_, "data/USERS.dbf"), users);
  EXPECT_EQ(resolvePath(dir_, "XML\\RECEIVE\\"), path("Xml/Receive"));
  // DATA matches the existing folder and takes its spelling; from New on nothing exists, so the
  // rest keeps its case and just the separators change.
  EXPECT_EQ(resolvePath(dir_, "DATA\\New\\Sub\\File.XML"), path("data/New/Sub/File.XML"));
  // The two parent steps lead from Xml/Receive back to the base folder before DATA is looked up.
  EXPECT_EQ(resolvePath(dir_, "Xml\\Receive\\..\\..\\DATA\\users.DBF"), users);
  EXPECT_EQ(resolvePath(dir_, ""), dir_);
  // Native absolute paths pass through; drive paths land under the drive root.
  EXPECT_EQ(resolvePath("/nowhere", dir_ + "/DATA/USERS.DBF"), users);
  EXPECT_EQ(resolvePath("/nowhere", "C:\\Data\\Users.dbf", dir_), users);
  // A drive without a separator after it is also taken from the drive root, not from the base
  // folder.
  EXPECT_EQ(resolvePath("/nowhere", "c:Data", dir_), path("data"));
  // Surplus parent steps stop at the drive root. A relative path may leave its base folder, as the
  // next check shows.
  EXPECT_EQ(resolvePath("/nowhere", "C:\\..\\..\\data", dir_), path("data"));
  EXPECT_EQ(resolvePath(path("data"), "..\\XML"), path("Xml"));
}

// Needs a file system that tells Data from data. For DATA neither spelling is exact, and Data is
// chosen because 'D' (0x44) sorts before 'd' (0x64).
TEST_F(FsTest, ExactSpellingWinsAmongNamesThatDifferOnlyInCase) {
  write("Data/a", "upper");
  write("data/a", "lower");
  EXPECT_EQ(resolvePath(dir_, "data\\A"), path("data/a"));
  EXPECT_EQ(resolvePath(dir_, "Data\\a"), path("Data/a"));
  // No exact spelling: the choice is the byte-smallest name, the same every time.
  EXPECT_EQ(resolvePath(dir_, "DATA\\a"), path("Data/a"));
}

TEST_F(FsTest, ListsByWildcardInListingOrderOrSorted) {
  // xkova.exe fails the pattern at its start and kova3.exe.bak at its end. The folder KOVADIR.EXE
  // matches by name but is left out unless folders are asked for.
  for (const char* n : {"kova1.exe", "Kova2.Exe", "xkova.exe", "KOVA_0.EXE", "kova3.exe.bak"}) write(n);
  stdfs::create_directory(path("KOVADIR.EXE"));

  auto listed = listFolder(dir_, "KOVA*.EXE");
  std::vector<std::string> raw;  // the folder's own order, as readdir gives it
  for (auto& e : stdfs::directory_iterator(dir_)) {
    std::string n = e.path().filename().string();
    if (winpath::matchWildcard("KOVA*.EXE", n) && !e.is_directory()) raw.push_back(n);
  }
  EXPECT_EQ(names(listed), raw);

  auto sorted = listFolder(dir_, "KOVA*.EXE", {.sorted = true});
  // Upper-cased, the names differ first at '1' (0x31), '2' (0x32) and '_' (0x5F), which gives this
  // order. In the next list the 'D' (0x44) of KOVADIR.EXE falls between '2' and '_'.
  EXPECT_EQ(names(sorted), (std::vector<std::string>{"kova1.exe", "Kova2.Exe", "KOVA_0.EXE"}));

  auto with_folders = listFolder(dir_, "kova*.exe", {.files = true, .folders = true, .sorted = true});
  EXPECT_EQ(names(with_folders), (std::vector<std::string>{"kova1.exe", "Kova2.Exe", "KOVADIR.EXE", "KOVA_0.EXE"}));
  EXPECT_TRUE(with_folders[2].attributes.directory);
  EXPECT_FALSE(with_folders[3].attributes.directory);
  EXPECT_EQ(names(listFolder(dir_, "*", {.files = false, .folders = true})), (std::vector<std::string>{"KOVADIR.EXE"}));

  try {
    listFolder(path("missing"), "*");
    FAIL() << "expected NotFound";
  } catch (const IoError& e) {
    EXPECT_EQ(e.kind(), IoError::Kind::NotFound);
    EXPECT_NE(std::string(e.what()).find("missing"), std::string::npos);
  }
}

TEST_F(FsTest, EntriesCarrySizeLocalDateAndPermissionAttributes) {
  std::string p = write("Report.TXT", "12345");
  // Months count from 0, so 2 is March. tm_isdst = -1 lets mktime work out daylight saving, and as
  // the date is local on both sides the test holds in any time zone.
  struct tm tm{};
  tm.tm_year = 2008 - 1900;
  tm.tm_mon = 2;
  tm.tm_mday = 14;
  tm.tm_hour = 9;
  tm.tm_min = 26;
  tm.tm_sec = 53;
  tm.tm_isdst = -1;
  stdfs::last_write_time(p, stdfs::file_time_type::clock::from_sys(
                                std::chrono::system_clock::from_time_t(std::mktime(&tm))));
  write(".hidden");
  std::string ro = write("ro.dbf");
  ::chmod(ro.c_str(), 0444);

  auto e = statEntry(p);
  ASSERT_TRUE(e.has_value());
  EXPECT_EQ(e->name, "Report.TXT");
  EXPECT_EQ(e->size, 5u);
  EXPECT_EQ(e->modified, (DateTime{2008, 3, 14, 9, 26, 53}));
  EXPECT_EQ(e->attributes, FileAttributes{});
  // The leading dot alone makes a file hidden here, and the missing write permission makes ro.dbf
  // read-only; neither file was given an extended attribute.
  EXPECT_TRUE(statEntry(path(".hidden"))->attributes.hidden);
  EXPECT_TRUE(statEntry(ro)->attributes.readOnly);
  EXPECT_TRUE(statEntry(dir_)->attributes.directory);
  // A missing path gives nullopt and not an exception.
  EXPECT_FALSE(statEntry(path("nothing")).has_value());
  EXPECT_FALSE(isFolder(p));
  EXPECT_TRUE(isFolder(dir_));
}

TEST(DosAttrib, ReadsTextAndBinaryForms) {
  struct Case {
    const char* label;
    std::string blob;
    std::optional<std::uint32_t> bits;
  };
  // The lengths are explicit because a plain literal would end at the NUL. Text and NUL take 5
  // bytes, so one zero brings the version to an even offset. The text says 0x21 and the binary
  // word 0x22; the expected 0x22 shows that the binary word wins.
  const std::string v3_padded = std::string("0x21\0", 5) + zeros(1) + le16(3) + le16(3) + zeros(2) + le32(1) +
                                le32(0x22) + zeros(4 + 8 + 8 + 8 + 8);
  const std::string v4_empty_text = zeros(2) + le16(4) + le32(4) + le32(1) + le32(0x06) + zeros(16);
  // Here text and NUL take 4 bytes, an even count, so the version follows without a padding byte.
  const std::string v3_unpadded = std::string("0x2\0", 4) + le16(3) + le32(3) + le32(1) + le32(0x02) + zeros(36);
  // The word before the attributes is 0 instead of 1, marking them as not valid, so the result
  // comes from the text (0x20) and not from 0x07.
  const std::string v4_not_valid = std::string("0x20\0", 5) + zeros(1) + le16(4) + le16(4) + zeros(2) + le32(0) +
                                   le32(0x07) + zeros(16);
  const std::string v1 = std::string("\0", 1) + zeros(1) + le16(1) + le16(1) + zeros(2) + le32(0x04) + zeros(40);
  const Case cases[] = {
      {"text", "0x20", 0x20u},
      {"text with NUL", std::string("0x26\0", 5), 0x26u},
      {"upper-case hex", "0X2A", 0x2Au},
      {"version 3, padded", v3_padded, 0x22u},
      {"version 4, empty text", v4_empty_text, 0x06u},
      {"version 3, unpadded", v3_unpadded, 0x02u},
      {"version 4, attribute word not valid: text", v4_not_valid, 0x20u},
      {"version 1", v1, 0x04u},
      {"cut short: text", std::string("0x12\0", 5) + zeros(1) + le16(3), 0x12u},
      {"empty", "", std::nullopt},
      {"garbage", "hello", std::nullopt},
      {"hex overflow", "0x123456789", std::nullopt},
  };
  // A blob cut off right after its version falls back to its text. Nine hex digits do not fit 32
  // bits and give nullopt, not a shortened number.
  for (const Case& c : cases) EXPECT_EQ(parseDosAttrib(c.blob), c.bits) << c.label;
  EXPECT_EQ(formatDosAttrib(0x26), "0x26");
  // 0x27 is 0x20 + 0x04 + 0x02 + 0x01: archive, system, hidden and read-only, so the round trip
  // covers all four bits.
  EXPECT_EQ(FileAttributes::fromBits(0x27).toBits(), 0x27u);
}

TEST_F(FsTest, HiddenAndSystemFromTheExtendedAttribute) {
  std::string sys = write("IO.SYS");
  std::string bin = write("MSDOS.SYS");
  // The first store doubles as a probe: where the file system refuses it, the test is skipped and
  // not failed.
  if (!putDosAttrib(sys, "0x6")) GTEST_SKIP() << "the temporary folder's file system refuses user xattrs";
  ASSERT_TRUE(putDosAttrib(bin, std::string("0x27\0", 5) + zeros(1) + le16(4) + le16(4) + zeros(2) + le32(1) +
                                    le32(0x27) + zeros(16)));
  write("plain.txt");

  auto entries = listFolder(dir_, "*.*", {.sorted = true});
  ASSERT_EQ(names(entries), (std::vector<std::string>{"IO.SYS", "MSDOS.SYS", "plain.txt"}));
  // 0x6 is hidden (0x02) plus system (0x04), read from the text form; the second file carries its
  // bits in the binary form.
  EXPECT_EQ(entries[0].attributes, (FileAttributes{.hidden = true, .system = true}));
  EXPECT_EQ(entries[1].attributes, (FileAttributes{.readOnly = true, .hidden = true, .system = true, .archive = true}));
  EXPECT_EQ(entries[2].attributes, FileAttributes{});
}

TEST_F(FsTest, SetAttributesStoresTextFormAndPermissions) {
  std::string p = write("users.dbf");
  // Besides probing for support, this seeds a bit that the later call does not mention.
  if (!putDosAttrib(p, "0x80")) GTEST_SKIP() << "the temporary folder's file system refuses user xattrs";
  ASSERT_TRUE(setAttributes(p, {.readOnly = true, .hidden = true, .archive = true}));
  EXPECT_EQ(statEntry(p)->attributes, (FileAttributes{.readOnly = true, .hidden = true, .archive = true}));
  // Read-only has to take the write permission from owner, group and others alike.
  const auto any_write = stdfs::perms::owner_write | stdfs::perms::group_write | stdfs::perms::others_write;
  EXPECT_EQ(stdfs::status(p).permissions() & any_write, stdfs::perms::none);
  char buf[32] = {};
  // Reads the stored value directly: 0x80 + 0x20 (archive) + 0x02 (hidden) + 0x01 (read-only) =
  // 0xa3, written in lower case.
  ssize_t n = ::getxattr(p.c_str(), "user.DOSATTRIB", buf, sizeof buf);
  EXPECT_EQ(std::string(buf, n > 0 ? static_cast<std::size_t>(n) : 0), "0xa3");  // 0x80 kept

  // Clearing the attributes has to give the owner write permission back, or the file would still
  // show as read-only.
  ASSERT_TRUE(setAttributes(p, {}));
  EXPECT_EQ(statEntry(p)->attributes, FileAttributes{});
  EXPECT_TRUE((stdfs::status(p).permissions() & stdfs::perms::owner_write) != stdfs::perms::none);
}

TEST_F(FsTest, RemovesATreeWithReadOnlyEntries) {
  write("BACKUP/DATA/users.dbf");
  std::string ro = write("BACKUP/DATA/ro.dbf");
  write("BACKUP/Reports/r.frx");
  ::chmod(ro.c_str(), 0444);
  ::chmod(path("BACKUP/DATA").c_str(), 0555);
  ::symlink(dir_.c_str(), path("BACKUP/link-up").c_str());  // must not be followed

  // The tree holds a read-only file, a folder without write permission and a link to its own
  // parent. Following that link would delete the whole test folder, which the check on dir_ would
  // show.
  removeTree(path("BACKUP"));
  EXPECT_FALSE(stdfs::exists(path("BACKUP")));
  EXPECT_TRUE(stdfs::exists(dir_));
  // Removing a tree that is already gone is no error.
  EXPECT_NO_THROW(removeTree(path("BACKUP")));
}

TEST_F(FsTest, CopyReplacesTheTargetAtOnceAndKeepsTheDate) {
  std::string from = write("new.dbf", "new bytes");
  std::string to = write("old.dbf", "old");
  ::chmod(to.c_str(), 0444);
  // Two days back, so a copy that merely got the current time cannot pass the date check.
  auto when = stdfs::last_write_time(from) - std::chrono::hours(48);
  stdfs::last_write_time(from, when);

  copyFile(from, to);
  EXPECT_EQ(read(to), "new bytes");
  EXPECT_EQ(stdfs::last_write_time(to), when);
  EXPECT_EQ(names(listFolder(dir_, "*")).size(), 2u);  // no temporary left behind

  copyFile(from, path("fresh.dbf"));
  EXPECT_EQ(read(path("fresh.dbf")), "new bytes");
  try {
    copyFile(path("missing.dbf"), to);
    FAIL() << "expected NotFound";
  } catch (const IoError& e) {
    EXPECT_EQ(e.kind(), IoError::Kind::NotFound);
    // The error names the source, not the target, and the target keeps the bytes of the earlier
    // copy.
    EXPECT_EQ(e.path(), path("missing.dbf"));
  }
  EXPECT_EQ(read(to), "new bytes");
}

TEST_F(FsTest, ACopyIntoAFreshFolderCarriesEverythingAndNeverReplacesATarget) {
  std::string from = write("Data/t.dbf", std::string(70000, 'd'));
  auto when = stdfs::last_write_time(from) - std::chrono::hours(30);
  stdfs::last_write_time(from, when);
  FileAttributes ro_system;
  ro_system.readOnly = ro_system.system = true;
  // Remembers whether the system flag could be stored. The read-only flag is expected in any case,
  // because it also lives in the permissions.
  bool xattrs = setAttributes(from, ro_system);
  makeFolders(path("Backup"));

  std::string to = childPath(path("Backup"), "t.dbf");
  copyNewFile(from, to);
  syncVolume(to);
  EXPECT_EQ(read(to), std::string(70000, 'd'));
  EXPECT_EQ(stdfs::last_write_time(to), when);
  auto e = statEntry(to);
  ASSERT_TRUE(e.has_value());
  EXPECT_TRUE(e->attributes.readOnly);
  EXPECT_EQ(e->attributes.system, xattrs);

  // An existing target, even one of the same bytes, stays as it was.
  std::string other = write("Backup/other.dbf", "keep");
  // The second target already holds the same bytes as the source, and it is still refused.
  for (const auto& target : {other, to}) {
    try {
      copyNewFile(from, target);
      FAIL() << "expected Exists for " << target;
    } catch (const IoError& err) {
      EXPECT_EQ(err.kind(), IoError::Kind::Exists);
      EXPECT_EQ(err.path(), target);
    }
  }
  EXPECT_EQ(read(other), "keep");
  // A source that cannot be copied names itself and leaves nothing behind.
  for (const auto& source : {path("missing.dbf"), path("Data")}) {
    // A folder is no valid source either. The check after it makes sure that no empty or partial
    // target remains.
    EXPECT_THROW(copyNewFile(source, childPath(path("Backup"), "new.dbf")), IoError) << source;
    EXPECT_FALSE(statEntry(childPath(path("Backup"), "new.dbf")).has_value()) << source;
  }
  syncFolder(path("Backup"));
  EXPECT_THROW(syncFolder(path("missing")), IoError);
}

TEST_F(FsTest, DeferredCopyCarriesBytesDateAndAttributesOverAReadOnlyTarget) {
  std::string bytes(3 << 20, '\0');  // several chunks of any buffer, no repeating block
  // Multiplying by a large odd number scatters the values, so a chunk lost, repeated or written at
  // the wrong offset changes the comparison.
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>((i * 2654435761u) >> 13);
  std::string from = write("Data/big.dbf", bytes);
  auto when = stdfs::last_write_time(from) - std::chrono::hours(30);
  stdfs::last_write_time(from, when);
  FileAttributes ro_hidden;
  ro_hidden.readOnly = ro_hidden.hidden = true;
  bool xattrs = setAttributes(from, ro_hidden);  // read-only source: its attribute must still travel
  std::string to = write("Backup/big.dbf", "old");
  ::chmod(to.c_str(), 0444);

  std::string target = childPath(path("Backup"), "big.dbf");
  EXPECT_EQ(target, to);
  copyFile(childPath(path("Data"), "big.dbf"), target, CopySync::Deferred);
  // A deferred copy leaves the flush to the caller; one syncVolume afterwards can cover a whole
  // batch.
  syncVolume(path("Backup"));
  EXPECT_EQ(read(to), bytes);
  EXPECT_EQ(stdfs::last_write_time(to), when);
  auto e = statEntry(to);
  ASSERT_TRUE(e.has_value());
  EXPECT_TRUE(e->attributes.readOnly);
  // Hidden travels just through the extended attribute, so it is expected exactly when the source
  // could store it.
  EXPECT_EQ(e->attributes.hidden, xattrs);
  EXPECT_EQ(names(listFolder(path("Backup"), "*")), std::vector<std::string>{"big.dbf"});

  // childPath takes one plain name: an empty name, the two dot names and names with a separator
  // are refused, so the result stays directly inside the folder.
  for (const char* bad : {"", ".", "..", "../x", "a/b"}) EXPECT_THROW(childPath(dir_, bad), IoError) << bad;
  EXPECT_THROW(syncVolume(path("missing")), IoError);
}

TEST_F(FsTest, RenameReplacesOnlyWhenAsked) {
  std::string a = write("KOVADATA.EXE", "package");
  std::string b = write("20081231235959.SSP", "older");
  try {
    renamePath(a, b, false);
    FAIL() << "expected Exists";
  } catch (const IoError& e) {
    EXPECT_EQ(e.kind(), IoError::Kind::Exists);
    // A refused rename names the target, the path that was in the way, and leaves both files with
    // their contents.
    EXPECT_EQ(e.path(), b);
  }
  EXPECT_EQ(read(a), "package");
  EXPECT_EQ(read(b), "older");

  renamePath(a, b, true);
  EXPECT_FALSE(fileExists(a));
  EXPECT_EQ(read(b), "package");
  renamePath(b, path("x.SSP"), false);
  EXPECT_EQ(read(path("x.SSP")), "package");
  // The source was moved away above, so this rename has nothing to work on.
  EXPECT_THROW(renamePath(a, path("y"), false), IoError);
}

TEST_F(FsTest, MakesFoldersWithParentsAndReportsFreeSpace) {
  makeFolders(path("Xml/Receive/deep"));
  EXPECT_TRUE(isFolder(path("Xml/Receive/deep")));
  EXPECT_NO_THROW(makeFolders(path("Xml/Receive")));
  write("Xml/file");
  try {
    makeFolders(path("Xml/file/sub"));
    FAIL() << "expected Exists";
  } catch (const IoError& e) {
    EXPECT_EQ(e.kind(), IoError::Kind::Exists);
    // The error names the file that blocks the way, not the full path that was asked for.
    EXPECT_EQ(e.path(), path("Xml/file"));
  }
  EXPECT_GT(freeSpace(path("not/there/yet")), 0u);
  // Compared in whole MiB, because other programs may change the free space a little between the
  // two calls. The answer for a path that does not exist yet matches that of the folder above it.
  EXPECT_EQ(freeSpace(path("not/there/yet")) / (1 << 20), freeSpace(dir_) / (1 << 20));
  std::uint64_t block = blockSize(path("not/there/yet"));
  EXPECT_GE(block, 512u);
  // Clearing the lowest set bit of a power of two leaves 0: 4096 & 4095 = 0. Zero would pass as
  // well, which the lower bound above rules out.
  EXPECT_EQ(block & (block - 1), 0u);  // a power of two
}

TEST_F(FsTest, LinksLeavingARootAreRefusedOnTheWayDown) {
  makeFolders(path("KOVA/Xml/Receive"));
  makeFolders(path("elsewhere/inbox"));
  makeFolders(path("KOVA/Real"));
  // Temp leads out of the root, Inside points back into it, and link-to-KOVA stands for the root
  // itself.
  ASSERT_EQ(::symlink(path("elsewhere").c_str(), path("KOVA/Temp").c_str()), 0);
  ASSERT_EQ(::symlink(path("KOVA/Real").c_str(), path("KOVA/Inside").c_str()), 0);
  ASSERT_EQ(::symlink(path("KOVA").c_str(), path("link-to-KOVA").c_str()), 0);
  const std::string root = path("KOVA");
  struct Case {
    std::string path;
    std::string refusedLink;  // empty: allowed
  } cases[] = {
      {path("KOVA/Xml/Receive"), ""},
      {path("KOVA/Inside/sub/new"), ""},            // a link that stays inside
      {path("KOVA/NotYet/deeper"), ""},             // nothing there to follow
      {path("KOVA/Temp"), path("KOVA/Temp")},       // the folder itself
      {path("KOVA/Temp/inbox"), path("KOVA/Temp")}, // a folder on the way
      {path("elsewhere/inbox"), path("elsewhere/inbox")},
  };
  // The last case lies outside the root without passing a link below it; the error then names the
  // path itself.
  for (const auto& c : cases) {
    if (c.refusedLink.empty()) {
      EXPECT_NO_THROW(refuseLinkOut(root, c.path)) << c.path;
      continue;
    }
    try {
      refuseLinkOut(root, c.path);
      // ADD_FAILURE records the failure and goes on, where FAIL would return and leave the
      // remaining cases unchecked.
      ADD_FAILURE() << "expected a refusal for " << c.path;
    } catch (const LinkedFolderError& e) {
      EXPECT_EQ(e.link(), c.refusedLink);
      // The message has to tell where the link leads, not just which link was refused.
      EXPECT_NE(std::string(e.what()).find(path("elsewhere")), std::string::npos) << e.what();
    }
  }
  // A root that is itself a link is the root: what lies below it counts.
  EXPECT_NO_THROW(refuseLinkOut(path("link-to-KOVA"), path("link-to-KOVA/Xml/Receive")));
  EXPECT_THROW(refuseLinkOut(path("link-to-KOVA"), path("link-to-KOVA/Temp")), LinkedFolderError);
}

TEST_F(FsTest, WorkingFolderBelongsToTheSessionNotTheProcess) {
  std::string users = write("KOVA/DATA/users.dbf");
  write("KOVA/DATA/ejecutora.DBF");
  write("KOVA/DATA/notes.txt");
  std::string cwd_before = stdfs::current_path().string();

  // The drive root is the test folder, so C:\kova and the relative name kova mean the same folder.
  WorkingFolder a(dir_, PathSettings{.driveRoot = dir_, .systemDirectory = path("sys32")});
  // The copy starts in the same folder but has its own state: changing a must move neither b nor
  // the process.
  WorkingFolder b = a;
  a.change("kova");
  EXPECT_EQ(a.folder(), path("KOVA"));
  EXPECT_EQ(b.folder(), dir_);
  EXPECT_EQ(stdfs::current_path().string(), cwd_before);
  EXPECT_EQ(a.resolve("Data\\USERS.DBF"), users);
  EXPECT_EQ(b.resolve("C:\\kova\\data\\users.dbf"), users);
  EXPECT_EQ(a.systemDirectory(), path("sys32"));
  // The folder part of the pattern is resolved without regard to case, and the wildcard applies to
  // the last name, which leaves notes.txt out.
  EXPECT_EQ(names(a.list("DATA\\*.DBF", {.sorted = true})), (std::vector<std::string>{"ejecutora.DBF", "users.dbf"}));

  // Neither a file nor a missing folder can become the working folder, and a failed change keeps
  // the earlier one.
  EXPECT_THROW(a.change("DATA\\users.dbf"), IoError);
  EXPECT_THROW(a.change("nowhere"), IoError);
  EXPECT_EQ(a.folder(), path("KOVA"));
  EXPECT_FALSE(PathSettings::defaults().systemDirectory.empty());
  EXPECT_EQ(WorkingFolder::ofProcess().folder(), cwd_before);
}
