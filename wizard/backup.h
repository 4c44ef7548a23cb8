// The backup the folder screen takes before anything is installed: a folder
// "BACKUP_" + yyyymmdd + "_" + hhmm under the chosen backup path, holding
// copies of the installation's KOVA*.exe files (sub-folder Exes) and of the
// files of Bitmaps, Data, Dll, Reports and Sys. Only files directly in those
// folders count, and hidden or system files are neither counted nor copied;
// a missing source folder counts as empty.
//
// Paths are Windows-style strings resolved through the WorkingFolder; the
// copies go only below `backup_root`. A backup is built under a name that
// says it is unfinished and takes its dated name only once complete, so a
// folder named BACKUP_ always holds a whole backup. Failures of the file
// system throw IoError (platform/file.h) with their own message, after the
// unfinished folder has been removed (where even that fails, it stays under
// its unfinished name).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/fs.h"
#include "platform/workfolder.h"

namespace kova::wizard {

// The sub-folders of a backup folder, in the order they are made.
const std::vector<std::string>& backupSubfolders();

// Files of a native folder in the backup's sense, in listing order.
std::vector<platform::DirEntry> backupFiles(const std::string& native_folder,
                                            std::string_view pattern = "*.*");

// Bytes of the files of Bitmaps, Data, Dll, Reports and Sys of `install`,
// each file's size rounded up to a whole number of `block` bytes (the
// allocation unit of the volume the copies go to; 1 counts bare sizes).
std::uint64_t calcula_espacio_dir(const platform::WorkingFolder& wf, const std::string& install,
                                  std::uint64_t block = 1);
// Bytes of every *.exe directly in `install` (not only KOVA*.exe), rounded as above.
std::uint64_t calcula_espacio_exe(const platform::WorkingFolder& wf, const std::string& install,
                                  std::uint64_t block = 1);
// Bytes / 1024 / 1024, rounded to two decimals, then rounded up.
long long neededMegabytes(std::uint64_t bytes);
// "BACKUP_20070620_1800".
std::string backupFolderName(const platform::DateTime& when);
// The name a backup is built under until it is complete:
// "INCOMPLETO_BACKUP_20070620_1800".
std::string unfinishedBackupName(const std::string& name);
// Files the copy will count: KOVA*.exe plus the files of the five folders.
long long backupFileCount(const platform::WorkingFolder& wf, const std::string& install);

// Removes a native folder and everything in it; true when it no longer
// exists (also when it never did).
bool deltree(const std::string& native_folder);

struct BackupEvents {
  std::function<void(const std::string& status)> status;
  std::function<void(int percent)> progress;
};

// The seventh sub-folder of a whole backup: everything else of the
// installation folder as it was, its tree kept (hidden and system files of
// the five folders too, and the files and folders beside them), so that a
// restore can put the installation back exactly. Backup folders in the
// installation, and folders holding them, are left out.
const char* otherFilesFolder();
// Names a restore leaves in the installation folder while it runs.
bool isRestoreLeftover(std::string_view name);
// Whether a native folder holds backup folders (BACKUP_..., INCOMPLETO_BACKUP_...) directly.
bool holdsBackups(const std::string& native_folder);

// Takes the backup `name` (the dated folder name) under `backup_root`
// (Windows-style): creates the sub-folders in order in the unfinished folder
// and copies into each, then the rest of the installation into Otros,
// then renames the folder to `name`, which must not exist. Stops copying at once, without making the remaining sub-folders,
// when the next KOVA*.exe to copy is `own_program` (native path, as written
// or with its links resolved, compared without regard to case); what was
// copied by then is the backup, without Otros. The
// copies reach the disk before the folder takes its name.
void copyBackup(const platform::WorkingFolder& wf, const std::string& install,
                const std::string& backup_root, const std::string& name, long long total,
                const std::string& own_program, const BackupEvents& events);

}  // namespace kova::wizard
