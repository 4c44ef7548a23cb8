/*
 * Merges cursor rows into a buffered table by evaluating the target's primary key expression on
 * the cursor's own fields. upsert calls find, then update or insert; insert notes each new key in
 * added_, which find consults before the index so that unsaved rows are matched too.
 */
#include "kova/menu_load_upsert.h"

#include "kova/kova_error.h"
#include "kova/session.h"
#include "kova/table_access.h"

namespace kova {

xbase::BufferedTable& bufferOf(XbaseEngine::WorkArea& area, std::string_view alias) {
  if (!area.buffer)
    throw KovaError(error_number::kProgramError, "table " + std::string(alias) + " is not buffered");
  return *area.buffer;
}

Upserter::Upserter(Session& session, XbaseEngine::WorkArea& target, std::string_view table,
                   const xbase::Table& cursor)
    : target_(target), table_(table), cursor_(cursor) {
  tag_ = primaryTag(session, table_);
  // key_ then stays empty, find reports no match, and upsert inserts each row.
  if (tag_.empty() || !target_.indexes) return;
  const std::string expression = target_.indexes->key(tag_).expression();
  key_ = xbase::IndexKey::compile(cursor_, expression, "");
}

std::string Upserter::keyOf(const xbase::RecordBuffer& row) const { return key_->key(cursor_, row, 0); }

std::optional<xbase::RowId> Upserter::find(const xbase::RecordBuffer& row) {
  if (!key_) return std::nullopt;
  const std::string key = keyOf(row);
  if (auto it = added_.find(key); it != added_.end()) return it->second;
  // Deleted rows are visible for the look-up only.
  xbase::Table& t = *target_.table;
  const bool shown = t.showDeleted();
  t.setShowDeleted(true);
  std::uint32_t recno = 0;
  try {
    recno = target_.indexes->find(tag_, key);
  } catch (...) {
    t.setShowDeleted(shown);
    throw;
  }
  t.setShowDeleted(shown);
  if (recno == 0) return std::nullopt;
  return static_cast<xbase::RowId>(recno);
}

void Upserter::copyFields(xbase::RowId target_row, const xbase::RecordBuffer& row) {
  const xbase::Table& t = *target_.table;
  std::vector<std::pair<int, xbase::Value>> values;
  // Fields are paired by name, not position. A cursor field the target lacks is dropped, and a
  // target field the cursor lacks keeps its present value.
  for (int i = 0; i < cursor_.fieldCount(); ++i) {
    const int j = t.fieldIndex(cursor_.field(i).name);
    if (j >= 0) values.emplace_back(j, cursor_.getValue(row, i));
  }
  bufferOf(target_, table_).replace(target_row, values);
}

xbase::RowId Upserter::insert(const xbase::RecordBuffer& row) {
  xbase::BufferedTable& b = bufferOf(target_, table_);
  const xbase::RowId id = b.append();
  try {
    copyFields(id, row);
  } catch (...) {
    // Takes the appended row back out, so a refused copy leaves no blank row to be saved later.
    b.revertRow(id);
    throw;
  }
  if (key_) added_[keyOf(row)] = id;
  return id;
}

void Upserter::update(xbase::RowId target_row, const xbase::RecordBuffer& row) {
  xbase::BufferedTable& b = bufferOf(target_, table_);
  copyFields(target_row, row);
  // Undeleted only after the copy has succeeded; a refused edit leaves the row deleted as it was.
  if (b.isDeleted(target_row)) b.recall(target_row);
}

xbase::RowId Upserter::upsert(const xbase::RecordBuffer& row) {
  if (auto found = find(row)) {
    update(*found, row);
    return *found;
  }
  return insert(row);
}

}  // namespace kova
