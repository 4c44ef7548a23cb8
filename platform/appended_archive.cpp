/*
 * Attaches a zip archive to a program file and gets it back. The resulting file is the program,
 * the zip and a fixed-size trailer, so a reader starts from the end: findAppendedArchive() decodes
 * the trailer into a position, and readAppendedArchive() uses that position to load and check the
 * bytes. Numbers are stored byte by byte, which makes the format independent of the machine's byte
 * order.
 */
#include "platform/appended_archive.h"

#include <array>
#include <cstring>

#include "platform/file.h"
#include "platform/fs.h"

namespace kova::platform {
namespace {

void putU64(std::uint8_t* p, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}
void putU32(std::uint8_t* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}
std::uint64_t getU64(const std::uint8_t* p) {
  std::uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}
std::uint32_t getU32(const std::uint8_t* p) {
  std::uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

}  // namespace

// The lookup table is built once, on the first call. Empty input gives 0, because the start value
// is inverted straight back.
std::uint32_t crc32(const std::uint8_t* data, std::size_t n) {
  static const std::array<std::uint32_t, 256> table = [] {
    std::array<std::uint32_t, 256> t{};
    for (std::uint32_t i = 0; i < 256; ++i) {
      std::uint32_t c = i;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      t[i] = c;
    }
    return t;
  }();
  std::uint32_t c = 0xFFFFFFFFu;
  for (std::size_t i = 0; i < n; ++i) c = table[(c ^ data[i]) & 0xFF] ^ (c >> 8);
  return c ^ 0xFFFFFFFFu;
}

std::optional<AppendedArchive> findAppendedArchive(const std::string& program, const ArchiveMark& mark) {
  File f = File::open(program, OpenMode::Read);
  const std::uint64_t size = f.size();
  if (size < kAppendedTrailer) return std::nullopt;
  std::uint8_t t[kAppendedTrailer];
  f.readExact(size - kAppendedTrailer, t, kAppendedTrailer);
  if (std::memcmp(t, mark, sizeof mark) != 0) return std::nullopt;
  AppendedArchive at{getU64(t + 8), getU64(t + 16), getU32(t + 24)};
  // The offset is tested first so that the subtraction after it cannot wrap around. For a
  // 1232-byte file with offset 1000, the length must be exactly 1232 - 32 - 1000 = 200.
  if (at.offset > size - kAppendedTrailer || at.length != size - kAppendedTrailer - at.offset)
    throw AppendedArchiveDamaged("its trailer does not fit the file");
  return at;
}

std::vector<std::uint8_t> readAppendedArchive(const std::string& program, const AppendedArchive& at) {
  std::vector<std::uint8_t> zip(at.length);
  File::open(program, OpenMode::Read).readExact(at.offset, zip.data(), zip.size());
  if (crc32(zip.data(), zip.size()) != at.crc) throw AppendedArchiveDamaged("checksum mismatch");
  return zip;
}

void writeWithAppendedArchive(const std::string& program, const std::vector<std::uint8_t>& zip,
                              const ArchiveMark& mark, const std::string& out) {
  std::uint64_t keep = File::open(program, OpenMode::Read).size();
  // An earlier archive under the same mark is replaced, not stacked: keep becomes its offset. One
  // under another mark counts as part of the program and stays.
  if (auto old = findAppendedArchive(program, mark)) keep = old->offset;
  const std::string part = out + ".pack~";
  try {
    copyFile(program, part);
    File f = File::open(part, OpenMode::ReadWrite);
    f.truncate(keep);
    f.writeAt(keep, zip.data(), zip.size());
    std::uint8_t t[kAppendedTrailer] = {};
    std::memcpy(t, mark, sizeof mark);
    putU64(t + 8, keep);
    putU64(t + 16, zip.size());
    putU32(t + 24, crc32(zip.data(), zip.size()));
    f.writeAt(keep + zip.size(), t, kAppendedTrailer);
    // The content is flushed and the file closed before the rename, so `out` does not take the new
    // name's place with data still unwritten.
    f.sync();
    f.close();
    renameReplace(part, out);
  } catch (...) {
    removeFile(part);
    throw;
  }
}

}  // namespace kova::platform
