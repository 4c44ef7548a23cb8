// The platform's conversions between values and text, as the expression
// functions STR(), DTOC(), TTOC(), TRANSFORM(), VAL() and CTOD() perform
// them. Index keys are built from these texts, so widths, padding, rounding
// and the overflow form must match the platform byte for byte:
//   STR(n, w, d)  right-aligned in w; decimals dropped first when the number
//                 does not fit, then w asterisks;
//   DTOC(d)       dd/mm/yyyy ("  /  /    " for the empty date);
//   TTOC(t)       dd/mm/yyyy hh:mm:ss AM (12-hour clock, the platform default);
//   CTOD(s)       day/month/year, two-digit years 90-99 in the 1900s and
//                 00-89 in the 2000s; anything unparsable is the empty date.
// None of these throw except where noted.
#pragma once

#include <string>
#include <string_view>

#include "xbase/date.h"
#include "xbase/decimal.h"
#include "xbase/value.h"

namespace kova::xbase::exprtext {

std::string str(const Decimal& n, int width, int decimals);
std::string dtoc(Date d);
// format: 0 dd/mm/yyyy hh:mm:ss AM, 1 yyyymmddhhmmss, 2 hh:mm:ss AM, 3 yyyy-mm-ddThh:mm:ss.
std::string ttoc(DateTime t, int format);
Date ctod(std::string_view text);
// The leading number of a text ("  12.5abc" gives 12.5; none gives 0).
Decimal val(std::string_view text);
// A value as TRANSFORM() without a picture shows it.
std::string display(const Value& v);

}  // namespace kova::xbase::exprtext
