// FieldDef: one column of a table as its descriptor states it, plus where the
// field sits in the record (offset, and its bits in the hidden _NullFlags
// field). makeField() checks a definition against the type's width rules;
// parseFieldList() reads the compact form support staff type, e.g.
//   "CODE C(10), NAME C(40) NULL, AMOUNT N(12,2), DAY D, NOTE M DEFAULT 'x'"
// Both throw XbaseError(InvalidArgument) naming the offending column.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "xbase/value.h"

namespace kova::xbase {

struct FieldDef {
  std::string name;  // upper case, at most 10 bytes
  FieldType type = FieldType::Character;
  int width = 0;
  int decimals = 0;
  bool nullable = false;
  bool binary = false;      // no code-page translation (descriptor flag 0x04)
  bool system = false;      // hidden system field (flag 0x01)
  bool autoIncrement = false;    // flag 0x08: appends number the field themselves
  std::uint32_t autoIncNext = 0;  // the value the next append gets
  std::uint8_t autoIncStep = 0;
  // The default as expression text (evaluated by the caller, not here).
  std::string defaultExpr;

  // Layout, filled in by the table: byte offset in the record (1 = after the
  // deleted flag) and the field's bits in _NullFlags, -1 when it has none.
  int offset = 0;
  int nullBit = -1;
  int varBit = -1;

  bool isMemoLike() const {
    return type == FieldType::Memo || type == FieldType::General || type == FieldType::Blob ||
           type == FieldType::Picture;
  }
  bool isVarLength() const { return type == FieldType::Varchar || type == FieldType::Varbinary; }
  // The descriptor's flags byte (18).
  std::uint8_t flagsByte() const;
};

// A checked definition. Width is ignored for fixed-size types (I, B, Y, D, T,
// L, M, G, W) and set to their size; dbase3Memo selects the 10-byte memo pointer.
FieldDef makeField(std::string_view name, char type, int width = 0, int decimals = 0,
                   bool nullable = false, bool dbase3Memo = false);

// Parses "NAME T(w[,d]) [NULL|NOT NULL] [AUTOINC] [DEFAULT expr]" items separated
// by commas; AUTOINC (integer fields only) numbers appended rows from 1 by 1.
std::vector<FieldDef> parseFieldList(std::string_view text);
// The same form with the long names a container's catalogue keeps
// ("tipo_presupuesto C(2)"): names are upper-cased and may pass ten
// characters; the table file stores their short forms (shortFieldNames).
std::vector<FieldDef> parseLongFieldList(std::string_view text);

// "C(10)", "N(12,2)", "D", for messages and `xbase info`.
std::string fieldTypeText(const FieldDef& f);

// Case-insensitive ASCII name comparison, as field names are matched.
bool sameFieldName(std::string_view a, std::string_view b);

// The names a table file holds for `names` (a container's catalogue keeps the
// long ones), unique within the table and in upper case: a name of up to ten
// characters as it is; a longer one cut to ten, unless another field's name
// begins with the same ten, when each such long name ends in a running number
// instead (SEC_COMPO1, SEC_COMPO2, ... in header order, skipping any number
// that would repeat another field's name). Ours: no platform file decides it.
std::vector<std::string> shortFieldNames(const std::vector<std::string>& names);

}  // namespace kova::xbase
