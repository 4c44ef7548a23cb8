// File-system services beyond reading and writing bytes (that is
// platform/file.h): finding an installation path on disk without regard to
// case, wildcard listings with sizes, dates and attributes, copy, rename,
// attributes, folders, and free space.
//
// Paths taken here are native (as resolvePath returns them), except the
// `winpath` argument of resolvePath itself. Deleting one file is removeFile in
// platform/file.h.
//
// Attributes on Linux: taken from the `user.DOSATTRIB` extended attribute
// where a file server stored one (see platform/dosattrib.h); a name starting
// with '.' is always hidden, and a file or folder without the owner's write
// permission is always read-only. setAttributes writes the extended attribute
// in text form and the write permission; on a file system without extended
// attributes only read-only is kept, and setAttributes says so by returning
// false.
//
// Every failure throws IoError (platform/file.h) naming the path and the
// reason; a missing file or folder is Kind::NotFound.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/dosattrib.h"
#include "platform/file.h"

namespace kova::platform {

// Local time, broken down.
struct DateTime {
  int year = 0, month = 0, day = 0;     // month 1-12, day 1-31
  int hour = 0, minute = 0, second = 0;
  bool operator==(const DateTime&) const = default;
};

struct DirEntry {
  std::string name;        // as on disk
  std::uint64_t size = 0;  // 0 for a folder
  DateTime modified;       // last change of the contents
  FileAttributes attributes;
};

// Resolves a Windows-style path to a native one, name by name without regard
// to case against what is on disk (an exact spelling wins when several names
// differ only in case). Where a name does not exist, it and the rest are kept
// as written, so the result can name a file about to be created.
//  - A relative path starts at `base` (a native folder, taken as it is).
//  - A drive path ("C:\KOVA\DATA") starts at `drive_root`: the drive letter is
//    dropped, so with drive_root "/srv/win" it lands in /srv/win/KOVA/DATA.
//    Every drive letter maps to the same root.
//  - A path starting with a separator ("\KOVA", "/srv/x", "\\host\share")
//    starts at the native root "/", so native absolute paths pass through.
//  - ".." steps to the parent of what is resolved so far, but not above the
//    root an absolute path starts at ("C:\.." is the drive root).
// The result has no trailing '/' (except "/" itself). Does not fail; a
// folder that cannot be read counts as not containing the name.
std::string resolvePath(const std::string& base, std::string_view winpath,
                        const std::string& drive_root = "/");

struct ListOptions {
  bool files = true;
  bool folders = false;  // "." and ".." are never listed
  bool sorted = false;   // by name as winpath::compareNoCase orders; else as the folder lists them
};

// The entries of a native folder whose names match a wildcard pattern (see
// winpath::matchWildcard). Entries whose details cannot be read (a dangling
// link, a name removed meanwhile) are left out. Throws NotFound when the
// folder does not exist, Other when it is not a folder.
std::vector<DirEntry> listFolder(const std::string& folder, std::string_view pattern,
                                 const ListOptions& options = {});

// Details of one file or folder, or nullopt when it does not exist.
std::optional<DirEntry> statEntry(const std::string& path);
bool isFolder(const std::string& path);

// The native path of `name` inside a native folder, for a name that came from
// a listing of that folder (so it needs no lookup). Throws Kind::Other for a
// name that is empty, ".", ".." or holds a '/', which could reach elsewhere.
std::string childPath(const std::string& folder, std::string_view name);

// When the bytes of a copy reach the disk.
enum class CopySync {
  EachFile,  // before copyFile returns
  Deferred,  // whenever the system writes back; syncVolume makes it certain
};

// Copies a file's bytes, its modification time, permissions and stored
// attributes, replacing the target (also a read-only one) at once, so no
// half-written target is ever seen: the copy is made as a file without a name
// in the target's folder that is named when complete, or renamed from a
// temporary sibling over a target that exists (and on file systems without
// unnamed files). With CopySync::Deferred a crash before the next syncVolume
// may lose the copy, never mix old bytes with new ones; many copies then cost
// one sync instead of one each.
void copyFile(const std::string& from, const std::string& to, CopySync sync = CopySync::EachFile);

// Copies as copyFile does, for a target that does not exist yet in a folder
// nothing uses until it is complete (a backup being taken): the copy is
// written under its own name at once, which spares the unnamed file and its
// naming per copy. A failure removes the part written; a crash may leave it,
// which the unfinished folder answers for. An existing target fails with
// Kind::Exists. The bytes reach the disk with the next syncVolume.
void copyNewFile(const std::string& from, const std::string& to);

// Writes the names held by a folder (those renamed into it included) to the
// disk, without the rest of its volume.
void syncFolder(const std::string& path);

// Writes everything pending on the volume that holds `path` (a file or a
// folder that exists) to the disk, names and renames included.
void syncVolume(const std::string& path);

// Renames a file or folder. Without `replace`, an existing target makes it
// fail with Kind::Exists and nothing changes.
void renamePath(const std::string& from, const std::string& to, bool replace);

// Sets read-only, hidden, system and archive (directory is ignored); other
// bits already stored are kept. Returns false when the file system could not
// store the extended attribute and only read-only was applied.
bool setAttributes(const std::string& path, const FileAttributes& attributes);

// A program file that arrived as plain bytes (placed from a payload, copied
// from a package) gets its owner's execute permission, so it can be started:
// the platform it comes from needs no such bit for a program.
void makeRunnable(const std::string& path);

// Creates a folder and any missing parents; an existing folder is fine, an
// existing file in the way fails.
void makeFolders(const std::string& path);

// Removes a folder and everything below it, depth first, clearing read-only
// on each entry first. A missing path is not an error; a link is removed, not
// followed. Stops at the first entry that cannot be removed and throws.
void removeTree(const std::string& path);

// A folder below `root` that is a symbolic link to somewhere outside it.
// Whatever deletes or overwrites below a root refuses to go through one, so
// that a link planted in an installation cannot aim its clean-ups elsewhere.
class LinkedFolderError : public IoError {
 public:
  LinkedFolderError(std::string link, std::string target, std::string root);
  const std::string& link() const { return path(); }  // native path of the link
  const std::string& target() const { return target_; }
  const std::string& root() const { return root_; }

 private:
  std::string target_;
  std::string root_;
};

// Throws LinkedFolderError for the first folder on the way from `root`
// (itself excluded: a root may well be a link) down to `path` that is a link
// leading outside `root`. Links that stay inside `root` are fine, and so are
// names that do not exist yet. Both are native paths; a `path` that is not
// below `root` is judged by where its nearest existing folder really is.
void refuseLinkOut(const std::string& root, const std::string& path);

// The path with every link, "." and ".." resolved (the file must exist);
// the path unchanged when it cannot be resolved.
std::string canonicalPath(const std::string& path);

// The running program's own file, resolved as canonicalPath does, however it
// was started (a search path, a linked folder, a relative name).
std::string runningProgramFile();

// Bytes available to this user on the volume that holds `path`; a path that
// does not exist yet counts for its nearest existing parent folder.
std::uint64_t freeSpace(const std::string& path);

// The allocation unit of the volume that holds `path` (nearest existing
// parent as for freeSpace): a file takes its size rounded up to it.
std::uint64_t blockSize(const std::string& path);

}  // namespace kova::platform
