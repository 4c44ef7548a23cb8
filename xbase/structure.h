// Structure changes: the rules for carrying a stored value into a column of
// another type when a table is rewritten by Table::alterField (add, drop and
// alter themselves, with pack and zap, are members of Table and live in
// structure.cpp, all built on one rewrite-beside-and-rename step).
//
// convertValue() follows the platform's conversions: numbers to text are
// written with the target's decimals, text to numbers reads the leading
// number (none gives 0), dates to text are DD/MM/YYYY, texts to dates use
// the two-digit year rule and unreadable ones give the empty date, logicals
// are T/F. A number too wide for the new column is NumericOverflow.
#pragma once

#include "xbase/field.h"
#include "xbase/value.h"

namespace kova::xbase {

Value convertValue(const Value& v, const FieldDef& target);

}  // namespace kova::xbase
