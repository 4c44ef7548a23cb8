// One 512-byte CDX node page, decoded: an interior node (full keys, record
// numbers and child offsets) or a compact leaf (keys with their shared prefix
// and trailing pad compressed away, record numbers bit-packed).
//
// decodeCdxPage checks every count and length against the page and throws
// XbaseError(Corrupt) naming the file and the page offset; it never reads
// outside the 512 bytes. encodeCdxPage writes a leaf exactly the way the
// platform does (bit widths, prefix and trail counts, key text packed from the
// end, zeroed free gap), so an unchanged leaf re-encodes to the same bytes.
// Pages are plain values: the tag that owns them decides when they are written.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kova::xbase {

constexpr std::size_t kCdxPageSize = 512;
constexpr std::uint32_t kCdxNoPage = 0xFFFFFFFFu;

// What a page's keys look like; fixed per tag.
struct CdxKeyFormat {
  std::size_t key_length = 0;
  char pad = ' ';  // the byte trailing counts stand for: space for character keys, NUL otherwise
};

struct CdxPage {
  bool leaf = true;
  bool root = false;
  std::uint32_t left = kCdxNoPage;
  std::uint32_t right = kCdxNoPage;
  std::string keys;                     // count() keys of key_length bytes, back to back
  std::vector<std::uint32_t> recnos;    // one per key
  std::vector<std::uint32_t> children;  // interior pages: one child offset per key
  // A leaf's cdxLeafBytes as last encoded, kept by the owner; kUnknown when not known.
  static constexpr std::size_t kUnknown = static_cast<std::size_t>(-1);
  std::size_t encoded_bytes = kUnknown;
  std::size_t encoded_entry_bytes = 0;  // the packed entry width then
  // A leaf read from the file and not changed since keeps its figures
  // unknown (splits and merges size such a page as it stands); its size,
  // once asked for, waits here: the page changes only by a later operation,
  // which leaves the figures above known.
  std::size_t read_bytes = kUnknown;
  std::size_t read_entry_bytes = 0;

  std::size_t count() const { return recnos.size(); }
  std::string_view key(std::size_t i, std::size_t key_length) const {
    return std::string_view(keys).substr(i * key_length, key_length);
  }
};

// The bit layout of one leaf's packed entries.
struct CdxLeafBits {
  int rec_bits = 0, dup_bits = 0, trail_bits = 0, entry_bytes = 0;
};

CdxLeafBits chooseCdxLeafBits(std::size_t key_length, std::uint32_t max_recno, bool empty);

// Interior pages hold at most this many entries.
std::size_t cdxInteriorCapacity(std::size_t key_length);
// Bytes a leaf needs for its entries and key text; it fits when <= kCdxLeafSpace.
constexpr std::size_t kCdxLeafSpace = kCdxPageSize - 24;
std::size_t cdxLeafBytes(const CdxPage& page, const CdxKeyFormat& format);
// What cdxLeafBytes says of a leaf holding entries [from, to) of `page`.
std::size_t cdxLeafRangeBytes(const CdxPage& page, std::size_t from, std::size_t to, const CdxKeyFormat& format);
bool cdxPageFits(const CdxPage& page, const CdxKeyFormat& format);
// The key text a leaf stores for `key` when `prev` is the key before it (no
// key before it when first), under `bits`: cdxLeafBytes is the sum of these
// plus the packed entries, so a change of one key can be sized from them.
std::size_t cdxStoredText(std::string_view prev, bool first, std::string_view key, const CdxKeyFormat& format,
                          const CdxLeafBits& bits);
// The same in two steps, for sizing a few neighbouring keys with each key's
// trailing count worked out once: that count, then the text of `key` after
// `prev` (no key before it when `first`) given both counts.
std::size_t cdxTrailCount(std::string_view key, const CdxKeyFormat& format, const CdxLeafBits& bits);
std::size_t cdxStoredTextAfter(std::string_view prev, std::size_t prev_trail, bool first, std::string_view key,
                               std::size_t trail, const CdxKeyFormat& format, const CdxLeafBits& bits);

CdxPage decodeCdxPage(const std::uint8_t* bytes, const CdxKeyFormat& format,
                      const std::string& file, std::uint32_t offset);
// Returns what cdxLeafBytes would (0 for interior pages). A page that does
// not fit (only a damaged file's page can get there) is XbaseError(Corrupt)
// naming `file` and `offset`; nothing is written outside the 512 bytes.
std::size_t encodeCdxPage(const CdxPage& page, const CdxKeyFormat& format, std::uint8_t* bytes,
                          const std::string& file, std::uint32_t offset);

}  // namespace kova::xbase
