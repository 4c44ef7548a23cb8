#include "xbase/buffer.h"

#include <algorithm>
#include <bit>
#include <utility>

#include "xbase/error.h"
#include "xbase/index_set.h"

namespace kova::xbase {

BufferedTable::BufferedTable(Table& table, BufferMode mode, TableLocks* locks, LockRetry retry,
                             Transaction* transaction)
    : table_(table), mode_(mode), locks_(locks), retry_(retry), transaction_(transaction) {}

BufferedTable::~BufferedTable() {
  try {
    revertAll();
  } catch (...) {
    // Locks end with the table's handle anyway.
  }
}

void BufferedTable::setMode(BufferMode mode) {
  if (anyPending())
    throw XbaseError(ErrorCode::InvalidArgument, table_.name(), "buffering cannot change while rows are pending");
  mode_ = mode;
}

void BufferedTable::requireRow(RowId row) const {
  bool ok = row > 0 ? static_cast<std::uint64_t>(row) <= table_.recordCount() : pending(row) != nullptr;
  if (!ok) throw XbaseError(ErrorCode::InvalidArgument, table_.name(), "no row " + std::to_string(row));
}

Value BufferedTable::getValue(RowId row, int field) const {
  requireRow(row);
  const Pending* found = pending(row);
  if (!found) return table_.getValue(table_.readRecord(static_cast<std::uint32_t>(row)), field);
  const Pending& p = *found;
  if (table_.field(field).isMemoLike()) {
    if (p.rare)
      for (const auto& [f, v] : p.rare->memos)
        if (f == field) return v;
    return table_.getValue(originalOf(p), field);
  }
  return table_.getValue(p.edited.size() != 0 ? p.edited : p.original.size() != 0 ? p.original : blank(), field);
}

const RecordBuffer& BufferedTable::blank() const {
  if (blank_scratch_.size() != table_.header().recordLength) blank_scratch_ = table_.blankRecord();
  return blank_scratch_;
}

const RecordBuffer* BufferedTable::pendingRecord(RowId row) const {
  const Pending* found = pending(row);
  if (!found) return nullptr;
  const Pending& p = *found;
  return p.edited.size() != 0 ? &p.edited : p.original.size() != 0 ? &p.original : &blank();
}

bool BufferedTable::isDeleted(RowId row) const {
  requireRow(row);
  const Pending* p = pending(row);
  if (!p) return table_.readRecord(static_cast<std::uint32_t>(row)).deleted();
  return p->deleted.value_or(p->original.deleted());
}

Value BufferedTable::oldValue(RowId row, int field) const {
  requireRow(row);
  const Pending* p = pending(row);
  if (!p) return table_.getValue(table_.readRecord(static_cast<std::uint32_t>(row)), field);
  return table_.getValue(originalOf(*p), field);
}

Value BufferedTable::currentValue(RowId row, int field) const {
  requireRow(row);
  if (row < 0) return table_.getValue(originalOf(*pending(row)), field);
  return table_.getValue(table_.readRecord(static_cast<std::uint32_t>(row)), field);
}

std::vector<RowId> BufferedTable::modified() const {
  std::vector<RowId> out;
  out.reserve(records_.size() + newCount_);
  for (const auto& [id, p] : records_) out.push_back(id);
  for (std::size_t k = 0; k < news_.size(); ++k)
    if (news_[k]) out.push_back(newId(k));
  return out;
}

const BufferedTable::Pending* BufferedTable::pending(RowId row) const {
  if (row > 0) {
    auto it = records_.find(row);
    return it == records_.end() ? nullptr : &it->second;
  }
  if (row == 0) return nullptr;
  const RowId k = -(row + 1) - newBase_;
  if (k < 0 || static_cast<std::uint64_t>(k) >= news_.size()) return nullptr;
  const auto& slot = news_[static_cast<std::size_t>(k)];
  return slot ? &*slot : nullptr;
}

void BufferedTable::erasePending(RowId row) {
  if (row > 0) {
    records_.erase(row);
    return;
  }
  const RowId k = -(row + 1) - newBase_;
  if (row == 0 || k < 0 || static_cast<std::uint64_t>(k) >= news_.size()) return;
  auto& slot = news_[static_cast<std::size_t>(k)];
  if (!slot) return;
  slot.reset();
  --newCount_;
}

void BufferedTable::clearPending() {
  records_.clear();
  news_.clear();
  newCount_ = 0;
  newBase_ = -(nextNew_ + 1);
}

std::uint32_t BufferedTable::savedRecno(RowId row) const {
  if (row > 0) return static_cast<std::uint32_t>(row);
  const auto i = static_cast<std::uint64_t>(-(row + 1));
  return i < saved_.size() ? saved_[i] : 0;
}

BufferedTable::Pending& BufferedTable::edit(RowId row) {
  requireRow(row);
  if (row < 0) return *pending(row);  // requireRow found it
  auto at = records_.lower_bound(row);
  if (at != records_.end() && at->first == row) return at->second;
  if (!tableMode()) {
    // Row buffering: moving to another row saves the pending one.
    for (RowId other : modified())
      if (!saveRow(other)) throw XbaseError(failure_->code, "", failure_->message);
  }
  Pending p;
  auto recno = static_cast<std::uint32_t>(row);
  if (pessimistic() && shared() && !locks_->recordLocked(recno)) {
    locks_->lockRecord(recno, retry_);
    p.locked = true;
  }
  p.original = table_.readRecord(recno);  // read after locking: the latest saved bytes
  // Saving the pending row of a row mode may have moved where this one goes.
  if (!tableMode()) return records_.emplace(row, std::move(p)).first->second;
  return records_.emplace_hint(at, row, std::move(p))->second;
}

void BufferedTable::noteSaved(RowId row, std::uint32_t recno) {
  const auto i = static_cast<std::size_t>(-(row + 1));
  if (saved_.size() <= i) saved_.resize(i + 1, 0);
  saved_[i] = recno;
}

void BufferedTable::forgetSaved(RowId row) {
  const auto i = static_cast<std::uint64_t>(-(row + 1));
  if (row < 0 && i < saved_.size()) saved_[i] = 0;
}

void BufferedTable::unlockRecordLater(std::uint32_t recno) {
  if (!transaction_ || transaction_->level() == 0) return locks_->unlockRecord(recno);
  // One batch per outermost level, released in runs: a save of many rows
  // costs a handful of unlocks at the end, not one per row. The batch is
  // shared with the deferred call, which may run after this buffer is gone.
  if (!unlock_batch_ || unlock_batch_->done) {
    unlock_batch_ = std::make_shared<UnlockBatch>();
    TableLocks* locks = locks_;
    transaction_->atOutermostEnd([locks, batch = unlock_batch_] {
      batch->done = true;
      locks->unlockRecords(std::move(batch->recnos));
    });
  }
  unlock_batch_->recnos.push_back(recno);
}

void BufferedTable::release(RowId row, Pending& p) {
  if (p.locked) unlockRecordLater(static_cast<std::uint32_t>(row));
  p.locked = false;
}

// Writes one row's changes to the table; throws the reason when it cannot.
// The records it builds live in buffers kept for the next row, which spares
// a save of many rows an allocation or two for each.
void BufferedTable::writeRow(RowId row, Pending& p, bool force, const RecordBuffer* blank) {
  auto apply = [&](RecordBuffer& rec) {
    for (std::uint64_t bits = p.changed; bits != 0; bits &= bits - 1)
      codec::copyField(table_.header(), p.edited.data(), rec.data(), table_.field(std::countr_zero(bits)));
    if (p.rare)
      for (int field : p.rare->changedBeyond64)
        codec::copyField(table_.header(), p.edited.data(), rec.data(), table_.field(field));
    if (p.rare)
      for (const auto& [field, v] : p.rare->memos) {
        // A memo goes to fresh blocks, so a save refused later leaves the
        // stored memo as it was.
        codec::setMemoBlock(table_.header(), rec.data(), table_.field(field), 0);
        table_.setValue(rec, field, v);
      }
    if (p.deleted) rec.setDeleted(*p.deleted);
  };
  RecordBuffer& rec = row_scratch_;
  if (row < 0) {
    if (p.original.size() != 0)
      rec = p.original;
    else if (blank)
      rec = *blank;
    else
      rec = table_.blankRecord();
    apply(rec);
    bool lock = shared();
    if (lock) locks_->lockHeader(retry_);
    try {
      noteSaved(row, table_.appendRecord(rec));
    } catch (...) {
      if (lock) unlockHeaderLater();
      throw;
    }
    if (lock) unlockHeaderLater();
    return;
  }
  auto recno = static_cast<std::uint32_t>(row);
  bool took = false;
  if (shared() && !locks_->recordLocked(recno)) {
    locks_->lockRecord(recno, retry_);
    took = true;
  }
  try {
    RecordBuffer& stored = stored_scratch_;
    table_.readRecord(recno, stored);
    if (!p.locked && !force && !(stored == p.original))
      throw XbaseError(ErrorCode::UpdateConflict, table_.name(),
                       "record " + std::to_string(recno) + " was changed by another user since it was read");
    rec = stored;
    apply(rec);
    table_.writeRecord(recno, rec, stored);
  } catch (...) {
    if (took) unlockRecordLater(recno);
    throw;
  }
  if (took) unlockRecordLater(recno);
}

void BufferedTable::unlockHeaderLater() {
  TableLocks* locks = locks_;
  auto unlock = [locks] { locks->unlockHeader(); };
  if (transaction_)
    transaction_->atOutermostEnd(unlock);
  else
    unlock();
}

void BufferedTable::writeThrough(RowId row, Pending& p) {
  writeRow(row, p, true);
  release(row, p);
}

void BufferedTable::setValue(RowId row, int field, const Value& v) { replace(row, {{field, v}}); }

void BufferedTable::check(const std::vector<std::pair<int, Value>>& values) {
  // The values go into a blank record kept for it, as they would into the row.
  check_scratch_ = blank();
  for (const auto& [field, v] : values) {
    const FieldDef& f = table_.field(field);
    if (!f.isMemoLike())
      table_.setValue(check_scratch_, field, v);
    else if (!v.isNull() && v.kind() != Value::Kind::String)
      throw XbaseError(ErrorCode::InvalidArgument, table_.name(), "memo field " + f.name + " holds text or bytes only");
  }
}

void BufferedTable::apply(Pending& p, const std::vector<std::pair<int, Value>>& values) {
  // Everything is checked on a copy first: a refused value leaves the row as it was.
  RecordBuffer edited = p.edited.size() != 0 ? p.edited : p.original.size() != 0 ? p.original : blank();
  for (const auto& [field, v] : values) {
    const FieldDef& f = table_.field(field);
    if (!f.isMemoLike())
      table_.setValue(edited, field, v);
    else if (!v.isNull() && v.kind() != Value::Kind::String)
      throw XbaseError(ErrorCode::InvalidArgument, table_.name(), "memo field " + f.name + " holds text or bytes only");
  }
  if (noteChanges(p, values)) p.edited = std::move(edited);
}

bool BufferedTable::noteChanges(Pending& p, const std::vector<std::pair<int, Value>>& values) {
  bool anyField = false;
  for (const auto& [field, v] : values) {
    if (table_.field(field).isMemoLike()) {
      auto& memos = p.rareOnes().memos;
      const int at = field;  // clang before 16 cannot capture a structured binding
      auto m = std::find_if(memos.begin(), memos.end(), [at](const auto& e) { return e.first == at; });
      if (m == memos.end())
        memos.emplace_back(field, v);
      else
        m->second = v;
      continue;
    }
    anyField = true;
    if (field < 64)
      p.changed |= std::uint64_t{1} << field;
    else if (auto& beyond = p.rareOnes().changedBeyond64; std::find(beyond.begin(), beyond.end(), field) == beyond.end())
      beyond.push_back(field);
  }
  return anyField;
}

void BufferedTable::applyChecked(Pending& p, const std::vector<std::pair<int, Value>>& values) {
  // check() stored the values in check_scratch_ already; their bytes carry
  // over the way a save carries the changed fields onto the stored record.
  bool anyField = false;
  for (const auto& [field, v] : values) {
    if (table_.field(field).isMemoLike()) continue;
    if (!anyField && p.edited.size() == 0)
      p.edited = p.original.size() != 0 ? p.original : blank();
    anyField = true;
    codec::copyField(table_.header(), check_scratch_.data(), p.edited.data(), table_.field(field));
  }
  noteChanges(p, values);
}

void BufferedTable::replace(RowId row, const std::vector<std::pair<int, Value>>& values) {
  if (mode_ == BufferMode::None && row > 0) {
    requireRow(row);
    Pending p;
    p.original = table_.readRecord(static_cast<std::uint32_t>(row));
    apply(p, values);
    writeThrough(row, p);
    return;
  }
  // A pending row takes the values on a copy of its record, which refuses
  // a value the field cannot hold by itself.
  if (Pending* found = pending(row)) {
    if (row > 0) requireRow(row);
    apply(*found, values);
    if (row < 0 && found->edited.size() != 0) found->original = RecordBuffer();
    return;
  }
  // Else refuse such a value before anything is buffered (or locked).
  check(values);
  Pending& p = edit(row);
  applyChecked(p, values);
  // A new row's original is a blank record: it is not kept beside its edited copy.
  if (row < 0 && p.edited.size() != 0) p.original = RecordBuffer();
}

RecordBuffer BufferedTable::originalOf(const Pending& p) const {
  return p.original.size() == 0 ? table_.blankRecord() : p.original;
}

RowId BufferedTable::append() {
  if (!tableMode())
    for (RowId other : modified())
      if (!saveRow(other)) throw XbaseError(failure_->code, "", failure_->message);
  Pending p;  // its original is a blank record, which it need not hold
  RowId id = nextNew_--;
  if (mode_ == BufferMode::None) {
    writeRow(id, p, true);
    return savedRecno(id);
  }
  // Ids are given in sequence, so a new row's place is its id's distance
  // from the first one since nothing new was pending.
  if (newCount_ == 0) {
    news_.clear();
    newBase_ = -(id + 1);
  }
  news_.emplace_back(std::move(p));
  ++newCount_;
  return id;
}

void BufferedTable::deleteRow(RowId row) {
  if (mode_ == BufferMode::None && row > 0) {
    requireRow(row);
    Pending p;
    p.original = table_.readRecord(static_cast<std::uint32_t>(row));
    p.deleted = true;
    writeThrough(row, p);
    return;
  }
  edit(row).deleted = true;
}

void BufferedTable::recall(RowId row) {
  if (mode_ == BufferMode::None && row > 0) {
    requireRow(row);
    Pending p;
    p.original = table_.readRecord(static_cast<std::uint32_t>(row));
    p.deleted = false;
    writeThrough(row, p);
    return;
  }
  edit(row).deleted = false;
}

bool BufferedTable::saveRow(RowId row, bool force) {
  failure_.reset();
  Pending* p = pending(row);
  if (!p) return true;
  try {
    writeRow(row, *p, force);
  } catch (const XbaseError& e) {
    forgetSaved(row);
    failure_ = SaveFailure{row, e.code(), e.what()};
    return false;
  }
  release(row, *p);
  erasePending(row);
  return true;
}

namespace {
// One save's hold on an index's page writes. release() writes them; an
// exception passing by releases too, its own error giving way to the one
// already under way.
class HeldIndexWrites {
 public:
  explicit HeldIndexWrites(IndexSet* indexes) : indexes_(indexes) {
    if (indexes_) indexes_->holdWrites();
  }
  ~HeldIndexWrites() {
    try {
      release();
    } catch (...) {
    }
  }
  HeldIndexWrites(const HeldIndexWrites&) = delete;
  HeldIndexWrites& operator=(const HeldIndexWrites&) = delete;
  void release() {
    if (IndexSet* ix = std::exchange(indexes_, nullptr)) ix->releaseWrites();
  }

 private:
  IndexSet* indexes_;
};
}  // namespace

bool BufferedTable::saveAll(bool force) {
  failure_.reset();
  if (!transaction_) {
    HeldIndexWrites held(indexes_);
    bool saved = true;
    for (RowId id : modified())
      if (!saveRow(id, force)) {
        saved = false;
        break;
      }
    try {
      held.release();
    } catch (const XbaseError& e) {
      if (!failure_) failure_ = SaveFailure{0, e.code(), e.what()};
      return false;
    }
    return saved;
  }
  // Every pending row, in the order modified() gives (records ascending,
  // then new rows as they were made), without looking each one up again.
  std::vector<std::pair<RowId, Pending*>> rows;
  rows.reserve(records_.size() + newCount_);
  for (auto& [id, p] : records_) rows.emplace_back(id, &p);
  for (std::size_t k = 0; k < news_.size(); ++k)
    if (news_[k]) rows.emplace_back(newId(k), &*news_[k]);
  transaction_->begin();
  RowId at = 0;
  try {
    // Released (written into this level) before the level ends or rolls back.
    HeldIndexWrites held(indexes_);
    const RecordBuffer blank = table_.blankRecord();
    for (auto& [id, p] : rows) {
      at = id;
      writeRow(id, *p, force, &blank);
    }
    at = 0;
    held.release();
    transaction_->end();
  } catch (const XbaseError& e) {
    failure_ = SaveFailure{at, e.code(), e.what()};
    if (transaction_->level() > 0) transaction_->rollback();
    for (const auto& row : rows) forgetSaved(row.first);
    return false;
  }
  for (auto& [id, p] : rows) release(id, *p);
  clearPending();  // every row was pending, and every one is saved
  return true;
}

void BufferedTable::revertRow(RowId row) {
  Pending* p = pending(row);
  if (!p) return;
  release(row, *p);
  erasePending(row);
}

void BufferedTable::revertAll() {
  for (auto& [id, p] : records_) release(id, p);
  for (std::size_t k = 0; k < news_.size(); ++k)
    if (news_[k]) release(newId(k), *news_[k]);
  clearPending();
}

}  // namespace kova::xbase
