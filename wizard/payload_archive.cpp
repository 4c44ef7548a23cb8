#include "wizard/payload_archive.h"

#include <array>
#include <cstring>

#include "platform/file.h"
#include "platform/fs.h"
#include "platform/zip.h"
#include "wizard/payload_tables.h"

namespace kova::wizard {
namespace {

constexpr char kMagic[8] = {'K', 'O', 'V', 'A', 'P', 'A', 'Y', '1'};
constexpr std::size_t kTrailer = 32;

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

// A temporary folder removed when the guard goes.
struct TempFolder {
  std::string path = platform::makeTempDir("kova-payload-");
  ~TempFolder() {
    try {
      platform::removeTree(path);
    } catch (const std::exception&) {
    }
  }
};

std::vector<std::uint8_t> zipPayload(const Payload& payload) {
  TempFolder tmp;
  writePayloadTables(payload, tmp.path);
  std::vector<platform::ZipInput> inputs;
  for (const auto& f : payloadTableFiles()) {
    std::string native = platform::resolvePath(tmp.path, f);
    if (platform::fileExists(native)) inputs.push_back({native, f});
  }
  std::string zip = platform::resolvePath(tmp.path, "payload.zip");
  platform::createZip(zip, inputs);
  return platform::readWholeFile(zip);
}

}  // namespace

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

std::optional<PayloadLocation> findPayload(const std::string& program) {
  platform::File f = platform::File::open(program, platform::OpenMode::Read);
  std::uint64_t size = f.size();
  if (size < kTrailer) return std::nullopt;
  std::uint8_t t[kTrailer];
  f.readExact(size - kTrailer, t, kTrailer);
  if (std::memcmp(t, kMagic, sizeof kMagic) != 0) return std::nullopt;
  PayloadLocation loc{getU64(t + 8), getU64(t + 16), getU32(t + 24)};
  if (loc.offset > size - kTrailer || loc.length != size - kTrailer - loc.offset)
    throw PayloadError(PayloadError::Kind::Damaged, program + ": the installer's payload is damaged (its trailer does not fit the file).");
  return loc;
}

void attachPayload(const std::string& program, const Payload& payload, const std::string& out) {
  std::vector<std::uint8_t> zip = zipPayload(payload);
  std::uint64_t keep = platform::File::open(program, platform::OpenMode::Read).size();
  if (auto old = findPayload(program)) keep = old->offset;
  std::string tmp = out + ".pack~";
  try {
    platform::copyFile(program, tmp);
    platform::File f = platform::File::open(tmp, platform::OpenMode::ReadWrite);
    f.truncate(keep);
    f.writeAt(keep, zip.data(), zip.size());
    std::uint8_t t[kTrailer] = {};
    std::memcpy(t, kMagic, sizeof kMagic);
    putU64(t + 8, keep);
    putU64(t + 16, zip.size());
    putU32(t + 24, crc32(zip.data(), zip.size()));
    f.writeAt(keep + zip.size(), t, kTrailer);
    f.sync();
    f.close();
    platform::renameReplace(tmp, out);
  } catch (...) {
    platform::removeFile(tmp);
    throw;
  }
}

Payload loadPayload(const std::string& program) {
  std::optional<PayloadLocation> loc;
  try {
    loc = findPayload(program);
  } catch (const platform::IoError& e) {
    throw PayloadError(PayloadError::Kind::Damaged, std::string("the installer's payload cannot be read: ") + e.what());
  }
  if (!loc) throw PayloadError(PayloadError::Kind::Missing, program + ": this installer carries no payload; build it with kovapack.");
  std::vector<std::uint8_t> zip(loc->length);
  platform::File::open(program, platform::OpenMode::Read).readExact(loc->offset, zip.data(), zip.size());
  if (crc32(zip.data(), zip.size()) != loc->crc)
    throw PayloadError(PayloadError::Kind::Damaged, program + ": the installer's payload is damaged (checksum mismatch).");
  TempFolder tmp;
  std::string zipPath = platform::resolvePath(tmp.path, "payload.zip");
  platform::writeWholeFileAtomic(zipPath, zip.data(), zip.size());
  std::string tables = platform::resolvePath(tmp.path, "tables");
  try {
    platform::extractZip(zipPath, tables);
  } catch (const std::exception& e) {
    throw PayloadError(PayloadError::Kind::Damaged, program + ": the installer's payload is damaged: " + e.what());
  }
  try {
    return readPayloadTables(tables);
  } catch (const PayloadError& e) {
    throw PayloadError(PayloadError::Kind::Damaged, program + ": the installer's payload is damaged: " + e.what());
  }
}

}  // namespace kova::wizard
