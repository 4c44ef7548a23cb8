/*
 * Keeps one index tag as a tree of 512-byte pages whose interior entries repeat the last entry of
 * the child they point to. descend turns a key and record number into a path from root to leaf;
 * insert and remove edit decoded pages along that path, bring the parents' copies up to date, and
 * split or merge by size. A completed change raises version_, which tells cursors and the saved
 * absent path that positions may have moved; settle then writes the pages or, while the file holds
 * writes, refreshes their size figures. build lays out a whole new tree, and verify checks one.
 */
#include "xbase/cdx_tag.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <optional>

#include "xbase/cdx_file.h"
#include "xbase/error.h"

namespace kova::xbase {

namespace {
// Far deeper than any tree the format can hold in 4 GB.
constexpr std::size_t kMaxDepth = 32;

// Orders by key bytes, then by record number, so entries with equal keys still have one fixed
// place in the tree.
int compareEntry(std::string_view ak, std::uint32_t ar, std::string_view bk, std::uint32_t br) {
  int c = ak.compare(bk);
  if (c != 0) return c < 0 ? -1 : 1;
  return ar < br ? -1 : (ar > br ? 1 : 0);
}

// Keys, record numbers and, in interior pages, children are parallel lists: an entry has to leave
// all of them together. The size figures stay as they were, and marking the page changed is left
// to the caller.
void eraseEntry(CdxPage& p, std::size_t i, std::size_t kl) {
  p.keys.erase(i * kl, kl);
  p.recnos.erase(p.recnos.begin() + static_cast<std::ptrdiff_t>(i));
  if (!p.leaf) p.children.erase(p.children.begin() + static_cast<std::ptrdiff_t>(i));
}

void insertEntry(CdxPage& p, std::size_t i, std::string_view key, std::uint32_t recno,
                 std::uint32_t child, std::size_t kl) {
  p.keys.insert(i * kl, key);
  p.recnos.insert(p.recnos.begin() + static_cast<std::ptrdiff_t>(i), recno);
  // A leaf has no children, so for it the child argument is ignored; insert passes 0.
  if (!p.leaf) p.children.insert(p.children.begin() + static_cast<std::ptrdiff_t>(i), child);
}

// The child offset is left alone: this renames the upper limit of a child, not the child itself.
void setEntry(CdxPage& p, std::size_t i, std::string_view key, std::uint32_t recno, std::size_t kl) {
  p.keys.replace(i * kl, kl, key);
  p.recnos[i] = recno;
}

// Moves entries [from, count) of `src` to the end of `dst`.
void moveTail(CdxPage& src, std::size_t from, CdxPage& dst, std::size_t kl) {
  // With from 0 the whole of src goes over and src ends up empty, which is how merges use it.
  // Sibling links are not changed, and both pages must be of the same kind.
  dst.keys.append(src.keys, from * kl, std::string::npos);
  dst.recnos.insert(dst.recnos.end(), src.recnos.begin() + static_cast<std::ptrdiff_t>(from), src.recnos.end());
  if (!src.leaf)
    dst.children.insert(dst.children.end(), src.children.begin() + static_cast<std::ptrdiff_t>(from),
                        src.children.end());
  src.keys.resize(from * kl);
  src.recnos.resize(from);
  if (!src.leaf) src.children.resize(from);
}

// A detached copy of entries [from, to): its links and size figures keep their defaults, so it
// serves for trial sizing only.
CdxPage slice(const CdxPage& p, std::size_t from, std::size_t to, std::size_t kl) {
  CdxPage out;
  out.leaf = p.leaf;
  out.keys = p.keys.substr(from * kl, (to - from) * kl);
  out.recnos.assign(p.recnos.begin() + static_cast<std::ptrdiff_t>(from),
                    p.recnos.begin() + static_cast<std::ptrdiff_t>(to));
  if (!p.leaf)
    out.children.assign(p.children.begin() + static_cast<std::ptrdiff_t>(from),
                        p.children.begin() + static_cast<std::ptrdiff_t>(to));
  return out;
}
}  // namespace

bool cdxEntryLess(const CdxEntry& a, const CdxEntry& b) {
  return compareEntry(a.key, a.recno, b.key, b.recno) < 0;
}

CdxTag::CdxTag(CdxFile& file, CdxTagInfo info, std::uint32_t root)
    : file_(file), info_(std::move(info)), root_(root) {
  format_.key_length = info_.key_length;
  format_.pad = ' ';
}

// Cached leaves were expanded with the old pad byte, so their keys may not be what the file means
// under the new one; they are dropped and decoded again when next needed.
void CdxTag::setPad(char pad) {
  if (pad == format_.pad) return;
  format_.pad = pad;
  dropCache();
}

void CdxTag::corrupt(const std::string& what) const {
  throw XbaseError(ErrorCode::Corrupt, file_.name(), "tag " + info_.name + ": " + what);
}

void CdxTag::dropCache() {
  // The flush has to come before the cache is cleared, or changes that exist only in decoded pages
  // would be lost. The raised version makes cursors look up their entry again instead of trusting
  // a leaf position.
  absent_.version = 0;
  flush();
  cache_.clear();
  ++version_;
}

// The cache is indexed by page number, offset / 512, and holds pointers, so growing it leaves the
// pages where they are. split relies on that: it keeps a reference to one page while it asks for
// another. A page already cached at this offset is replaced, and references to it dangle.
CdxPage& CdxTag::freshPage(std::uint32_t offset) {
  const std::size_t i = offset / kCdxPageSize;
  if (cache_.size() <= i) cache_.resize(std::max(i + 1, cache_.size() * 2));
  cache_[i] = std::make_unique<CdxPage>();
  return *cache_[i];
}

CdxPage& CdxTag::readPage(std::uint32_t offset) {
  std::uint8_t buf[kCdxPageSize];
  file_.readPage(offset, buf);  // refuses offsets that are not a page's
  // Decoded into a local first, so a page that fails to decode leaves nothing half built in the
  // cache.
  CdxPage decoded = decodeCdxPage(buf, format_, file_.name(), offset);
  return freshPage(offset) = std::move(decoded);
}

void CdxTag::flush() {
  changed_.clear();
  sized_.clear();
  if (dirty_.empty()) {
    writeHeldRoot();
    return;
  }
  std::vector<std::uint32_t> offsets;
  offsets.reserve(dirty_.size());
  // The list can name a page that was released since, or name one twice if its offset was
  // released, reused and marked again. The flag and cache tests drop the first kind, sort and
  // unique the second.
  for (std::uint32_t off : dirty_)
    if (isDirty(off) && cached(off)) offsets.push_back(off);
  std::sort(offsets.begin(), offsets.end());
  offsets.erase(std::unique(offsets.begin(), offsets.end()), offsets.end());
  // Neighbouring pages go out in one write.
  constexpr std::size_t kRun = 64;
  std::vector<std::uint8_t> buf(kRun * kCdxPageSize);
  std::size_t i = 0;
  while (i < offsets.size()) {
    std::size_t n = 0;
    // A run goes on while each offset is 512 past the last, up to 64 pages: 1024, 1536, 2048, 4096
    // makes one write of three pages and one of a single page.
    while (i + n < offsets.size() && n < kRun &&
           offsets[i + n] == offsets[i] + static_cast<std::uint32_t>(n * kCdxPageSize)) {
      std::uint8_t* b = buf.data() + n * kCdxPageSize;
      CdxPage& p = *cached(offsets[i + n]);
      p.encoded_bytes = encodeCdxPage(p, format_, b, file_.name(), offsets[i + n]);
      // Byte 23 of an encoded leaf is its entry width.
      p.encoded_entry_bytes = b[23];
      ++n;
    }
    file_.writePages(offsets[i], buf.data(), n);
    i += n;
  }
  // Cleared only after the writes: if one throws, the pages are still listed as dirty for a later
  // flush.
  clearDirty();
  // After the pages, so the header never names a root that is not written.
  writeHeldRoot();
}

// However often the root moved during a hold, the header is written once, with the latest root_.
void CdxTag::writeHeldRoot() {
  if (!root_held_) return;
  root_held_ = false;
  file_.writeRoot(info_.header_offset, root_);
}

// The flag keeps a page from being listed twice however often it is marked. releasePage resets the
// flag but leaves the offset in the list, so flush must check both.
void CdxTag::markDirty(std::uint32_t offset) {
  const std::size_t i = offset / kCdxPageSize;
  if (dirty_flags_.size() <= i) dirty_flags_.resize(std::max(i + 1, dirty_flags_.size() * 2));
  if (dirty_flags_[i]) return;
  dirty_flags_[i] = true;
  dirty_.push_back(offset);
}

void CdxTag::clearDirty() {
  for (std::uint32_t off : dirty_) dirty_flags_[off / kCdxPageSize] = false;
  dirty_.clear();
}

// Splits and merges read a page's size as of the end of the operation that
// last changed it, which is what encoding left behind; held pages must carry
// the same figures, or the tree would take another shape than unheld writes.
void CdxTag::settle() {
  // Without a hold every settled operation ends in a write, and encoding supplies the figures.
  // Under a hold they are computed here instead, except for pages that the operation has already
  // sized.
  if (!file_.holding()) return flush();
  for (std::uint32_t off : changed_) {
    if (isSized(off)) continue;
    CdxPage* found = cached(off);
    if (!found) continue;
    CdxPage& p = *found;
    if (!p.leaf) {
      p.encoded_bytes = 0;
      p.encoded_entry_bytes = 0;
      continue;
    }
    std::uint32_t max_recno = 0;
    for (auto r : p.recnos) max_recno = std::max(max_recno, r);
    p.encoded_bytes = cdxLeafBytes(p, format_);
    p.encoded_entry_bytes = static_cast<std::size_t>(
        chooseCdxLeafBits(format_.key_length, max_recno, p.count() == 0).entry_bytes);
  }
  changed_.clear();
  sized_.clear();
}

void CdxTag::setRoot(std::uint32_t offset) {
  // In memory the new root counts at once, so searches during a hold already go through the new
  // tree.
  root_ = offset;
  // While writes are held the file keeps its old tree whole: the header
  // still names the old root until the new pages are written.
  if (file_.holding())
    root_held_ = true;
  else
    file_.writeRoot(info_.header_offset, offset);
}

// Destroys the decoded page, so a reference to it must not be used afterwards; callers copy or
// move what they need first. Clearing the dirty flag keeps flush from writing over a page that has
// been given back.
void CdxTag::releasePage(std::uint32_t offset) {
  if (cached(offset)) cache_[offset / kCdxPageSize].reset();
  if (isDirty(offset)) dirty_flags_[offset / kCdxPageSize] = false;
  file_.freePage(offset);
}

namespace {
// memcmp of keys, eight bytes a step: every level of every seek and insert
// compares a handful of keys, and short keys are not worth a call.
int compareKeyBytes(const char* a, const char* b, std::size_t n) {
  if constexpr (std::endian::native == std::endian::little) {
    for (; n >= 8; n -= 8, a += 8, b += 8) {
      std::uint64_t x, y;
      std::memcpy(&x, a, 8);
      std::memcpy(&y, b, 8);
      // Swapped so that the first byte weighs most. Bytes 01 00 and 00 FF, followed by zeros, load
      // as 1 and 0xFF00, which would order them the wrong way round; after the swap 01 decides.
      if (x != y) return __builtin_bswap64(x) < __builtin_bswap64(y) ? -1 : 1;
    }
    for (; n; --n, ++a, ++b)
      if (*a != *b) return static_cast<unsigned char>(*a) < static_cast<unsigned char>(*b) ? -1 : 1;
    return 0;
  } else {
    return n ? std::memcmp(a, b, n) : 0;
  }
}
}  // namespace

// Returns the first index whose entry is not less than (key, recno), or count() if there is none.
// With entries A/1, A/4, B/2, searching A/3 probes A/4, then A/1, and returns 1. A key shorter
// than the stored ones works as a prefix, and record number 0 then leads to its first match.
std::size_t CdxTag::lowerBound(const CdxPage& p, std::string_view key, std::uint32_t recno) const {
  // Entries compare by the stored key cut to the search key's length, then
  // by record number.
  const std::size_t kl = format_.key_length, n = std::min(kl, key.size());
  const bool shorter = n < key.size();
  const char* keys = p.keys.data();
  const std::uint32_t* recnos = p.recnos.data();
  std::size_t lo = 0, hi = p.count();
  // A page's keys take a few cache lines, and a search of a page not
  // recently used would wait for each line it probes in turn: asking for
  // them all first lets the misses overlap.
  const std::size_t bytes = hi * kl;
  for (std::size_t at = 0; at < bytes; at += 64) __builtin_prefetch(keys + at);
  while (lo < hi) {
    const std::size_t mid = (lo + hi) / 2;
    int c = compareKeyBytes(keys + mid * kl, key.data(), n);
    // On equal bytes, a search key longer than the stored keys counts as greater, so the stored
    // entry is less whatever its record number.
    if (c == 0) c = shorter || recnos[mid] < recno ? -1 : 0;
    if (c < 0)
      lo = mid + 1;
    else
      hi = mid;
  }
  return lo;
}

// Takes, on each interior page, the first child whose last entry is not less than the target: with
// separators D/9, M/4, T/7 a search for K goes to the second child. The path lists the page and
// index chosen on each level, root first. The index in the leaf can equal its count, which means
// the place is past its end. The depth limits turn a loop of child offsets into a Corrupt error
// instead of an endless descent.
void CdxTag::descend(std::string_view key, std::uint32_t recno, std::vector<Step>* path, Step* leaf) {
  if (path) path->clear();
  std::uint32_t off = root_;
  for (std::size_t depth = 0;; ++depth) {
    if (depth >= kMaxDepth || depth > file_.pageCount())
      corrupt("the tree is deeper than any index can be (a page loop)");
    CdxPage& p = page(off);
    std::size_t i = lowerBound(p, key, recno);
    if (p.leaf) {
      if (path) path->push_back({off, i});
      if (leaf) *leaf = {off, i};
      return;
    }
    if (p.count() == 0) corrupt("interior page at offset " + std::to_string(off) + " has no keys");
    // A target beyond the last separator goes to the last child, so a new largest key lands at the
    // end of the rightmost leaf; insert then raises the separators.
    if (i == p.count()) i = p.count() - 1;
    if (path) path->push_back({off, i});
    off = p.children[i];
  }
}

// --- navigation ------------------------------------------------------------

CdxCursor CdxTag::cursorAt(std::uint32_t leaf, std::size_t index, bool forward) {
  CdxCursor c;
  c.tag_ = this;
  c.version_ = version_;
  if (!entryAt(leaf, index, forward)) return c;
  const CdxPage& p = page(leaf);
  c.valid_ = true;
  c.leaf_ = leaf;
  c.index_ = index;
  c.key_ = std::string(p.key(index, format_.key_length));
  c.recno_ = p.recnos[index];
  return c;
}

// Moves leaf and index in place to the nearest entry in the given direction, hopping over empty
// leaves. Index 3 in a leaf of three entries becomes index 0 of its right sibling. More hops than
// the file has pages can only be a loop of sibling links.
bool CdxTag::entryAt(std::uint32_t& leaf, std::size_t& index, bool forward) {
  std::size_t hops = 0;
  for (;;) {
    CdxPage& p = page(leaf);
    if (!p.leaf) corrupt("sibling link at offset " + std::to_string(leaf) + " leads to an interior page");
    if (index < p.count()) return true;
    std::uint32_t next = forward ? p.right : p.left;
    if (next == kCdxNoPage) return false;
    if (++hops > file_.pageCount()) corrupt("the page chain does not end (a page loop)");
    leaf = next;
    const std::size_t n = page(leaf).count();
    // For an empty leaf the index becomes the largest size_t, which fails the range test above and
    // sends the loop on to the next sibling.
    index = forward ? 0 : (n == 0 ? static_cast<std::size_t>(-1) : n - 1);
  }
}

// Physical here means the stored ascending order, whatever the tag's own direction. If the place
// found is past the end of its leaf, the cursor lands on the next leaf's first entry.
CdxCursor CdxTag::physicalLowerBound(std::string_view key, std::uint32_t recno) {
  Step at{};
  descend(key, recno, nullptr, &at);
  return cursorAt(at.page, at.index, true);
}

CdxCursor CdxTag::physicalEdge(bool first) {
  std::uint32_t off = root_;
  for (std::size_t depth = 0;; ++depth) {
    if (depth >= kMaxDepth || depth > file_.pageCount())
      corrupt("the tree is deeper than any index can be (a page loop)");
    CdxPage& p = page(off);
    if (p.leaf) {
      if (first) return cursorAt(off, 0, true);
      // An empty leaf gets an out-of-range index, so that cursorAt walks left to a leaf with
      // entries.
      return cursorAt(off, p.count() == 0 ? static_cast<std::size_t>(-1) : p.count() - 1, false);
    }
    if (p.count() == 0) corrupt("interior page at offset " + std::to_string(off) + " has no keys");
    off = first ? p.children.front() : p.children.back();
  }
}

// A descending tag is stored in ascending order too and simply read from its far end.
CdxCursor CdxTag::first() { return physicalEdge(!info_.descending); }
CdxCursor CdxTag::last() { return physicalEdge(info_.descending); }

// Finds the first entry, in the tag's direction, whose key starts with prefix; a prefix longer
// than the key length is cut to it. The search lands on the nearest entry whether it matches or
// not, so the final test makes the cursor invalid when it does not match. Full-length keys on
// ascending tags go through descendForSeek, which saves the path for an insert that may follow.
CdxCursor CdxTag::seek(std::string_view prefix) {
  prefix = prefix.substr(0, format_.key_length);
  auto matches = [&](const CdxCursor& c) {
    return c.valid() && c.key_.compare(0, prefix.size(), prefix) == 0;
  };
  CdxCursor c;
  if (!info_.descending && prefix.size() == format_.key_length) {
    const Step at = descendForSeek(prefix);
    c = cursorAt(at.page, at.index, true);
  } else if (!info_.descending) {
    c = physicalLowerBound(prefix, 0);
  } else {
    // In reverse order the first match is the physically last one: the entry
    // just before the first one past every match.
    c = physicalLowerBound(prefix, 0xFFFFFFFFu);
    // When nothing lies past the matches, the tag's last entry is the candidate. Otherwise the
    // entry found is one too far, unless it is itself a match with the highest possible record
    // number, where the search stops on it.
    if (!c.valid())
      c = physicalEdge(false);
    else if (!(matches(c) && c.recno_ == 0xFFFFFFFFu))
      c.stepPhysical(false);
  }
  if (!matches(c)) c.valid_ = false;
  return c;
}

CdxTag::Step CdxTag::descendForSeek(std::string_view key) {
  // A path saved earlier is discarded before the new search overwrites it.
  absent_.version = 0;
  Step at{};
  descend(key, 0, &absent_.path, &at);
  // Equal keys would begin where the search stopped on each page.
  const bool absent = std::none_of(absent_.path.begin(), absent_.path.end(), [&](const Step& step) {
    const CdxPage& p = page(step.page);
    return step.index < p.count() && p.key(step.index, format_.key_length) == key;
  });
  // If no entry has this key, the place for record number 0 is the place for any record number, so
  // insert can use the path without descending again. It holds only while version_ stays the same.
  if (absent) {
    absent_.version = version_;
    absent_.key.assign(key);
  }
  return at;
}

// Gives the record number seek would find, but on ascending tags with a full-length key it skips
// building a cursor and copying the key. A descending tag or a key of another length goes through
// seek.
std::optional<std::uint32_t> CdxTag::firstRecno(std::string_view key) {
  if (info_.descending || key.size() != format_.key_length) {
    const CdxCursor c = seek(key);
    if (!c.valid()) return std::nullopt;
    return c.recno();
  }
  Step at = descendForSeek(key);
  // The place found can be past the end of its leaf; the entry is then in a later one, and at is
  // moved there.
  if (!entryAt(at.page, at.index, true)) return std::nullopt;
  const CdxPage& p = page(at.page);
  if (p.key(at.index, format_.key_length) != key) return std::nullopt;
  return p.recnos[at.index];
}

CdxCursor CdxTag::find(std::string_view key, std::uint32_t recno) {
  CdxCursor c = physicalLowerBound(key, recno);
  if (c.valid() && (c.key_ != key || c.recno_ != recno)) c.valid_ = false;
  return c;
}

// The entry asked about need not exist. With A/1 and C/1 stored ascending, the neighbour after B/5
// is C/1, where the search lands, and the one before it is A/1, one step back. On a descending
// tag, after means physically backwards.
CdxCursor CdxTag::neighbour(std::string_view key, std::uint32_t recno, bool after) {
  const bool forward = after != info_.descending;
  CdxCursor c = physicalLowerBound(key, recno);
  const bool same = c.valid() && c.key_ == key && c.recno_ == recno;
  if (forward) {
    if (same) c.stepPhysical(true);
    return c;
  }
  // Nothing is stored at or past the place, so the entry before it is the last one.
  if (!c.valid()) return physicalEdge(false);
  c.stepPhysical(false);
  return c;
}

bool CdxTag::containsKey(std::string_view key) {
  // Record number 0 sorts ahead of the key's other entries, so the search stops on the first of
  // them.
  CdxCursor c = physicalLowerBound(key, 0);
  return c.valid() && c.key_ == key;
}

// Moves one entry in stored order. If the tag has changed since the cursor was set, the entry is
// first looked up again by key and record number, because leaf_ and index_ may name another entry
// or a released page. A step off either end leaves the cursor invalid, and further steps then do
// nothing.
void CdxCursor::stepPhysical(bool forward) {
  if (!valid_) return;
  const std::string old_key = key_;
  const std::uint32_t old_recno = recno_;
  if (version_ != tag_->version_) {
    // The tag changed: find our entry again, or the first one after its place.
    CdxCursor at = tag_->physicalLowerBound(key_, recno_);
    // If the entry is gone, the search has landed on the first one after it, which for a forward
    // step is already the answer. For a backward step it is the right place to step back from.
    const bool same = at.valid() && at.key_ == key_ && at.recno_ == recno_;
    if (!same && forward) {
      *this = at;
      return;
    }
    // Nothing is left at or after the old place, so the last entry of the tag is the one before
    // it.
    if (!at.valid()) {
      *this = tag_->physicalEdge(false);
      return;
    }
    *this = at;
  }
  CdxCursor moved;
  moved.tag_ = tag_;
  if (forward) {
    moved = tag_->cursorAt(leaf_, index_ + 1, true);
  } else if (index_ > 0) {
    moved = tag_->cursorAt(leaf_, index_ - 1, false);
  } else {
    const std::uint32_t left = tag_->page(leaf_).left;
    if (left != kCdxNoPage) {
      const std::size_t n = tag_->page(left).count();
      moved = tag_->cursorAt(left, n == 0 ? static_cast<std::size_t>(-1) : n - 1, false);
    }
  }
  // Entries must strictly rise going forward and fall going back. Testing each step stops a walk
  // that bad links would otherwise send round in circles, even where each single hop looks normal.
  if (moved.valid()) {
    const int c = compareEntry(moved.key_, moved.recno_, old_key, old_recno);
    if ((forward && c <= 0) || (!forward && c >= 0))
      tag_->corrupt("keys go backwards between pages (a page loop or a damaged page)");
  }
  *this = moved;
}

// A cursor without a tag is invalid, so the null test only avoids reading info_; stepPhysical then
// returns at once.
void CdxCursor::next() { stepPhysical(!tag_ || !tag_->info_.descending); }
void CdxCursor::prev() { stepPhysical(tag_ && tag_->info_.descending); }

std::vector<CdxEntry> CdxTag::entries() {
  std::vector<CdxEntry> out;
  for (CdxCursor c = first(); c.valid(); c.next()) out.push_back({c.key(), c.recno()});
  return out;
}

// --- changes ---------------------------------------------------------------

void CdxTag::fixSeparators(const std::vector<Step>& path, std::size_t level) {
  const std::size_t kl = format_.key_length;
  // Climbs from the changed page and copies its last entry into the parent's entry for it. If a
  // leaf's last entry goes from M/4 to P/2, the parent's entry becomes P/2 as well. An empty page
  // has no last entry to copy, so the climb stops there.
  for (std::size_t lvl = level; lvl > 0; --lvl) {
    CdxPage& child = page(path[lvl].page);
    if (child.count() == 0) return;
    CdxPage& parent = page(path[lvl - 1].page);
    std::size_t j = path[lvl - 1].index;
    std::string_view last = child.key(child.count() - 1, kl);
    if (parent.key(j, kl) == last && parent.recnos[j] == child.recnos.back()) return;
    setEntry(parent, j, last, child.recnos.back(), kl);
    touch(path[lvl - 1].page);
    // Unless the parent's own last entry was the one changed, the levels above are still right.
    if (j + 1 != parent.count()) return;
  }
}

// Puts the entry at its place in the leaf, raises the separators if it became the leaf's last one,
// then decides whether the leaf still fits and splits it if not. The decision runs from cheap to
// exact: an upper bound, then the old size adjusted for the neighbouring keys, then a full sizing.
// The version goes up and settle runs only once the tree has its final shape. A key of the wrong
// length is refused before anything changes, as keys are stored without separators.
void CdxTag::insert(std::string_view key, std::uint32_t recno) {
  if (key.size() != format_.key_length)
    throw XbaseError(ErrorCode::InvalidArgument, file_.name(),
                     "tag " + info_.name + ": key of " + std::to_string(key.size()) +
                         " bytes for a key length of " + std::to_string(format_.key_length));
  // A member, so its storage is reused from one change to the next.
  std::vector<Step>& path = path_;
  // A seek that just missed this key left its path; both the version and the key must match for
  // its places to be right.
  if (absent_.version == version_ && absent_.key == key)
    path = absent_.path;
  else
    descend(key, recno, &path, nullptr);
  absent_.version = 0;
  CdxPage& leaf = page(path.back().page);
  const std::size_t i = path.back().index;
  insertEntry(leaf, i, key, recno, 0, format_.key_length);
  touch(path.back().page);
  const bool at_end = i + 1 == leaf.count();
  if (at_end) fixSeparators(path, path.size() - 1);
  // One more key adds at most its own bytes and a neighbour's lost prefix to
  // the key text, and the packed entries may widen; the exact size is needed
  // only near full.
  bool surely_fits = false;
  // Must run while encoded_bytes still holds the figure from before the insert, since it reads the
  // old entry width from the leaf.
  const std::uint32_t max_recno = largestRecnoAfterInsert(leaf, recno);
  if (leaf.encoded_bytes != CdxPage::kUnknown) {
    const std::size_t n = leaf.count();
    // Takes the old packed entries off to leave the text. With key length 10, 157 bytes for 19
    // entries of 3 bytes leave 100; the bound is then 100 + 20 + 20 * 3 = 180, far below 488.
    const std::size_t old_text = leaf.encoded_bytes - (n - 1) * leaf.encoded_entry_bytes;
    const auto eb = static_cast<std::size_t>(chooseCdxLeafBits(format_.key_length, max_recno, false).entry_bytes);
    surely_fits = old_text + 2 * format_.key_length + n * eb <= kCdxLeafSpace;
  }
  const std::size_t known_bytes = leaf.encoded_bytes, known_entry_bytes = leaf.encoded_entry_bytes;
  // The figure is from before the insert, so it is cleared before anything can take it for the
  // current size.
  leaf.encoded_bytes = CdxPage::kUnknown;
  bool fits = surely_fits;
  if (!fits) {
    // Near full: the exact size, from the figures before where they are
    // known (a near-full leaf takes many inserts before it splits), else
    // from the whole page.
    sizeAfterInsert(path.back().page, i, known_bytes, known_entry_bytes, max_recno);
    // Still unknown means sizeAfterInsert could not work from the old figures and returned early.
    if (leaf.encoded_bytes != CdxPage::kUnknown) {
      fits = leaf.encoded_bytes <= kCdxLeafSpace;
    } else {
      const std::size_t bytes = cdxLeafBytes(leaf, format_);
      fits = bytes <= kCdxLeafSpace;
      if (fits) {
        // The figures settle() would work out again.
        leaf.encoded_bytes = bytes;
        leaf.encoded_entry_bytes = static_cast<std::size_t>(
            chooseCdxLeafBits(format_.key_length, *std::max_element(leaf.recnos.begin(), leaf.recnos.end()), false)
                .entry_bytes);
        markSized(path.back().page);
      }
    }
    // The size of the overfull leaf is of no use to the halves; split sizes those itself.
    if (!fits) {
      leaf.encoded_bytes = CdxPage::kUnknown;
      sized_.clear();
    }
  }
  // Under a hold the quick bound has proved the fit but given no exact size. Working it out from
  // the neighbours here spares settle() the whole leaf; without a hold, encoding supplies it.
  if (!fits)
    split(path, path.size() - 1, at_end && leaf.right == kCdxNoPage);
  else if (surely_fits && file_.holding())
    sizeAfterInsert(path.back().page, i, known_bytes, known_entry_bytes, max_recno);
  // Raised before settle, so cursors from before the insert look up their entry again at their
  // next step.
  ++version_;
  settle();
}

// The packed entries' width follows the leaf's largest record number; while
// the leaf's figures are known, the width they name stands for the largest
// before the insert, which spares reading every record number of the leaf.
// Returns a record number that takes the same entry width as the largest
// after the insert.
std::uint32_t CdxTag::largestRecnoAfterInsert(const CdxPage& leaf, std::uint32_t recno) const {
  const std::size_t eb = leaf.encoded_entry_bytes;
  // Without usable figures every record number is read. A count below 2 means the leaf was empty
  // before, and the entry width of an empty leaf says nothing about record numbers.
  if (leaf.encoded_bytes == CdxPage::kUnknown || leaf.count() < 2 || eb < 1 || eb > 4)
    return *std::max_element(leaf.recnos.begin(), leaf.recnos.end());
  // For key length 10 and two-byte entries this is 16 - 8 = 8 bits, so widest is 255. Inserting
  // record 200 returns 255 and keeps two bytes; record 300 returns 300 and leads to three.
  const int rec_bits = 8 * static_cast<int>(eb) - 2 * chooseCdxLeafBits(format_.key_length, 1, false).dup_bits;
  if (rec_bits < 1) return *std::max_element(leaf.recnos.begin(), leaf.recnos.end());
  const std::uint32_t widest = rec_bits >= 32 ? 0xFFFFFFFFu : (1u << rec_bits) - 1;
  return std::max(widest, recno);
}

// The leaf's size after the key at i came in, from its size before (known
// when the previous operation left figures): only the new key's text and its
// successor's change. Record numbers wide enough to widen the entries change
// every entry, and are sized whole by settle().
void CdxTag::sizeAfterInsert(std::uint32_t offset, std::size_t i, std::size_t before, std::size_t entry_bytes,
                             std::uint32_t max_recno) {
  CdxPage& leaf = page(offset);
  const std::size_t n = leaf.count(), kl = format_.key_length;
  // Returning here leaves the size unknown, which callers take as a sign to size the whole leaf.
  if (before == CdxPage::kUnknown || n < 2) return;
  const CdxLeafBits bits = chooseCdxLeafBits(kl, max_recno, false);
  if (bits.entry_bytes > 4 || static_cast<std::size_t>(entry_bytes) > 4) return;
  const bool first = i == 0;
  const std::string_view prev = first ? std::string_view() : leaf.key(i - 1, kl), key = leaf.key(i, kl);
  const std::size_t prev_trail = first ? 0 : cdxTrailCount(prev, format_, bits);
  const std::size_t trail = cdxTrailCount(key, format_, bits);
  // The old size covers n - 1 entries at the old width; what remains is the text of the old keys.
  std::size_t text = before - (n - 1) * entry_bytes;
  text += cdxStoredTextAfter(prev, prev_trail, first, key, trail, format_, bits);
  if (i + 1 < n) {
    const std::string_view next = leaf.key(i + 1, kl);
    const std::size_t next_trail = cdxTrailCount(next, format_, bits);
    // The successor stored its text relative to prev and now follows the new key. With ANNA going
    // in between ADAM and ANNE, ANNA stores NNA (3 bytes) and ANNE shrinks from NNE to E, so the
    // text grows by 3 - 3 + 1 = 1.
    text -= cdxStoredTextAfter(prev, prev_trail, first, next, next_trail, format_, bits);
    text += cdxStoredTextAfter(key, trail, false, next, next_trail, format_, bits);
  }
  // All n entries are counted at the new width; the text does not depend on it.
  leaf.encoded_bytes = text + n * static_cast<std::size_t>(bits.entry_bytes);
  leaf.encoded_entry_bytes = static_cast<std::size_t>(bits.entry_bytes);
  markSized(offset);
}

// As sizeAfterInsert, for the key `removed` taken from place i.
std::optional<CdxTag::Figures> CdxTag::figuresAfterRemove(const CdxPage& leaf, std::size_t i, std::string_view removed,
                                                          std::size_t before, std::size_t entry_bytes) const {
  const std::size_t n = leaf.count(), kl = format_.key_length;
  // The count is taken after the removal, so n is 0 when the last key went; rebalance deals with
  // an empty leaf without needing a size.
  if (before == CdxPage::kUnknown || n == 0) return std::nullopt;
  const std::uint32_t max_recno = *std::max_element(leaf.recnos.begin(), leaf.recnos.end());
  const CdxLeafBits bits = chooseCdxLeafBits(kl, max_recno, false);
  if (bits.entry_bytes > 4 || entry_bytes > 4) return std::nullopt;
  const bool first = i == 0;
  const std::string_view prev = first ? std::string_view() : leaf.key(i - 1, kl);
  const std::size_t prev_trail = first ? 0 : cdxTrailCount(prev, format_, bits);
  const std::size_t removed_trail = cdxTrailCount(removed, format_, bits);
  // Before the removal there were n + 1 entries. Index i now names the successor of the removed
  // key, whose text is measured anew against prev.
  std::size_t text = before - (n + 1) * entry_bytes;
  text -= cdxStoredTextAfter(prev, prev_trail, first, removed, removed_trail, format_, bits);
  if (i < n) {
    const std::string_view next = leaf.key(i, kl);
    const std::size_t next_trail = cdxTrailCount(next, format_, bits);
    text -= cdxStoredTextAfter(removed, removed_trail, false, next, next_trail, format_, bits);
    text += cdxStoredTextAfter(prev, prev_trail, first, next, next_trail, format_, bits);
  }
  const auto eb = static_cast<std::size_t>(bits.entry_bytes);
  return Figures{text + n * eb, eb};
}

// A leaf's size and entry width as it stands now; nullopt for an empty leaf
// or entries wider than four bytes, which only a whole encoding sizes. A page
// this operation did not change carries its figures; one read from the file
// and never changed is sized once and keeps that beside them.
std::optional<CdxTag::Figures> CdxTag::figuresNow(std::uint32_t offset, CdxPage& p) {
  // During remove, the leaf that lost the key has fresh figures here, while those in the page are
  // from before the removal.
  if (offset == removed_from_.page) return removed_from_.figures;
  if (p.count() == 0) return std::nullopt;
  // A page changed in this operation may carry figures from before the change, so it is sized
  // afresh, and the result is not kept in the page.
  const bool changed = std::find(changed_.begin(), changed_.end(), offset) != changed_.end();
  Figures f{p.encoded_bytes, p.encoded_entry_bytes};
  if (!changed && f.bytes == CdxPage::kUnknown) f = {p.read_bytes, p.read_entry_bytes};
  if (changed || f.bytes == CdxPage::kUnknown) {
    std::uint32_t max_recno = 0;
    for (auto r : p.recnos) max_recno = std::max(max_recno, r);
    f = {cdxLeafBytes(p, format_),
         static_cast<std::size_t>(chooseCdxLeafBits(format_.key_length, max_recno, false).entry_bytes)};
    if (!changed) {
      p.read_bytes = f.bytes;
      p.read_entry_bytes = f.entry_bytes;
    }
  }
  if (f.entry_bytes > 4) return std::nullopt;
  return f;
}

// Whether `b`'s entries appended to `a`'s fit one page. The key texts do not
// depend on the record numbers and the entry width follows the largest one,
// so two leaves' figures give the merged size without building the page:
// only the key where they meet is stored anew.
bool CdxTag::mergedFits(std::uint32_t a_off, CdxPage& a, std::uint32_t b_off, CdxPage& b) {
  const std::size_t kl = format_.key_length;
  if (!a.leaf) return a.count() + b.count() <= cdxInteriorCapacity(kl);
  const auto fa = figuresNow(a_off, a), fb = figuresNow(b_off, b);
  // An empty leaf or very wide entries give no figures, so the merged page is built and sized for
  // real. It is built from copies, because moveTail empties its source and the real pages must
  // stay as they are.
  if (!fa || !fb) {
    CdxPage m = slice(a, 0, a.count(), kl);
    CdxPage tail = slice(b, 0, b.count(), kl);
    moveTail(tail, 0, m, kl);
    return cdxPageFits(m, format_);
  }
  const CdxLeafBits bits = chooseCdxLeafBits(kl, 1, false);  // only the count widths matter here
  // As b's first key this one is stored with its whole prefix; after a's last key it can share
  // one. With 80 and 60 bytes of text and a joint key going from 6 bytes to 4, the text is 138; 40
  // + 30 entries at 4 bytes add 280, and 418 fits in 488.
  const std::string_view joint = b.key(0, kl);
  const std::size_t text = (fa->bytes - a.count() * fa->entry_bytes) + (fb->bytes - b.count() * fb->entry_bytes) -
                           cdxStoredText({}, true, joint, format_, bits) +
                           cdxStoredText(a.key(a.count() - 1, kl), false, joint, format_, bits);
  return text + (a.count() + b.count()) * std::max(fa->entry_bytes, fb->entry_bytes) <= kCdxLeafSpace;
}

// Cuts the page at path[level] in two: it keeps the entries before the cut, and a new page to its
// right takes the rest. Then the parent gets an entry for the new page, or a new root is made at
// level 0, and the split goes on upwards if the parent overflows. The cut first moves left until
// the left part fits, then right until the right part does.
void CdxTag::split(std::vector<Step>& path, std::size_t level, bool at_end) {
  const std::size_t kl = format_.key_length;
  const std::uint32_t off = path[level].page;
  CdxPage& node = page(off);
  const std::size_t n = node.count();
  // Appends at the right edge leave full pages behind; elsewhere split in half,
  // then shift the cut until both halves fit.
  std::size_t cut = at_end ? n - 1 : n / 2;
  // A leaf half's size, once sized here, is the figure settle() would work
  // out again for it.
  std::size_t left_bytes = CdxPage::kUnknown, right_bytes = CdxPage::kUnknown;
  auto fits = [&](std::size_t from, std::size_t to, std::size_t& bytes) {
    if (!node.leaf) return to - from <= cdxInteriorCapacity(kl);
    bytes = cdxLeafRangeBytes(node, from, to, format_);
    return bytes <= kCdxLeafSpace;
  };
  for (; cut > 1; --cut) {
    if (fits(0, cut, left_bytes)) break;
    left_bytes = CdxPage::kUnknown;
  }
  for (; cut + 1 < n; ++cut) {
    if (fits(cut, n, right_bytes)) break;
    // Moving the cut changes both parts, so the left size found earlier no longer holds either.
    right_bytes = left_bytes = CdxPage::kUnknown;
  }
  if (cut == 0) {
    cut = 1;
    left_bytes = right_bytes = CdxPage::kUnknown;
  }

  const std::uint32_t right_off = file_.allocatePages(1);
  // May grow the cache; node stays valid because the cache holds pointers to pages.
  CdxPage& right = freshPage(right_off);
  right.leaf = node.leaf;
  moveTail(node, cut, right, kl);
  right.left = off;
  right.right = node.right;
  // The old right sibling must point back to the new page, or walking left would skip it.
  if (node.right != kCdxNoPage) {
    CdxPage& neighbour = page(node.right);
    neighbour.left = right_off;
    touch(node.right);
    // Only its link changed: the size it had still holds.
    if (neighbour.leaf && neighbour.encoded_bytes != CdxPage::kUnknown && file_.holding()) markSized(node.right);
  }
  node.right = right_off;
  touch(off);
  touch(right_off);
  // Without a hold, settle encodes both halves and sets their figures from that.
  if (node.leaf && file_.holding()) {
    auto keep = [&](std::uint32_t at, CdxPage& half, std::size_t bytes) {
      if (bytes == CdxPage::kUnknown) return;
      const std::uint32_t max_recno = *std::max_element(half.recnos.begin(), half.recnos.end());
      half.encoded_bytes = bytes;
      half.encoded_entry_bytes =
          static_cast<std::size_t>(chooseCdxLeafBits(kl, max_recno, false).entry_bytes);
      markSized(at);
    };
    keep(off, node, left_bytes);
    keep(right_off, right, right_bytes);
  }

  const std::string node_last(node.key(node.count() - 1, kl));
  const std::string right_last(right.key(right.count() - 1, kl));
  // The root has no parent to take a second entry, so a new root is made with one entry for each
  // half and the tree grows a level. This is the one place where insert adds depth.
  if (level == 0) {
    const std::uint32_t root_off = file_.allocatePages(1);
    CdxPage& root = freshPage(root_off);
    root.leaf = false;
    root.root = true;
    insertEntry(root, 0, node_last, node.recnos.back(), off, kl);
    insertEntry(root, 1, right_last, right.recnos.back(), right_off, kl);
    node.root = false;
    touch(root_off);
    setRoot(root_off);
    return;
  }
  CdxPage& parent = page(path[level - 1].page);
  const std::size_t j = path[level - 1].index;
  // The parent's entry j named the page's old last entry; it now gets the left half's, and the
  // right half's last entry follows it at j + 1.
  setEntry(parent, j, node_last, node.recnos.back(), kl);
  insertEntry(parent, j + 1, right_last, right.recnos.back(), right_off, kl);
  touch(path[level - 1].page);
  // j + 2 equals the count when the new entry is the parent's last. Only then, with no page to the
  // right, does the parent also get the cut for appends.
  if (!cdxPageFits(parent, format_))
    split(path, level - 1, at_end && j + 2 == parent.count() && parent.right == kCdxNoPage);
}

// Takes out exactly this key and record number, and returns false with the tree unchanged if they
// are not there together. Afterwards rebalance mends separators and merges small pages.
bool CdxTag::remove(std::string_view key, std::uint32_t recno) {
  if (key.size() != format_.key_length) return false;
  absent_.version = 0;
  std::vector<Step>& path = path_;
  descend(key, recno, &path, nullptr);
  CdxPage& leaf = page(path.back().page);
  const std::size_t i = path.back().index;
  if (i >= leaf.count() || leaf.key(i, format_.key_length) != key || leaf.recnos[i] != recno)
    return false;
  // Read before the erase, while they still describe the leaf with the key in it.
  const std::size_t known_bytes = leaf.encoded_bytes, known_entry_bytes = leaf.encoded_entry_bytes;
  eraseEntry(leaf, i, format_.key_length);
  touch(path.back().page);
  const std::size_t left = leaf.count();
  const std::uint32_t leaf_off = path.back().page;
  const std::optional<Figures> after = figuresAfterRemove(leaf, i, key, known_bytes, known_entry_bytes);
  if (after) removed_from_ = {leaf_off, after};
  // removed_from_ lets figuresNow answer for the shrunken leaf while merges are weighed. It must
  // not outlive this call, even when rebalance throws, or a later operation would get stale
  // figures for that page.
  try {
    rebalance(path, path.size() - 1);
  } catch (...) {
    removed_from_ = {};
    throw;
  }
  removed_from_ = {};
  // Merging changes the leaf's count; otherwise only the key went.
  if (after && file_.holding() && cached(leaf_off) && page(leaf_off).count() == left) {
    // Fetched again by offset, since a merge may have released the page that leaf referred to.
    CdxPage& kept = page(leaf_off);
    kept.encoded_bytes = after->bytes;
    kept.encoded_entry_bytes = after->entry_bytes;
    markSized(leaf_off);
  }
  ++version_;
  settle();
  return true;
}

// Joins the two siblings to each other. The node keeps its own links, and callers release it or
// move its entries before or after as they need.
void CdxTag::unlink(CdxPage& node) {
  if (node.left != kCdxNoPage) {
    page(node.left).right = node.right;
    touch(node.left);
  }
  if (node.right != kCdxNoPage) {
    page(node.right).left = node.left;
    touch(node.right);
  }
}

bool CdxTag::underfull(const CdxPage& node) const {
  // The size before the latest change is a fine guide.
  if (node.leaf)
    return (node.encoded_bytes != CdxPage::kUnknown ? node.encoded_bytes : cdxLeafBytes(node, format_)) <
           kCdxLeafSpace / 2;
  // Half the capacity rounded up: for key length 10 the capacity is 27, so a page with fewer than
  // 14 entries is underfull.
  return node.count() < (cdxInteriorCapacity(format_.key_length) + 1) / 2;
}

// Mends the tree from path[level] upwards after a page lost an entry. An empty page is taken out,
// an underfull one is merged with a sibling under the same parent if both fit in one page, and
// since either takes an entry from the parent, the parent is handled the same way next. At level 0
// the tree may lose height instead.
void CdxTag::rebalance(std::vector<Step>& path, std::size_t level) {
  const std::size_t kl = format_.key_length;
  const std::uint32_t off = path[level].page;
  CdxPage& node = page(off);
  if (level == 0) {
    // A root with a single child hands the root over to it.
    std::uint32_t cur = off;
    // Loops because the child that takes over can itself be an interior page with a single child.
    for (;;) {
      CdxPage& r = page(cur);
      if (r.leaf) return;
      // The last child is gone: the root turns into an empty leaf, the form an empty tag has.
      if (r.count() == 0) {
        r.leaf = true;
        r.children.clear();
        touch(cur);
        return;
      }
      if (r.count() != 1) return;
      const std::uint32_t child = r.children[0];
      CdxPage& c = page(child);
      c.root = true;
      // As the only child it was alone on its level, and a root has no siblings.
      c.left = c.right = kCdxNoPage;
      touch(child);
      // The new root is set before the old page is given back, so root_ does not name a freed
      // page.
      setRoot(child);
      releasePage(cur);
      cur = child;
    }
  }
  CdxPage& parent = page(path[level - 1].page);
  const std::size_t j = path[level - 1].index;
  if (node.count() == 0) {
    unlink(node);
    releasePage(off);
    eraseEntry(parent, j, kl);
    touch(path[level - 1].page);
    // If the erased entry was the parent's last, the parent now ends with a smaller one, which the
    // levels above must learn.
    if (j == parent.count()) fixSeparators(path, level - 1);
    rebalance(path, level - 1);
    return;
  }
  // The removed entry may have been the page's last, so the separators are corrected even when no
  // merge follows.
  fixSeparators(path, level);
  // Entries are not shifted between siblings: if neither merge below fits, the page stays
  // underfull.
  if (!underfull(node)) return;
  if (j + 1 < parent.count()) {
    const std::uint32_t right_off = parent.children[j + 1];
    CdxPage& right = page(right_off);
    if (mergedFits(off, node, right_off, right)) {
      moveTail(right, 0, node, kl);
      unlink(right);
      releasePage(right_off);
      // The merged page ends where the right page ended, so entry j takes over the key and record
      // number of j + 1 before that entry is erased. Its child offset is already the right one.
      setEntry(parent, j, parent.key(j + 1, kl), parent.recnos[j + 1], kl);
      eraseEntry(parent, j + 1, kl);
      touch(off);
      touch(path[level - 1].page);
      rebalance(path, level - 1);
      return;
    }
  }
  if (j > 0) {
    const std::uint32_t left_off = parent.children[j - 1];
    CdxPage& left = page(left_off);
    if (mergedFits(left_off, left, off, node)) {
      moveTail(node, 0, left, kl);
      unlink(node);
      releasePage(off);
      // Entry j already names the last entry of the merged page and only needs the left page's
      // offset. With L/5 for page 1 and R/9 for page 2, erasing the first leaves R/9 for page 1.
      parent.children[j] = left_off;
      eraseEntry(parent, j - 1, kl);
      touch(left_off);
      touch(path[level - 1].page);
      // Erasing entry j - 1 moved the merged page's entry down by one, and separator fixes further
      // up go by this index.
      path[level - 1].index = j - 1;
      rebalance(path, level - 1);
    }
  }
}

void CdxTag::collectPages(std::uint32_t offset, std::size_t depth, std::vector<std::uint32_t>& out) {
  if (depth >= kMaxDepth) corrupt("the tree is deeper than any index can be (a page loop)");
  CdxPage& p = page(offset);
  out.push_back(offset);
  if (p.leaf) return;
  std::vector<std::uint32_t> children = p.children;
  for (auto c : children) collectPages(c, depth + 1, out);
}

// Lists the tree's pages root first, each page before its children. A loop of child offsets ends
// in a Corrupt error at the depth limit.
std::vector<std::uint32_t> CdxTag::pages() {
  std::vector<std::uint32_t> out;
  collectPages(root_, 0, out);
  return out;
}

// Where each leaf of a bulk build starts: as many sorted entries as fit,
// sized exactly by the writer's rules.
std::vector<std::size_t> CdxTag::leafStarts(const std::vector<CdxEntry>& entries) const {
  const std::size_t kl = format_.key_length;
  const int full_counts = chooseCdxLeafBits(kl, 1, false).dup_bits;
  // Starts with one leaf, so a build without entries still yields one empty leaf to serve as the
  // root.
  std::vector<std::size_t> starts{0};
  std::size_t text = 0, prev_trail = 0, count = 0;
  std::uint32_t max_recno = 0;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const std::string& k = entries[i].key;
    std::size_t trail = 0;
    while (trail < kl && k[kl - 1 - trail] == format_.pad) ++trail;
    std::size_t dup = 0;
    if (count > 0) {
      const std::string& prev = entries[i - 1].key;
      // The same cap as LeafPacker's: a shared prefix stops where either key's pad begins. If the
      // two differed, a leaf counted as fitting here could fail to encode.
      const std::size_t cap = kl - std::max(trail, prev_trail);
      while (dup < cap && prev[dup] == k[dup]) ++dup;
    }
    const std::uint32_t new_max = std::max(max_recno, entries[i].recno);
    const CdxLeafBits bits = chooseCdxLeafBits(kl, new_max, false);
    bool fits;
    if (bits.dup_bits == full_counts) {
      // The width of all entries so far is charged at the new value, since one large record number
      // widens every entry in the leaf.
      fits = text + (kl - dup - trail) + (count + 1) * static_cast<std::size_t>(bits.entry_bytes) <= kCdxLeafSpace;
    } else {
      // Narrowed counts (huge record numbers): size the candidate leaf exactly.
      CdxPage trial;
      for (std::size_t j = starts.back(); j <= i; ++j) {
        trial.keys += entries[j].key;
        trial.recnos.push_back(entries[j].recno);
      }
      fits = cdxPageFits(trial, format_);
    }
    if (!fits && count > 0) {
      starts.push_back(i);
      // As the first key of the new leaf it shares no prefix, so all but its pad is stored.
      text = kl - trail;
      max_recno = entries[i].recno;
      count = 1;
    } else {
      text += kl - dup - trail;
      max_recno = new_max;
      ++count;
    }
    prev_trail = trail;
  }
  return starts;
}

// Replaces the whole tree with one made from entries, sorting them if needed. Key lengths are
// checked first, so a bad key is refused while the old tree is still intact. Then the old pages
// are freed, the levels are worked out in memory, offsets are assigned, and all pages are encoded
// into one buffer, written together and made current through setRoot.
void CdxTag::build(std::vector<CdxEntry> entries) {
  absent_.version = 0;
  const std::size_t kl = format_.key_length;
  for (const auto& e : entries)
    if (e.key.size() != kl)
      throw XbaseError(ErrorCode::InvalidArgument, file_.name(),
                       "tag " + info_.name + ": key of " + std::to_string(e.key.size()) +
                           " bytes for a key length of " + std::to_string(kl));
  if (!std::is_sorted(entries.begin(), entries.end(), cdxEntryLess))
    std::sort(entries.begin(), entries.end(), cdxEntryLess);

  // Give the old tree's pages back; a damaged old tree is simply abandoned.
  std::vector<std::uint32_t> old;
  try {
    if (root_ != kCdxNoPage) collectPages(root_, 0, old);
  } catch (const XbaseError&) {
    old.clear();
  }
  // Pending changes to the old tree are dropped: its pages are about to be freed and may be handed
  // out again, so writing them later could overwrite new ones.
  clearDirty();
  changed_.clear();
  cache_.clear();
  for (auto off : old) file_.freePage(off);

  // The shape first: leaves, then interior levels up to a single root. Each
  // interior entry names a page of the level below by its index for now.
  const std::vector<std::size_t> starts = leafStarts(entries);
  std::vector<std::size_t> level_sizes{starts.size()};
  std::vector<std::vector<CdxPage>> interior;  // interior[l] is tree level l+1
  const std::size_t cap = cdxInteriorCapacity(kl);
  auto last_of_leaf = [&](std::size_t leaf) -> const CdxEntry& {
    const std::size_t end = leaf + 1 < starts.size() ? starts[leaf + 1] : entries.size();
    return entries[end - 1];
  };
  // Each round groups the pages below into parents of up to cap entries until one page is left.
  // With key length 10, cap is 27, and 1000 leaves give 38 pages, then 2, then 1. A single leaf
  // needs no round and is itself the root.
  while (level_sizes.back() > 1) {
    const std::size_t below = level_sizes.back();
    std::vector<CdxPage> up;
    for (std::size_t i = 0; i < below; i += cap) {
      CdxPage p;
      p.leaf = false;
      for (std::size_t c = i; c < std::min(below, i + cap); ++c) {
        if (interior.empty()) {
          const CdxEntry& e = last_of_leaf(c);
          p.keys += e.key;
          p.recnos.push_back(e.recno);
        } else {
          const CdxPage& child = interior.back()[c];
          p.keys.append(child.key(child.count() - 1, kl));
          p.recnos.push_back(child.recnos.back());
        }
        p.children.push_back(static_cast<std::uint32_t>(c));
      }
      up.push_back(std::move(p));
    }
    level_sizes.push_back(up.size());
    interior.push_back(std::move(up));
  }

  // Offsets: the root right after the tag header, then the leaves, then the
  // other interior levels bottom-up; all pages written in one piece.
  std::size_t total = 0;
  for (auto n : level_sizes) total += n;
  // The root takes the first page, although it is the last level made. With three leaves, total is
  // 4: the root is at base and the leaves are at base + 512, + 1024 and + 1536.
  const std::uint32_t base = file_.allocatePages(total);
  std::vector<std::uint32_t> first_of_level(level_sizes.size());
  std::uint32_t next = base + static_cast<std::uint32_t>(kCdxPageSize);
  for (std::size_t l = 0; l + 1 < level_sizes.size(); ++l) {
    first_of_level[l] = next;
    next += static_cast<std::uint32_t>(level_sizes[l] * kCdxPageSize);
  }
  first_of_level.back() = base;
  auto offset_of = [&](std::size_t l, std::size_t i) {
    return first_of_level[l] + static_cast<std::uint32_t>(i * kCdxPageSize);
  };
  auto link = [&](CdxPage& p, std::size_t l, std::size_t i) {
    p.left = i > 0 ? offset_of(l, i - 1) : kCdxNoPage;
    p.right = i + 1 < level_sizes[l] ? offset_of(l, i + 1) : kCdxNoPage;
    // Only the page on the top level gets the mark, which for a one-page tree is the leaf.
    p.root = l + 1 == level_sizes.size();
  };
  std::vector<std::uint8_t> bytes(total * kCdxPageSize);
  CdxPage leaf;
  for (std::size_t i = 0; i < starts.size(); ++i) {
    const std::size_t end = i + 1 < starts.size() ? starts[i + 1] : entries.size();
    leaf.keys.clear();
    leaf.recnos.clear();
    for (std::size_t j = starts[i]; j < end; ++j) {
      leaf.keys += entries[j].key;
      leaf.recnos.push_back(entries[j].recno);
    }
    link(leaf, 0, i);
    encodeCdxPage(leaf, format_, bytes.data() + (offset_of(0, i) - base), file_.name(), offset_of(0, i));
  }
  for (std::size_t l = 1; l < level_sizes.size(); ++l) {
    for (std::size_t i = 0; i < level_sizes[l]; ++i) {
      CdxPage& p = interior[l - 1][i];
      // Up to here children were indexes into the level below; that level's offsets are known now.
      for (auto& c : p.children) c = offset_of(l - 1, c);
      link(p, l, i);
      encodeCdxPage(p, format_, bytes.data() + (offset_of(l, i) - base), file_.name(), offset_of(l, i));
    }
  }
  file_.writePages(base, bytes.data(), total);
  // After the pages are written, so the header does not name a root that is still missing.
  setRoot(base);
  ++version_;
}

// --- verification ------------------------------------------------------------

std::string CdxTag::verifyNode(std::uint32_t offset, std::size_t depth, std::size_t& leaf_depth,
                               std::vector<std::vector<std::uint32_t>>& levels, std::uint32_t max_recno,
                               std::unordered_set<std::uint32_t>& seen, const CdxEntry* bound) {
  // Checks the page and everything below it, and returns the first problem as text or an empty
  // string. bound is the parent's entry for this page, null for the root.
  const std::string where = "page at offset " + std::to_string(offset);
  if (depth >= kMaxDepth) return "the tree is deeper than any index can be (a page loop)";
  // Catches a page with two parents as well as a loop.
  if (!seen.insert(offset).second) return where + " is reached twice (a page loop)";
  CdxPage& p = page(offset);
  if (levels.size() <= depth) levels.resize(depth + 1);
  // Children are visited left to right, so each level's list ends up in the order its sibling
  // links should follow.
  levels[depth].push_back(offset);
  const std::size_t kl = format_.key_length;
  if (p.root != (depth == 0)) return where + (depth == 0 ? " is the root but not marked so" : " is marked root");
  for (std::size_t i = 0; i < p.count(); ++i) {
    // Tested in leaves only; interior record numbers are covered by the comparison of each child's
    // last entry with its parent's.
    if (p.leaf && (p.recnos[i] == 0 || p.recnos[i] > max_recno))
      return where + ": record number " + std::to_string(p.recnos[i]) + " is out of range";
    // Equality counts as an error too: the same key with the same record number may appear only
    // once.
    if (i > 0 && compareEntry(p.key(i - 1, kl), p.recnos[i - 1], p.key(i, kl), p.recnos[i]) >= 0)
      return where + ": keys out of order at entry " + std::to_string(i);
  }
  if (bound && p.count() > 0 &&
      (p.key(p.count() - 1, kl) != bound->key || p.recnos.back() != bound->recno))
    return where + ": its last entry disagrees with its parent's";
  if (p.leaf) {
    // 0 stands for no leaf met yet, which is why depth + 1 is stored. The first leaf sets the
    // depth that the others must match.
    if (leaf_depth == 0) leaf_depth = depth + 1;
    if (leaf_depth != depth + 1) return where + ": leaves at different depths";
    return "";
  }
  if (p.count() == 0) return where + ": interior page without keys";
  for (std::size_t i = 0; i < p.count(); ++i) {
    CdxEntry b{std::string(p.key(i, kl)), p.recnos[i]};
    std::uint32_t child = p.children[i];
    std::string problem;
    // An unreadable child becomes a reported problem rather than an exception.
    try {
      problem = verifyNode(child, depth + 1, leaf_depth, levels, max_recno, seen, &b);
    } catch (const XbaseError& e) {
      problem = e.message();
    }
    if (!problem.empty()) return problem;
    CdxPage& c = page(child);
    // An empty page is accepted only as the root leaf of an empty tag, which has no parent to
    // reach this test.
    if (c.count() == 0) return "page at offset " + std::to_string(child) + " is empty";
  }
  return "";
}

std::string CdxTag::verify(std::uint32_t max_recno) {
  std::size_t leaf_depth = 0;
  std::vector<std::vector<std::uint32_t>> levels;
  std::unordered_set<std::uint32_t> seen;
  try {
    std::string problem = verifyNode(root_, 0, leaf_depth, levels, max_recno, seen, nullptr);
    if (!problem.empty()) return problem;
    // Runs only once the tree itself has passed, when levels is complete. Neighbours in a level's
    // list must be each other's siblings, and its two ends must have no link outwards; a wrong
    // link would make a walk along the leaves differ from the tree.
    for (const auto& lvl : levels) {
      for (std::size_t i = 0; i < lvl.size(); ++i) {
        CdxPage& p = page(lvl[i]);
        std::uint32_t want_left = i > 0 ? lvl[i - 1] : kCdxNoPage;
        std::uint32_t want_right = i + 1 < lvl.size() ? lvl[i + 1] : kCdxNoPage;
        if (p.left != want_left || p.right != want_right)
          return "page at offset " + std::to_string(lvl[i]) + ": sibling links disagree with the tree";
      }
    }
  } catch (const XbaseError& e) {
    return e.message();
  }
  return "";
}

}  // namespace kova::xbase
