// One tag of a CDX file: a B+ tree of (key, record number) entries kept in
// memcmp order of the keys, equal keys by ascending record number. Interior
// entries carry the last entry of their child's subtree; every level is a
// doubly linked chain of pages.
//
// The tag keeps the pages it has read decoded in memory and writes the
// changed pages back through its CdxFile at the end of every public
// operation, so the file on disk is always a valid tree between operations;
// while the CdxFile holds writes, they wait for its release instead, and each
// page is encoded and written once however often it changed. Another process
// changing the file is not seen until dropCache().
//
// Descending tags: the header's order word is 1 and the tree is stored in
// ascending order like any other tag; only the direction of navigation is
// reversed (first() is the physically last entry). Nothing shows which layout
// the platform uses for keys of a descending tag; this one keeps a single
// writer and reader for both directions.
//
// Damaged files: a page pointer outside the file, a tree deeper than any real
// one, keys going backwards along a page chain (which is what a page loop
// looks like) all throw XbaseError(Corrupt) naming the file; no walk can
// run forever.
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "xbase/cdx_page.h"

namespace kova::xbase {

class CdxFile;
class CdxTag;

struct CdxEntry {
  std::string key;
  std::uint32_t recno = 0;
  friend bool operator==(const CdxEntry&, const CdxEntry&) = default;
};
bool cdxEntryLess(const CdxEntry& a, const CdxEntry& b);

// What the tag header says.
struct CdxTagInfo {
  std::string name;        // as stored in the directory (upper case), without padding
  std::string expression;  // key expression text
  std::string filter;      // FOR expression text; empty when none
  std::size_t key_length = 0;
  bool descending = false;
  bool candidate = false;  // also set on a primary key
  bool unique = false;
  std::uint32_t header_offset = 0;
};

// A position in a tag, moving in the tag's order. It stays usable across
// changes to the tag: after one, it finds its entry again (or, when that was
// removed, the place where it was).
class CdxCursor {
 public:
  CdxCursor() = default;
  bool valid() const { return valid_; }
  const std::string& key() const { return key_; }
  std::uint32_t recno() const { return recno_; }
  void next();
  void prev();

 private:
  friend class CdxTag;
  void stepPhysical(bool forward);

  CdxTag* tag_ = nullptr;
  bool valid_ = false;
  std::string key_;
  std::uint32_t recno_ = 0;
  std::uint32_t leaf_ = kCdxNoPage;
  std::size_t index_ = 0;
  std::uint64_t version_ = 0;
};

class CdxTag {
 public:
  CdxTag(CdxFile& file, CdxTagInfo info, std::uint32_t root);
  CdxTag(const CdxTag&) = delete;
  CdxTag& operator=(const CdxTag&) = delete;

  const CdxTagInfo& info() const { return info_; }
  const std::string& name() const { return info_.name; }
  std::size_t keyLength() const { return info_.key_length; }
  std::uint32_t root() const { return root_; }
  // Advances with every change to the tag.
  std::uint64_t version() const { return version_; }
  // The byte trailing counts stand for: ' ' for character keys (the default),
  // '\0' for the binary encodings of numbers, dates and integers.
  void setPad(char pad);

  // Navigation in tag order; an invalid cursor when there is nothing.
  CdxCursor first();
  CdxCursor last();
  // The first entry (in tag order) whose key begins with `prefix`; a search
  // value as long as the key must match exactly. Never the nearest key.
  CdxCursor seek(std::string_view prefix);
  // The record of seek(key) for a whole key, without building a cursor: a
  // uniqueness check and a lookup that shows deleted rows need nothing more.
  std::optional<std::uint32_t> firstRecno(std::string_view key);
  // The entry (key, recno) itself.
  CdxCursor find(std::string_view key, std::uint32_t recno);
  bool containsKey(std::string_view key);
  // The entry just after (after=true) or just before (key, recno) in tag
  // order, whether or not that entry itself is in the tag.
  CdxCursor neighbour(std::string_view key, std::uint32_t recno, bool after);

  // Keys must be keyLength() bytes; XbaseError(InvalidArgument) otherwise.
  void insert(std::string_view key, std::uint32_t recno);
  // False when the entry is not in the tag.
  bool remove(std::string_view key, std::uint32_t recno);
  // Replaces the tag's content: sorts the entries, fills leaves in order,
  // then builds the interior levels bottom-up in freshly allocated pages.
  void build(std::vector<CdxEntry> entries);

  // Every entry in tag order.
  std::vector<CdxEntry> entries();
  // Walks every page and returns the first structural problem ("" when none):
  // levels, sibling links, separators, order, record numbers in 1..max_recno.
  std::string verify(std::uint32_t max_recno = 0xFFFFFFFFu);
  // Offsets of every page of the tree, root first (depth-first).
  std::vector<std::uint32_t> pages();
  // Forgets every decoded page (after another process changed the file).
  void dropCache();

 private:
  friend class CdxCursor;
  friend class CdxFile;
  struct Step {
    std::uint32_t page;
    std::size_t index;
  };

  // Every level of every descent asks for its page: the cached case inline.
  CdxPage& page(std::uint32_t offset) {
    if (CdxPage* p = cached(offset)) return *p;
    return readPage(offset);
  }
  CdxPage& readPage(std::uint32_t offset);
  CdxPage* cached(std::uint32_t offset) const {  // nullptr when not decoded
    if (offset % kCdxPageSize != 0) return nullptr;
    const std::size_t i = offset / kCdxPageSize;
    return i < cache_.size() ? cache_[i].get() : nullptr;
  }
  CdxPage& freshPage(std::uint32_t offset);     // an empty page at offset, replacing any
  // The page changed and must be written.
  void touch(std::uint32_t offset) {
    if (CdxPage* p = cached(offset)) p->read_bytes = CdxPage::kUnknown;
    markDirty(offset);
    if (std::find(changed_.begin(), changed_.end(), offset) == changed_.end()) changed_.push_back(offset);
  }
  void markDirty(std::uint32_t offset);
  bool isDirty(std::uint32_t offset) const {
    const std::size_t i = offset / kCdxPageSize;
    return i < dirty_flags_.size() && dirty_flags_[i];
  }
  void clearDirty();
  void flush();
  // The end of an operation: flush(), or while the file holds writes, give
  // the changed pages the size figures an encoding would have left them.
  void settle();
  void setRoot(std::uint32_t offset);
  void writeHeldRoot();
  void releasePage(std::uint32_t offset);
  // Pages from root to leaf leading to the first entry >= (key, recno) into
  // *path, and the last of them into *leaf (either may be nullptr); the
  // leaf step's index is that entry's place in the leaf (may be its count).
  void descend(std::string_view key, std::uint32_t recno, std::vector<Step>* path, Step* leaf);
  std::size_t lowerBound(const CdxPage& p, std::string_view key, std::uint32_t recno) const;
  CdxCursor cursorAt(std::uint32_t leaf, std::size_t index, bool forward);
  // Moves (leaf, index) on to the nearest entry at or after it in the
  // direction given, across empty ends of pages; false when there is none.
  bool entryAt(std::uint32_t& leaf, std::size_t& index, bool forward);
  // seek()'s descent for a whole key of an ascending tag; notes in absent_
  // whether the tag lacks the key.
  Step descendForSeek(std::string_view key);
  CdxCursor physicalLowerBound(std::string_view key, std::uint32_t recno);
  CdxCursor physicalEdge(bool first);
  void fixSeparators(const std::vector<Step>& path, std::size_t level);
  void split(std::vector<Step>& path, std::size_t level, bool at_end);
  std::uint32_t largestRecnoAfterInsert(const CdxPage& leaf, std::uint32_t recno) const;
  void sizeAfterInsert(std::uint32_t offset, std::size_t i, std::size_t before, std::size_t entry_bytes,
                       std::uint32_t max_recno);
  // A leaf's size figures: cdxLeafBytes and the packed entry width.
  struct Figures {
    std::size_t bytes = CdxPage::kUnknown, entry_bytes = 0;
  };
  std::optional<Figures> figuresAfterRemove(const CdxPage& leaf, std::size_t i, std::string_view removed,
                                            std::size_t before, std::size_t entry_bytes) const;
  std::optional<Figures> figuresNow(std::uint32_t offset, CdxPage& p);
  bool mergedFits(std::uint32_t a_off, CdxPage& a, std::uint32_t b_off, CdxPage& b);
  void rebalance(std::vector<Step>& path, std::size_t level);
  void unlink(CdxPage& node);
  bool underfull(const CdxPage& node) const;
  std::vector<std::size_t> leafStarts(const std::vector<CdxEntry>& entries) const;
  void collectPages(std::uint32_t offset, std::size_t depth, std::vector<std::uint32_t>& out);
  std::string verifyNode(std::uint32_t offset, std::size_t depth, std::size_t& leaf_depth,
                         std::vector<std::vector<std::uint32_t>>& levels, std::uint32_t max_recno,
                         std::unordered_set<std::uint32_t>& seen, const CdxEntry* bound);
  [[noreturn]] void corrupt(const std::string& what) const;

  CdxFile& file_;
  CdxTagInfo info_;
  CdxKeyFormat format_;
  std::uint32_t root_;
  bool root_held_ = false;  // root_ changed while writes were held
  // Decoded pages by offset / kCdxPageSize: a lookup is one index, not a hash probe.
  std::vector<std::unique_ptr<CdxPage>> cache_;
  // Pages to write: their offsets, and a flag by offset / kCdxPageSize.
  std::vector<std::uint32_t> dirty_;
  std::vector<bool> dirty_flags_;
  // Pages changed by the operation under way; a handful, so a short list.
  std::vector<std::uint32_t> changed_;
  // Changed pages whose size figures the operation already brought up to
  // date (a leaf it added a key to, or the halves of a split); a handful.
  std::vector<std::uint32_t> sized_;
  bool isSized(std::uint32_t offset) const { return std::find(sized_.begin(), sized_.end(), offset) != sized_.end(); }
  void markSized(std::uint32_t offset) {
    if (!isSized(offset)) sized_.push_back(offset);
  }
  std::uint64_t version_ = 1;
  // While remove() rebalances: the leaf it took the key from, sized after the removal.
  struct {
    std::uint32_t page = kCdxNoPage;
    std::optional<Figures> figures;
  } removed_from_;
  std::vector<Step> path_;  // insert's and remove's path, kept to spare an allocation each
  // The path of the latest seek of a whole key the tag did not hold, while
  // the tag is as it was then (version 0: none). The insert of that key,
  // which a uniqueness check's seek precedes, takes the same path whatever
  // its record number: no entry on the way compares equal to it.
  struct {
    std::uint64_t version = 0;
    std::string key;
    std::vector<Step> path;
  } absent_;
};

}  // namespace kova::xbase
