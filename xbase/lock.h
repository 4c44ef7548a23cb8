// Locks between processes on one table, taken as byte-range locks on the
// table's own file handle (open-file-description locks: they conflict between
// processes and between two handles of one process, and end when the handle
// closes, so a killed process never leaves a lock behind).
//
// Lock bytes, all past the 2 GB a table file can reach, so they never cover
// data and another program's locks on the data bytes cannot collide:
//   0x7FFFFFFE               open byte: shared lock per shared opening,
//                            exclusive lock for an exclusive opening
//   0x80000000               header: held briefly while appending
//   0x80000000 + n           record n (1-based)
//   0x80000000 .. +2^32      the whole-file lock covers header and records
//
// A TableLocks belongs to one open table and remembers what it holds. In an
// exclusive opening every lock is granted without asking the system.
//
// Errors (XbaseError): FileInUse (3) when an opening conflicts with another
// one; RecordInUse (109) when another holder has the record or the whole
// file; FileInUseByAnother (108) when the whole file cannot be locked; Io
// when the system refuses for another reason.
#pragma once

#include <chrono>
#include <cstdint>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/file.h"

namespace kova::xbase {

// How often to ask for a lock: one attempt fails at once; more attempts
// sleep `pause` between them.
struct LockRetry {
  int attempts = 1;
  std::chrono::milliseconds pause{50};
};

class TableLocks {
 public:
  static constexpr std::uint64_t kOpenByte = 0x7FFFFFFEull;
  static constexpr std::uint64_t kRecordBase = 0x80000000ull;
  static constexpr std::uint64_t kFileSpan = 0x100000000ull;

  // Takes the open lock; `name` is used in messages. The file must outlive
  // this object.
  TableLocks(platform::File& file, std::string name, bool exclusive, LockRetry retry = {});
  ~TableLocks();
  TableLocks(const TableLocks&) = delete;
  TableLocks& operator=(const TableLocks&) = delete;

  // True when another handle holds the table open (shared or exclusive);
  // the probe takes and drops an exclusive open lock on `file`, which must
  // be a handle holding no open lock of its own.
  static bool openElsewhere(platform::File& file);

  bool exclusive() const { return exclusive_; }

  void lockRecord(std::uint32_t recno, LockRetry retry = {});
  bool tryLockRecord(std::uint32_t recno, LockRetry retry = {});
  void unlockRecord(std::uint32_t recno);
  // Drops the locks of those records it holds, in one system call for each
  // run of neighbouring records (a save's rows come in such runs).
  void unlockRecords(std::vector<std::uint32_t> recnos);
  bool recordLocked(std::uint32_t recno) const;
  std::set<std::uint32_t> lockedRecords() const;

  void lockFile(LockRetry retry = {});
  bool tryLockFile(LockRetry retry = {});
  void unlockFile();
  bool fileLocked() const { return file_locked_; }

  // The header lock serialises appends between sharing processes.
  void lockHeader(LockRetry retry);
  void unlockHeader();

  // Drops every record, header and file lock (the open lock stays).
  void unlockAll();

  // For a table about to be closed while a transaction still holds
  // unlocks of it for its end: every lock goes with the file's close, so
  // from now on releasing does nothing and the file is never touched.
  void detach() { detached_ = true; }

 private:
  bool attempt(std::uint64_t offset, std::uint64_t length, bool exclusive, LockRetry retry);
  void release(std::uint64_t offset, std::uint64_t length);

  // The records held, as runs of neighbours: a save locks and unlocks its
  // rows mostly in ascending order, which keeps this a handful of runs.
  class Runs {
   public:
    bool contains(std::uint32_t r) const;
    void insert(std::uint32_t r);
    bool erase(std::uint32_t r);
    // Takes [first, last] out and returns the parts of it that were held.
    std::vector<std::pair<std::uint32_t, std::uint32_t>> eraseRange(std::uint32_t first, std::uint32_t last);
    void clear() { runs_.clear(); }
    const std::vector<std::pair<std::uint32_t, std::uint32_t>>& runs() const { return runs_; }

   private:
    // Index of the run that holds r, or of the first run after it.
    std::size_t find(std::uint32_t r) const;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> runs_;  // [first, last], ascending, never touching
  };

  platform::File& file_;
  std::string name_;
  bool exclusive_;
  bool file_locked_ = false;
  bool header_locked_ = false;
  bool detached_ = false;
  Runs records_;
};

}  // namespace kova::xbase
