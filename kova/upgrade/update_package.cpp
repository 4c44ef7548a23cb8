/*
 * Builds update packages and opens them again. buildUpdatePackage zips the files in a temporary
 * folder and appends that archive to a copy of the program. packageMembers and
 * extractUpdatePackage both start with zipOf, which finds the appended archive by its mark, has it
 * checked and writes it out as a plain zip the platform's zip functions can open. Extraction ends
 * by writing the marker, the sign that a waiting updater takes as completion.
 */
#include "kova/upgrade/update_package.h"

#include <cstdint>

#include "platform/appended_archive.h"
#include "platform/file.h"
#include "platform/fs.h"
#include "platform/paths.h"
#include "platform/zip.h"

namespace kova {

namespace {

// Shared by the writing and the reading side: after a change here, packages built earlier are no
// longer recognised.
constexpr platform::ArchiveMark kMagic = {'K', 'O', 'V', 'A', 'U', 'P', 'D', '1'};

// The destructor runs on a throw as well, and swallows its own errors because an exception leaving
// a destructor during unwinding would end the program.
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
  std::vector<std::uint8_t> zip;
  try {
    const auto at = platform::findAppendedArchive(package, kMagic);
    // Not caught below, since the handler takes only AppendedArchiveDamaged, so a file with no
    // archive and one with a damaged archive give different messages.
    if (!at) throw PackageError(package + ": not an update package (no package data)");
    zip = platform::readAppendedArchive(package, *at);
  } catch (const platform::AppendedArchiveDamaged& e) {
    throw PackageError(package + ": the update package is damaged (" + e.what() + ")");
  }
  const std::string path = platform::childPath(tmp, "package.zip");
  // The returned path is good only while the caller's temporary folder exists.
  platform::writeWholeFileAtomic(path, zip.data(), zip.size());
  return path;
}

}  // namespace

void buildUpdatePackage(const std::string& program, const std::vector<std::string>& files, const std::string& out) {
  TempFolder tmp;
  std::vector<platform::ZipInput> inputs;
  // Members lose their folders, so a\x.dbf and b\x.dbf would both be stored as x.dbf: the inputs
  // need distinct file names.
  for (const auto& f : files) inputs.push_back({f, platform::winpath::fileName(f)});
  const std::string zipPath = platform::childPath(tmp.path, "package.zip");
  platform::createZip(zipPath, inputs);
  const std::vector<std::uint8_t> zip = platform::readWholeFile(zipPath);
  platform::writeWithAppendedArchive(program, zip, kMagic, out);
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
  // Checked before anything is written; "-o" with no pattern after it is refused too.
  if (args.size() < 2 || args[0] != "-o") throw PackageError("usage: KOVADATA.EXE -o PATTERN...");
  const std::vector<std::string> patterns(args.begin() + 1, args.end());
  TempFolder tmp;
  const std::string zip = zipOf(package, tmp.path);
  auto selected = [&](const std::string& entry) {
    // Patterns see the last part of the member's path only, so *.DLL also takes a DLL stored in a
    // subfolder.
    const std::string name = platform::winpath::fileName(entry);
    // The marker is the package's own signal, written when all else is in place.
    if (platform::winpath::equalNoCase(name, kPackageMarker)) return false;
    for (const auto& p : patterns)
      if (platform::winpath::matchWildcard(p, name)) return true;
    return false;
  };
  // A throw here skips the marker below, so a failed extraction is never announced as complete.
  auto written = platform::extractZip(zip, folder, platform::ZipLayout::KeepFolders, platform::ZipNames::Exact, selected);
  const std::string marker = platform::resolvePath(folder, kPackageMarker);
  // Zero bytes are enough, because packageRun only looks whether the file exists.
  platform::writeWholeFileAtomic(marker, "", 0);
  return written;
}

}  // namespace kova
