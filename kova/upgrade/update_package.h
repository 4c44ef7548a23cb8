// Update packages: a small program with a zip of files appended to it and a
// 32-byte trailer (the technique of the wizard's payload):
//
//   offset 0   8 bytes  magic "KOVAUPD1"
//   offset 8   8 bytes  where the zip starts in the file (little endian)
//   offset 16  8 bytes  the zip's length
//   offset 24  4 bytes  CRC-32 of the zip's bytes
//   offset 28  4 bytes  zero
//
// Started as `KOVADATA.EXE -o PATTERN...` in a folder, the package extracts
// the members whose file names match one of the patterns (wildcards, case
// does not matter), replacing files of the same names, refuses the whole
// package when a member would land outside the folder, and writes the
// completion marker ZCONTROL.ZZZ last. A damaged package writes nothing
// and no marker.
#pragma once

#include <stdexcept>
#include <string>
#include <vector>

namespace kova {

inline constexpr const char* kPackageMarker = "ZCONTROL.ZZZ";

class PackageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Writes `out`: a copy of `program` (the package program) followed by a zip
// of `files`, each stored under its file name. The file appears whole or
// not at all.
void buildUpdatePackage(const std::string& program, const std::vector<std::string>& files, const std::string& out);

// What a package holds: its members' names. PackageError when it carries
// none or its checksum does not match.
std::vector<std::string> packageMembers(const std::string& package);

// The package's own run: extracts into `folder` what `args` ("-o" and the
// patterns) select, then writes the marker. Returns the extracted names.
// PackageError for wrong arguments or a damaged package; the platform's
// ZipError for a member that would leave the folder.
std::vector<std::string> extractUpdatePackage(const std::string& package, const std::vector<std::string>& args,
                                              const std::string& folder);

}  // namespace kova
