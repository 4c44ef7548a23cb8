#include "wizard/backup.h"

#include <algorithm>
#include <cstdio>

#include "platform/paths.h"
#include "wizard/text_rules.h"

namespace kova::wizard {
namespace wp = platform::winpath;
namespace {

const std::vector<std::string>& dataFolders() {
  static const std::vector<std::string> kFolders = {"Bitmaps", "Data", "Dll", "Reports", "Sys"};
  return kFolders;
}

std::uint64_t sizeOf(const std::vector<platform::DirEntry>& files, std::uint64_t block) {
  if (block == 0) block = 1;
  std::uint64_t n = 0;
  for (const auto& f : files) n += (f.size + block - 1) / block * block;
  return n;
}

}  // namespace

const std::vector<std::string>& backupSubfolders() {
  static const std::vector<std::string> kSubs = {"Exes", "Bitmaps", "Data", "Dll", "Reports", "Sys"};
  return kSubs;
}

std::vector<platform::DirEntry> backupFiles(const std::string& native_folder, std::string_view pattern) {
  if (!platform::isFolder(native_folder)) return {};
  std::vector<platform::DirEntry> out;
  for (auto& e : platform::listFolder(native_folder, pattern))
    if (!e.attributes.hidden && !e.attributes.system) out.push_back(std::move(e));
  return out;
}

std::uint64_t calcula_espacio_dir(const platform::WorkingFolder& wf, const std::string& install,
                                  std::uint64_t block) {
  std::uint64_t n = 0;
  for (const auto& sub : dataFolders()) n += sizeOf(backupFiles(wf.resolve(wp::join(install, sub))), block);
  return n;
}

std::uint64_t calcula_espacio_exe(const platform::WorkingFolder& wf, const std::string& install,
                                  std::uint64_t block) {
  return sizeOf(backupFiles(wf.resolve(install), "*.exe"), block);
}

long long neededMegabytes(std::uint64_t bytes) {
  // Hundredths of a megabyte, rounded half up, then the whole megabytes above.
  unsigned long long hundredths = (bytes * 100ULL + 524288ULL) / 1048576ULL;
  return static_cast<long long>((hundredths + 99) / 100);
}

std::string backupFolderName(const platform::DateTime& t) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "BACKUP_%04d%02d%02d_%02d%02d", t.year, t.month, t.day, t.hour,
                t.minute);
  return buf;
}

std::string unfinishedBackupName(const std::string& name) { return "INCOMPLETO_" + name; }

long long backupFileCount(const platform::WorkingFolder& wf, const std::string& install) {
  long long n = static_cast<long long>(backupFiles(wf.resolve(install), "KOVA*.exe").size());
  for (const auto& sub : dataFolders())
    n += static_cast<long long>(backupFiles(wf.resolve(wp::join(install, sub))).size());
  return n;
}

bool deltree(const std::string& native_folder) {
  try {
    platform::removeTree(native_folder);
  } catch (const platform::IoError&) {
  }
  return !platform::statEntry(native_folder).has_value();
}

namespace {

// What a data folder's listing left for Otros (hidden and system files, and
// folders), by the folder's native path: the sub-folders list each folder
// once, and Otros takes the rest from that listing instead of reading the
// folder again.
using LeftOver = std::vector<std::pair<std::string, std::vector<platform::DirEntry>>>;

bool visibleFile(const platform::DirEntry& e) {
  return !e.attributes.directory && !e.attributes.hidden && !e.attributes.system;
}

// Copies every sub-folder in turn, up to the running program's own file;
// false when it stopped there. Names come from the source listing and the
// target folders are fresh (nothing reads them before the backup is whole),
// so paths are built directly instead of looked up on disk and each copy is
// written under its own name; the copies become durable together once the
// backup ends.
bool copyEachSubfolder(const platform::WorkingFolder& wf, const std::string& install,
                       const std::string& root, const std::string& work, const std::string& own_program,
                       const std::function<void()>& copied, const BackupEvents& ev, LeftOver& left) {
  for (const auto& sub : backupSubfolders()) {
    std::string target = platform::childPath(work, sub);
    platform::refuseLinkOut(root, target);
    platform::makeFolders(target);
    bool exes = sub == "Exes";
    std::string from = wf.resolve(exes ? install : wp::join(install, sub));
    std::vector<platform::DirEntry> files;
    if (exes) {
      files = backupFiles(from, "KOVA*.exe");
    } else if (platform::isFolder(from)) {
      auto& rest = left.emplace_back(from, std::vector<platform::DirEntry>{}).second;
      for (auto& e : platform::listFolder(from, "*", {.files = true, .folders = true}))
        (visibleFile(e) ? files : rest).push_back(std::move(e));
    }
    for (const auto& f : files) {
      std::string src = platform::childPath(from, f.name);
      // The running program may have been reached through a link or another spelling.
      if (exes && !own_program.empty() &&
          (wp::equalNoCase(src, own_program) || wp::equalNoCase(platform::canonicalPath(src), own_program)))
        return false;
      if (ev.status) ev.status("Respaldando archivo : ...\\" + (exes ? f.name : sub + "\\" + f.name));
      platform::copyNewFile(src, platform::childPath(target, f.name));
      copied();
    }
  }
  return true;
}

bool beginsNoCase(std::string_view name, std::string_view prefix) {
  return name.size() >= prefix.size() && wp::equalNoCase(name.substr(0, prefix.size()), prefix);
}

bool isBackupName(std::string_view name) {
  return beginsNoCase(name, "BACKUP_") || beginsNoCase(name, "INCOMPLETO_BACKUP_");
}

void sortByName(std::vector<platform::DirEntry>& entries) {
  std::stable_sort(entries.begin(), entries.end(), [](const platform::DirEntry& a, const platform::DirEntry& b) {
    int c = wp::compareNoCase(a.name, b.name);
    return c != 0 ? c < 0 : a.name < b.name;
  });
}

void copyTree(const std::string& from, const std::string& to, const BackupEvents& ev, const std::string& shown);

// Copies the listed entries of `from` into `to`, keeping the tree. Links are
// neither followed nor kept.
void copyEntries(const std::string& from, const std::vector<platform::DirEntry>& entries, const std::string& to,
                 const BackupEvents& ev, const std::string& shown) {
  platform::makeFolders(to);
  const std::string real = platform::canonicalPath(from);
  for (const auto& e : entries) {
    const std::string src = platform::childPath(from, e.name);
    const std::string dst = platform::childPath(to, e.name);
    if (e.attributes.directory) {
      if (platform::canonicalPath(src) != platform::childPath(real, e.name)) continue;  // a link
      copyTree(src, dst, ev, shown + e.name + "\\");
    } else {
      if (ev.status) ev.status("Respaldando archivo : ...\\" + shown + e.name);
      platform::copyNewFile(src, dst);
    }
  }
}

// Whatever the six sub-folders leave out, with the tree kept: a name of
// another case or a hidden file beside the copied ones, folders that are
// empty.
void copyTree(const std::string& from, const std::string& to, const BackupEvents& ev, const std::string& shown) {
  copyEntries(from, platform::listFolder(from, "*", {.files = true, .folders = true, .sorted = true}), to, ev, shown);
}

void copyOthers(const platform::WorkingFolder& wf, const std::string& install, const std::string& work,
                LeftOver& left, const BackupEvents& ev) {
  const std::string from = wf.resolve(install);
  const std::string realFrom = platform::canonicalPath(from);
  const std::string to = platform::childPath(work, otherFilesFolder());
  platform::makeFolders(to);
  for (const auto& e : platform::listFolder(from, "*", {.files = true, .folders = true, .sorted = true})) {
    const std::string src = platform::childPath(from, e.name);
    if (!e.attributes.directory) {
      const bool copied = !e.attributes.hidden && !e.attributes.system && wp::matchWildcard("KOVA*.exe", e.name);
      if (copied || isRestoreLeftover(e.name)) continue;
      if (ev.status) ev.status("Respaldando archivo : ...\\" + e.name);
      platform::copyNewFile(src, platform::childPath(to, e.name));
      continue;
    }
    if (isBackupName(e.name) || isRestoreLeftover(e.name)) continue;
    // Of a folder the six sub-folders hold, only what they left out.
    auto held = std::find_if(left.begin(), left.end(), [&](const auto& l) { return l.first == src; });
    if (held == left.end() ? holdsBackups(src)
                           : std::any_of(held->second.begin(), held->second.end(), [](const platform::DirEntry& f) {
                               return f.attributes.directory && isBackupName(f.name);
                             }))
      continue;
    if (platform::canonicalPath(src) != platform::childPath(realFrom, e.name)) continue;
    const std::string dst = platform::childPath(to, e.name);
    if (held == left.end()) {
      copyTree(src, dst, ev, e.name + "\\");
    } else {
      sortByName(held->second);
      copyEntries(src, held->second, dst, ev, e.name + "\\");
    }
  }
}

}  // namespace

const char* otherFilesFolder() { return "Otros"; }

bool isRestoreLeftover(std::string_view name) {
  return name == ".kova-restore~" || name.ends_with(".krestore~") || name.ends_with(".krestore-old~");
}

bool holdsBackups(const std::string& native_folder) {
  try {
    for (const auto& e : platform::listFolder(native_folder, "*", {.files = false, .folders = true}))
      if (isBackupName(e.name)) return true;
  } catch (const platform::IoError&) {
  }
  return false;
}

void copyBackup(const platform::WorkingFolder& wf, const std::string& install,
                const std::string& backup_root, const std::string& name, long long total,
                const std::string& own_program, const BackupEvents& ev) {
  const std::string root = wf.resolve(backup_root);
  const std::string work = wf.resolve(wp::join(backup_root, unfinishedBackupName(name)));
  const std::string done = wf.resolve(wp::join(backup_root, name));
  platform::removeTree(work);  // left by a run that could not even remove it
  long long counter = 0;
  auto copied = [&] {
    ++counter;
    if (ev.progress) ev.progress(percentOf(counter, total));
  };
  try {
    LeftOver left;
    if (copyEachSubfolder(wf, install, root, work, own_program, copied, ev, left))
      copyOthers(wf, install, work, left, ev);
    // One pass for every copy and name below the folder (made with the first
    // sub-folder), instead of one per file; only the rename is left after it,
    // and that lives in the one folder above.
    platform::syncVolume(work);
    platform::renamePath(work, done, false);
    platform::syncFolder(root);
  } catch (...) {
    try {
      platform::removeTree(work);
    } catch (const platform::IoError&) {
      // It keeps the name that says it is unfinished; the first error is the one to report.
    }
    throw;
  }
}

}  // namespace kova::wizard
