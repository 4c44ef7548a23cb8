// Zip archives: extracting one into a folder and making one from files.
//
// Extraction is all-or-nothing at the level of trust: every entry is checked
// before anything is written, and one entry that could land outside the target
// (an absolute name, a drive letter, a ".." component with either slash, a
// symbolic link or other special file, a folder inside the target that is a
// link) or that cannot be read (encrypted, unknown compression) refuses the
// whole archive with a ZipError naming the entry. Entry names with '\' are
// read as folder separators, as archives made on Windows often use them.
//
// Each file is written under a temporary name beside its destination and
// renamed over it once complete, so existing files are replaced whole and a
// failure (a damaged entry, a full disk) leaves no half-written file; files
// already extracted from the same archive stay.
//
// Failures of the archive itself throw ZipError (its kind, archive path, entry
// name when one is at fault); an archive holding two entries of the same name
// is refused with the name. Failures of the file system throw IoError.
#pragma once

#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace kova::platform {

class ZipError : public std::runtime_error {
 public:
  enum class Kind {
    Damaged,    // not a readable archive, or an entry's data is damaged
    Refused,    // an entry that could land outside the target, or cannot be read (see above)
    Duplicate,  // two entries of the same name
    Other,      // the archive cannot be made
  };
  ZipError(Kind kind, std::string archive, std::string entry, const std::string& what);
  Kind kind() const { return kind_; }
  const std::string& archive() const { return archive_; }
  const std::string& entry() const { return entry_; }  // empty when no entry is at fault

 private:
  Kind kind_;
  std::string archive_;
  std::string entry_;
};

enum class ZipLayout {
  KeepFolders,  // "unit/a.xml" lands in target/unit/a.xml
  Flatten,      // "unit/a.xml" lands in target/a.xml; a later entry of the same name wins
};

// How an entry's names meet what is already in the target.
enum class ZipNames {
  Exact,       // "KOVA.EXE" lands beside an existing "kova.exe"
  IgnoreCase,  // "KOVA.EXE" replaces an existing "kova.exe", folders alike, as on Windows
};

struct ZipEntryInfo {
  std::string name;  // as stored, in UTF-8
  std::uint64_t size = 0;
  bool isFolder = false;
};

std::vector<ZipEntryInfo> listZip(const std::string& archive);

// Extracts into target_dir (created when missing). Returns the written files'
// paths relative to target_dir, with '/' separators, in archive order (with
// ZipNames::IgnoreCase, spelled as they are on disk). With `select`, only
// the files whose entry names it accepts are written (every entry is still
// checked).
std::vector<std::string> extractZip(const std::string& archive, const std::string& target_dir,
                                    ZipLayout layout = ZipLayout::KeepFolders, ZipNames names = ZipNames::Exact,
                                    const std::function<bool(const std::string& entry)>& select = {});

struct ZipInput {
  std::string file;   // native path of the file to store
  std::string entry;  // its name inside the archive, '/'-separated
};

// Creates (or replaces) an archive holding the files, deflated. The archive
// appears whole or not at all. Entry names must be safe as extractZip defines.
void createZip(const std::string& archive, const std::vector<ZipInput>& inputs);

}  // namespace kova::platform
