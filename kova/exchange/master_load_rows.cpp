/*
 * Merges cursor rows into open tables by index key and keeps track of rows appended but not yet
 * saved. The fields a cursor shares with a table are paired once, a row's values are copied
 * through that pairing, a key is built from them, and the key is sought among the pending rows
 * before the index; upsert runs this whole path. With a table buffer, changes wait there until
 * save, otherwise they reach the table at once. Pairings are cached by address, so forgetCursor
 * must run before another cursor can take the same address.
 */
#include "kova/exchange/master_load_rows.h"

#include <algorithm>
#include <cctype>

#include "kova/runtime/kova_error.h"
#include "kova/runtime/session.h"
#include "kova/runtime/table_access.h"
#include "xbase/codepage_mark.h"
#include "xbase/error.h"
#include "xbase/field.h"
#include "xbase/index_set.h"
#include "platform/text.h"

namespace text = kova::platform::text;

namespace kova {

namespace {

// Shows deleted rows for the duration of a lookup.
class DeletedVisible {
 public:
  // The destructor puts the former setting back, so an early return or an exception in a lookup
  // cannot leave the table showing or hiding deleted rows for other users.
  DeletedVisible(xbase::Table& t, bool visible) : t_(t), old_(t.showDeleted()) { t_.setShowDeleted(visible); }
  ~DeletedVisible() { t_.setShowDeleted(old_); }
  DeletedVisible(const DeletedVisible&) = delete;
  DeletedVisible& operator=(const DeletedVisible&) = delete;

 private:
  xbase::Table& t_;
  bool old_;
};

bool isMemoLike(const xbase::FieldDef& f) { return f.isMemoLike(); }

// A name in lower case, for the lookups every row makes: the short names of
// tables and tags take no allocation.
class LowerName {
 public:
  // Names of up to 48 bytes fit the inner array, with no terminator since the view carries the
  // length; a longer one goes to the string.
  explicit LowerName(std::string_view name) {
    if (name.size() <= sizeof small_) {
      for (std::size_t i = 0; i < name.size(); ++i) small_[i] = text::lowerAscii(name[i]);
      view_ = std::string_view(small_, name.size());
    } else {
      big_ = text::lowerAscii(name);
      view_ = big_;
    }
  }
  // A copy's view would still point into the other object's array, so copying is barred.
  LowerName(const LowerName&) = delete;
  LowerName& operator=(const LowerName&) = delete;
  std::string_view view() const { return view_; }

 private:
  char small_[48];
  std::string big_;
  std::string_view view_;
};

}  // namespace

// The result has one entry per table field, system fields included, so a position in it is also a
// field number of the table.
std::vector<std::string> systemFieldNames(Session& s, std::string_view alias) {
  XbaseEngine& e = tableEngine(s);
  const xbase::Table& t = *openArea(s, alias).table;
  std::vector<std::string> names;
  for (int i = 0; i < t.fieldCount(); ++i) names.push_back(t.field(i).name);
  // A table outside a database, or one its catalogue does not list, keeps the stored names.
  if (!e.database()) return names;
  const auto member = e.database()->catalogue().table(std::string(alias));
  if (!member) return names;
  // The table file holds the engine's short name of each long one (its
  // first ten characters, or a numbered form where long names share them).
  std::vector<std::string> longNames;
  for (const auto& f : member->fields) longNames.push_back(f.name);
  const std::vector<std::string> shortNames = xbase::shortFieldNames(longNames);
  // Counts catalogue fields, which are paired with the table's non-system fields only. With table
  // fields A, a system field, then B, the third table field (i = 2) pairs with the second
  // catalogue field (j = 1).
  std::size_t j = 0;
  for (int i = 0; i < t.fieldCount() && j < member->fields.size(); ++i)
    if (!t.field(i).system) {
      const std::string& long_name = member->fields[j].name;
      const std::string& stored = t.field(i).name;
      // Only a longer spelling of the stored name, or the short name made of it, is taken.
      if (xbase::sameFieldName(shortNames[j], stored) ||
          xbase::sameFieldName(std::string_view(long_name).substr(0, stored.size()), stored))
        names[static_cast<std::size_t>(i)] = text::upperAscii(long_name);
      // Advances even when the names did not agree, so one mismatch keeps its stored name without
      // shifting the pairs after it.
      ++j;
    }
  return names;
}

// Tries the catalogue names first and then the table's stored names, so either spelling finds the
// field; -1 when neither does.
int systemField(const std::vector<std::string>& names, const xbase::Table& t, std::string_view name) {
  for (std::size_t i = 0; i < names.size(); ++i)
    if (xbase::sameFieldName(names[i], name)) return static_cast<int>(i);
  const int i = t.fieldIndex(name);
  return i >= 0 && !t.field(i).system ? i : -1;
}

XbaseEngine& tableEngine(Session& s) {
  auto* e = dynamic_cast<XbaseEngine*>(&s.engine());
  if (!e) throw KovaError(error_number::kProgramError, "the session's engine is not the table engine");
  return *e;
}

// Throws when the alias is not open, so callers use the returned area without a check.
XbaseEngine::WorkArea& openArea(Session& s, std::string_view alias) {
  XbaseEngine::WorkArea* a = tableEngine(s).area(alias);
  if (!a) throw KovaError(13, "Alias '" + std::string(alias) + "' is not found.");
  return *a;
}

// An absent field gives a default value instead of an error; has() tells that case apart.
xbase::Value CursorRow::get(std::string_view field) const {
  const int i = cursor->fieldIndex(field);
  return i < 0 ? xbase::Value() : cursor->getValue(record, i);
}

// Values of other kinds are not converted: they give an empty string, as an absent field does.
std::string CursorRow::text(std::string_view field) const {
  const xbase::Value v = get(field);
  return v.kind() == xbase::Value::Kind::String ? text::rtrim(v.asString()) : std::string();
}

bool CursorRow::has(std::string_view field) const { return cursor->fieldIndex(field) >= 0; }

// An empty result means there is no primary tag or index to read, a case in which tagOrPrimary
// throws.
std::string primaryKeyExpression(Session& s, std::string_view table) {
  XbaseEngine::WorkArea* a = tableEngine(s).area(table);
  const std::string tag = primaryTag(s, table);
  if (!a || !a->indexes || tag.empty()) return {};
  return text::upperAscii(a->indexes->key(tag).expression());
}

// Linear probing: returns the slot holding the key, or the free slot where it belongs. The mask
// works because the slot count is a power of two, and the loop ends because add keeps at least
// half the slots free. There must be slots already: add grows first, and find leaves early when
// there are no entries. A slot stores the entry's position plus one, so 0 means free.
RowMerger::PendingKeys::Slot& RowMerger::PendingKeys::slotFor(std::string_view key, std::size_t hash) {
  const std::size_t mask = slots_.size() - 1;
  for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
    Slot& slot = slots_[i];
    if (slot.entry == 0 || (slot.hash == hash && keyOf(entries_[slot.entry - 1]) == key)) return slot;
  }
}

// Goes from no slots to 64, then doubles. The stored hashes place the entries again without
// reading their keys, and no comparison is needed because the keys are already distinct.
void RowMerger::PendingKeys::grow() {
  std::vector<Slot> old = std::move(slots_);
  slots_.assign(std::max<std::size_t>(64, old.size() * 2), Slot{});
  const std::size_t mask = slots_.size() - 1;
  for (const Slot& slot : old) {
    if (slot.entry == 0) continue;
    std::size_t i = slot.hash & mask;
    while (slots_[i].entry != 0) i = (i + 1) & mask;
    slots_[i] = slot;
  }
}

void RowMerger::PendingKeys::add(std::string_view key, xbase::RowId row) {
  // Grows before the table would be more than half full: with 64 slots the 32nd key still fits (64
  // > 64 is false), while the 33rd gives 66 and doubles them to 128.
  if ((entries_.size() + 1) * 2 > slots_.size()) grow();
  const std::size_t hash = std::hash<std::string_view>{}(key);
  Slot& slot = slotFor(key, hash);
  // The first row added under a key keeps it; later duplicates are ignored.
  if (slot.entry != 0) return;
  const char* before = keys_.data();
  // The entry records where its key starts and how long it is, not a view, so it stays valid when
  // the key text moves. It must be made before the append, while the size is still the start.
  entries_.push_back({keys_.size(), key.size(), row});
  keys_.append(key);
  slot = {hash, static_cast<std::uint32_t>(entries_.size())};
  longest_ = std::max(longest_, key.size());
  if (!ordered_) return;
  if (keys_.data() != before) {
    // The bytes moved: the ordered keys view them anew.
    ordered_.reset();
    return;
  }
  ordered_->emplace(keyOf(entries_.back()), row);
}

// Finds a row whose key begins with the given bytes. With keys 0012 and 0015 the longest is 4, so
// 0015 goes to the hash slots, while 001 needs the ordered keys and gives the row of 0012.
std::optional<xbase::RowId> RowMerger::PendingKeys::find(std::string_view prefix) {
  if (entries_.empty()) return std::nullopt;
  // No key is longer than a whole one: only an equal key begins with it.
  if (prefix.size() >= longest_) {
    const Slot& slot = slotFor(prefix, std::hash<std::string_view>{}(prefix));
    if (slot.entry == 0) return std::nullopt;
    return entries_[slot.entry - 1].row;
  }
  // Built only when a shorter key is first sought; add then extends it, or drops it to be rebuilt
  // here.
  if (!ordered_) {
    ordered_.emplace();
    for (const Entry& e : entries_) ordered_->emplace(keyOf(e), e.row);
  }
  // Keys sharing a prefix stand together in order, starting at the first key not below it, so
  // testing that single key settles the search.
  const auto it = ordered_->lower_bound(prefix);
  if (it == ordered_->end() || !it->first.starts_with(prefix)) return std::nullopt;
  return it->second;
}

// The names are read on a table's first use and reused, since every row asks for them.
int RowMerger::field(std::string_view table, std::string_view name) {
  const std::string key = text::lowerAscii(table);
  auto it = names_.find(key);
  if (it == names_.end()) it = names_.emplace(key, systemFieldNames(s_, table)).first;
  return systemField(it->second, *openArea(s_, table).table, name);
}

// For callers that cannot go on without the field; use hasField to ask without an exception.
int RowMerger::requireField(std::string_view table, std::string_view name) {
  const int f = field(table, name);
  if (f < 0)
    throw xbase::XbaseError(xbase::ErrorCode::FieldNotFound, std::string(table),
                            "Variable '" + text::upperAscii(name) + "' is not found.");
  return f;
}

// Pairs each non-system cursor field with the table field of the same name. Cursor fields the
// table lacks are left out, so their values are silently not loaded.
RowMerger::Link& RowMerger::link(const xbase::Table& cursor, const XbaseEngine::WorkArea& a, std::string_view table) {
  const xbase::Table& t = *a.table;
  auto key = std::make_pair(&cursor, &t);
  auto it = links_.find(key);
  if (it != links_.end()) return it->second;
  Link l;
  for (int i = 0; i < cursor.fieldCount(); ++i) {
    if (cursor.field(i).system) continue;
    const int j = field(table, cursor.field(i).name);
    if (j >= 0) l.fields.emplace_back(i, j);
  }
  // Key fields the cursor does not supply stay blank in this record, and so count as blank in the
  // key.
  l.keyRecord = t.blankRecord();
  return links_.emplace(key, std::move(l)).first->second;
}

// Every element is overwritten, so the list can be reused from row to row without values of the
// last one remaining.
void RowMerger::sharedValues(const CursorRow& row, const Link& link, Values& out) {
  out.resize(link.fields.size());
  for (std::size_t k = 0; k < link.fields.size(); ++k) {
    out[k].first = link.fields[k].second;
    out[k].second = row.cursor->getValue(row.record, link.fields[k].first);
  }
}

// The returned view points at the caller's tag or at the cached name. A missing primary tag is
// cached as empty too, and throws on each call.
std::string_view RowMerger::tagOrPrimary(std::string_view table, std::string_view tag) {
  if (!tag.empty()) return tag;
  // The tag directory is read from the index file: once per table.
  const std::string alias = text::lowerAscii(table);
  auto it = primary_.find(alias);
  if (it == primary_.end()) it = primary_.emplace(alias, primaryTag(s_, table)).first;
  const std::string& primary = it->second;
  if (primary.empty())
    throw KovaError(error_number::kTagNotFound, "Table " + std::string(table) + " has no primary key.",
                    std::string(table));
  return primary;
}

xbase::IndexSet& RowMerger::indexesOf(XbaseEngine::WorkArea& a, std::string_view table) {
  if (!a.indexes)
    throw KovaError(error_number::kTagNotFound, "Table " + std::string(table) + " has no index.", std::string(table));
  return *a.indexes;
}

xbase::RowId RowMerger::insert(std::string_view table, const CursorRow& row) {
  XbaseEngine::WorkArea& a = openArea(s_, table);
  sharedValues(row, link(*row.cursor, a, table), values_);
  return insertValues(a, table, values_);
}

// Without a buffer the record is written at once and made current. With one, its id is also noted
// in the pending rows, because the index cannot find it before the save.
xbase::RowId RowMerger::insertValues(XbaseEngine::WorkArea& a, std::string_view table, const Values& values) {
  xbase::Table& t = *a.table;
  if (!a.buffer) {
    xbase::RecordBuffer rec = t.blankRecord();
    for (const auto& [f, v] : values) t.setValue(rec, f, v);
    const std::uint32_t recno = t.appendRecord(rec);
    t.go(recno);
    return recno;
  }
  const xbase::RowId id = a.buffer->append();
  a.buffer->replace(id, values);
  const LowerName alias(table);
  auto it = pending_.find(alias.view());
  if (it == pending_.end()) it = pending_.try_emplace(std::string(alias.view())).first;
  it->second.rows.push_back(id);
  return id;
}

// Changes only the fields the cursor shares with the table; the others keep their values.
void RowMerger::update(std::string_view table, xbase::RowId id, const CursorRow& row) {
  XbaseEngine::WorkArea& a = openArea(s_, table);
  sharedValues(row, link(*row.cursor, a, table), values_);
  updateValues(a, id, values_);
}

void RowMerger::updateValues(XbaseEngine::WorkArea& a, xbase::RowId id, const Values& values) {
  if (a.buffer) {
    a.buffer->replace(id, values);
  } else {
    // The replace acts on the current record, so the move must come first.
    a.table->go(static_cast<std::uint32_t>(id));
    a.table->replace(values);
  }
}

std::optional<xbase::RowId> RowMerger::findKey(std::string_view table, std::string_view tag, std::string_view key,
                                               bool deleted_too) {
  return findKey(openArea(s_, table), table, tag, nullptr, key, deleted_too);
}

// Pending rows are searched before the index, so a row appended earlier in the same load is found
// and not added twice. The caller may pass a null index key; it is then looked up only if there
// are rows to key.
std::optional<xbase::RowId> RowMerger::findKey(XbaseEngine::WorkArea& a, std::string_view table, std::string_view tag,
                                               const xbase::IndexKey* ik, std::string_view key, bool deleted_too) {
  xbase::IndexSet& indexes = indexesOf(a, table);
  auto it = pending_.find(LowerName(table).view());
  if (it != pending_.end()) {
    Pending& p = it->second;
    const LowerName tagKey(tag);
    auto byTag = p.byTag.find(tagKey.view());
    if (byTag == p.byTag.end()) byTag = p.byTag.try_emplace(std::string(tagKey.view())).first;
    PendingKeys& keys = byTag->second;
    if (!ik && keys.indexed < p.rows.size()) ik = &indexes.key(tag);
    // Keys only the rows appended since the last search by this tag: with 5 rows and 3 already
    // keyed, just the last two. A row is keyed once, with the values it has then, so its key
    // fields must be filled before the next lookup.
    for (; keys.indexed < p.rows.size(); ++keys.indexed)
      if (const xbase::RecordBuffer* rec = a.buffer ? a.buffer->pendingRecord(p.rows[keys.indexed]) : nullptr) {
        // This buffer is separate from keyText_, because the key being sought may itself be a view
        // of keyText_.
        keyRoom_.clear();
        ik->appendKey(*a.table, *rec, 0, keyRoom_);
        keys.add(keyRoom_, p.rows[keys.indexed]);
      }
    if (const auto k = keys.find(key)) {
      // A pending row that is deleted, when deleted rows are not wanted, does not end the search:
      // the index may still hold a live one.
      if (deleted_too || !a.buffer || !a.buffer->isDeleted(*k)) return *k;
    }
  }
  DeletedVisible visible(*a.table, deleted_too);
  const std::uint32_t recno = indexes.find(tag, key);
  if (recno == 0) return std::nullopt;
  // The deletion may exist only in the buffer, where the index search cannot see it.
  if (!deleted_too && a.buffer && a.buffer->isDeleted(recno)) return std::nullopt;
  return recno;
}

std::string RowMerger::keyOf(std::string_view table, const CursorRow& row, std::string_view tag) {
  const std::string_view t = tagOrPrimary(table, tag);
  XbaseEngine::WorkArea& a = openArea(s_, table);
  Link& l = link(*row.cursor, a, table);
  sharedValues(row, l, values_);
  // Copied out, because the next key built overwrites the shared text.
  return std::string(keyOfValues(a, l, values_, indexesOf(a, table).key(t)));
}

// The record is reused for each row; every paired field but the memos is set again, so nothing of
// the previous row enters the key. The returned view lasts only until the next call.
std::string_view RowMerger::keyOfValues(XbaseEngine::WorkArea& a, Link& link, const Values& values,
                                        const xbase::IndexKey& key) {
  // A table whose record length changed under the same handle starts again from its blank record.
  if (link.keyRecord.size() != a.table->header().recordLength) link.keyRecord = a.table->blankRecord();
  for (const auto& [f, v] : values) {
    if (!isMemoLike(a.table->field(f))) a.table->setValue(link.keyRecord, f, v);
  }
  keyText_.clear();
  key.appendKey(*a.table, link.keyRecord, 0, keyText_);
  return keyText_;
}

// Deleted rows count as found, so a caller that needs a live row must check isDeleted.
std::optional<xbase::RowId> RowMerger::findByRow(std::string_view table, const CursorRow& row, std::string_view tag) {
  const std::string_view t = tagOrPrimary(table, tag);
  XbaseEngine::WorkArea& a = openArea(s_, table);
  Link& l = link(*row.cursor, a, table);
  sharedValues(row, l, values_);
  const xbase::IndexKey& ik = indexesOf(a, table).key(t);
  return findKey(a, table, t, &ik, keyOfValues(a, l, values_, ik), true);
}

std::optional<xbase::RowId> RowMerger::findValue(std::string_view table, std::string_view tag, const xbase::Value& v) {
  XbaseEngine::WorkArea& a = openArea(s_, table);
  return findKey(table, tag, indexesOf(a, table).key(tag).searchKey(v));
}

// Noted as pending like any insert; set its key fields before a lookup on the table, which would
// otherwise key it as blank.
xbase::RowId RowMerger::insertBlank(std::string_view table) {
  XbaseEngine::WorkArea& a = openArea(s_, table);
  if (!a.buffer) {
    const std::uint32_t recno = a.table->appendBlank();
    return recno;
  }
  const xbase::RowId id = a.buffer->append();
  pending_[text::lowerAscii(table)].rows.push_back(id);
  return id;
}

// Two cursor rows with one key leave a single table row: the second finds the first, pending or
// saved, and overwrites its shared fields.
xbase::RowId RowMerger::upsert(std::string_view table, const CursorRow& row, std::string_view tag) {
  XbaseEngine::WorkArea& a = openArea(s_, table);
  // The row's shared values serve the key and the insert or update.
  Link& l = link(*row.cursor, a, table);
  sharedValues(row, l, values_);
  const std::string_view t = tagOrPrimary(table, tag);
  const xbase::IndexKey& ik = indexesOf(a, table).key(t);
  // Deleted rows are included, since inserting beside one would give two records with the same
  // key.
  const auto found = findKey(a, table, t, &ik, keyOfValues(a, l, values_, ik), true);
  if (!found) return insertValues(a, table, values_);
  // Updated first: the buffer then holds the row and tells whether it is
  // deleted without reading the record again.
  updateValues(a, *found, values_);
  if (a.buffer ? a.buffer->isDeleted(*found) : a.table->readRecord(static_cast<std::uint32_t>(*found)).deleted())
    recall(table, *found);
  return *found;
}

xbase::Value RowMerger::get(std::string_view table, xbase::RowId id, std::string_view name) {
  XbaseEngine::WorkArea& a = openArea(s_, table);
  const int f = requireField(table, name);
  if (a.buffer) return a.buffer->getValue(id, f);
  return a.table->getValue(a.table->readRecord(static_cast<std::uint32_t>(id)), f);
}

// Without a buffer this moves the table, leaving the changed record current.
void RowMerger::set(std::string_view table, xbase::RowId id, std::string_view name, const xbase::Value& v) {
  XbaseEngine::WorkArea& a = openArea(s_, table);
  const int f = requireField(table, name);
  if (a.buffer) {
    a.buffer->setValue(id, f, v);
  } else {
    a.table->go(static_cast<std::uint32_t>(id));
    a.table->setValue(f, v);
  }
}

// Encodes the text for the table's code page first, whereas set stores the value as it is given.
void RowMerger::setText(std::string_view table, xbase::RowId id, std::string_view name, std::string_view text) {
  XbaseEngine::WorkArea& a = openArea(s_, table);
  set(table, id, name, xbase::Value::string(xbase::encodeText(text, a.table->codepageMark())));
}

bool RowMerger::isDeleted(std::string_view table, xbase::RowId id) {
  XbaseEngine::WorkArea& a = openArea(s_, table);
  if (a.buffer) return a.buffer->isDeleted(id);
  return a.table->readRecord(static_cast<std::uint32_t>(id)).deleted();
}

void RowMerger::remove(std::string_view table, xbase::RowId id) {
  XbaseEngine::WorkArea& a = openArea(s_, table);
  if (a.buffer)
    a.buffer->deleteRow(id);
  else
    a.table->deleteRecord(static_cast<std::uint32_t>(id));
}

void RowMerger::recall(std::string_view table, xbase::RowId id) {
  XbaseEngine::WorkArea& a = openArea(s_, table);
  if (a.buffer)
    a.buffer->recall(id);
  else
    a.table->recall(static_cast<std::uint32_t>(id));
}

bool RowMerger::hasField(std::string_view table, std::string_view name) {
  return field(table, name) >= 0;
}

// Walks the table's records, so rows still pending are not offered, and the test function sees the
// values from the table, not unsaved changes. Rows deleted in the buffer are skipped.
std::vector<std::uint32_t> RowMerger::select(
    std::string_view table, const std::function<bool(const xbase::Table&, const xbase::RecordBuffer&)>& fn) {
  XbaseEngine::WorkArea& a = openArea(s_, table);
  std::vector<std::uint32_t> out;
  xbase::Table& t = *a.table;
  t.scan([&](std::uint32_t recno, const xbase::RecordBuffer& rec) {
    if (!(a.buffer && a.buffer->isModified(recno) && a.buffer->isDeleted(recno)) && fn(t, rec)) out.push_back(recno);
    // True keeps the scan going to the last record.
    return true;
  });
  return out;
}

// With 100 records in the table and 3 pending rows the count is 103. It relies on save forgetting
// the pending rows, which would otherwise be counted twice.
std::uint32_t RowMerger::rawCount(std::string_view table) {
  XbaseEngine::WorkArea& a = openArea(s_, table);
  auto it = pending_.find(text::lowerAscii(table));
  return a.table->recordCount() + static_cast<std::uint32_t>(it == pending_.end() ? 0 : it->second.rows.size());
}

// Without a buffer there is nothing to write and the result is true. After a failure the pending
// rows stay listed, and findKey builds their keys afresh when next asked.
bool RowMerger::save(std::string_view table, xbase::SaveFailure* failure) {
  XbaseEngine::WorkArea& a = openArea(s_, table);
  if (!a.buffer) return true;
  // The keys of the rows appended here are found again from the rows
  // themselves should the save fail; until then their memory serves the save.
  if (auto it = pending_.find(text::lowerAscii(table)); it != pending_.end()) it->second.byTag.clear();
  // The buffer is given the indexes for the save alone and they are taken away again before the
  // result is examined.
  a.buffer->setIndexes(a.indexes.get());
  const bool saved = a.buffer->saveAll();
  a.buffer->setIndexes(nullptr);
  if (!saved) {
    // Filled only when the caller passed a place for it and the buffer recorded a failure.
    if (failure && a.buffer->lastFailure()) *failure = *a.buffer->lastFailure();
    return false;
  }
  forgetPending(table);
  return true;
}

// Drops the row ids together with their keys. It is also needed when appended rows are discarded
// without a save, or lookups and rawCount would go on using them.
void RowMerger::forgetPending(std::string_view table) { pending_.erase(text::lowerAscii(table)); }

// Removes the cursor's pairings with every table; the address alone identifies it, so a new cursor
// there would otherwise inherit the wrong field numbers.
void RowMerger::forgetCursor(const xbase::Table& cursor) {
  std::erase_if(links_, [&](const auto& entry) { return entry.first.first == &cursor; });
}

}  // namespace kova
