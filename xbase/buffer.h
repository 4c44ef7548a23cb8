// BufferedTable: row and table buffering over an open Table, with explicit
// saves and reverts.
//
// Modes (numbered as the platform numbers them):
//   None             edits are written at once (under a record lock when shared)
//   PessimisticRow   the first edit of a row locks it; one row is pending at a
//                    time, and editing another row saves the pending one first
//   OptimisticRow    as above without a lock; the save checks that nobody
//                    changed the row since it was first edited
//   PessimisticTable any number of pending rows, each locked at its first edit
//   OptimisticTable  any number of pending rows, checked at save
// Pending changes are kept here, never in the table's files, so a revert
// leaves no trace and a memo edited in a buffer never overwrites the stored
// one before the save: a row's other fields as the record would store them
// (a pending value reads back as the field holds it), memos as texts.
//
// Rows are named by RowId: a record number, or -1, -2, ... for rows appended
// in the buffer and not saved yet.
//
// A save that fails (uniqueness violated from an index, record in use, an
// update conflict without force) returns false, keeps every pending row as
// it was and reports the row and the error in lastFailure(). With a
// Transaction, saveAll() writes all rows inside a nested level and rolls it
// back on failure, so either every row reaches the table or none does;
// without one, rows written before the failing row stay written and leave
// the buffer.
//
// Locks in a transaction: rows (and the header, for appends) saved while a
// transaction is open stay locked until its outermost level ends or rolls
// back, because until then their new bytes are not on disk.
//
// Ownership: the BufferedTable refers to the Table, its TableLocks (nullptr
// for an exclusive table: no locks, no conflicts) and the optional
// Transaction; all must outlive it, and the TableLocks must also outlive the
// transaction's open levels. Destroying it drops pending changes and
// releases the locks it took.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "xbase/error.h"
#include "xbase/lock.h"
#include "xbase/table.h"
#include "xbase/transaction.h"

namespace kova::xbase {

class IndexSet;

enum class BufferMode { None = 1, PessimisticRow = 2, OptimisticRow = 3, PessimisticTable = 4, OptimisticTable = 5 };

using RowId = std::int64_t;

struct SaveFailure {
  RowId row = 0;
  ErrorCode code = ErrorCode::Io;
  std::string message;  // with the file name
};

class BufferedTable {
 public:
  BufferedTable(Table& table, BufferMode mode, TableLocks* locks = nullptr, LockRetry retry = {},
                Transaction* transaction = nullptr);
  ~BufferedTable();
  BufferedTable(const BufferedTable&) = delete;
  BufferedTable& operator=(const BufferedTable&) = delete;

  BufferMode mode() const { return mode_; }
  // Only while nothing is pending (InvalidArgument otherwise).
  void setMode(BufferMode mode);
  Table& table() { return table_; }

  // Reads see pending changes.
  Value getValue(RowId row, int field) const;
  bool isDeleted(RowId row) const;
  // Edits; pessimistic modes throw RecordInUse when the row's lock is taken
  // elsewhere, and row modes throw the failed save's error when moving on
  // from a pending row that cannot be saved. A refused edit changes nothing.
  void setValue(RowId row, int field, const Value& v);
  void replace(RowId row, const std::vector<std::pair<int, Value>>& values);
  RowId append();
  void deleteRow(RowId row);
  void recall(RowId row);

  std::vector<RowId> modified() const;  // record numbers ascending, then new rows
  bool isModified(RowId row) const { return pending(row) != nullptr; }
  // The record a pending row would write, its fields other than memos as
  // stored; nullptr when the row is not pending.
  const RecordBuffer* pendingRecord(RowId row) const;
  // The value as it was when the row was first edited / as the file holds it now.
  Value oldValue(RowId row, int field) const;
  Value currentValue(RowId row, int field) const;

  bool saveRow(RowId row, bool force = false);
  bool saveAll(bool force = false);
  // The table's index, or nullptr. saveAll() holds its page writes while it
  // writes the rows, so each changed index page is written once per save, and
  // releases them before its transaction level ends. It must outlive the
  // BufferedTable or be unset first.
  void setIndexes(IndexSet* indexes) { indexes_ = indexes; }
  const std::optional<SaveFailure>& lastFailure() const { return failure_; }
  // The record number a new row got when it was saved (0 when unknown).
  std::uint32_t savedRecno(RowId row) const;

  void revertRow(RowId row);
  void revertAll();

 private:
  struct Pending {
    RecordBuffer original;  // the record when first edited (blank, or none once edited, for new rows)
    // The original with the changed fields stored, once a field other than
    // a memo changed; which fields those are (a bit each for the first 64,
    // most tables' all); memo texts.
    RecordBuffer edited;
    std::uint64_t changed = 0;
    struct Rare {
      std::vector<int> changedBeyond64;
      std::vector<std::pair<int, Value>> memos;
    };
    std::unique_ptr<Rare> rare;  // only rows that have them pay for them
    Rare& rareOnes() {
      if (!rare) rare = std::make_unique<Rare>();
      return *rare;
    }
    std::optional<bool> deleted;
    bool locked = false;
  };
  bool tableMode() const { return mode_ == BufferMode::PessimisticTable || mode_ == BufferMode::OptimisticTable; }
  bool pessimistic() const { return mode_ == BufferMode::PessimisticRow || mode_ == BufferMode::PessimisticTable; }
  bool shared() const { return locks_ && !locks_->exclusive(); }
  Pending& edit(RowId row);
  const Pending* pending(RowId row) const;
  Pending* pending(RowId row) { return const_cast<Pending*>(std::as_const(*this).pending(row)); }
  bool anyPending() const { return !records_.empty() || newCount_ != 0; }
  RowId newId(std::size_t k) const { return -(newBase_ + static_cast<RowId>(k) + 1); }
  void erasePending(RowId row);
  void clearPending();
  // A row's record when first edited (a new row's is blank).
  RecordBuffer originalOf(const Pending& p) const;
  // Refuses, as apply() would, a value a field cannot hold.
  void check(const std::vector<std::pair<int, Value>>& values);
  // Stores the values in the row; a value a field cannot hold changes nothing.
  void apply(Pending& p, const std::vector<std::pair<int, Value>>& values);
  // The same for values check() has just accepted, without storing them again.
  void applyChecked(Pending& p, const std::vector<std::pair<int, Value>>& values);
  // Marks the fields the values change and keeps memo texts; true when a
  // field other than a memo is among them.
  bool noteChanges(Pending& p, const std::vector<std::pair<int, Value>>& values);
  // The table's blank record, kept for reuse.
  const RecordBuffer& blank() const;
  void writeThrough(RowId row, Pending& p);
  // `blank`, when given, is the table's blank record (a save of many rows
  // makes it once).
  void writeRow(RowId row, Pending& p, bool force, const RecordBuffer* blank = nullptr);
  void noteSaved(RowId row, std::uint32_t recno);
  void forgetSaved(RowId row);
  void release(RowId row, Pending& p);
  // Inside a transaction, locks stay until its outermost level ends.
  void unlockRecordLater(std::uint32_t recno);
  void unlockHeaderLater();
  void requireRow(RowId row) const;

  Table& table_;
  BufferMode mode_;
  TableLocks* locks_;
  LockRetry retry_;
  Transaction* transaction_;
  IndexSet* indexes_ = nullptr;
  // Pending rows: records by number; new rows by their place in the
  // sequence of ids, news_[k] being row -(newBase_ + k + 1), empty once
  // saved or reverted.
  std::map<RowId, Pending> records_;
  std::vector<std::optional<Pending>> news_;
  RowId newBase_ = 0;
  std::size_t newCount_ = 0;  // rows held in news_
  RowId nextNew_ = -1;
  std::vector<std::uint32_t> saved_;  // by -row - 1: the record a new row got, 0 when not saved
  // Buffers reused from row to row: a save's stored and written record, a
  // blank record and the one values are tried on.
  RecordBuffer stored_scratch_, row_scratch_, check_scratch_;
  mutable RecordBuffer blank_scratch_;
  std::optional<SaveFailure> failure_;
  struct UnlockBatch {
    std::vector<std::uint32_t> recnos;
    bool done = false;
  };
  std::shared_ptr<UnlockBatch> unlock_batch_;  // records to unlock at the outermost end
};

}  // namespace kova::xbase
