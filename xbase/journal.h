// Journal: makes a save that spans several files (tables, memos, indexes of
// several tables) atomic on disk, and gives nested transactions their
// rollback.
//
// Every Storage that takes part is wrapped by Journal::wrap(). Outside a
// transaction a wrapped storage writes straight through. Inside one, writes
// and truncations stay in memory, in one overlay per open level, and reads
// see them; rollback() drops the top level's overlays, commit() of an inner
// level folds them into the level below. commit() of the outermost level
// saves everything in four steps:
//   1. the journal file gets, for every file touched, its size and the
//      before-image of every range the save overwrites; then it is synced;
//   2. the changes are written to the files, which are synced;
//   3. the journal file is emptied and synced.
// A process killed before step 1 ends leaves the files untouched and a
// journal without its closing checksum, which is ignored. Killed after it,
// the next Journal opened on the same path (or recover()) writes the
// before-images back and cuts every file to its old size, so each file is as
// before the save, never between. A failed write in step 2 rolls back at once.
//
// A database's journal lives beside its container (besideContainer()), so
// every process that writes the container's tables, in whatever folder it
// runs, journals to the same file and recovers what another one left. The
// file is made at the first journaled save, so only reading a database
// leaves nothing behind.
//
// The journal file is locked while a save runs, so processes sharing a folder
// take turns, and recovery never touches a save another live process is
// making: it waits for that save to end, and whoever opens the files after it
// sees them whole. Files are named in the journal by Storage::name(), so they must be
// opened under paths that stay valid for the process that recovers (the
// session opens tables by absolute path). Storages without a file (memory
// cursors) take part in transactions but are not journaled.
//
// Errors: XbaseError(Io) naming the journal or data file; FileInUse when the
// journal stays locked by another process beyond the retry count.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "xbase/storage.h"

namespace kova::xbase {

class Journal {
 public:
  // How long a save or a recovery waits for another save's lock.
  static constexpr int kLockAttempts = 200;
  static constexpr std::chrono::milliseconds kLockPause{10};

  // path empty: transactions without a journal file (no crash safety).
  // Opening recovers an unfinished save found at path.
  explicit Journal(std::string path, int lock_attempts = kLockAttempts,
                   std::chrono::milliseconds lock_pause = kLockPause);

  // The journal file of the database container at container_path: beside
  // it, with its name and the extension kjn; an existing one is found
  // without regard to case.
  static std::string besideContainer(const std::string& container_path);

  // Moves the journal to path (empty: none), first recovering an unfinished
  // save found there. Only between transactions (InvalidArgument otherwise);
  // storages wrapped before journal to the new path from their next save.
  void setPath(std::string path);
  ~Journal();
  Journal(const Journal&) = delete;
  Journal& operator=(const Journal&) = delete;

  // Rolls back the save left unfinished in the journal file at path; returns
  // true when it restored something. A save still running in another process
  // (or in one killed and not yet gone, whose lock outlives it for a moment)
  // is waited for, as the files are between states until it ends: FileInUse
  // when the journal stays locked beyond the attempts.
  static bool recover(const std::string& path, int lock_attempts = kLockAttempts,
                      std::chrono::milliseconds lock_pause = kLockPause);

  // A storage that takes part in this journal's transactions. The journal
  // keeps what it needs of a closed storage until its transaction ends.
  std::unique_ptr<Storage> wrap(std::unique_ptr<Storage> inner);

  void begin();
  // Ends the innermost level; ending the outermost one saves to disk.
  void commit();
  // Drops the innermost level's changes.
  void rollback();
  void rollbackAll();
  int level() const;
  const std::string& path() const;

  struct State;  // shared with the wrapped storages

 private:
  std::shared_ptr<State> state_;
};

}  // namespace kova::xbase
