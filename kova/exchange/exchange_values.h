// Value texts of the exchange files: how a field value of each type is
// written as text and how a text is read back into a field of that type.
// The reader and the writer both use these functions, so the two directions
// cannot drift apart.
//
// Numbers are handled as plain decimal texts ("-1.5", "12") so that amounts
// stay exact whatever their width; callers convert to and from the engine's
// decimal type. Dates use DateTime, the empty date-time standing for the
// platform's blank date. Nothing here throws: texts that fit no value read as
// the type's empty value, except a logical text other than true/false/empty,
// which reads as nullopt so the reader can report it.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kova/runtime/datetime.h"
#include "kova/runtime/exchange_state.h"
#include "xbase/value.h"

namespace kova::exchange {

// The six rows, in the order they are applied: line feed and carriage return
// removed, then & < > " as entities (the ampersand first, so no entity is
// escaped twice). The apostrophe is kept.
const std::vector<EscapeRow>& defaultEscapeRows();

// Applies the rows one after the other, each to the whole text.
std::string equivalencia(std::string_view text, const std::vector<EscapeRow>& rows);

// ---- writing ----
// Character and memo: blanks trimmed at both ends (memo: not trimmed); the
// escapes applied when `escapes` is given (plain exchange files).
std::string writeCharacter(std::string_view value, const std::vector<EscapeRow>* escapes);
std::string writeMemo(std::string_view value, const std::vector<EscapeRow>* escapes);
// A plain decimal text ("5", "-1.5", "0.000") with `decimals` decimals,
// rounded half away from zero; zero (in any form) is written "0". A text
// that is no plain decimal gives nullopt.
std::optional<std::string> writeNumber(std::string_view plain_decimal, int decimals);
// The same for float, integer and double fields.
std::string writeNumber(double value, int decimals);
std::string writeDate(const DateTime& d);       // "dd/mm/yyyy" or ""
std::string writeDateTime(const DateTime& d);   // "dd/mm/yyyy hh:mm:ss" or ""
std::string writeLogical(bool v);               // "true" / "false"

// ---- reading ----
// The leading number of a text, as a plain decimal text: optional blanks,
// optional sign, digits, optional decimal part. "12abc" -> "12", "" -> "0",
// "abc" -> "0", "-.5" -> "-0.5".
std::string readNumber(std::string_view text);
// dd/mm/yyyy (two-digit years: 90-99 the 1900s, 00-89 the 2000s; '-' and '.'
// also separate); a time part is ignored; anything else gives the empty date.
DateTime readDate(std::string_view text);
// dd/mm/yyyy hh:mm[:ss] [AM|PM]; a date alone is midnight; anything else
// gives the empty date-time.
DateTime readDateTime(std::string_view text);
// Empty or "false..." (any case): false; "true...": true; otherwise nullopt.
std::optional<bool> readLogical(std::string_view text);
// ---- by field ----
// A field as the exchange sees it: type letter, width, decimals.
struct FieldSpec {
  xbase::FieldType type;
  int width = 0;
  int decimals = 0;
};

// The value text of a field value, by the field's type: C and V trimmed, M
// whole (both escaped when `escapes` is given; bytes otherwise pass as they
// are), N F I B with the field's decimals, D, T, L as above; a null value is
// empty text. A currency or binary field cannot be exchanged:
// XbaseError(NotSupported) naming the type.
std::string writeValue(const xbase::Value& v, const FieldSpec& f,
                       const std::vector<EscapeRow>* escapes);

// The value a text gives a field of that type: C V M the text itself; N F Y
// the leading number rounded to the field's decimals; I and B likewise; D,
// T and L as above. A logical text other than true/false/empty throws
// XbaseError(InvalidArgument) quoting it; other types throw NotSupported.
xbase::Value readValue(std::string_view text, const FieldSpec& f);

// Left-fills a character value with '0' to `width` (a longer text keeps its
// first `width` characters).
std::string zeroFillLeft(std::string_view text, std::size_t width);

}  // namespace kova::exchange
