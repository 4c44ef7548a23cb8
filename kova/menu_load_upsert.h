// Merging rows of a work cursor into an installed table by its primary key,
// through the table's buffer: a row whose key is absent is inserted, a row
// whose key is present (deleted rows included) is undeleted and updated with
// every field the two share. Rows appended earlier through the same Upserter
// count as present, so two cursor rows of one key make one table row.
//
// The target is a work area with table buffering (abre_tablas opens the set
// that way); nothing is saved here. A table without a primary tag has no key
// to look up: every row is inserted. Engine failures (RecordInUse for a row
// another user holds) are thrown as they come; a refused edit changes
// nothing.
#pragma once

#include <map>
#include <optional>
#include <string>

#include "kova/xbase_engine.h"
#include "xbase/buffer.h"
#include "xbase/index_key.h"

namespace kova {

class Session;

class Upserter {
 public:
  // `cursor` is the work cursor whose rows go to `target`, the open member `table`.
  Upserter(Session& session, XbaseEngine::WorkArea& target, std::string_view table, const xbase::Table& cursor);

  // The row of the cursor's record whose key the target holds, if any.
  std::optional<xbase::RowId> find(const xbase::RecordBuffer& row);
  xbase::RowId insert(const xbase::RecordBuffer& row);
  void update(xbase::RowId target_row, const xbase::RecordBuffer& row);
  xbase::RowId upsert(const xbase::RecordBuffer& row);

 private:
  std::string keyOf(const xbase::RecordBuffer& row) const;
  void copyFields(xbase::RowId target_row, const xbase::RecordBuffer& row);

  XbaseEngine::WorkArea& target_;
  std::string table_;
  const xbase::Table& cursor_;
  std::string tag_;
  std::optional<xbase::IndexKey> key_;  // compiled on the cursor
  std::map<std::string, xbase::RowId> added_;
};

// The buffer of an open work area (KovaError when it has none).
xbase::BufferedTable& bufferOf(XbaseEngine::WorkArea& area, std::string_view alias);

}  // namespace kova
