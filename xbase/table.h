// Table: an open table, the engine's unit of work on one .dbf (or .dbc) and
// its memo file. Owns its Storage objects; every byte read or written goes
// through them, so the journal can wrap them (OpenOptions::wrapStorage) and
// locks can be taken on storage().file().
//
// What plugs in, and how:
//  - Indexes attach a TableObserver (addObserver). beforeWrite() sees every
//    append, replace, delete and recall before any byte is written and may
//    throw (e.g. UniquenessViolated) to refuse it: nothing is then changed
//    except memo blocks already written for the new values (unreferenced
//    garbage, as pack collects). after...() hooks follow each change;
//    afterPack() gets the old-to-new record number map (0 = removed).
//  - A controlling order (setOrder) makes goTop/goBottom/skip follow an index
//    tag: the Table asks the Order for first/last/next/prev record numbers
//    and applies deleted-row visibility and the filter on top.
//  - Buffering holds RecordBuffer copies: readRecord()/writeRecord() move
//    whole records; getValue()/setValue() work on a buffer or on the current
//    record. Memo values are written to the memo file when set on a buffer.
//  - Locks: the Table takes none. In shared mode appends re-read the record
//    count first and reads bypass the record cache; refresh() re-reads the
//    header after the caller's lock makes another process's changes visible.
//
// Writes and the header: the record count, last-update date and the 0x1A end
// marker are kept right with every write that reaches the storage. In
// exclusive mode appended records are gathered in memory and written in
// large pieces, with the header; flush() (also close(), any structure change
// and the destructor) writes them, and so does a change to a record already
// in the file, first. Reading a record still sees them. On a plain file with
// no observer, a full piece goes out on a thread of its own while the next
// one is gathered; every other use of the file waits for it, and a piece
// that fails is reported by the next use of the table (flush() and close()
// at the latest), the header still counting only what reached the file.
//
// Pack, zap and structure changes write a new table beside the old one and
// rename it over, so a failure leaves the old table whole. Before any
// rename, observers whose files follow the records (an index) write their
// new form beside them from the new table (beforeRewrite); then the renames
// of the memo, the table and those files are made as one RenamePlan, which
// the next open finishes when a crash cut it short. Observers hear of the
// change after (afterPack, afterZap, afterStructureChange).
//
// Failures: XbaseError naming the file. A read-only table refuses writes
// with AccessDenied and never writes a byte.
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "xbase/dbf.h"
#include "xbase/fpt.h"
#include "xbase/record.h"
#include "xbase/storage.h"
#include "xbase/value.h"

namespace kova::xbase {

class Table;
class WriteBehindStorage;
class RenamePlan;

// What a rewrite does, for an observer that builds its new form from the
// new table: `converted` as afterStructureChange gets it, for Fields.
struct Rewrite {
  enum class Kind { Pack, Zap, Fields };
  Kind kind;
  std::string_view converted;
};

// Hooks into every change of a table. Default implementations do nothing.
class TableObserver {
 public:
  virtual ~TableObserver() = default;
  // oldRec is nullptr for an append (recno is then the new record's number).
  virtual void beforeWrite(const Table& t, std::uint32_t recno, const RecordBuffer* oldRec,
                           const RecordBuffer& newRec) {
    (void)t, (void)recno, (void)oldRec, (void)newRec;
  }
  virtual void afterAppend(const Table& t, std::uint32_t recno, const RecordBuffer& rec) {
    (void)t, (void)recno, (void)rec;
  }
  virtual void afterReplace(const Table& t, std::uint32_t recno, const RecordBuffer& oldRec,
                            const RecordBuffer& newRec) {
    (void)t, (void)recno, (void)oldRec, (void)newRec;
  }
  virtual void afterDelete(const Table& t, std::uint32_t recno) { (void)t, (void)recno; }
  virtual void afterRecall(const Table& t, std::uint32_t recno) { (void)t, (void)recno; }
  // A rewrite's new table is written and synced beside the old one, not yet
  // in its place. An observer with a file of its own that must change with
  // the records writes the file's new form now, from `fresh` (the records
  // as they will be, numbered as they will be), syncs it beside the file,
  // and adds its rename to `plan`; the table makes every rename of the plan
  // together, and the after...() hook that follows takes up the new file.
  // Throwing gives the rewrite up, the old table staying as it was. Only
  // tables on files ask; an observer that adds nothing does its work in the
  // after...() hook as before.
  virtual void beforeRewrite(const Table& t, const Table& fresh, const Rewrite& what, RenamePlan& plan) {
    (void)t, (void)fresh, (void)what, (void)plan;
  }
  // oldToNew[old recno] = new recno or 0; index 0 unused.
  virtual void afterPack(const Table& t, const std::vector<std::uint32_t>& oldToNew) {
    (void)t, (void)oldToNew;
  }
  virtual void afterZap(const Table& t) { (void)t; }
  // Fields were added, altered or dropped (the table was rewritten, every
  // record keeping its number). `converted` names the field (as it was
  // named before) whose values went through a conversion, "" when fields
  // were only added or dropped: every other value is as it was.
  virtual void afterStructureChange(const Table& t, std::string_view converted) { (void)t, (void)converted; }
  // The records appended in memory (exclusive mode) reached the storage:
  // what the observer held back for them goes out now.
  virtual void afterFlush(const Table& t) { (void)t; }
};

// A controlling order: record numbers in some order (an index tag). 0 means
// none. next(r)/prev(r) give the record after/before record r in the order
// (the order may read record r from the table to find its key). Deleted
// rows and the filter are the Table's business: an Order lists every row.
class Order {
 public:
  virtual ~Order() = default;
  virtual std::uint32_t first() = 0;
  virtual std::uint32_t last() = 0;
  virtual std::uint32_t next(std::uint32_t recno) = 0;
  virtual std::uint32_t prev(std::uint32_t recno) = 0;
};

using StorageWrapper = std::function<std::unique_ptr<Storage>(std::unique_ptr<Storage>)>;

struct OpenOptions {
  bool exclusive = true;
  bool readOnly = false;
  // Applied to each Storage the table opens (table and memo), e.g. by the journal.
  StorageWrapper wrapStorage;
  // Today's date for the header; the system clock when empty.
  std::function<Date()> today;
  // For tables on caller storages: where rewrites put the new bytes.
  std::function<std::unique_ptr<Storage>(const std::string& name)> scratch;
};

struct CreateOptions {
  std::uint8_t signature = 0x30;   // 0x30 (0x32 when V, Q or W fields), 0x31, 0x32, 0x03, 0x83 or 0xF5
  std::uint8_t codepageMark = 0x03;
  std::uint32_t memoBlockSize = MemoFile::kDefaultBlockSize;
  std::uint8_t flags = 0;          // extra table flags, e.g. table_flags::kContainer
  std::string backlink;            // owning container
  StorageWrapper wrapStorage;
  std::function<Date()> today;
  // For tables on caller storages: where rewrites (pack, zap, structure
  // changes) put the new bytes. MemoryStorage when empty.
  std::function<std::unique_ptr<Storage>(const std::string& name)> scratch;
};

class Table {
 public:
  // Opens a table file; its memo file (same name, .fpt/.dct/.dbt in either
  // case) is required when the table has memo fields.
  static std::unique_ptr<Table> open(const std::string& path, const OpenOptions& options = {});
  // Creates (overwriting) a table file and, with memo fields, its memo file.
  static std::unique_ptr<Table> create(const std::string& path, const std::vector<FieldDef>& fields,
                                       const CreateOptions& options = {});
  // A table on storages the caller supplies (cursors, tests, fuzzing). With
  // `create`, fresh headers are written; else the bytes are read as a table.
  static std::unique_ptr<Table> openStorage(std::unique_ptr<Storage> dbf, std::unique_ptr<Storage> memo,
                                            const OpenOptions& options = {});
  static std::unique_ptr<Table> createOnStorage(std::unique_ptr<Storage> dbf, std::unique_ptr<Storage> memo,
                                                const std::vector<FieldDef>& fields,
                                                const CreateOptions& options = {});
  ~Table();
  Table(const Table&) = delete;
  Table& operator=(const Table&) = delete;

  // Writes pending appends and the header, then releases the files. Later
  // calls other than the destructor are errors.
  void close();
  void flush();
  // Drops cached records and re-reads header and memo header from storage.
  void refresh();

  // ----- identity and header
  const std::string& path() const { return path_; }  // "" for tables on caller storages
  const std::string& name() const { return dbf_->name(); }
  std::string memoPath() const { return memoPath_; }
  bool readOnly() const { return readOnly_; }
  bool exclusive() const { return exclusive_; }
  const DbfHeader& header() const { return h_; }
  std::uint8_t signature() const { return h_.signature; }
  std::uint8_t codepageMark() const { return h_.codepageMark; }
  std::uint8_t tableFlags() const { return h_.flags; }
  void setTableFlags(std::uint8_t flags);
  const std::string& backlink() const { return h_.backlink; }
  void setBacklink(const std::string& backlink);
  Date lastUpdate() const { return h_.lastUpdate; }

  // ----- fields
  int fieldCount() const { return static_cast<int>(h_.fields.size()); }
  const FieldDef& field(int i) const { return h_.fields.at(static_cast<std::size_t>(i)); }
  const std::vector<FieldDef>& fields() const { return h_.fields; }
  int fieldIndex(std::string_view name) const;    // -1 when absent
  int requireField(std::string_view name) const;  // FieldNotFound when absent

  // ----- counts
  std::uint32_t recordCount() const { return h_.recordCount; }  // raw: deleted rows included
  // Records 1..recordsInStorage() are in the storage; the rest of an
  // exclusive table's appends are still in memory, waiting for a flush.
  std::uint32_t recordsInStorage() const { return committed_; }
  std::uint32_t count();  // rows visible under the deleted setting and the filter

  // ----- whole records
  RecordBuffer blankRecord() const { return xbase::blankRecord(h_); }
  RecordBuffer readRecord(std::uint32_t recno) const;
  void readRecord(std::uint32_t recno, RecordBuffer& out) const;
  // Replaces a record (observers: beforeWrite, then afterReplace, or
  // afterDelete/afterRecall when only the deleted flag changed).
  void writeRecord(std::uint32_t recno, const RecordBuffer& rec);
  // The same, for a caller that has just read the record as it stands
  // (`current`), which spares reading it again.
  void writeRecord(std::uint32_t recno, const RecordBuffer& rec, const RecordBuffer& current);
  // Appends a record; autoincrement fields get their next number here (the
  // number advances only when no observer refuses the row).
  std::uint32_t appendRecord(const RecordBuffer& rec);
  // Calls fn(recno, record) for every record in file order, reading in large
  // pieces; deleted rows only when they are visible. fn returns false to stop.
  void scan(const std::function<bool(std::uint32_t, const RecordBuffer&)>& fn);

  // ----- typed access to a buffer
  Value getValue(const RecordBuffer& rec, int field) const;
  // Memo fields are written to the memo file at once, always in new blocks,
  // so the buffer's previous value stays readable (for a revert).
  void setValue(RecordBuffer& rec, int field, const Value& v);
  // Typed setters for a buffer: the same bytes and errors as setValue with
  // the matching Value, without building one; a text is copied straight
  // into a character field.
  void setString(RecordBuffer& rec, int field, std::string_view text) {
    // Every loaded row passes here once per text field: the common case is
    // written in place, free of the Value and exception machinery of the others.
    if (static_cast<std::size_t>(field) < h_.fields.size() && rec.size() == h_.recordLength) {
      const FieldDef& f = h_.fields[static_cast<std::size_t>(field)];
      if (f.type == FieldType::Character && f.nullBit < 0) {
        putText(rec.data() + f.offset, static_cast<std::size_t>(f.width), text);
        return;
      }
    }
    setStringValue(rec, field, text);
  }
  void setNumber(RecordBuffer& rec, int field, const Decimal& d) {
    if (static_cast<std::size_t>(field) < h_.fields.size() && rec.size() == h_.recordLength) {
      const FieldDef& f = h_.fields[static_cast<std::size_t>(field)];
      if (f.nullBit < 0 && codec::putNumberExact(rec.data(), f, d)) return;
    }
    setNumberValue(rec, field, d);
  }
  void setDate(RecordBuffer& rec, int field, Date d) {
    if (static_cast<std::size_t>(field) < h_.fields.size() && rec.size() == h_.recordLength) {
      const FieldDef& f = h_.fields[static_cast<std::size_t>(field)];
      if (f.type == FieldType::Date && f.nullBit < 0) {
        codec::putDate(rec.data() + f.offset, d);
        return;
      }
    }
    setDateValue(rec, field, d);
  }

  // ----- the current record
  const RecordBuffer& currentRecord() const { return cur_; }
  Value getValue(int field) const { return getValue(cur_, field); }
  Value getValue(std::string_view name) const { return getValue(cur_, requireField(name)); }
  void setValue(int field, const Value& v);
  void setValue(std::string_view name, const Value& v) { setValue(requireField(name), v); }
  // Several fields in one write. Memo values are written after the observers
  // accept the row, into the old value's blocks when they fit there.
  void replace(const std::vector<std::pair<int, Value>>& values);
  // Appends a blank row (nullable fields null) and makes it current.
  std::uint32_t appendBlank();
  bool isDeleted() const { return cur_.deleted(); }
  void deleteRecord() { deleteRecord(requireCurrent()); }
  void recall() { recall(requireCurrent()); }
  void deleteRecord(std::uint32_t recno);
  void recall(std::uint32_t recno);

  // ----- navigation
  void goTop();
  void goBottom();
  void go(std::uint32_t recno);  // RecordOutOfRange outside 1..recordCount
  void skip(std::int64_t n = 1);
  bool eof() const { return eof_; }
  bool bof() const { return bof_; }
  std::uint32_t recno() const { return recno_; }
  void setShowDeleted(bool show) { showDeleted_ = show; }
  bool showDeleted() const { return showDeleted_; }
  // A row filter applied on top of the deleted setting (nullptr clears it).
  void setFilter(std::function<bool(const Table&, const RecordBuffer&)> filter) { filter_ = std::move(filter); }
  void setOrder(Order* order) { order_ = order; }
  Order* order() const { return order_; }

  // ----- bulk changes (rewrite beside, then rename)
  void zap();
  // Removes deleted rows and compacts the memo; returns old-to-new numbers.
  std::vector<std::uint32_t> pack();
  void addField(const FieldDef& f);
  // Replaces field `name` by `f` (a new name, type or size), converting each
  // stored value (by convertValue, or by `convert` when given: it gets the
  // record number and the stored value and throws to refuse it); a value
  // that does not convert is an error and nothing changes.
  // `quick`, when given, may write the new field's bytes straight from the
  // old field's where a value of the pair has a plain form, as `convert` and
  // the field's encoding would write them, and returns false to leave the
  // value to `convert`. It is only asked for fields without null or length
  // bits and memos on either side.
  using ValueConverter = std::function<Value(std::uint32_t recno, const Value& v)>;
  using BytesConverter = std::function<bool(std::string_view from, std::span<std::uint8_t> to)>;
  void alterField(std::string_view name, const FieldDef& f, const ValueConverter& convert = {},
                  const BytesConverter& quick = {});
  void dropField(std::string_view name);

  // Why the memo file takes no new blocks, "" when it does: its next-free
  // block lies inside the header or inside the blocks the table's memo
  // pointers use (deleted rows included). Every memo write checks this first
  // and refuses a damaged file with XbaseError(MemoInvalid) naming it; the
  // pointers are read once per opening, then kept up to date.
  std::string memoDamage();

  // ----- plumbing
  void addObserver(TableObserver* o);
  void removeObserver(TableObserver* o);
  Storage& storage() { return *dbf_; }
  MemoFile* memo() { return memo_.get(); }

 private:
  Table() = default;
  void init(std::unique_ptr<Storage> dbf, std::unique_ptr<Storage> memo, bool create,
            const std::vector<FieldDef>* fields, const CreateOptions* copts);
  // Checked on every append and write: the refusals are out of line.
  void requireWritable() const {
    if (closed_ || readOnly_) refuseAccess();
  }
  void requireOpen() const {
    if (closed_) refuseAccess();
  }
  [[noreturn]] void refuseAccess() const;
  [[noreturn]] void refuseLength() const;
  [[noreturn]] void refuseFull() const;
  // Whether any field numbers appends itself; kept with every change of h_.fields.
  void noteFields();
  // appendRecord's steps: the count another process may have moved, the
  // numbering of autoincrement fields, the observers and the bytes.
  void readSharedCount();
  std::uint32_t appendNumbered(const RecordBuffer& given);
  std::uint32_t appendRow(const RecordBuffer& rec);
  std::uint32_t storeAppended(std::uint32_t recno, const RecordBuffer& rec);
  // As the codec stores a text: cut to the width, padded with spaces.
  static void putText(std::uint8_t* p, std::size_t width, std::string_view text) {
    const std::size_t n = std::min(text.size(), width);
    codec::copySmall(p, text.data(), n);
    codec::fillSpaces(p + n, width - n);
  }
  // The typed setters' ways for what their common case does not cover.
  void setStringValue(RecordBuffer& rec, int field, std::string_view text);
  void setNumberValue(RecordBuffer& rec, int field, const Decimal& d);
  void setDateValue(RecordBuffer& rec, int field, Date d);
  void setMemoValue(RecordBuffer& rec, const FieldDef& f, const Value& v);
  void requireSoundMemo();
  std::uint32_t requireCurrent() const;
  Date today() const;
  // The date and count bytes as the header should hold them; false when it does.
  bool headerStamp(std::uint8_t b[7]);
  void stampHeader();           // date and count bytes, written when changed
  // Writes the appends held in memory; `behind` lets the write go on while
  // the caller goes on appending, where the storage allows it.
  void flushAppends(bool behind = false);
  WriteBehindStorage* writeBehind();  // the table file as one, when it can be
  void writeBytes(std::uint32_t recno, const RecordBuffer& rec);
  void loadChunk(std::uint32_t recno) const;
  // Copies record recno (in the file) from its block, reading the block first when it is not held.
  void readFromBlock(std::uint32_t recno, std::uint8_t* out) const;
  void dropCachedRecords();
  void notifyWrite(std::uint32_t recno, const RecordBuffer& oldRec, const RecordBuffer& newRec);
  bool visible(const RecordBuffer& rec) const;
  void setCurrent(std::uint32_t recno);
  void setEof();
  std::uint32_t orderFirst();
  std::uint32_t orderLast();
  std::uint32_t orderNext(std::uint32_t r);
  std::uint32_t orderPrev(std::uint32_t r);
  std::uint32_t firstVisibleFrom(std::uint32_t r, bool forward);
  // Lands on the first visible row from an end of the order, or on both ends when none.
  void goEnd(std::uint32_t start, bool forward);
  // Writes a new table with `fields`, filling each new record by `fill`
  // (which returns false to leave the row out), and takes it over.
  // `wholePiece`, when given, may instead turn a piece of n old records
  // (in `records`) into the n new ones (left in `records`, in place or as a
  // buffer swapped in) and return true; false leaves the piece to `fill`.
  using PieceFill =
      std::function<bool(std::uint32_t first, std::uint32_t n, std::vector<std::uint8_t>& records, Table& to)>;
  void rewrite(const Rewrite& what, const std::vector<FieldDef>& fields,
               const std::function<bool(std::uint32_t, const RecordBuffer&, Table&, RecordBuffer&)>& fill,
               std::vector<std::uint32_t>* oldToNew, const PieceFill& wholePiece = {});
  // rewrite() for a change of fields: new field i from old field source[i]
  // (-1: blank), new field `converted` through `convert`.
  void rewriteFields(const std::vector<FieldDef>& fields, const std::vector<int>& source, int converted,
                     const ValueConverter& convert, const BytesConverter& quick = {});
  std::unique_ptr<Storage> wrap(std::unique_ptr<Storage> s) const;
  // Copies a record of the same layout into `to`, re-writing its memos there.
  void copyRecordTo(const RecordBuffer& rec, Table& to, RecordBuffer& out) const;
  void resetPosition();

  std::string path_, memoPath_;
  std::unique_ptr<Storage> dbf_;
  std::unique_ptr<MemoFile> memo_;
  DbfHeader h_;
  bool readOnly_ = false, exclusive_ = true, closed_ = false;
  bool numbering_ = true;  // off while a rewrite copies rows that have their numbers
  bool autoNumbered_ = false;
  StorageWrapper wrapStorage_;
  std::function<Date()> today_;
  std::function<std::unique_ptr<Storage>(const std::string&)> scratch_;
  std::uint32_t memoBlockSize_ = MemoFile::kDefaultBlockSize;
  std::vector<std::uint8_t> stamped_;  // header bytes 1-7 as last written

  // Appended records not yet in storage: records committed_+1 .. recordCount.
  std::uint32_t committed_ = 0;
  std::vector<std::uint8_t> pending_;
  // Exclusive mode's record caches. Runs of neighbouring reads fill a large
  // piece, [cacheFirst_, cacheFirst_ + cacheCount_); other reads keep the
  // small block of records around each one, so that reads in any order cost
  // a copy once their block is in. Writes update both; refresh and rewrites
  // drop both.
  mutable std::vector<std::uint8_t> cache_;
  mutable std::uint32_t cacheFirst_ = 0, cacheCount_ = 0;
  mutable std::vector<std::unique_ptr<std::uint8_t[]>> blocks_;
  mutable std::size_t blockBytes_ = 0;  // held in blocks_
  mutable std::uint32_t lastRead_ = 0, run_ = 0;

  // The highest memo the table's pointers name, read on the first memo write.
  struct MemoUse {
    std::uint32_t start = 0, end = 0, recno = 0;
    int field = -1;
  };
  std::optional<MemoUse> memoUse_;

  RecordBuffer cur_;
  std::uint32_t recno_ = 0;
  bool eof_ = true, bof_ = true;
  bool showDeleted_ = false;
  std::function<bool(const Table&, const RecordBuffer&)> filter_;
  Order* order_ = nullptr;
  std::vector<TableObserver*> observers_;
};

// The memo file name for a table path: .fpt for .dbf, .dct for .dbc, .dbt for
// dBase III memo tables, keeping the case of the table's extension.
std::string memoPathFor(const std::string& tablePath, bool dbt);

}  // namespace kova::xbase
