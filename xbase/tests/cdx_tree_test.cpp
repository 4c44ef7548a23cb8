// Tag trees under random change, compared with an ordered set; damaged files.
#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <random>
#include <set>

#include "xbase/cdx_file.h"
#include "xbase/cdx_key.h"
#include "xbase/error.h"

using namespace kova::xbase;

namespace {
using Model = std::set<std::pair<std::string, std::uint32_t>>;

std::vector<CdxEntry> asEntries(const Model& m) {
  std::vector<CdxEntry> out;
  for (const auto& [k, r] : m) out.push_back({k, r});
  return out;
}

CdxTagInfo def(const std::string& name, std::size_t len, bool descending = false) {
  CdxTagInfo s;
  s.name = name;
  s.expression = name;
  s.key_length = len;
  s.descending = descending;
  return s;
}

// Keys with long shared prefixes and trailing blanks, so compression varies.
std::string randomKey(std::mt19937& rng, std::size_t len) {
  std::string k(len, ' ');
  std::size_t used = std::uniform_int_distribution<std::size_t>(1, len)(rng);
  for (std::size_t i = 0; i < used; ++i)
    k[i] = static_cast<char>('A' + std::uniform_int_distribution<int>(0, i < 2 ? 3 : 25)(rng));
  return k;
}

std::unique_ptr<CdxFile> reopen(const CdxFile& f) {
  auto copy = std::make_unique<MemoryStorage>("copy.cdx");
  const auto& bytes = static_cast<const MemoryStorage&>(const_cast<CdxFile&>(f).storage()).bytes();
  copy->writeAt(0, bytes.data(), bytes.size());
  return CdxFile::open(std::move(copy));
}
}  // namespace

TEST(CdxTree, RandomInsertsAndRemovesMatchAnOrderedSet) {
  struct Case {
    std::size_t key_length;
    char pad;
    int ops;
  };
  for (const Case& c : {Case{4, '\0', 20000}, Case{10, ' ', 12000}, Case{148, ' ', 2500}, Case{240, ' ', 1200}}) {
    SCOPED_TRACE("key length " + std::to_string(c.key_length));
    std::mt19937 rng(static_cast<unsigned>(c.key_length));
    auto f = CdxFile::create(std::make_unique<MemoryStorage>("t.cdx"));
    CdxTag* t = &f->createTag(def("T", c.key_length), {});
    t->setPad(c.pad);
    Model model;
    std::uint32_t next_recno = 1;
    std::size_t max_pages = 0, last_pages = 0, page_changes = 0;
    for (int i = 0; i < c.ops; ++i) {
      const bool grow = (i / 500) % 3 != 2;  // phases of growth and of shrinking
      if (model.empty() || std::uniform_int_distribution<int>(0, 9)(rng) < (grow ? 7 : 2)) {
        std::string key = c.key_length == 4 ? cdxIntegerKey(std::uniform_int_distribution<int>(-50, 5000)(rng))
                                            : randomKey(rng, c.key_length);
        std::uint32_t recno = std::uniform_int_distribution<int>(0, 4)(rng) == 0
                                  ? std::uniform_int_distribution<std::uint32_t>(1, 200000)(rng)
                                  : next_recno++;
        if (!model.insert({key, recno}).second) continue;
        t->insert(key, recno);
      } else {
        auto it = model.begin();
        std::advance(it, std::uniform_int_distribution<std::size_t>(0, model.size() - 1)(rng));
        ASSERT_TRUE(t->remove(it->first, it->second));
        EXPECT_FALSE(t->remove(it->first, it->second));
        model.erase(it);
      }
      if (i % 100 == 0) {
        ASSERT_EQ(t->verify(), "") << "after op " << i;
        ASSERT_EQ(t->entries(), asEntries(model)) << "after op " << i;
        const std::size_t pages = t->pages().size();
        max_pages = std::max(max_pages, pages);
        page_changes += pages != last_pages;
        last_pages = pages;
      }
    }
    EXPECT_GT(max_pages, 15u);     // the tree split and merged many times
    EXPECT_GT(page_changes, 5u);
    EXPECT_EQ(t->verify(), "");
    EXPECT_EQ(t->entries(), asEntries(model));
    // What is on disk reads back the same.
    auto g = reopen(*f);
    CdxTag* u = g->findTag("t");
    ASSERT_NE(u, nullptr);
    u->setPad(c.pad);
    EXPECT_EQ(u->verify(), "");
    EXPECT_EQ(u->entries(), asEntries(model));
    // Removing everything leaves an empty, sound tree.
    for (const auto& [k, r] : model) ASSERT_TRUE(t->remove(k, r));
    EXPECT_EQ(t->verify(), "");
    EXPECT_TRUE(t->entries().empty());
    EXPECT_EQ(t->pages().size(), 1u);
  }
}

// A uniqueness check looks a key up just before it goes in; the insert may
// reuse that seek's path only while the tag is unchanged and only when the
// key was absent. Duplicate keys (few integers) and changes between the
// seek and the insert must leave the same file as plain inserts.
TEST(CdxTree, SeekingAKeyBeforeItsInsertLeavesTheSameFileAsPlainInserts) {
  for (const std::size_t key_length : {std::size_t{4}, std::size_t{10}}) {
    SCOPED_TRACE("key length " + std::to_string(key_length));
    std::mt19937 rng(static_cast<unsigned>(key_length) + 11);
    auto plain = CdxFile::create(std::make_unique<MemoryStorage>("p.cdx"));
    auto seeking = CdxFile::create(std::make_unique<MemoryStorage>("s.cdx"));
    CdxTag* p = &plain->createTag(def("T", key_length), {});
    CdxTag* s = &seeking->createTag(def("T", key_length), {});
    const char pad = key_length == 4 ? '\0' : ' ';
    p->setPad(pad);
    s->setPad(pad);
    Model model;
    std::uint32_t next_recno = 1;
    auto newKey = [&] {
      return key_length == 4 ? cdxIntegerKey(std::uniform_int_distribution<int>(0, 300)(rng))
                             : randomKey(rng, key_length);
    };
    for (int i = 0; i < 6000; ++i) {
      const std::string key = newKey();
      const std::uint32_t recno = next_recno++;
      // Half the time the lookup that gives only the record, checked against the set.
      if (i % 2 == 0) {
        s->seek(key);
      } else {
        const auto at = model.lower_bound({key, 0});
        const std::optional<std::uint32_t> want =
            at != model.end() && at->first == key ? std::optional<std::uint32_t>(at->second) : std::nullopt;
        ASSERT_EQ(s->firstRecno(key), want) << "op " << i;
      }
      const int between = std::uniform_int_distribution<int>(0, 5)(rng);
      if (between == 0) {
        const std::string other = newKey();
        const std::uint32_t other_recno = next_recno++;
        model.insert({other, other_recno});
        p->insert(other, other_recno);
        s->insert(other, other_recno);
      } else if (between == 1 && !model.empty()) {
        auto it = model.begin();
        std::advance(it, std::uniform_int_distribution<std::size_t>(0, model.size() - 1)(rng));
        ASSERT_TRUE(p->remove(it->first, it->second));
        ASSERT_TRUE(s->remove(it->first, it->second));
        model.erase(it);
      }
      model.insert({key, recno});
      p->insert(key, recno);
      s->insert(key, recno);
    }
    EXPECT_EQ(s->verify(), "");
    EXPECT_EQ(s->entries(), asEntries(model));
    const auto bytes = [](CdxFile& f) { return static_cast<const MemoryStorage&>(f.storage()).bytes(); };
    EXPECT_EQ(bytes(*seeking), bytes(*plain));
  }
}

TEST(CdxTree, BulkBuildGivesTheSameTreeContentAsInserts) {
  std::mt19937 rng(7);
  Model model;
  for (int i = 0; i < 8000; ++i) model.insert({randomKey(rng, 12), static_cast<std::uint32_t>(i + 1)});
  auto f = CdxFile::create(std::make_unique<MemoryStorage>("b.cdx"));
  std::vector<CdxEntry> shuffled = asEntries(model);
  std::shuffle(shuffled.begin(), shuffled.end(), rng);
  CdxTag& t = f->createTag(def("B", 12), shuffled);
  EXPECT_EQ(t.verify(), "");
  EXPECT_EQ(t.entries(), asEntries(model));
  // Bulk-built leaves are full: no leaf could take the first key of the next one.
  EXPECT_LT(t.pages().size(), model.size() / 30);
  // The root sits right after the tag header, as the platform places it.
  EXPECT_EQ(t.root(), t.info().header_offset + 1024);
  // Later changes keep working on a bulk-built tree.
  for (int i = 0; i < 3000; ++i) {
    auto it = model.begin();
    std::advance(it, std::uniform_int_distribution<std::size_t>(0, model.size() - 1)(rng));
    ASSERT_TRUE(t.remove(it->first, it->second));
    model.erase(it);
    std::string k = randomKey(rng, 12);
    if (model.insert({k, 100000u + static_cast<std::uint32_t>(i)}).second) t.insert(k, 100000u + i);
  }
  EXPECT_EQ(t.verify(), "");
  EXPECT_EQ(t.entries(), asEntries(model));
  EXPECT_EQ(reopen(*f)->findTag("B")->entries(), asEntries(model));
}

TEST(CdxTree, DescendingTagsRunBackwardsAndSeekTheFirstInTheirOrder) {
  auto f = CdxFile::create(std::make_unique<MemoryStorage>("d.cdx"));
  std::vector<CdxEntry> in;
  for (std::uint32_t r = 1; r <= 3000; ++r) in.push_back({cdxCharacterKey(std::to_string(r % 700), 5), r});
  CdxTag& t = f->createTag(def("D", 5, true), in);
  auto out = t.entries();
  ASSERT_EQ(out.size(), in.size());
  std::sort(in.begin(), in.end(), cdxEntryLess);
  std::reverse(in.begin(), in.end());
  EXPECT_EQ(out, in);
  // "69" begins 69, 690..699: the first of them in descending order is 699.
  CdxCursor c = t.seek("69");
  ASSERT_TRUE(c.valid());
  EXPECT_EQ(c.key(), cdxCharacterKey("699", 5));
  EXPECT_EQ(c.recno(), 2799u);  // equal keys run backwards too
  EXPECT_FALSE(t.seek("7a").valid());
  EXPECT_EQ(reopen(*f)->findTag("d")->info().descending, true);
}

TEST(CdxTree, CursorsSurviveChangesToTheTag) {
  auto f = CdxFile::create(std::make_unique<MemoryStorage>("c.cdx"));
  std::vector<CdxEntry> in;
  for (std::uint32_t r = 1; r <= 2000; ++r) in.push_back({cdxIntegerKey(static_cast<std::int32_t>(r)), r});
  CdxTag& t = f->createTag(def("C", 4), in);
  CdxCursor c = t.seek(cdxIntegerKey(1000));
  ASSERT_TRUE(c.valid());
  // Removing the cursor's own entry: next lands on the following one, prev on the one before.
  ASSERT_TRUE(t.remove(cdxIntegerKey(1000), 1000));
  CdxCursor d = c;
  c.next();
  ASSERT_TRUE(c.valid());
  EXPECT_EQ(c.recno(), 1001u);
  d.prev();
  ASSERT_TRUE(d.valid());
  EXPECT_EQ(d.recno(), 999u);
  for (std::uint32_t r = 1002; r <= 1500; ++r) t.remove(cdxIntegerKey(static_cast<std::int32_t>(r)), r);
  c.next();
  ASSERT_TRUE(c.valid());
  EXPECT_EQ(c.recno(), 1501u);
}

TEST(CdxTree, TagsAreListedInCreationOrderAndDropped) {
  auto f = CdxFile::create(std::make_unique<MemoryStorage>("n.cdx"));
  for (const char* n : {"ZETA", "alpha", "Mid"}) f->createTag(def(n, 4), {});
  auto g = reopen(*f);
  std::vector<std::string> names;
  for (CdxTag* t : g->tags()) names.push_back(t->name());
  EXPECT_EQ(names, (std::vector<std::string>{"ZETA", "ALPHA", "MID"}));
  g->dropTag("alpha");
  g->createTag(def("zeta", 6), {{"abcdef", 1}});  // replaces the tag of that name
  auto h = reopen(*g);
  names.clear();
  for (CdxTag* t : h->tags()) names.push_back(t->name());
  EXPECT_EQ(names, (std::vector<std::string>{"MID", "ZETA"}));
  EXPECT_EQ(h->findTag("ZETA")->keyLength(), 6u);
  EXPECT_THROW(f->createTag(def("ELEVENCHARS", 4), {}), XbaseError);
  EXPECT_THROW(f->createTag(def("LONG", kCdxMaxKeyLength + 1), {}), XbaseError);
  EXPECT_THROW(f->findTag("MID")->insert("abc", 1), XbaseError);
}

// --- damaged files -----------------------------------------------------------

namespace {
// A three-level tree, so that damage can be placed at every level.
std::vector<std::uint8_t> deepIndex(std::uint32_t& root, std::uint32_t& header) {
  auto f = CdxFile::create(std::make_unique<MemoryStorage>("deep.cdx"));
  std::vector<CdxEntry> in;
  for (std::uint32_t r = 1; r <= 3000; ++r) in.push_back({cdxCharacterKey("K" + std::to_string(r * 7919 % 3001), 60), r});
  CdxTag& t = f->createTag(def("DEEP", 60), in);
  root = t.root();
  header = t.info().header_offset;
  return static_cast<MemoryStorage&>(f->storage()).bytes();
}
void put32(std::vector<std::uint8_t>& b, std::size_t at, std::uint32_t v, bool big_endian) {
  for (int i = 0; i < 4; ++i) b[at + static_cast<std::size_t>(i)] = big_endian ? (v >> (24 - 8 * i)) & 0xFF : (v >> (8 * i)) & 0xFF;
}
// Opens and walks every tag both ways; returns the error message, "" when none.
std::string walk(const std::vector<std::uint8_t>& bytes) {
  try {
    auto s = std::make_unique<MemoryStorage>("bad.cdx");
    s->writeAt(0, bytes.data(), bytes.size());
    auto f = CdxFile::open(std::move(s));
    for (CdxTag* t : f->tags()) {
      for (CdxCursor c = t->first(); c.valid(); c.next()) {
      }
      for (CdxCursor c = t->last(); c.valid(); c.prev()) {
      }
      if (std::string v = t->verify(); !v.empty()) return "verify: " + v;
    }
  } catch (const XbaseError& e) {
    EXPECT_EQ(e.file(), "bad.cdx");
    return e.message();
  }
  return "";
}
}  // namespace

TEST(CdxTree, DamagedFilesGiveAClearErrorAndNeverHang) {
  std::uint32_t root = 0, header = 0;
  const auto good = deepIndex(root, header);
  ASSERT_EQ(walk(good), "");
  const std::size_t kl = 60;
  const std::size_t child0 = root + 12 + kl + 4;  // first child pointer of the root
  auto b = good;
  put32(b, child0, 0x7FFFFE00u, true);
  EXPECT_NE(walk(b).find("outside the file"), std::string::npos) << walk(b);

  b = good;
  put32(b, child0, root, true);  // the root is its own child
  EXPECT_NE(walk(b).find("loop"), std::string::npos) << walk(b);

  // A leaf whose right sibling points back to the first leaf.
  b = good;
  auto s = std::make_unique<MemoryStorage>("x");
  s->writeAt(0, good.data(), good.size());
  auto f = CdxFile::open(std::move(s));
  auto pages = f->tags()[0]->pages();
  std::vector<std::uint32_t> leaves;
  for (auto p : pages)
    if (good[p] & 2) leaves.push_back(p);
  ASSERT_GT(leaves.size(), 3u);
  put32(b, leaves[2] + 8, leaves[0], false);
  EXPECT_NE(walk(b), "");

  b = good;
  put32(b, 0, 1u << 30, false);  // directory root beyond the end
  EXPECT_NE(walk(b).find("outside the file"), std::string::npos);

  b = good;
  b[header + 12] = 0xFF;  // key length 255
  EXPECT_NE(walk(b).find("key length"), std::string::npos);

  b = good;
  b[leaves[1] + 2] = 0xFF;  // more keys than the leaf can hold
  EXPECT_NE(walk(b), "");

  b = good;
  b.resize(700);
  EXPECT_NE(walk(b).find("too short"), std::string::npos);

  b = good;
  b[14] = 0x40;  // not a compact index
  EXPECT_NE(walk(b).find("not a compact index"), std::string::npos);
}

namespace {
// An index whose first leaf was rewritten by another hand: pairs of keys
// "c" and "c" + 60 blanks + "B", 100 bytes long, where the second key takes
// the first's blanks as its shared prefix and stores one byte. The platform's
// packing never shares a prefix that reaches into the previous key's trailing
// blanks, so packed this engine's way the 80 keys need some 2,700 bytes
// instead of 320. The keys sort before the rest of the tree, under the root's
// first separator, so the tree reads as sound.
std::vector<std::uint8_t> overfullLeafIndex() {
  constexpr std::size_t kl = 100, pairs = 40, n = 2 * pairs;
  auto f = CdxFile::create(std::make_unique<MemoryStorage>("grow.cdx"));
  std::vector<CdxEntry> in;
  for (std::uint32_t r = 1; r <= 400; ++r) in.push_back({cdxCharacterKey("M" + std::to_string(100000 + r), kl), 100 + r});
  CdxTag& t = f->createTag(def("GROW", kl), in);
  auto b = static_cast<MemoryStorage&>(f->storage()).bytes();
  std::uint32_t leaf = 0;
  for (auto p : t.pages())
    if ((b[p] & 2) && (b[p + 4] == 0xFF && b[p + 5] == 0xFF && b[p + 6] == 0xFF && b[p + 7] == 0xFF)) leaf = p;
  EXPECT_NE(leaf, 0u);
  std::uint8_t* p = b.data() + leaf;
  std::memset(p + 12, 0, kCdxPageSize - 12);
  p[2] = n;
  p[3] = 0;
  p[12] = static_cast<std::uint8_t>(kCdxPageSize - 24 - 3 * n - n);  // free bytes
  p[14] = 0xFF;                                                        // record number mask
  p[18] = p[19] = 0xFF;                                                // count masks
  p[20] = p[21] = p[22] = 8;                                           // record, duplicate and trail bits
  p[23] = 3;                                                           // entry bytes
  std::size_t text_end = kCdxPageSize;
  for (std::size_t i = 0; i < n; ++i) {
    const bool second = i % 2;
    const std::uint32_t dup = second ? 61 : 0, trail = second ? 38 : 99;
    const std::uint32_t v = static_cast<std::uint32_t>(i + 1) | dup << 8 | trail << 16;
    for (int k = 0; k < 3; ++k) p[24 + 3 * i + static_cast<std::size_t>(k)] = (v >> (8 * k)) & 0xFF;
    p[--text_end] = static_cast<std::uint8_t>(second ? 'B' : '!' + i / 2);
  }
  // The root's first separator names the leaf's last key.
  std::uint8_t* sep = b.data() + t.root() + 12;
  EXPECT_EQ(sep[kl + 4] << 24 | sep[kl + 5] << 16 | sep[kl + 6] << 8 | sep[kl + 7], static_cast<int>(leaf));
  std::memset(sep, ' ', kl);
  sep[0] = static_cast<std::uint8_t>('!' + pairs - 1);
  sep[61] = 'B';
  sep[kl] = sep[kl + 1] = sep[kl + 2] = 0;
  sep[kl + 3] = static_cast<std::uint8_t>(n);
  return b;
}

std::vector<std::uint8_t> readSeed(const std::string& name) {
  const std::string path = std::string(KOVA_TESTDATA) + "/../fuzz/seeds/cdx_walk/" + name;
  FILE* fp = std::fopen(path.c_str(), "rb");
  EXPECT_NE(fp, nullptr) << path;
  std::vector<std::uint8_t> out;
  if (!fp) return out;
  std::uint8_t buf[4096];
  for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, fp)) > 0;) out.insert(out.end(), buf, buf + n);
  std::fclose(fp);
  return out;
}
}  // namespace

// A leaf that packs larger than a page once changed must be refused with the
// index's damaged-file error, never written past its page. The fuzzer's
// input for it is kept among the seeds and replayed here as the fuzzer runs it.
TEST(CdxTree, ALeafThatNoLongerFitsItsPageIsADamagedIndex) {
  const auto crafted = overfullLeafIndex();
  const auto seed = readSeed("damaged_leaf_packs_larger.cdx");
  EXPECT_EQ(seed, crafted);
  for (const auto& bytes : {crafted, seed}) {
    ASSERT_EQ(walk(bytes), "");
    auto s = std::make_unique<MemoryStorage>("bad.cdx");
    s->writeAt(0, bytes.data(), bytes.size());
    auto f = CdxFile::open(std::move(s));
    CdxTag* t = f->tags()[0];
    CdxCursor first = t->first();
    ASSERT_TRUE(first.valid());
    t->insert(std::string(t->keyLength(), 'M'), 7);  // lands in another leaf
    try {
      t->remove(first.key(), first.recno());
      ADD_FAILURE() << "the damaged leaf was written";
    } catch (const XbaseError& e) {
      EXPECT_EQ(e.code(), ErrorCode::Corrupt);
      EXPECT_EQ(e.file(), "bad.cdx");
      EXPECT_NE(e.message().find("no longer fit"), std::string::npos) << e.message();
    }
  }

  CdxPage node;
  node.leaf = false;
  node.keys.assign(50 * 10, 'A');
  node.recnos.assign(50, 1);
  node.children.assign(50, 512);
  std::uint8_t out[kCdxPageSize];
  EXPECT_THROW(encodeCdxPage(node, {10, ' '}, out, "bad.cdx", 512), XbaseError);  // interior over capacity
}
