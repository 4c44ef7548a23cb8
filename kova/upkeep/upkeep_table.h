// One table of an upkeep task, open in a work area of the session's table
// engine without buffering: every change is written to the table (and its
// tags) at once. Fields are named the way the system names them: the
// container's long names (`indicador_pre_cierre`), matched to the table
// file's fields by position, so two long names that share their first ten
// characters stay apart; a table outside the container answers to its own
// names, also by their first ten characters.
//
// Text values cross this class as UTF-8 and are converted to the table's
// code page on the way in (cut to the field's width) and out. Rows marked
// deleted are invisible to lookups and scans, as the session's setting is
// during the battery. Counts of rows added, changed and deleted are kept
// for the task's report line.
//
// Failures are the engine's XbaseError: FieldNotFound for a field the table
// lacks, InvalidArgument for a tag it lacks, whatever a write refuses.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kova/runtime/xbase_engine.h"
#include "xbase/record.h"

namespace kova {

class Session;

namespace upkeep {

// A field and the value a task gives it, as text: character fields take it
// as it is, numeric ones as a decimal number ("0"), logical ones "T"/"F",
// dates "YYYYMMDD" (blank for the empty date).
using FieldText = std::pair<std::string, std::string>;
using FieldTexts = std::vector<FieldText>;

struct TableCounts {
  std::uint64_t added = 0, changed = 0, deleted = 0;
};

class UpkeepTable {
 public:
  // The table open under `alias` in the session's engine; `table` names
  // it in the container when the alias is another name.
  UpkeepTable(Session& session, std::string alias, std::string table = {});

  const std::string& alias() const { return alias_; }
  xbase::Table& table() { return *area().table; }
  const TableCounts& counts() const { return counts_; }

  // The field's index; -1 when the table has no such field.
  int field(std::string_view name) const;
  // As field(), but FieldNotFound naming the table and the field.
  int requireField(std::string_view name) const;
  bool hasField(std::string_view name) const { return field(name) >= 0; }
  // The system's name of each field, upper case, by index.
  const std::vector<std::string>& fieldNames() const { return names_; }
  // Whether the table has a character field of that name.
  bool hasTextField(std::string_view name) const;

  // A field of a record as UTF-8 text, at its full width (trailing blanks
  // kept); numbers and other kinds in their plain text form.
  std::string text(const xbase::RecordBuffer& rec, int field) const;
  std::string text(const xbase::RecordBuffer& rec, std::string_view name) const {
    return text(rec, requireField(name));
  }
  // Sets a field of a record buffer from its text form (see FieldText).
  void put(xbase::RecordBuffer& rec, std::string_view name, std::string_view value) const;
  void put(xbase::RecordBuffer& rec, int field, std::string_view value) const;
  // The system's name of a field (upper case), for fields taken by position.
  const std::string& fieldName(int field) const { return names_.at(static_cast<std::size_t>(field)); }

  // The lookup key of values for the named fields: each value in the
  // table's code page, blank-filled or cut to its field's width, joined.
  std::string lookupKey(const FieldTexts& key) const;
  // The first visible row whose key on `tag` ("" for the primary tag)
  // begins with the lookup key of these values; nullopt when none.
  std::optional<std::uint32_t> find(std::string_view tag, const FieldTexts& key);
  // The same on a key already built (lookupKey pieces joined by the caller,
  // for keys with a part that no field of the table names).
  std::optional<std::uint32_t> findKey(std::string_view tag, std::string_view key);
  // Every visible row whose key on `tag` begins with the built key, in tag
  // order ("" reaches every row).
  std::vector<std::uint32_t> findAll(std::string_view tag, std::string_view key);
  // Ensures a row: when no visible row has the key, appends one holding the
  // key's values and the further ones. True when a row was added.
  bool ensure(std::string_view tag, const FieldTexts& key, const FieldTexts& further = {});

  // A blank record of the table.
  xbase::RecordBuffer blank() const { return const_cast<UpkeepTable*>(this)->table().blankRecord(); }
  std::uint32_t append(const xbase::RecordBuffer& rec);
  xbase::RecordBuffer read(std::uint32_t recno) { return table().readRecord(recno); }
  // Writes the record back when it differs from the stored one; true when written.
  bool update(std::uint32_t recno, const xbase::RecordBuffer& rec);
  void remove(std::uint32_t recno);
  // Takes the deleted mark off a row (counted as changed); false when it had none.
  bool recall(std::uint32_t recno);
  // As find(), but rows marked deleted are found too: for the tasks that
  // see deleted rows and bring them back.
  std::optional<std::uint32_t> findAny(std::string_view tag, const FieldTexts& key);
  // Removes every row marked deleted for good (the tags are rebuilt).
  void pack();

  // Visible rows in record order; the visitor may change the record it is
  // given, and every record it changed is written back after the scan.
  void updateEach(const std::function<void(xbase::RecordBuffer&)>& visit);
  // Whether the table has no visible row.
  bool empty();
  // Record numbers of the visible rows the test accepts, in record order.
  std::vector<std::uint32_t> select(const std::function<bool(const xbase::RecordBuffer&)>& accept);

 private:
  XbaseEngine::WorkArea& area() const;
  std::string tagName(std::string_view tag) const;

  Session& s_;
  std::string alias_;
  std::vector<std::string> names_;  // the system's name of each field, upper case
  bool member_ = false;             // names_ come from the container
  TableCounts counts_;
};

// Whether `text` begins with `prefix`: the system's "=" between texts.
inline bool textEquals(std::string_view text, std::string_view prefix) { return text.starts_with(prefix); }
// Text with trailing blanks removed.
std::string trimmed(std::string_view text);
// Whether a text is empty or blanks only.
bool isBlank(std::string_view text);

}  // namespace upkeep
}  // namespace kova
