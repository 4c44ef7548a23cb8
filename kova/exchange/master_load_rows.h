// Row-level merging of work-cursor rows into installed tables, the way every
// loader of the exchange engine does it: insert a row, update a row from a
// cursor row (dbc_loadxml_normal), and the upsert by a key (deleted rows
// visible, insert or undelete and update).
//
// The tables are open in work areas of the session's XbaseEngine, normally
// with table buffering: edits then stay pending (and their records locked)
// until the caller saves the area's buffer. Rows are named by the buffer's
// RowId: a record number, or a negative id for a row appended in the buffer.
// The index of a table knows only saved rows, so a RowMerger remembers the
// rows it appended until they are saved (forgetPending) and finds them by
// key too; a transmission that delivers one key twice updates its own row.
//
// Only field names that both the cursor and the table have are used; values
// pass as typed values. Failures are the engine's XbaseError (RecordInUse
// when another user holds a record, NumericOverflow for a value too wide, an
// unknown field or tag) and KovaError 13 for an alias that is not open.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kova/runtime/xbase_engine.h"
#include "xbase/buffer.h"
#include "xbase/index_key.h"
#include "xbase/record.h"
#include "xbase/table.h"

namespace kova {

class Session;

// The session's table engine; KovaError when it is not the xbase one.
XbaseEngine& tableEngine(Session& session);
// The work area of an open alias; KovaError 13 when it is not open.
XbaseEngine::WorkArea& openArea(Session& session, std::string_view alias);

// The names the system uses for the fields of an open table, by field
// index: for a member of the open container, the catalogue's field names,
// which may be longer than the ten characters a table file holds
// (`estado_envio` is stored as ESTADO_ENV); else the table's own names.
std::vector<std::string> systemFieldNames(Session& session, std::string_view alias);
// The index of a field by its system name or its stored name; -1 when absent.
int systemField(const std::vector<std::string>& names, const xbase::Table& table, std::string_view name);

// One cursor row, read whole.
struct CursorRow {
  const xbase::Table* cursor = nullptr;
  xbase::RecordBuffer record;
  xbase::Value get(std::string_view field) const;  // null when the cursor lacks it
  std::string text(std::string_view field) const;  // C value with trailing blanks removed
  bool has(std::string_view field) const;
};

// The upper-case text of a table's primary key expression; "" without one.
std::string primaryKeyExpression(Session& session, std::string_view table);

class RowMerger {
 public:
  explicit RowMerger(Session& session) : s_(session) {}

  // Inserts the shared fields of the cursor row as a new row; returns it.
  xbase::RowId insert(std::string_view table, const CursorRow& row);
  // Replaces each shared field of the row by the cursor row's value.
  void update(std::string_view table, xbase::RowId id, const CursorRow& row);
  // The row of `tag` (the primary tag when empty) whose key is the cursor
  // row's, deleted rows included, or nullopt.
  std::optional<xbase::RowId> findByRow(std::string_view table, const CursorRow& row, std::string_view tag = {});
  // The row whose key on `tag` begins with the given key bytes (deleted rows
  // visible when `deleted_too`).
  std::optional<xbase::RowId> findKey(std::string_view table, std::string_view tag, std::string_view key,
                                      bool deleted_too = true);
  // The row whose key on `tag` begins with the key of a value (character
  // values match as prefixes), deleted rows included.
  std::optional<xbase::RowId> findValue(std::string_view table, std::string_view tag, const xbase::Value& v);
  // The key bytes of the cursor row for the table's tag (primary when empty).
  std::string keyOf(std::string_view table, const CursorRow& row, std::string_view tag = {});
  // A new blank row.
  xbase::RowId insertBlank(std::string_view table);
  // Upsert by `tag` (primary when empty): returns the inserted or the
  // undeleted and updated row.
  xbase::RowId upsert(std::string_view table, const CursorRow& row, std::string_view tag = {});

  xbase::Value get(std::string_view table, xbase::RowId id, std::string_view name);
  void set(std::string_view table, xbase::RowId id, std::string_view name, const xbase::Value& v);
  // A text into a character field (UTF-8 text in the table's code page).
  void setText(std::string_view table, xbase::RowId id, std::string_view name, std::string_view text);
  bool isDeleted(std::string_view table, xbase::RowId id);
  void remove(std::string_view table, xbase::RowId id);
  void recall(std::string_view table, xbase::RowId id);
  bool hasField(std::string_view table, std::string_view name);
  // The field's index in the open table (system names as systemFieldNames); -1 when absent.
  int field(std::string_view table, std::string_view name);
  int requireField(std::string_view table, std::string_view name);
  // Record numbers of the saved rows that fn accepts (visible rows only).
  std::vector<std::uint32_t> select(std::string_view table,
                                    const std::function<bool(const xbase::Table&, const xbase::RecordBuffer&)>& fn);
  // Raw record count of the table (deleted rows counted) plus rows appended here.
  std::uint32_t rawCount(std::string_view table);

  // Saves the table's buffer. On failure, fills `failure` and returns false.
  bool save(std::string_view table, xbase::SaveFailure* failure);
  // Drops what this merger remembers of unsaved rows (after a save or a revert).
  void forgetPending(std::string_view table);
  void forgetAllPending() { pending_.clear(); }
  // Drops what this merger remembers of a cursor about to be closed, so that
  // a table later made at its address is not taken for it.
  void forgetCursor(const xbase::Table& cursor);

 private:
  // Keys of appended rows on one tag. Most searches give a whole key and
  // find it by its hash in one flat table; a search by a shorter beginning
  // is served by the keys in order, put in order at the first such search.
  class PendingKeys {
   public:
    // A key met again keeps the row it first came with.
    void add(std::string_view key, xbase::RowId row);
    // The row of the smallest key that begins with `prefix`.
    std::optional<xbase::RowId> find(std::string_view prefix);
    std::size_t indexed = 0;  // how many of the rows are in

   private:
    struct Entry {
      std::size_t at = 0, size = 0;  // the key's bytes in keys_
      xbase::RowId row = 0;
    };
    struct Slot {
      std::size_t hash = 0;
      std::uint32_t entry = 0;  // 1 + index into entries_; 0 for an empty slot
    };
    std::string_view keyOf(const Entry& e) const { return std::string_view(keys_).substr(e.at, e.size); }
    // The slot holding the key, or the empty one where it would go.
    Slot& slotFor(std::string_view key, std::size_t hash);
    void grow();
    std::string keys_;  // end to end
    std::vector<Entry> entries_;
    std::vector<Slot> slots_;  // open addressing, at most half full
    std::size_t longest_ = 0;
    std::optional<std::map<std::string_view, xbase::RowId>> ordered_;  // views into keys_, kept with it
  };
  struct Pending {
    std::vector<xbase::RowId> rows;  // appended in the buffer, whose records it keeps
    std::map<std::string, PendingKeys, std::less<>> byTag;  // keys of rows[0..indexed) per tag
  };
  using FieldMap = std::vector<std::pair<int, int>>;  // cursor field, table field
  using Values = std::vector<std::pair<int, xbase::Value>>;  // table field, value
  // What a cursor shares with a table, found once for the pair.
  struct Link {
    FieldMap fields;
    // The table record a cursor row's key is computed in: blank but for the
    // shared fields other than memos, which every row writes anew, so one
    // record serves all the rows.
    xbase::RecordBuffer keyRecord;
  };

  Link& link(const xbase::Table& cursor, const XbaseEngine::WorkArea& a, std::string_view table);
  // The row's shared values into `out`, whose room the next row reuses.
  void sharedValues(const CursorRow& row, const Link& link, Values& out);
  xbase::RowId insertValues(XbaseEngine::WorkArea& a, std::string_view table, const Values& values);
  void updateValues(XbaseEngine::WorkArea& a, xbase::RowId id, const Values& values);
  // The key of the values on the tag, computed in the link's record: a
  // view of keyText_, valid until the next key.
  std::string_view keyOfValues(XbaseEngine::WorkArea& a, Link& link, const Values& values, const xbase::IndexKey& key);
  // `ik` is the tag's key when the caller has it at hand, else nullptr.
  std::optional<xbase::RowId> findKey(XbaseEngine::WorkArea& a, std::string_view table, std::string_view tag,
                                      const xbase::IndexKey* ik, std::string_view key, bool deleted_too);
  // The tag named (the caller's text), or the table's primary one (kept here).
  std::string_view tagOrPrimary(std::string_view table, std::string_view tag);
  xbase::IndexSet& indexesOf(XbaseEngine::WorkArea& a, std::string_view table);

  Session& s_;
  std::map<std::pair<const xbase::Table*, const xbase::Table*>, Link> links_;
  Values values_;         // the room sharedValues() reuses from one row to the next
  std::string keyRoom_;   // the same for the keys of appended rows
  std::string keyText_;   // and for the key searched
  std::map<std::string, Pending, std::less<>> pending_;  // by lower-case alias
  std::map<std::string, std::vector<std::string>, std::less<>> names_;  // by lower-case alias
  std::map<std::string, std::string, std::less<>> primary_;             // primary tag by lower-case alias
};

}  // namespace kova
