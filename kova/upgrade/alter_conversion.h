// How a stored value is carried into a column of another type when a column
// is altered. Nothing is cut in silence: a value that the new column cannot
// hold whole is refused, which stops the alteration and leaves the table as
// it was. The rules, by the kinds of the old and the new column:
//
//   text -> text      trailing blanks go; the rest must fit the width
//   text -> number    blank is 0; otherwise the whole text must read as a
//                     number that fits the width without losing a digit
//   text -> date      blank is the empty date; otherwise a date the system
//                     reads (dd/mm/yyyy, yyyy-mm-dd, yyyymmdd; two-digit
//                     years by the 90-99 rule); a time of day is refused
//   text -> date-time blank is empty; a date with an optional time
//   text -> logical   blank, T/F, Y/N, .T./.F. (any case); else refused
//   number -> text    written with the old column's decimals, must fit
//   number -> number  must fit the width, no non-zero decimal dropped;
//                     integers take whole numbers within 32 bits only
//   number -> logical 0 is false, 1 true, anything else refused
//   date -> text      dd/mm/yyyy (blank for the empty date), must fit
//   date -> date-time the day at 00:00:00
//   date-time -> date only at 00:00:00 (the time of day would be lost)
//   date-time -> text dd/mm/yyyy hh:mm:ss, must fit
//   logical -> text   T or F;  logical -> number  1 or 0
//   memo <-> text     as text -> text; into a memo nothing is ever cut
//   null              stays null where the new column accepts it; else the
//                     blank value of the new type
// Every other pair (binary, general, picture columns; dates to numbers) is
// refused for any non-blank value.
#pragma once

#include <cstdint>
#include <string>

#include "xbase/field.h"
#include "xbase/table.h"
#include "xbase/value.h"

namespace kova {

// The value in the new column's terms; KovaError naming the value and the
// column when it does not fit.
xbase::Value convertForAlter(const xbase::Value& v, const xbase::FieldDef& from, const xbase::FieldDef& to);

// For a pair whose values have a plain byte form (a C column into an N or F
// column), the new field's bytes written straight from the old field's, as
// convertForAlter and the table's encoding would write them; the converter
// returns false for any value it leaves to convertForAlter. Empty for the
// other pairs.
xbase::Table::BytesConverter quickConversionForAlter(const xbase::FieldDef& from, const xbase::FieldDef& to);

// The same conversion without its quick paths for texts read into N and F
// columns: the two must agree on every value, which the tests hold them to.
xbase::Value strictConversionForAlter(const xbase::Value& v, const xbase::FieldDef& from, const xbase::FieldDef& to);

// One line on what the conversion of the pair does, for the upgrade plan.
std::string describeConversion(const xbase::FieldDef& from, const xbase::FieldDef& to);

}  // namespace kova
