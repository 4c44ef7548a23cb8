// A CDX compound index file: the tag directory (itself a small tree whose
// keys are tag names and whose record numbers are tag header offsets) and
// the tags. The file owns its Storage; every byte goes through it.
//
// Page space: new pages are appended at the end of the file; pages freed
// while the file is open are reused for single pages. Freed pages are zeroed
// and, like the platform's own dropped tags, never chained into the header's
// free list (which is written as 0); a rebuild leaves no unreferenced pages.
//
// open() checks the headers and the directory and throws XbaseError(Corrupt)
// naming the file for anything that is not a sound compact compound index,
// and NotSupported for other index formats.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "xbase/cdx_tag.h"
#include "xbase/storage.h"

namespace kova::xbase {

class CdxFile {
 public:
  static std::unique_ptr<CdxFile> open(std::unique_ptr<Storage> storage);
  // Starts an empty index (directory only), truncating what the storage held.
  static std::unique_ptr<CdxFile> create(std::unique_ptr<Storage> storage);
  ~CdxFile();

  const std::string& name() const { return storage_->name(); }
  Storage& storage() { return *storage_; }

  // Tags in file order (the order they were created).
  std::vector<CdxTag*> tags();
  // Case-insensitive (ASCII letters); nullptr when absent.
  CdxTag* findTag(std::string_view name);
  // Adds a tag built from the entries; a tag of the same name is replaced.
  // The name is stored upper case; the header offset in `def` is ignored;
  // `pad` as CdxTag::setPad. Throws InvalidArgument for a bad name, key
  // length or expression text, before writing anything.
  CdxTag& createTag(CdxTagInfo def, std::vector<CdxEntry> entries, char pad = ' ');
  void dropTag(std::string_view name);
  // Empties the file back to a bare directory.
  void clear();
  // Writes held pages first.
  void sync();
  // Held writes: while a hold is open the tags keep changed pages in memory
  // (every read through the tags sees them) and the outermost release writes
  // each changed page once, in file order. Until then the file on disk stays
  // as it was when the hold began (new roots and freed pages wait too), so
  // another reader sees the old tree whole; the holder must release before
  // the transaction level the hold began in ends or rolls back.
  // Holds nest; releasing without a hold does nothing.
  void holdWrites() { ++hold_; }
  void releaseWrites();
  bool holding() const { return hold_ > 0; }
  // Writes every tag's changed pages now, hold or not.
  void flushTags();
  void dropCache();
  // Reads the headers and the directory again, forgetting every cached page
  // (another process changed the file) and any page still held back. Tag
  // pointers from before are invalid.
  void reload();
  // The directory header's change counter (big-endian, bytes 8-11), which
  // the platform advances as it changes the file, once per change;
  // bumpChangeCounter() does so for `changes` changes.
  std::uint32_t changeCounter() const;
  void bumpChangeCounter(std::uint32_t changes = 1);

  // Page services for the tags.
  void readPage(std::uint32_t offset, std::uint8_t* out) const;
  void writePages(std::uint32_t offset, const std::uint8_t* bytes, std::size_t count);
  // n consecutive new pages at the end of the file (one page may be a reused one).
  std::uint32_t allocatePages(std::size_t n);
  void freePage(std::uint32_t offset);
  void writeRoot(std::uint32_t header_offset, std::uint32_t root);
  // Upper bound on the pages any walk can meet.
  std::size_t pageCount() const { return static_cast<std::size_t>(end_ / kCdxPageSize); }

 private:
  explicit CdxFile(std::unique_ptr<Storage> storage);
  void load();
  void reset();
  std::unique_ptr<CdxTag> readTag(const std::string& name, std::uint32_t header_offset);

  std::unique_ptr<Storage> storage_;
  std::uint64_t end_ = 0;
  std::unique_ptr<CdxTag> directory_;
  std::vector<std::unique_ptr<CdxTag>> tags_;  // ascending header offset
  std::vector<std::uint32_t> free_;
  std::vector<std::uint32_t> zero_due_;  // freed while writes were held
  int hold_ = 0;
};

// Normalises a tag name as the directory stores it; throws InvalidArgument
// for an empty name, one longer than 10 bytes, or one with spaces.
std::string cdxTagName(std::string_view name);

}  // namespace kova::xbase
