// The text forms of field values shared by dump and append: JSON (jsonl)
// and CSV. Texts are decoded from, and encoded to, the table's code page;
// G and binary fields travel as base64. Conversions that fail throw
// std::invalid_argument or XbaseError naming the field.
#pragma once

#include <string>

#include "json.h"
#include "xbase/table.h"

namespace kova::xbase_tool {

// True for fields dumped as base64: G, W, Q, P and those flagged binary.
bool isBinaryField(const xbase::FieldDef& f);

// The JSON text of a value of field f (null for null and empty dates).
std::string valueToJson(const xbase::Table& t, const xbase::FieldDef& f, const xbase::Value& v);
// The CSV cell of a value (quoted when needed; empty for null).
std::string valueToCsv(const xbase::Table& t, const xbase::FieldDef& f, const xbase::Value& v);
// A value for field f from its JSON form.
xbase::Value jsonToValue(const xbase::Table& t, const xbase::FieldDef& f, const JsonValue& j);

}  // namespace kova::xbase_tool
