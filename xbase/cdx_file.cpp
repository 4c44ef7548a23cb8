/*
 * Reads and writes an index file made of a directory tree, whose entries give tag names and header
 * offsets, and one tree per tag. Loading parses the directory header, walks the directory's
 * entries and builds a tag object for each; resetting writes a bare directory instead. The trees
 * come back here for page reads, writes, allocation and freeing, all measured against end_, the
 * logical file size, which may run ahead of the stored bytes after an allocation. While hold_ is
 * above zero freed pages are not zeroed yet, and the release that brings it to zero flushes them,
 * then the directory, then the tags.
 */
#include "xbase/cdx_file.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "xbase/cdx_key.h"
#include "xbase/error.h"

namespace kova::xbase {

namespace {

// A header fills two pages, which is why createTag() allocates and writes 2 pages for it.
constexpr std::size_t kHeaderSize = 1024;
constexpr std::size_t kDirectoryKeyLength = 10;
constexpr std::uint8_t kOptUnique = 0x01, kOptCandidate = 0x04, kOptFor = 0x08, kOptCompact = 0x20,
                       kOptCompound = 0x40, kOptStructural = 0x80;

std::uint32_t le16(const std::uint8_t* p) { return p[0] | (p[1] << 8); }
// The top byte is widened to unsigned before the shift, because a byte of 0x80 or more shifted by
// 24 does not fit an int.
std::uint32_t le32(const std::uint8_t* p) {
  return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
void putLe16(std::uint8_t* p, std::size_t v) {
  p[0] = v & 0xFF;
  p[1] = (v >> 8) & 0xFF;
}
void putLe32(std::uint8_t* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = (v >> (8 * i)) & 0xFF;
}

struct Header {
  std::uint32_t root = 0;
  std::size_t key_length = 0;
  std::uint8_t options = 0;
  bool descending = false;
  std::string expression, filter;
};

// Takes a full 1024-byte header: numbers and flags come from the first half, the two expression
// texts from the second, at offsets counted from byte 512. `offset` serves only the error text.
Header parseHeader(const std::uint8_t* b, const std::string& file, std::uint32_t offset) {
  auto bad = [&](const std::string& what) {
    throw XbaseError(ErrorCode::Corrupt, file,
                     "index header at offset " + std::to_string(offset) + ": " + what);
  };
  Header h;
  h.root = le32(b);
  h.key_length = le16(b + 12);
  h.options = b[14];
  h.descending = le16(b + 502) != 0;
  // Tested before the key length, so an index of another format is reported as NotSupported and
  // not as Corrupt.
  if (!(h.options & kOptCompact))
    throw XbaseError(ErrorCode::NotSupported, file, "not a compact index (options " +
                                                        std::to_string(h.options) + ")");
  if (h.key_length == 0 || h.key_length > kCdxMaxKeyLength)
    bad("key length " + std::to_string(h.key_length) + " is outside 1.." +
        std::to_string(kCdxMaxKeyLength));
  const std::size_t for_off = le16(b + 504), for_len = le16(b + 506);
  const std::size_t key_off = le16(b + 508), key_len = le16(b + 510);
  // Keeps text() inside the 1024-byte buffer. The fields are 16 bits wide and added as size_t, so
  // the sums cannot wrap.
  if (key_off + key_len > 512 || for_off + for_len > 512) bad("expression lengths overrun the header");
  auto text = [&](std::size_t off, std::size_t len) {
    const char* p = reinterpret_cast<const char*>(b + 512 + off);
    // The stored length counts the closing NUL, so the text ends at the first NUL, or at the full
    // length when there is none.
    return std::string(p, strnlen(p, len));
  };
  h.expression = text(key_off, key_len);
  h.filter = text(for_off, for_len);
  return h;
}

// Lays out both texts back to back, each with its NUL. For key "NAME" and filter "AGE>1" the key
// gets offset 0 and length 5, the filter offset 5 and length 6. The caller must ensure that both
// texts and their NULs fit in 512 bytes.
void writeHeader(std::uint8_t* b, std::uint32_t root, std::size_t key_length, std::uint8_t options,
                 bool descending, const std::string& expression, const std::string& filter) {
  // Also supplies the NULs after both texts, which are copied without them.
  std::memset(b, 0, kHeaderSize);
  putLe32(b, root);
  putLe16(b + 12, key_length);
  b[14] = options;
  b[15] = 1;
  putLe16(b + 502, descending ? 1 : 0);
  putLe16(b + 504, expression.size() + 1);
  putLe16(b + 506, filter.size() + 1);
  putLe16(b + 508, 0);
  putLe16(b + 510, expression.size() + 1);
  std::memcpy(b + 512, expression.data(), expression.size());
  std::memcpy(b + 512 + expression.size() + 1, filter.data(), filter.size());
}

// Undoes the padding of a fixed-length directory key; a key of blanks only gives an empty name.
std::string trimName(std::string_view key) {
  std::size_t n = key.size();
  while (n > 0 && (key[n - 1] == ' ' || key[n - 1] == '\0')) --n;
  return std::string(key.substr(0, n));
}

}  // namespace

std::string cdxTagName(std::string_view name) {
  if (name.empty() || name.size() > kDirectoryKeyLength)
    throw XbaseError(ErrorCode::InvalidArgument, "",
                     "tag name '" + std::string(name) + "' must have 1 to 10 characters");
  std::string out(name);
  for (char& c : out) {
    if (c == ' ' || c == '\0')
      throw XbaseError(ErrorCode::InvalidArgument, "", "tag name '" + std::string(name) + "' has a blank");
    // Folds ASCII letters only, independent of the locale; other bytes stay as they are.
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

CdxFile::CdxFile(std::unique_ptr<Storage> storage) : storage_(std::move(storage)) {}
CdxFile::~CdxFile() = default;

std::unique_ptr<CdxFile> CdxFile::open(std::unique_ptr<Storage> storage) {
  std::unique_ptr<CdxFile> f(new CdxFile(std::move(storage)));
  f->load();
  return f;
}

std::unique_ptr<CdxFile> CdxFile::create(std::unique_ptr<Storage> storage) {
  std::unique_ptr<CdxFile> f(new CdxFile(std::move(storage)));
  f->reset();
  return f;
}

// Writes header and empty directory leaf in one go, leaving the file at 1536 bytes. Tag pointers
// handed out earlier become invalid, while hold_ is untouched, so holds already open still need
// their releases.
void CdxFile::reset() {
  tags_.clear();
  free_.clear();
  zero_due_.clear();
  directory_.reset();
  // The change counter goes on counting, so that other readers see a change.
  const std::uint32_t counter = storage_->size() >= 12 ? changeCounter() : 0;
  storage_->truncate(0);
  std::vector<std::uint8_t> bytes(kHeaderSize + kCdxPageSize);
  writeHeader(bytes.data(), kHeaderSize, kDirectoryKeyLength,
              kOptStructural | kOptCompound | kOptCompact, false, "", "");
  // writeHeader() has zeroed bytes 8 to 11, so the counter goes in afterwards, high byte first.
  for (int i = 0; i < 4; ++i) bytes[8 + static_cast<std::size_t>(i)] = (counter >> (24 - 8 * i)) & 0xFF;
  CdxPage leaf;
  leaf.root = true;
  encodeCdxPage(leaf, {kDirectoryKeyLength, ' '}, bytes.data() + kHeaderSize, storage_->name(), kHeaderSize);
  storage_->writeAt(0, bytes.data(), bytes.size());
  end_ = bytes.size();
  CdxTagInfo info;
  info.name = "(directory)";
  info.key_length = kDirectoryKeyLength;
  directory_ = std::make_unique<CdxTag>(*this, info, kHeaderSize);
}

void CdxFile::clear() { reset(); }

// end_ has to be set first, since readTag() and readPage() check offsets against it.
void CdxFile::load() {
  end_ = storage_->size();
  if (end_ < kHeaderSize + kCdxPageSize)
    throw XbaseError(ErrorCode::Corrupt, name(),
                     "index file of " + std::to_string(end_) + " bytes is too short");
  std::uint8_t buf[kHeaderSize];
  storage_->readExact(0, buf, kHeaderSize);
  Header h = parseHeader(buf, name(), 0);
  if (h.key_length != kDirectoryKeyLength)
    throw XbaseError(ErrorCode::Corrupt, name(),
                     "tag directory key length is " + std::to_string(h.key_length) + ", not 10");
  CdxTagInfo info;
  info.name = "(directory)";
  info.key_length = kDirectoryKeyLength;
  directory_ = std::make_unique<CdxTag>(*this, info, h.root);
  for (const CdxEntry& e : directory_->entries())
    tags_.push_back(readTag(trimName(e.key), e.recno));
  // The directory lists tags in key order; sorting by header offset restores file order and puts
  // duplicates side by side for the check below.
  std::sort(tags_.begin(), tags_.end(),
            [](const auto& a, const auto& b) { return a->info().header_offset < b->info().header_offset; });
  for (std::size_t i = 1; i < tags_.size(); ++i)
    if (tags_[i]->info().header_offset == tags_[i - 1]->info().header_offset)
      throw XbaseError(ErrorCode::Corrupt, name(),
                       "tags " + tags_[i - 1]->name() + " and " + tags_[i]->name() + " share a header");
}

std::unique_ptr<CdxTag> CdxFile::readTag(const std::string& tag_name, std::uint32_t header_offset) {
  // The sum is made in 64 bits: an offset of 0xFFFFFE00 plus 1024 would wrap to 512 in 32 bits and
  // pass as inside the file.
  if (header_offset % kCdxPageSize != 0 || header_offset < kHeaderSize ||
      std::uint64_t{header_offset} + kHeaderSize > end_)
    throw XbaseError(ErrorCode::Corrupt, name(),
                     "tag " + tag_name + ": header offset " + std::to_string(header_offset) +
                         " is outside the file");
  std::uint8_t buf[kHeaderSize];
  storage_->readExact(header_offset, buf, kHeaderSize);
  Header h = parseHeader(buf, name(), header_offset);
  CdxTagInfo info;
  info.name = tag_name;
  info.expression = h.expression;
  info.filter = h.filter;
  info.key_length = h.key_length;
  info.descending = h.descending;
  info.candidate = h.options & kOptCandidate;
  info.unique = h.options & kOptUnique;
  info.header_offset = header_offset;
  std::uint8_t probe[kCdxPageSize];
  readPage(h.root, probe);  // a root outside the file fails here, at open
  return std::make_unique<CdxTag>(*this, info, h.root);
}

std::vector<CdxTag*> CdxFile::tags() {
  std::vector<CdxTag*> out;
  for (auto& t : tags_) out.push_back(t.get());
  return out;
}

// A name that could not be a tag name, such as an empty one, counts as absent rather than as an
// error.
CdxTag* CdxFile::findTag(std::string_view tag_name) {
  std::string want;
  try {
    want = cdxTagName(tag_name);
  } catch (const XbaseError&) {
    return nullptr;
  }
  for (auto& t : tags_)
    if (cdxTagName(t->name()) == want) return t.get();
  return nullptr;
}

// Works in a fixed order: validate everything, drop a tag of the same name, write the header,
// build the tree, then list the tag.
CdxTag& CdxFile::createTag(CdxTagInfo def, std::vector<CdxEntry> entries, char pad) {
  def.name = cdxTagName(def.name);
  auto invalid = [&](const std::string& what) {
    throw XbaseError(ErrorCode::InvalidArgument, name(), "tag " + def.name + ": " + what);
  };
  if (def.key_length == 0 || def.key_length > kCdxMaxKeyLength)
    invalid("key length " + std::to_string(def.key_length) + " is outside 1.." +
            std::to_string(kCdxMaxKeyLength));
  if (def.expression.empty()) invalid("no key expression");
  // The 2 stands for the two NULs: texts of 300 and 210 bytes just fill the 512-byte area, one
  // byte more is refused.
  if (def.expression.size() + def.filter.size() + 2 > 512) invalid("expressions longer than 510 bytes");
  // parseHeader() stops at the first NUL, so an embedded one would cut the expression short at the
  // next open.
  if (def.expression.find('\0') != std::string::npos || def.filter.find('\0') != std::string::npos)
    invalid("expression contains a NUL byte");
  for (const auto& e : entries)
    if (e.key.size() != def.key_length) invalid("a key does not have the key length");
  // Destroys the old CdxTag, so pointers to it from tags() or findTag() must not be used
  // afterwards.
  if (findTag(def.name)) dropTag(def.name);

  const std::uint32_t header_offset = allocatePages(2);
  def.header_offset = header_offset;
  std::uint8_t options = kOptCompound | kOptCompact;
  if (def.candidate) options |= kOptCandidate;
  if (def.unique) options |= kOptUnique;
  if (!def.filter.empty()) options |= kOptFor;
  std::vector<std::uint8_t> header(kHeaderSize);
  // The root is written as 0 because no tree exists yet; the tag object likewise starts with
  // kCdxNoPage.
  writeHeader(header.data(), 0, def.key_length, options, def.descending, def.expression, def.filter);
  writePages(header_offset, header.data(), 2);
  auto tag = std::make_unique<CdxTag>(*this, def, kCdxNoPage);
  tag->setPad(pad);
  tag->build(std::move(entries));
  // Comes after the build, so that a build that throws leaves no directory entry for an unfinished
  // tag.
  directory_->insert(cdxCharacterKey(def.name, kDirectoryKeyLength), header_offset);
  // Appending keeps tags_ in ascending header offset, since a two-page request is served from the
  // end of the file and not from free_.
  tags_.push_back(std::move(tag));
  return *tags_.back();
}

void CdxFile::dropTag(std::string_view tag_name) {
  CdxTag* t = findTag(tag_name);
  if (!t)
    throw XbaseError(ErrorCode::InvalidArgument, name(), "no tag " + std::string(tag_name) + " in the index");
  // Needs the tag's own name and header offset, so it must precede the erase, which destroys the
  // tag.
  directory_->remove(cdxCharacterKey(t->name(), kDirectoryKeyLength), t->info().header_offset);
  // The tag's pages stay behind unreferenced, as the platform leaves them.
  tags_.erase(std::find_if(tags_.begin(), tags_.end(), [&](const auto& p) { return p.get() == t; }));
}

// Page reuse starts afresh too: free_ describes the file as this object left it, and another
// process may since have used those pages. Open holds stay open.
void CdxFile::reload() {
  tags_.clear();
  directory_.reset();
  free_.clear();
  zero_due_.clear();
  load();
}

std::uint32_t CdxFile::changeCounter() const {
  std::uint8_t b[4];
  storage_->readExact(8, b, 4);
  return (static_cast<std::uint32_t>(b[0]) << 24) | (b[1] << 16) | (b[2] << 8) | b[3];
}

// Goes straight to storage even during a hold, and wraps to 0 after 0xFFFFFFFF.
void CdxFile::bumpChangeCounter(std::uint32_t changes) {
  const std::uint32_t next = changeCounter() + changes;
  const std::uint8_t b[4] = {static_cast<std::uint8_t>(next >> 24), static_cast<std::uint8_t>(next >> 16),
                             static_cast<std::uint8_t>(next >> 8), static_cast<std::uint8_t>(next)};
  storage_->writeAt(8, b, 4);
}

void CdxFile::sync() {
  flushTags();
  storage_->sync();
}

void CdxFile::releaseWrites() {
  if (hold_ == 0) return;
  // With two holds open, the first release takes the count from 2 to 1 and writes nothing; the
  // second flushes.
  if (--hold_ == 0) flushTags();
}

void CdxFile::flushTags() {
  // Freed pages first: one may since have been taken again by a tag, whose
  // write must be the last.
  if (!zero_due_.empty()) {
    std::uint8_t zero[kCdxPageSize] = {};
    // The list is emptied before the loop, so a later flush cannot zero a page that a tag has
    // taken again by then.
    for (std::uint32_t off : std::exchange(zero_due_, {})) storage_->writeAt(off, zero, kCdxPageSize);
  }
  // There may be no directory when a reload() threw before creating it.
  if (directory_) directory_->flush();
  for (auto& t : tags_) t->flush();
}

// Unlike reload(), this keeps the tag objects, so pointers to them stay valid; end_ is taken again
// in case the file's size changed.
void CdxFile::dropCache() {
  directory_->dropCache();
  for (auto& t : tags_) t->dropCache();
  end_ = storage_->size();
}

void CdxFile::readPage(std::uint32_t offset, std::uint8_t* out) const {
  // Offsets below 1024 belong to the directory's header and are never tree pages. With end_ at
  // 2048, page 1536 is the last one accepted.
  if (offset % kCdxPageSize != 0 || offset < kHeaderSize || std::uint64_t{offset} + kCdxPageSize > end_)
    throw XbaseError(ErrorCode::Corrupt, name(),
                     "page pointer " + std::to_string(offset) + " is outside the file (" +
                         std::to_string(end_) + " bytes)");
  storage_->readExact(offset, out, kCdxPageSize);
}

void CdxFile::writePages(std::uint32_t offset, const std::uint8_t* bytes, std::size_t count) {
  storage_->writeAt(offset, bytes, count * kCdxPageSize);
  end_ = std::max<std::uint64_t>(end_, offset + count * kCdxPageSize);
}

// Freed pages serve only single-page requests, last freed first, because they need not be
// adjacent.
std::uint32_t CdxFile::allocatePages(std::size_t n) {
  if (n == 1 && !free_.empty()) {
    std::uint32_t off = free_.back();
    free_.pop_back();
    return off;
  }
  // Rounds a ragged end up to a page boundary: 1700 becomes 2048.
  if (end_ % kCdxPageSize != 0) end_ += kCdxPageSize - end_ % kCdxPageSize;
  // Keeps page offsets within 32 bits, as the cast below and the stored pointers require.
  if (end_ + n * kCdxPageSize > 0xFFFFFE00u)
    throw XbaseError(ErrorCode::NotSupported, name(), "index file would grow past 4 GB");
  // Reserved only: the caller writes every page it asked for.
  const auto off = static_cast<std::uint32_t>(end_);
  end_ += n * kCdxPageSize;
  return off;
}

void CdxFile::freePage(std::uint32_t offset) {
  free_.push_back(offset);
  // While writes are held the old tree on disk may still use the page.
  if (hold_ > 0) {
    zero_due_.push_back(offset);
    return;
  }
  std::uint8_t zero[kCdxPageSize] = {};
  // Without a hold the page is zeroed at once, before allocatePages() can hand it out again.
  writePages(offset, zero, 1);
}

// Replaces just the first four header bytes, where the root pointer lives. It writes immediately,
// hold or not, so during a hold the caller has to delay the call itself.
void CdxFile::writeRoot(std::uint32_t header_offset, std::uint32_t root) {
  std::uint8_t b[4];
  putLe32(b, root);
  storage_->writeAt(header_offset, b, 4);
}

}  // namespace kova::xbase
