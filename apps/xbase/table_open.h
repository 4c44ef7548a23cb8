// How the xbase commands open a table: with the locks the system takes and,
// for writes, its crash journal.
//
//   Read       shared opening, read-only (info, dump, tags, seek, check): it
//              meets only a program that holds the table exclusively.
//   Append     shared opening, as the system's own stations share a table;
//              the header lock is held from before the first row until the
//              rows are saved, so no other writer appends over them, and
//              the rows go to disk in one journaled save (all or none, also
//              when the process is killed).
//   Exclusive  the table to itself (pack, zap, index, reindex), as the
//              system requires for those. With `journaled`, the changes
//              between begin() and commit() are one journaled save too
//              (index and reindex, which write the index file in place;
//              pack and zap write new files and rename them over).
//
// Before any command opens the table, a save that a killed process left
// unfinished in the journal is rolled back (the only write a read command
// can make). The journal is the container's for a member table (beside the
// container, as the system's own), else one beside the free table, named
// like it with the extension .kjn; append creates it when it is missing.
//
// A table another program holds is reported as TableHeld, saying what holds
// it and that nothing was changed; --wait SECONDS asks again for that long.
#pragma once

#include <chrono>
#include <memory>
#include <ostream>
#include <stdexcept>
#include <string>

#include "xbase/error.h"
#include "xbase/index_set.h"
#include "xbase/journal.h"
#include "xbase/lock.h"
#include "xbase/table.h"
#include "xbase/transaction.h"

namespace kova::xbase_tool {

enum class Access { Read, Append, Exclusive };

class TableHeld : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The journal that covers writes to the table at `path` (absolute).
std::string journalPathForTable(const std::string& path);

// Whether the engine's error is another program's lock, and that error as
// TableHeld for the file at `path`.
bool isHeld(const xbase::XbaseError& e);
[[noreturn]] void reportHeld(const xbase::XbaseError& e, const std::string& path, Access access);

// Refuses (TableHeld) to overwrite an existing table another program has open.
void requireUnheld(const std::string& path, xbase::LockRetry retry);

// Prints each damage finding of the table (as `xbase check` reports them) as
// "xbase COMMAND: warning: FILE: what" lines, so output read from a damaged
// table does not pass silently; returns how many there were.
std::size_t warnOfDamage(xbase::Table& t, const std::string& command, std::ostream& err);

class OpenTable {
 public:
  // Throws TableHeld when another program's lock is in the way.
  OpenTable(const std::string& path, Access access, xbase::LockRetry retry, bool journaled = false);
  ~OpenTable();
  OpenTable(const OpenTable&) = delete;
  OpenTable& operator=(const OpenTable&) = delete;

  xbase::Table& table() { return *table_; }
  // The structural index (journaled like the table), nullptr when none.
  xbase::IndexSet* index(xbase::IndexSet::Mode mode = xbase::IndexSet::Mode::Strict);
  xbase::IndexSet* indexOrCreate();
  void dropIndex() { index_.reset(); }

  // Starts the journaled save. Append access first takes the header lock
  // and re-reads the table, so the rows land after whatever another station
  // saved.
  void begin();
  // Writes the changes in one journaled save, then releases the header lock.
  void commit();

  // Index first, then the table with its last writes, then the locks.
  void close();

 private:
  std::string path_;
  Access access_;
  xbase::LockRetry retry_;
  std::unique_ptr<xbase::Journal> journal_;
  std::unique_ptr<xbase::Transaction> transaction_;
  std::unique_ptr<xbase::Table> table_;
  std::unique_ptr<platform::File> lockFile_;
  std::unique_ptr<xbase::TableLocks> locks_;  // on lockFile_: ends before it
  std::unique_ptr<xbase::IndexSet> index_;
  bool indexOpened_ = false;
};

}  // namespace kova::xbase_tool
