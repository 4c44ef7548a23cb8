// Transactions over tables whose storages a Journal wraps: begin, end and
// rollback, nested to any depth, and rollback of every open level.
//
// How rollback restores: the journal keeps every change made inside a level
// in memory (its overlays) and writes nothing to the files until the
// outermost end, which saves all files at once, atomically (see journal.h).
// Rolling back a level drops its overlays, so every table, memo and index
// file reads exactly as before the level began; the participating tables
// then re-read their headers and drop cached records, and each registered
// listener (e.g. an index that keeps pages in memory) reloads.
//
// The Transaction owns nothing but the journal reference and the list of
// participants, which must stay alive while registered (remove them before
// closing). Tables must be opened with OpenOptions::wrapStorage =
// journalWrapper(journal); a table opened otherwise writes straight to disk
// and is not protected.
//
// Errors: XbaseError(InvalidArgument) for end/rollback with no open level;
// the journal's errors from the outermost end, after which the level stays
// open so the caller can roll back.
#pragma once

#include <functional>
#include <vector>

#include "xbase/journal.h"
#include "xbase/table.h"

namespace kova::xbase {

// The OpenOptions/CreateOptions wrapper that puts a table in the journal.
StorageWrapper journalWrapper(Journal& journal);

class Transaction {
 public:
  explicit Transaction(Journal& journal) : journal_(journal) {}
  ~Transaction();
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;

  void add(Table& t);
  void remove(Table& t);
  // Called after every rollback (after the tables have re-read themselves).
  void onRollback(std::function<void()> listener) { listeners_.push_back(std::move(listener)); }
  // Runs f once the outermost level has ended or been rolled back (at once
  // when no level is open). Buffered saves use it to keep record and header
  // locks until their changes are on disk, so another process can neither
  // read around them nor append over them; what f refers to must live that
  // long.
  void atOutermostEnd(std::function<void()> f);

  void begin();
  void end();
  void rollback();
  void rollbackAll();
  int level() const { return journal_.level(); }

 private:
  void flushAll();
  void refreshAll();
  void runDeferred();

  Journal& journal_;
  std::vector<Table*> tables_;
  std::vector<std::function<void()>> listeners_;
  std::vector<std::function<void()>> deferred_;
};

}  // namespace kova::xbase
