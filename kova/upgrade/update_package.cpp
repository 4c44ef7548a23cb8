#include "kova/upgrade/update_package.h"

#include <array>
#include <cstdint>
#include <cstring>

#include "platform/file.h"
#include "platform/fs.h"
#include "platform/paths.h"
#include "platform/zip.h"

namespace kova {

namespace {

constexpr char kMagic[8] = {'K', 'O', 'V', 'A', 'U', 'P', 'D', '1'};
constexpr std::size_t kTrailer = 32;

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

void putU64(std::uint8_t* p, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}
std::uint64_t getU64(const std::uint8_t* p) {
  std::uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

struct TempFolder {
  std::string path = platform::makeTempDir("kova-pkg");
  ~TempFolder() {
    try {
      platform::removeTree(path);
    } catch (...) {
    }
  }
};

// The package's zip, checked, written to a file of its own in `tmp`.
std::string zipOf(const std::string& package, const std::string& tmp) {
  platform::File f = platform::File::open(package, platform::OpenMode::Read);
  const std::uint64_t size = f.size();
  std::uint8_t t[kTrailer];
  if (size < kTrailer) throw PackageError(package + ": not an update package (no package data)");
  f.readExact(size - kTrailer, t, kTrailer);
  if (std::memcmp(t, kMagic, sizeof kMagic) != 0) throw PackageError(package + ": not an update package (no package data)");
  const std::uint64_t offset = getU64(t + 8), length = getU64(t + 16);
  if (offset > size - kTrailer || length != size - kTrailer - offset)
    throw PackageError(package + ": the update package is damaged (its trailer does not fit the file)");
  std::vector<std::uint8_t> zip(length);
  f.readExact(offset, zip.data(), zip.size());
  std::uint32_t crc = 0;
  for (int i = 3; i >= 0; --i) crc = (crc << 8) | t[24 + i];
  if (crc32(zip.data(), zip.size()) != crc)
    throw PackageError(package + ": the update package is damaged (checksum mismatch)");
  const std::string path = platform::childPath(tmp, "package.zip");
  platform::writeWholeFileAtomic(path, zip.data(), zip.size());
  return path;
}

}  // namespace

void buildUpdatePackage(const std::string& program, const std::vector<std::string>& files, const std::string& out) {
  TempFolder tmp;
  std::vector<platform::ZipInput> inputs;
  for (const auto& f : files) inputs.push_back({f, platform::winpath::fileName(f)});
  const std::string zipPath = platform::childPath(tmp.path, "package.zip");
  platform::createZip(zipPath, inputs);
  const std::vector<std::uint8_t> zip = platform::readWholeFile(zipPath);
  const std::uint64_t keep = platform::File::open(program, platform::OpenMode::Read).size();
  const std::string part = out + ".pack~";
  try {
    platform::copyFile(program, part);
    platform::File f = platform::File::open(part, platform::OpenMode::ReadWrite);
    f.truncate(keep);
    f.writeAt(keep, zip.data(), zip.size());
    std::uint8_t t[kTrailer] = {};
    std::memcpy(t, kMagic, sizeof kMagic);
    putU64(t + 8, keep);
    putU64(t + 16, zip.size());
    const std::uint32_t crc = crc32(zip.data(), zip.size());
    for (int i = 0; i < 4; ++i) t[24 + i] = static_cast<std::uint8_t>(crc >> (8 * i));
    f.writeAt(keep + zip.size(), t, kTrailer);
    f.sync();
    f.close();
    platform::renameReplace(part, out);
  } catch (...) {
    platform::removeFile(part);
    throw;
  }
}

std::vector<std::string> packageMembers(const std::string& package) {
  TempFolder tmp;
  std::vector<std::string> names;
  for (const auto& e : platform::listZip(zipOf(package, tmp.path)))
    if (!e.isFolder) names.push_back(e.name);
  return names;
}

std::vector<std::string> extractUpdatePackage(const std::string& package, const std::vector<std::string>& args,
                                              const std::string& folder) {
  if (args.size() < 2 || args[0] != "-o") throw PackageError("usage: KOVADATA.EXE -o PATTERN...");
  const std::vector<std::string> patterns(args.begin() + 1, args.end());
  TempFolder tmp;
  const std::string zip = zipOf(package, tmp.path);
  auto selected = [&](const std::string& entry) {
    const std::string name = platform::winpath::fileName(entry);
    // The marker is the package's own signal, written when all else is in place.
    if (platform::winpath::equalNoCase(name, kPackageMarker)) return false;
    for (const auto& p : patterns)
      if (platform::winpath::matchWildcard(p, name)) return true;
    return false;
  };
  auto written = platform::extractZip(zip, folder, platform::ZipLayout::KeepFolders, platform::ZipNames::Exact, selected);
  const std::string marker = platform::resolvePath(folder, kPackageMarker);
  platform::writeWholeFileAtomic(marker, "", 0);
  return written;
}

}  // namespace kova
