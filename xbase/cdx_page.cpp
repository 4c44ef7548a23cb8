/*
 * Converts index node pages between their 512 packed bytes and CdxPage, and works out how many
 * bytes a leaf would take without writing it. Sizing and encoding both pick the bit layout with
 * chooseCdxLeafBits and then pass the keys in order through a LeafPacker, so cdxLeafBytes and
 * encodeCdxPage reach the same figure. Decoding takes the widths from the page itself and rebuilds
 * a leaf key from the one before it, so a leaf has to be read from its first entry on.
 */
#include "xbase/cdx_page.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "xbase/error.h"

namespace kova::xbase {

namespace {

std::uint32_t le32(const std::uint8_t* p) {
  // The top byte is widened first: shifted by 24 as an int, a value of 0x80 or more would reach
  // the sign bit.
  return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
// Interior entries hold record numbers and child offsets big-endian, unlike the page header and
// the packed leaf entries.
std::uint32_t be32(const std::uint8_t* p) {
  return (static_cast<std::uint32_t>(p[0]) << 24) | (p[1] << 16) | (p[2] << 8) | p[3];
}
void putLe16(std::uint8_t* p, std::uint32_t v) {
  p[0] = v & 0xFF;
  p[1] = (v >> 8) & 0xFF;
}
void putLe32(std::uint8_t* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = (v >> (8 * i)) & 0xFF;
}
void putBe32(std::uint8_t* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = (v >> (24 - 8 * i)) & 0xFF;
}

int bitLength(std::uint64_t v) { return static_cast<int>(std::bit_width(v)); }

// Both run for every key each time a leaf is sized or encoded: a word at a
// time first, then bytes.
std::uint64_t word(const char* p) {
  // Copied, since keys lie back to back and a word can start at any address.
  std::uint64_t w;
  std::memcpy(&w, p, sizeof w);
  return w;
}

// On a little-endian machine the first differing word also tells where in
// it the difference is: the highest differing byte is the key's last one.
constexpr bool kLittleEndian = std::endian::native == std::endian::little;

// Counts pad bytes from the key's end. For SMITH and seven spaces in 12 bytes, the last word is H
// and the seven spaces; on a little-endian machine only its lowest byte differs, countl_zero gives
// 57, and 57 / 8 is 7.
std::size_t trailingPad(std::string_view key, char pad) {
  const std::uint64_t pads = 0x0101010101010101ull * static_cast<std::uint8_t>(pad);
  std::size_t n = 0;
  while (n + 8 <= key.size()) {
    const std::uint64_t differ = word(key.data() + key.size() - n - 8) ^ pads;
    if (differ != 0) {
      if constexpr (kLittleEndian) return n + static_cast<std::size_t>(std::countl_zero(differ)) / 8;
      break;
    }
    n += 8;
  }
  while (n < key.size() && key[key.size() - 1 - n] == pad) ++n;
  return n;
}

// Here the lowest differing byte is the first one: ABCDEFGH and ABCDEFXH differ in byte 6, so on a
// little-endian machine countr_zero gives 48, and 48 / 8 is 6.
std::size_t commonPrefix(std::string_view a, std::string_view b) {
  const std::size_t m = std::min(a.size(), b.size());
  std::size_t n = 0;
  while (n + 8 <= m) {
    const std::uint64_t differ = word(a.data() + n) ^ word(b.data() + n);
    if (differ != 0) {
      if constexpr (kLittleEndian) return n + static_cast<std::size_t>(std::countr_zero(differ)) / 8;
      break;
    }
    n += 8;
  }
  while (n < m && a[n] == b[n]) ++n;
  return n;
}

// The (dup, trail) pair the platform stores for key i of a leaf.
struct Counts {
  std::size_t dup, trail;
};

// Works out the counts for one leaf's keys, passed to next in leaf order, since each prefix is
// measured against the key passed before. It keeps a view of that key and a reference to the
// format, so both must outlive the following call.
class LeafPacker {
 public:
  LeafPacker(const CdxKeyFormat& f, const CdxLeafBits& b)
      : f_(f), dup_mask_((1u << b.dup_bits) - 1), trail_mask_((1u << b.trail_bits) - 1) {}
  Counts next(std::string_view key) {
    std::size_t trail = std::min<std::size_t>(trailingPad(key, f_.pad), trail_mask_);
    std::size_t dup = 0;
    if (have_prev_) {
      dup = commonPrefix(prev_, key);
      // The prefix may not reach into either key's pad, or dup plus trail could exceed the key
      // length and the stored length would wrap. Two equal keys AB padded to 10 share 10 bytes,
      // but with a trail of 8 dup is cut to 2 and nothing is stored.
      dup = std::min(dup, f_.key_length - std::max(trail, prev_trail_));
      dup = std::min<std::size_t>(dup, dup_mask_);
    }
    prev_ = key;
    prev_trail_ = trail;
    have_prev_ = true;
    return {dup, trail};
  }

 private:
  const CdxKeyFormat& f_;
  std::uint32_t dup_mask_, trail_mask_;
  std::string_view prev_;
  std::size_t prev_trail_ = 0;
  bool have_prev_ = false;
};

std::uint32_t maxRecno(const CdxPage& page) {
  std::uint32_t m = 0;
  for (auto r : page.recnos) m = std::max(m, r);
  return m;
}

[[noreturn]] void corrupt(const std::string& file, std::uint32_t offset, const std::string& what) {
  throw XbaseError(ErrorCode::Corrupt, file,
                   "index page at offset " + std::to_string(offset) + ": " + what);
}

}  // namespace

// Finds the narrowest entry that holds the largest record number beside two counts wide enough for
// the key length itself. For key length 10 each count takes 4 bits, so record number 300, which
// needs 9 bits, skips two-byte entries (8 bits left) and gets three bytes with 16.
CdxLeafBits chooseCdxLeafBits(std::size_t key_length, std::uint32_t max_recno, bool empty) {
  const int kb = bitLength(key_length);
  CdxLeafBits bits{0, kb, kb, 0};
  if (empty) {
    // What the platform writes for a tag without keys.
    bits.entry_bytes = 3;
    bits.rec_bits = 24 - 2 * kb;
    return bits;
  }
  const int need = std::max(1, bitLength(max_recno));
  for (int eb = 1; eb <= 4; ++eb) {
    if (8 * eb - 2 * kb >= need) {
      bits.entry_bytes = eb;
      bits.rec_bits = 8 * eb - 2 * kb;
      return bits;
    }
  }
  // Record numbers (in the tag directory: header offsets past 16 MiB) too
  // large for four bytes: the counts keep the key length's bit length, as in
  // every platform leaf and as independent readers expect, and the entries
  // grow by a byte; a record number never needs more than 32 bits.
  for (int eb = 5; eb <= 8; ++eb) {
    // Key length 240 takes 8 bits a count: record number 70000 needs 17 bits, four bytes leave 16,
    // five leave 24.
    const int rec = std::min(32, 8 * eb - 2 * kb);
    if (rec >= need) return {rec, kb, kb, eb};
  }
  return {32, kb, kb, 8};
}

// 500 is the page less its 12-byte header, 8 the record number and child offset: key length 10
// gives 500 / 18 = 27 entries.
std::size_t cdxInteriorCapacity(std::size_t key_length) { return 500 / (key_length + 8); }

std::size_t cdxLeafBytes(const CdxPage& page, const CdxKeyFormat& format) {
  return cdxLeafRangeBytes(page, 0, page.count(), format);
}

// The entry at from is sized as the first of its leaf, with its whole prefix stored, so two halves
// can need more text than the undivided page.
std::size_t cdxLeafRangeBytes(const CdxPage& page, std::size_t from, std::size_t to, const CdxKeyFormat& format) {
  const std::size_t n = to - from;
  std::uint32_t max_recno = 0;
  for (std::size_t i = from; i < to; ++i) max_recno = std::max(max_recno, page.recnos[i]);
  CdxLeafBits bits = chooseCdxLeafBits(format.key_length, max_recno, n == 0);
  LeafPacker packer(format, bits);
  std::size_t total = n * static_cast<std::size_t>(bits.entry_bytes);
  for (std::size_t i = from; i < to; ++i) {
    Counts c = packer.next(page.key(i, format.key_length));
    total += format.key_length - c.dup - c.trail;
  }
  return total;
}

std::size_t cdxStoredText(std::string_view prev, bool first, std::string_view key, const CdxKeyFormat& format,
                          const CdxLeafBits& bits) {
  LeafPacker packer(format, bits);
  // Only primes the packer with the key before; its counts are not needed.
  if (!first) packer.next(prev);
  const Counts c = packer.next(key);
  return format.key_length - c.dup - c.trail;
}

std::size_t cdxTrailCount(std::string_view key, const CdxKeyFormat& format, const CdxLeafBits& bits) {
  return std::min<std::size_t>(trailingPad(key, format.pad), (1u << bits.trail_bits) - 1);
}

// Both trailing counts must come from cdxTrailCount under the same bits, or the prefix cap differs
// from the encoder's.
std::size_t cdxStoredTextAfter(std::string_view prev, std::size_t prev_trail, bool first, std::string_view key,
                               std::size_t trail, const CdxKeyFormat& format, const CdxLeafBits& bits) {
  // As LeafPacker::next.
  std::size_t dup = 0;
  if (!first) {
    dup = commonPrefix(prev, key);
    dup = std::min(dup, format.key_length - std::max(trail, prev_trail));
    dup = std::min<std::size_t>(dup, (1u << bits.dup_bits) - 1);
  }
  return format.key_length - dup - trail;
}

bool cdxPageFits(const CdxPage& page, const CdxKeyFormat& format) {
  if (!page.leaf) return page.count() <= cdxInteriorCapacity(format.key_length);
  return cdxLeafBytes(page, format) <= kCdxLeafSpace;
}

CdxPage decodeCdxPage(const std::uint8_t* b, const CdxKeyFormat& format, const std::string& file,
                      std::uint32_t offset) {
  const std::size_t kl = format.key_length;
  CdxPage page;
  const unsigned attr = b[0] | (b[1] << 8);
  page.root = attr & 1;
  page.leaf = attr & 2;
  const std::size_t n = b[2] | (b[3] << 8);
  page.left = le32(b + 4);
  page.right = le32(b + 8);
  page.keys.reserve(n * kl);
  page.recnos.reserve(n);
  if (!page.leaf) {
    if (n > cdxInteriorCapacity(kl))
      corrupt(file, offset, std::to_string(n) + " keys exceed the node's capacity");
    for (std::size_t i = 0; i < n; ++i) {
      const std::uint8_t* e = b + 12 + i * (kl + 8);
      page.keys.append(reinterpret_cast<const char*>(e), kl);
      page.recnos.push_back(be32(e + kl));
      page.children.push_back(be32(e + kl + 4));
    }
    return page;
  }
  // Bytes 12 to 19 are not read; the widths here are enough to take an entry apart.
  const int rec_bits = b[20], dup_bits = b[21], trail_bits = b[22], eb = b[23];
  // With these limits the largest shift below is 32 + 16 = 48, within a 64-bit value.
  if (eb < 1 || eb > 8 || rec_bits < 1 || rec_bits > 32 || dup_bits > 16 || trail_bits > 16 ||
      rec_bits + dup_bits + trail_bits > 8 * eb)
    corrupt(file, offset, "leaf bit widths are invalid");
  if (24 + n * static_cast<std::size_t>(eb) > kCdxPageSize)
    corrupt(file, offset, std::to_string(n) + " keys do not fit the page");
  const std::uint64_t rec_mask = (std::uint64_t{1} << rec_bits) - 1;
  const std::uint64_t dup_mask = (std::uint64_t{1} << dup_bits) - 1;
  const std::uint64_t trail_mask = (std::uint64_t{1} << trail_bits) - 1;
  std::size_t text_end = kCdxPageSize;
  const std::size_t text_floor = 24 + n * static_cast<std::size_t>(eb);
  for (std::size_t i = 0; i < n; ++i) {
    std::uint64_t v = 0;
    // Entries are little-endian, record number lowest, then dup, then trail. With widths 16, 4 and
    // 4 the bytes 05 00 72 give 0x720005: record 5, dup 2, trail 7.
    for (int k = eb - 1; k >= 0; --k) v = (v << 8) | b[24 + i * eb + static_cast<std::size_t>(k)];
    const std::uint32_t recno = static_cast<std::uint32_t>(v & rec_mask);
    const std::size_t dup = (v >> rec_bits) & dup_mask;
    const std::size_t trail = (v >> (rec_bits + dup_bits)) & trail_mask;
    // Checked before the subtraction below, which would wrap.
    if (dup + trail > kl) corrupt(file, offset, "key " + std::to_string(i) + " has bad counts");
    if (i == 0 && dup != 0) corrupt(file, offset, "first key shares a prefix with nothing");
    const std::size_t stored = kl - dup - trail;
    if (text_end < text_floor + stored)
      corrupt(file, offset, "key text overruns the entries");
    text_end -= stored;
    // Built in place, behind the key before it: keys longer than a string
    // holds in itself would cost an allocation each.
    const std::size_t at = page.keys.size();
    page.keys.resize(at + kl);
    char* key = page.keys.data() + at;
    // The key before lies kl bytes back in the same string; the pointer is taken after resize,
    // which may move the text.
    if (dup != 0) std::memcpy(key, key - kl, dup);
    std::memcpy(key + dup, b + text_end, stored);
    std::memset(key + dup + stored, format.pad, trail);
    page.recnos.push_back(recno);
  }
  return page;
}

std::size_t encodeCdxPage(const CdxPage& page, const CdxKeyFormat& format, std::uint8_t* b,
                          const std::string& file, std::uint32_t offset) {
  const std::size_t kl = format.key_length;
  const std::size_t n = page.count();
  // A page read from a damaged file can hold more than its keys take when
  // packed the platform's way (counts narrower than ours, prefixes reaching
  // into the pad): it then no longer fits, and nothing may be written past it.
  if (!page.leaf && n > cdxInteriorCapacity(kl))
    corrupt(file, offset, std::to_string(n) + " keys exceed the node's capacity");
  // Leaves the gap between entries and key text, and an interior page's unused tail, zero.
  std::memset(b, 0, kCdxPageSize);
  putLe16(b, (page.root ? 1u : 0u) | (page.leaf ? 2u : 0u));
  putLe16(b + 2, static_cast<std::uint32_t>(n));
  putLe32(b + 4, page.left);
  putLe32(b + 8, page.right);
  if (!page.leaf) {
    for (std::size_t i = 0; i < n; ++i) {
      std::uint8_t* e = b + 12 + i * (kl + 8);
      std::memcpy(e, page.keys.data() + i * kl, kl);
      putBe32(e + kl, page.recnos[i]);
      putBe32(e + kl + 4, page.children[i]);
    }
    return 0;
  }
  const CdxLeafBits bits = chooseCdxLeafBits(kl, maxRecno(page), n == 0);
  LeafPacker packer(format, bits);
  std::size_t text_end = kCdxPageSize;
  const std::size_t text_floor = 24 + n * static_cast<std::size_t>(bits.entry_bytes);
  if (text_floor > kCdxPageSize) corrupt(file, offset, std::to_string(n) + " keys do not fit the page");
  for (std::size_t i = 0; i < n; ++i) {
    std::string_view key = page.key(i, kl);
    Counts c = packer.next(key);
    const std::size_t stored = kl - c.dup - c.trail;
    // Text grows down from the page end towards the packed entries; tested as a sum, since
    // text_end - stored could wrap.
    if (text_end < text_floor + stored)
      corrupt(file, offset, "the page's keys no longer fit in it (a damaged page)");
    text_end -= stored;
    std::memcpy(b + text_end, key.data() + c.dup, stored);
    std::uint64_t v = page.recnos[i] | (std::uint64_t{c.dup} << bits.rec_bits) |
                      (std::uint64_t{c.trail} << (bits.rec_bits + bits.dup_bits));
    for (int k = 0; k < bits.entry_bytes; ++k)
      b[24 + i * static_cast<std::size_t>(bits.entry_bytes) + static_cast<std::size_t>(k)] =
          (v >> (8 * k)) & 0xFF;
  }
  putLe16(b + 12, static_cast<std::uint32_t>(text_end - 24 - n * static_cast<std::size_t>(bits.entry_bytes)));
  // Shifted as 64 bits because rec_bits can be 32.
  putLe32(b + 14, static_cast<std::uint32_t>((std::uint64_t{1} << bits.rec_bits) - 1));
  b[18] = static_cast<std::uint8_t>((1u << bits.dup_bits) - 1);
  b[19] = static_cast<std::uint8_t>((1u << bits.trail_bits) - 1);
  b[20] = static_cast<std::uint8_t>(bits.rec_bits);
  b[21] = static_cast<std::uint8_t>(bits.dup_bits);
  b[22] = static_cast<std::uint8_t>(bits.trail_bits);
  b[23] = static_cast<std::uint8_t>(bits.entry_bytes);
  return kCdxPageSize - text_end + n * static_cast<std::size_t>(bits.entry_bytes);
}

}  // namespace kova::xbase
