/*
 * Converts DOS file attributes between flags, a bit word and a stored blob. A blob can hold a
 * hexadecimal text, a NUL and then a versioned binary record; parseDosAttrib() tries the binary
 * part first and falls back to the text. Binary reads go through Reader, which checks bounds, so a
 * truncated record yields no value.
 */
#include "platform/dosattrib.h"

#include <cstdio>

namespace kova::platform {

namespace {

constexpr std::uint32_t kAttribValid = 0x1;  // validity word bit of versions 3 to 5

std::optional<std::uint32_t> parseHex(std::string_view text) {
  if (text.size() < 3 || text[0] != '0' || (text[1] != 'x' && text[1] != 'X')) return std::nullopt;
  std::uint64_t v = 0;
  for (std::size_t i = 2; i < text.size(); ++i) {
    char c = text[i];
    int d;
    if (c >= '0' && c <= '9') d = c - '0';
    else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
    else return std::nullopt;
    v = v * 16 + static_cast<std::uint64_t>(d);
    // Checking after each digit refuses values beyond 32 bits and also keeps the 64-bit
    // accumulator from overflowing on long input.
    if (v > 0xFFFFFFFFu) return std::nullopt;
  }
  return static_cast<std::uint32_t>(v);
}

struct Reader {
  std::string_view data;
  bool u16(std::size_t at, std::uint16_t& out) const {
    if (at + 2 > data.size()) return false;
    out = static_cast<std::uint16_t>(static_cast<unsigned char>(data[at]) |
                                     (static_cast<unsigned char>(data[at + 1]) << 8));
    return true;
  }
  bool u32(std::size_t at, std::uint32_t& out) const {
    std::uint16_t lo, hi;
    if (!u16(at, lo) || !u16(at + 2, hi)) return false;
    out = static_cast<std::uint32_t>(lo) | (static_cast<std::uint32_t>(hi) << 16);
    return true;
  }
};

// Rounds up to a multiple of `to`: align(6, 4) is 8, and align(8, 4) stays 8.
std::size_t align(std::size_t at, std::size_t to) { return (at + to - 1) / to * to; }

// The attribute word of the version record that starts at `body`.
std::optional<std::uint32_t> attribOfRecord(const Reader& r, std::size_t body, std::uint16_t version) {
  std::uint32_t first, second;
  switch (version) {
    case 1:
    case 0xFFFF:
      if (r.u32(body, first)) return first;
      return std::nullopt;
    case 2:  // flags, then the attribute word
      if (r.u32(body + 4, second)) return second;
      return std::nullopt;
    case 3:
    case 4:
    case 5:
      if (!r.u32(body, first) || !r.u32(body + 4, second)) return std::nullopt;
      // Without this bit the attribute word is not to be used, so the caller falls back to the
      // text form.
      if ((first & kAttribValid) == 0) return std::nullopt;
      return second;
    default: return std::nullopt;
  }
}

std::optional<std::uint32_t> parseBinary(const Reader& r, std::size_t after_text) {
  std::size_t at = align(after_text, 2);
  std::uint16_t version, level;
  if (!r.u16(at, version)) return std::nullopt;
  at += 2;
  // Padded layout: the level at the next 4-byte boundary, the record at the one after it.
  std::size_t padded = align(at, 4);
  if (r.u16(padded, level) && level == version)
    if (auto v = attribOfRecord(r, align(padded + 2, 4), version)) return v;
  // Unpadded layout: the level as a 32-bit word right after the version.
  std::uint32_t level32;
  if (r.u32(at, level32) && level32 == version)
    if (auto v = attribOfRecord(r, at + 4, version)) return v;
  return std::nullopt;
}

}  // namespace

std::uint32_t FileAttributes::toBits() const {
  std::uint32_t bits = 0;
  if (readOnly) bits |= dosbits::ReadOnly;
  if (hidden) bits |= dosbits::Hidden;
  if (system) bits |= dosbits::System;
  if (directory) bits |= dosbits::Directory;
  if (archive) bits |= dosbits::Archive;
  return bits;
}

// Bits other than these five are dropped, so toBits() does not give them back.
FileAttributes FileAttributes::fromBits(std::uint32_t bits) {
  FileAttributes a;
  a.readOnly = (bits & dosbits::ReadOnly) != 0;
  a.hidden = (bits & dosbits::Hidden) != 0;
  a.system = (bits & dosbits::System) != 0;
  a.directory = (bits & dosbits::Directory) != 0;
  a.archive = (bits & dosbits::Archive) != 0;
  return a;
}

std::optional<std::uint32_t> parseDosAttrib(std::string_view blob) {
  std::size_t nul = blob.find('\0');
  std::string_view text = blob.substr(0, nul);
  if (nul != std::string_view::npos) {
    if (auto v = parseBinary(Reader{blob}, nul + 1)) return v;
  }
  return parseHex(text);
}

// Writes the text form alone, without a NUL, so parseDosAttrib() reads it back through parseHex().
// The longest result, "0xffffffff", needs 11 bytes with its terminator.
std::string formatDosAttrib(std::uint32_t bits) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%x", static_cast<unsigned>(bits));
  return buf;
}

}  // namespace kova::platform
