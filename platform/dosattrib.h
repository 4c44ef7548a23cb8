// File attributes with one portable meaning (read-only, hidden, system,
// archive, folder), and the encoding a Linux file server uses to keep them
// in the extended attribute `user.DOSATTRIB`.
//
// Two forms of that attribute are understood:
//  - text: the attribute bits as hexadecimal text, "0x20" (with or without a
//    terminating NUL); this is what setAttributes() in platform/fs.h writes;
//  - binary: the same hex text, NUL-terminated (possibly empty), followed by a
//    little-endian record: a 16-bit version, the version again as the record's
//    level, and per version (1 to 5, and 0xFFFF) a 32-bit attribute word;
//    versions 3 to 5 carry a validity word first and count only when its
//    lowest bit says the attribute word is valid. Both the padded layout of the
//    file server and the unpadded layout of some in-kernel servers are read.
// When the binary record is missing, of another version or cut short, the hex
// text is used; when neither yields a value, the blob says nothing
// (parseDosAttrib returns nullopt) and the caller falls back to what the file
// system tells (dot-file, write permission).
//
// Pure functions, no I/O; nothing here throws.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kova::platform {

// Bit values as the platform these installations come from defines them.
namespace dosbits {
constexpr std::uint32_t ReadOnly = 0x01;
constexpr std::uint32_t Hidden = 0x02;
constexpr std::uint32_t System = 0x04;
constexpr std::uint32_t Directory = 0x10;
constexpr std::uint32_t Archive = 0x20;
}  // namespace dosbits

struct FileAttributes {
  bool readOnly = false;
  bool hidden = false;
  bool system = false;
  bool archive = false;
  bool directory = false;

  std::uint32_t toBits() const;
  static FileAttributes fromBits(std::uint32_t bits);
  bool operator==(const FileAttributes&) const = default;
};

// The attribute word stored in a `user.DOSATTRIB` value, or nullopt.
std::optional<std::uint32_t> parseDosAttrib(std::string_view blob);

// The text form of an attribute word: "0x20".
std::string formatDosAttrib(std::uint32_t bits);

}  // namespace kova::platform
