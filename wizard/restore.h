// Puts an installation back as a backup (backup.h) holds it, after an
// update that went wrong.
//
// Each folder the backup holds (the five data folders, and the folders of
// Otros) replaces the installation's folder of that name as a whole: the
// backup's copy is built beside it under a hidden name, and once every copy
// is complete a journal in the installation folder lists the folders, and
// each is swapped in by two renames. The files directly in the installation
// folder (Exes and those of Otros) are copied back over the ones there.
// When the backup holds Otros, whatever else the installation folder holds
// now came with the update and is removed; without it (a backup that
// stopped at the wizard's own program) nothing is removed, and the folders
// it lacks are left as they are and named in the outcome.
//
// Interrupted anywhere, the restore run again ends as an uninterrupted one:
// before the journal the installation is unchanged (the copies are simply
// made again), after it the swaps are finished from where they stopped.
// Backup folders in the installation, and folders holding them, are never
// touched, nor is the backup being restored. Failures throw IoError or
// RestoreError with the reason.
#pragma once

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace kova::wizard {

class RestoreError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct RestoreOutcome {
  std::vector<std::string> replaced;  // folders of the installation replaced as a whole
  std::vector<std::string> copied;    // files directly in the installation folder put back
  std::vector<std::string> removed;   // what the update had added
  std::vector<std::string> notHeld;   // data folders the backup does not hold, left as they are
  bool whole = false;                 // the backup holds the whole installation (Otros)
};

struct RestoreEvents {
  std::function<void(const std::string& status)> status;
};

// `native_backup` is a BACKUP_... folder; `native_install` the installation folder.
RestoreOutcome restoreBackup(const std::string& native_backup, const std::string& native_install,
                             const RestoreEvents& events = {});

// The outcome as lines for the operator and the log, in Spanish.
std::vector<std::string> restoreLines(const RestoreOutcome& outcome);

}  // namespace kova::wizard
