// The platform's own index files: every tag walks in key order, seeks find
// every key, and leaves re-encode to the platform's bytes.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "platform/file.h"
#include "xbase/cdx_file.h"
#include "xbase/error.h"

using namespace kova::xbase;
namespace fs = std::filesystem;

namespace {
// Gathers the .cdx and .dcx files below the test data's tables folder and opens them read-only to
// check the engine against them. The first test sets forward walks, backward walks and seeks
// against one another, the second decodes leaves from the raw bytes and encodes them again, and
// the third seeks by a two-byte prefix. The pad has to suit the key type, so padFor feeds both the
// tag and the page format.
std::vector<std::string> fixtureIndexes() {
  std::vector<std::string> out;
  for (auto& e : fs::recursive_directory_iterator(std::string(KOVA_TESTDATA) + "/tables")) {
    std::string ext = e.path().extension().string();
    for (auto& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (ext == ".cdx" || ext == ".dcx") out.push_back(e.path().string());
  }
  // Directory iteration has no specified order; sorting makes runs repeatable.
  std::sort(out.begin(), out.end());
  return out;
}
std::unique_ptr<CdxFile> openReadOnly(const std::string& path) {
  return CdxFile::open(std::make_unique<FileStorage>(
      kova::platform::File::open(path, kova::platform::OpenMode::Read)));
}
// Every 4-byte key in the fixtures is an integer field; the rest are characters.
char padFor(const CdxTag& t) { return t.keyLength() == 4 ? '\0' : ' '; }
}  // namespace

TEST(CdxFixtures, EveryTagWalksInOrderAndSeeksEveryKey) {
  std::size_t files = 0, tags = 0, keys = 0;
  for (const auto& path : fixtureIndexes()) {
    SCOPED_TRACE(path);
    auto f = openReadOnly(path);
    ++files;
    for (CdxTag* t : f->tags()) {
      SCOPED_TRACE(t->name());
      t->setPad(padFor(*t));
      ++tags;
      EXPECT_EQ(t->verify(), "");
      auto entries = t->entries();
      keys += entries.size();
      EXPECT_TRUE(std::is_sorted(entries.begin(), entries.end(), cdxEntryLess));
      // Walking backwards gives the same entries reversed.
      std::vector<CdxEntry> back;
      for (CdxCursor c = t->last(); c.valid(); c.prev()) back.push_back({c.key(), c.recno()});
      std::reverse(back.begin(), back.end());
      EXPECT_EQ(back, entries);
      for (const auto& e : entries) {
        // Several records may share a key, so seek is checked on the key alone, while find has to
        // reach the exact pair of key and record.
        CdxCursor c = t->seek(e.key);
        ASSERT_TRUE(c.valid());
        EXPECT_EQ(c.key(), e.key);
        EXPECT_TRUE(t->find(e.key, e.recno).valid());
      }
      if (t->info().candidate) {
        // The entries are in key order, so equal keys would be neighbours and one pass is enough.
        auto dup = std::adjacent_find(entries.begin(), entries.end(),
                                      [](const auto& a, const auto& b) { return a.key == b.key; });
        EXPECT_EQ(dup, entries.end());
      }
    }
  }
  // With no files found the loops would check nothing and still pass; the exact totals prevent
  // that. They change whenever a fixture is added or removed.
  EXPECT_EQ(files, 20u);
  EXPECT_EQ(tags, 43u);
  EXPECT_EQ(keys, 713u);
}

TEST(CdxFixtures, PlatformLeavesReencodeToTheSameBytes) {
  std::size_t leaves = 0;
  for (const auto& path : fixtureIndexes()) {
    if (path.find("xbase-samples") != std::string::npos) continue;  // written by another tool
    SCOPED_TRACE(path);
    auto f = openReadOnly(path);
    auto raw = kova::platform::readWholeFile(path);
    for (CdxTag* t : f->tags()) {
      CdxKeyFormat fmt{t->keyLength(), padFor(*t)};
      for (std::uint32_t off : t->pages()) {
        const std::uint8_t* page = raw.data() + off;
        if (!(page[0] & 2)) continue;
        CdxPage decoded = decodeCdxPage(page, fmt, path, off);
        std::uint8_t out[kCdxPageSize];
        encodeCdxPage(decoded, fmt, out, path, off);
        // A leaf has a 24-byte header, then entries of page[23] bytes each, then free space whose
        // length is stored low byte first in bytes 12 and 13, then the key text up to the page's
        // end. Ten 3-byte entries and 400 free bytes give a gap from 54 to 454. The gap holds no
        // entry, so its bytes are not compared.
        const std::size_t gap_start = 24 + decoded.count() * page[23];
        const std::size_t gap_end = gap_start + (page[12] | (page[13] << 8));
        SCOPED_TRACE("leaf at " + std::to_string(off));
        EXPECT_TRUE(std::equal(out + 2, out + gap_start, page + 2));  // attribute bit 2 is not ours
        EXPECT_TRUE(std::equal(out + gap_end, out + kCdxPageSize, page + gap_end));
        ++leaves;
      }
    }
  }
  EXPECT_GE(leaves, 40u);
}

TEST(CdxFixtures, PrefixSeekFindsTheFirstKeyBeginningWithItAndNeverTheNearest) {
  auto f = openReadOnly(std::string(KOVA_TESTDATA) + "/tables/xbase-samples/rooms.cdx");
  CdxTag* t = f->findTag("roomname");
  ASSERT_NE(t, nullptr);
  auto entries = t->entries();
  ASSERT_GT(entries.size(), 3u);
  const CdxEntry& probe = entries[entries.size() / 2];
  std::string prefix = probe.key.substr(0, 2);
  // The probe itself begins with the prefix, so this search cannot end without a match.
  auto first = std::find_if(entries.begin(), entries.end(),
                            [&](const auto& e) { return e.key.compare(0, 2, prefix) == 0; });
  CdxCursor c = t->seek(prefix);
  ASSERT_TRUE(c.valid());
  EXPECT_EQ(c.key(), first->key);
  EXPECT_EQ(c.recno(), first->recno);
  // A value between two keys finds nothing.
  std::string between = probe.key;
  // Only the last byte differs from the probe, so a seek that settled for the nearest key would
  // wrongly succeed. The check below covers a tag that really holds this key.
  between.back() = '\x01';
  if (!t->containsKey(between)) {
    EXPECT_FALSE(t->seek(between).valid());
  }
  EXPECT_FALSE(t->seek("\xff").valid());
  EXPECT_FALSE(t->seek(std::string("\x01")).valid());
}
