// A program that carries a zip archive after its own bytes, found again by a
// 32-byte trailer at the end of the file: an 8-byte kind mark, the offset and
// length of the archive (64-bit little-endian) and its CRC-32. The wizard's
// payload and the update packages are made this way; each has its own mark.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace kova::platform {

constexpr std::size_t kAppendedTrailer = 32;
using ArchiveMark = char[8];

// The trailer is there but does not fit the file, or the archive's checksum
// does not match: the file was cut or changed after it was made.
struct AppendedArchiveDamaged : std::runtime_error {
  using std::runtime_error::runtime_error;
};

struct AppendedArchive {
  std::uint64_t offset = 0;
  std::uint64_t length = 0;
  std::uint32_t crc = 0;
};

std::uint32_t crc32(const std::uint8_t* data, std::size_t n);

// The archive `program` carries under `mark`; nullopt when it carries none.
// Throws AppendedArchiveDamaged when the trailer does not fit the file.
std::optional<AppendedArchive> findAppendedArchive(const std::string& program, const ArchiveMark& mark);

// The archive's bytes, checked against its CRC (AppendedArchiveDamaged).
std::vector<std::uint8_t> readAppendedArchive(const std::string& program, const AppendedArchive& at);

// Writes `out`: `program` without any archive it already carries under
// `mark`, then `zip` and its trailer. Written beside and renamed over, so a
// failure leaves no half-made file at `out`.
void writeWithAppendedArchive(const std::string& program, const std::vector<std::uint8_t>& zip,
                              const ArchiveMark& mark, const std::string& out);

}  // namespace kova::platform
