// The text forms of field values shared by dump and append: JSON (jsonl)
// and CSV. Texts are decoded from, and encoded to, the table's code page;
// G and binary fields travel as base64. Conversions that fail throw
// std::invalid_argument or XbaseError naming the field.
#pragma once

#include <string>

#include "json.h"
#include "xbase/table.h"

namespace kova::xbase_tool {

// How values are shown. The exact form shows what is stored: an N or F
// field of blanks as "" (neither 0 nor null) and a date-time with its
// milliseconds. The rounded form shows blanks as 0 and date-times to the
// nearest second.
struct TextForm {
  bool rounded = false;
};

// True for fields dumped as base64: G, W, Q, P and those flagged binary.
bool isBinaryField(const xbase::FieldDef& f);

// The JSON text of a value of field f (null for null and empty dates).
std::string valueToJson(const xbase::Table& t, const xbase::FieldDef& f, const xbase::Value& v,
                        const TextForm& form = {});
// The CSV cell of a value (quoted when needed; empty for null).
std::string valueToCsv(const xbase::Table& t, const xbase::FieldDef& f, const xbase::Value& v,
                       const TextForm& form = {});

// True when field `field` of rec is an N or F field holding only blanks.
bool isBlankNumeric(const xbase::Table& t, const xbase::RecordBuffer& rec, int field);
// Field `field` of rec as JSON and as a CSV cell. In the exact form an N or F
// field of blanks is the JSON string "" and the quoted CSV cell "" (null is
// the empty cell).
std::string fieldToJson(const xbase::Table& t, const xbase::RecordBuffer& rec, int field, const TextForm& form);
std::string fieldToCsv(const xbase::Table& t, const xbase::RecordBuffer& rec, int field, const TextForm& form);

// A value for field f from its JSON form.
xbase::Value jsonToValue(const xbase::Table& t, const xbase::FieldDef& f, const JsonValue& j);
// True when j asks for blanks in field f: the string "" for an N or F field.
bool jsonMeansBlanks(const xbase::FieldDef& f, const JsonValue& j);
// Sets field `field` of rec to v, or to blanks when `blanks` is set.
void setFieldValue(xbase::Table& t, xbase::RecordBuffer& rec, int field, const xbase::Value& v, bool blanks);

}  // namespace kova::xbase_tool
