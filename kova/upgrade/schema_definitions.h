// The rows of the definition cursors the schema upgrade reads, checked
// before anything is built from them. A table file name is a plain name
// (letters, digits, underscores) with the extension .DBF; a column name a
// plain name; a type a known letter of the engine with whole-number width
// and decimals; a default a literal of the column's type. Anything else is
// a KovaError naming the cursor, the row and what is wrong, so one bad row
// is refused alone.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "kova/runtime/datetime.h"
#include "xbase/field.h"
#include "xbase/record.h"
#include "xbase/table.h"

namespace kova {

// One row of a definition cursor, read by field name (the cursor's names
// may be longer than a table file holds).
struct DefinitionRow {
  const xbase::Table* cursor = nullptr;
  std::string alias;
  std::uint32_t recno = 0;
  xbase::RecordBuffer record;

  bool has(std::string_view field) const;
  xbase::Value get(std::string_view field) const;  // null when the cursor lacks it
  // The value as text, trailing blanks removed ("" for null; numbers plain).
  std::string text(std::string_view field) const;
  DateTime dateTime(std::string_view field) const;  // empty when blank or absent
  // "c_sys_flds row 3" for messages.
  std::string where() const;
  [[noreturn]] void refuse(const std::string& what) const;
};

// The rows of an open cursor in record order (deleted rows left out);
// KovaError 13 when the alias is not open.
class Session;
std::vector<DefinitionRow> definitionRows(Session& session, const std::string& alias);

// A table file name ("KOVA_A.DBF") checked: its table name ("KOVA_A").
std::string checkedTableFile(const DefinitionRow& row, const std::string& file);
// A column name checked.
std::string checkedColumnName(const DefinitionRow& row, const std::string& name);

// A column from a type text "N(12,2)", "C(10)", "D" (name as given, which
// may be longer than ten characters).
xbase::FieldDef columnFromTypeText(const DefinitionRow& row, const std::string& name, const std::string& type_text);
// A column from the separate letter, width, decimals, null flag and default
// of a c_sys_flds row.
xbase::FieldDef columnFromFieldRow(const DefinitionRow& row);

// Whether a default text is a literal of the column's type: 'text' or
// "text" for text and memo columns, a number for numeric ones, .T./.F. for
// logicals, {} or {^yyyy-mm-dd} for dates ({^yyyy-mm-dd hh:mm[:ss]} for
// date-times).
bool isLiteralOf(const std::string& text, const xbase::FieldDef& column);

}  // namespace kova
