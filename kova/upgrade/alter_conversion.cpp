/*
 * Converts stored values from a column's old definition to its new one, and throws a KovaError
 * naming the value and the column when a value does not fit. convert sorts both columns into broad
 * kinds, picks the rule for the pair and finishes in a fit function that checks the target's
 * limits. Text going into numeric columns has two shortcuts, quickNumber on values and
 * quickNumberBytes on raw field bytes. Both decline whatever is not the common case, so they must
 * agree with the strict path on what they accept. describeConversion puts the same rules into
 * words and has to change along with convert.
 */
#include "kova/upgrade/alter_conversion.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <limits>
#include <optional>
#include <span>
#include <string_view>

#include "kova/runtime/kova_error.h"
#include "xbase/date.h"
#include "xbase/decimal.h"
#include "platform/text.h"
#include "xbase/error.h"
#include "xbase/record.h"

namespace kova {

namespace x = xbase;

namespace {

// The pair of kinds selects the conversion rule. Width, decimals and exact type matter later, in
// the fit functions.
enum class Kind { Text, Memo, Number, Integer, Date, DateTime, Logical, Other };

// Types not listed become Other, for which convert carries just nulls and blank strings.
Kind kindOf(const x::FieldDef& f) {
  switch (f.type) {
    case x::FieldType::Character:
    case x::FieldType::Varchar: return Kind::Text;
    case x::FieldType::Memo: return Kind::Memo;
    case x::FieldType::Numeric:
    case x::FieldType::Float:
    case x::FieldType::Double:
    case x::FieldType::Currency: return Kind::Number;
    case x::FieldType::Integer: return Kind::Integer;
    case x::FieldType::Date: return Kind::Date;
    case x::FieldType::DateTime: return Kind::DateTime;
    case x::FieldType::Logical: return Kind::Logical;
    default: return Kind::Other;
  }
}

// As platform::text::trimBlankNul, without a copy.
std::string_view trimmedView(std::string_view t) {
  while (!t.empty() && (t.back() == ' ' || t.back() == '\0')) t.remove_suffix(1);
  while (!t.empty() && t.front() == ' ') t.remove_prefix(1);
  // The view points into the caller's text and is valid only as long as that text lives.
  return t;
}

// Being noreturn, it can end a branch of a function that returns a value, as in textToDate.
[[noreturn]] void refuse(const std::string& shown, const x::FieldDef& to, const std::string& why) {
  throw KovaError(error_number::kInvalidArgument,
                  "value " + shown + " does not fit " + to.name + " " + x::fieldTypeText(to) + ": " + why);
}

std::string quoted(const std::string& s) { return "\"" + s + "\""; }

// An empty date becomes an empty text, not a row of zeros.
std::string dmy(x::Date d) {
  if (d.isEmpty()) return "";
  int y, m, dd;
  d.toYmd(y, m, dd);
  char buf[16];
  std::snprintf(buf, sizeof buf, "%02d/%02d/%04d", dd, m, y);
  return buf;
}

std::string dmyTime(const x::DateTime& t) {
  if (t.isEmpty()) return "";
  // Skips the 11 characters of date and separator and keeps hh:mm:ss, leaving out what follows the
  // seconds.
  return dmy(t.date()) + " " + t.iso().substr(11, 8);
}

// A whole text that reads as a number ("12", "-3.50", "+.5"), already
// trimmed; nullopt else. Decimals past the finest scale a decimal keeps are
// read only when they are zeros: any other would be lost, so the text is then
// refused as having more decimals than the column.
std::optional<x::Decimal> wholeNumber(std::string_view s, bool& tooFine) {
  tooFine = false;
  std::size_t i = 0;
  if (i < s.size() && (s[i] == '-' || s[i] == '+')) ++i;
  bool digit = false, point = false;
  int decimals = 0;
  for (; i < s.size(); ++i) {
    if (std::isdigit(static_cast<unsigned char>(s[i]))) {
      digit = true;
      // The count goes up only after the point, because && stops before the increment otherwise. A
      // nonzero digit beyond the finest scale sets the flag; zeros there change nothing.
      if (point && ++decimals > x::Decimal::kMaxScale && s[i] != '0') tooFine = true;
    } else if (s[i] == '.' && !point) {
      point = true;
    } else {
      return std::nullopt;
    }
  }
  // Refuses "-" and ".", and also keeps an empty text from reaching s[0] below.
  if (!digit) return std::nullopt;
  return x::Decimal::parse(s[0] == '+' ? s.substr(1) : s);
}

// Currency and integer columns have fixed decimals, so the definition's own count is not used for
// them.
int decimalsOf(const x::FieldDef& f) {
  if (f.type == x::FieldType::Currency) return 4;
  if (f.type == x::FieldType::Integer) return 0;
  return f.decimals;
}

// A number checked against the new column: no digit lost, within its width.
// `text` is the value as the refusal names it (in quotes when `quote`),
// spelled out only when the value is refused: a table's every row passes here.
x::Value fitNumber(const x::Decimal& d, std::string_view text, bool quote, const x::FieldDef& to) {
  auto shown = [&] { return quote ? quoted(std::string(text)) : std::string(text); };
  // A double has no decimal places to check against, so the value is taken at binary precision.
  if (to.type == x::FieldType::Double) return x::Value::dbl(d.toDouble());
  const int dec = decimalsOf(to);
  // Equality after rescaling means no digit was lost: for one decimal, 1.50 passes and 1.55 is
  // refused.
  if (d.rescaled(dec) != d) refuse(shown(), to, "it has more decimals than " + std::to_string(dec));
  if (to.type == x::FieldType::Integer) {
    // The range is checked in 64 bits before narrowing: 2147483647 passes, 2147483648 is refused.
    const auto u = d.rescaled(0).toInt64();
    if (u < std::numeric_limits<std::int32_t>::min() || u > std::numeric_limits<std::int32_t>::max())
      refuse(shown(), to, "it is outside the range of an integer");
    return x::Value::integer(static_cast<std::int32_t>(u));
  }
  if (to.type == x::FieldType::Currency) return x::Value::number(d);
  // The formatted text is thrown away; the call serves to find out whether the number fits the
  // width.
  try {
    (void)x::codec::formatNumeric(d, to.width, dec);
  } catch (const x::XbaseError&) {
    refuse(shown(), to, "it has more digits than the width holds");
  }
  return x::Value::number(d);
}

// The common case of a text read into an N or F column, in one pass: at
// most 18 digits, no more decimals than the column keeps, and the plain text
// of the value within the width. Those the strict path takes alike, to the
// scale; anything else, every refusal included, is left to it (nullopt).
// Blank text reads as 0, as there.
std::optional<x::Value> quickNumber(std::string_view t, const x::FieldDef& to) {
  if ((to.type != x::FieldType::Numeric && to.type != x::FieldType::Float) || to.decimals > x::Decimal::kMaxScale)
    return std::nullopt;
  const std::size_t n = t.size();
  // Characters below '0' wrap around to large unsigned values, so one comparison covers both ends
  // of the range.
  const auto digitAt = [&](std::size_t i) { return i < n && static_cast<unsigned char>(t[i] - '0') <= 9; };
  std::size_t i = 0;
  const bool neg = n > 0 && t[0] == '-';
  if (neg || (n > 0 && t[0] == '+')) ++i;
  const std::size_t digitsAt = i;
  while (i < n && t[i] == '0') ++i;
  // Leading zeros are passed over first so that they do not count towards the 18 digits.
  const std::size_t wholeAt = i;
  // Whole and fraction digits are gathered into one integer: "12.50" gives units 1250 and scale 2.
  std::uint64_t units = 0;
  for (; digitAt(i); ++i) units = units * 10 + static_cast<unsigned>(t[i] - '0');
  const std::size_t wholeEnd = i;
  std::size_t fractionAt = i;
  if (i < n && t[i] == '.') {
    fractionAt = ++i;
    for (; digitAt(i); ++i) units = units * 10 + static_cast<unsigned>(t[i] - '0');
  }
  const std::size_t scale = i - fractionAt;
  // Past 18 digits from the first that counts, the units may have wrapped.
  const bool anyDigit = wholeEnd > digitsAt || scale > 0;
  // The whole text must have been consumed, with at least one digit unless it is empty. Eighteen
  // digits stay below the limit of a signed 64-bit integer, so the cast and the negation further
  // down cannot overflow.
  if (i != n || (!anyDigit && n > 0) || (wholeEnd - wholeAt) + scale > 18 ||
      scale > static_cast<std::size_t>(to.decimals))
    return std::nullopt;
  // "-0.00" is plain zero and needs no room for a sign.
  const bool negative = neg && units != 0;
  // Sign, integer digits (at least one), point and the column's decimals.
  const std::size_t length = (negative ? 1 : 0) + std::max<std::size_t>(wholeEnd - wholeAt, 1) +
                             (to.decimals > 0 ? static_cast<std::size_t>(to.decimals) + 1 : 0);
  // With width 5 and 2 decimals, "-5" needs 1 + 1 + 3 = 5 positions and fits; "-15" needs 6 and
  // goes to the strict path.
  if (length > static_cast<std::size_t>(to.width)) return std::nullopt;
  const auto u = static_cast<std::int64_t>(units);
  return x::Value::number(x::Decimal(negative ? -u : u, static_cast<int>(scale)));
}

bool isDigit(char c) { return static_cast<unsigned char>(c - '0') <= 9; }

// The old field's bytes written as the N or F column stores the number the
// strict path reads from them: right-aligned, with the column's decimals.
// The same texts as plainNumber, in one pass over the text and one over the
// field, as every record of the table comes here.
bool quickNumberBytes(std::string_view field, std::span<std::uint8_t> out, int width, int decimals) {
  // The output must be exactly as wide as the column, since the filling below works back from its
  // end.
  if (out.size() != static_cast<std::size_t>(width)) return false;
  const char* s = field.data();
  std::size_t b = 0, e = field.size();
  while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\0')) --e;
  while (b < e && s[b] == ' ') ++b;
  // Remembered to tell a blank field from a lone sign: neither has digits, but the blank one ends
  // where it starts and counts as 0, while "-" is declined.
  const std::size_t textAt = b;
  bool negative = false;
  // Steps over either sign and keeps only whether it was a minus.
  if (b < e && (s[b] == '-' || s[b] == '+')) negative = s[b++] == '-';
  const std::size_t digitsAt = b;
  while (b < e && s[b] == '0') ++b;
  const std::size_t wholeAt = b;
  while (b < e && isDigit(s[b])) ++b;
  const std::size_t wholeEnd = b;
  std::size_t fractionAt = b;
  if (b < e && s[b] == '.') {
    fractionAt = ++b;
    while (b < e && isDigit(s[b])) ++b;
  }
  const std::size_t whole = wholeEnd - wholeAt, scale = b - fractionAt;
  // These are the limits of quickNumber. The scale test also keeps the subtraction for the padding
  // zeros from going below zero.
  if (b != e || (wholeEnd == digitsAt && scale == 0 && e > textAt) || whole + scale > 18 ||
      scale > static_cast<std::size_t>(decimals))
    return false;
  // With no whole digits left the value may be zero: "-0.05" keeps its sign, "-0.00" loses it. A
  // nonzero whole part needs no such look.
  if (negative && whole == 0) {
    negative = false;
    for (std::size_t k = fractionAt; k < e; ++k) negative = negative || s[k] != '0';
  }
  const std::size_t length = (negative ? 1 : 0) + std::max<std::size_t>(whole, 1) +
                             (decimals > 0 ? static_cast<std::size_t>(decimals) + 1 : 0);
  if (length > out.size()) return false;
  // Filled from the right, and only after the last check, so a declined field leaves the output
  // untouched. For "-1.5" with width 7 and 2 decimals: one padding zero, then 5, the point, 1, the
  // minus and two blanks, giving "  -1.50".
  std::uint8_t* q = out.data() + out.size();
  if (decimals > 0) {
    for (std::size_t k = static_cast<std::size_t>(decimals) - scale; k > 0; --k) *--q = '0';
    for (std::size_t k = e; k > fractionAt; --k) *--q = static_cast<std::uint8_t>(s[k - 1]);
    *--q = '.';
  }
  // ".5" is stored with a zero before the point.
  if (whole == 0) *--q = '0';
  for (std::size_t k = wholeEnd; k > wholeAt; --k) *--q = static_cast<std::uint8_t>(s[k - 1]);
  if (negative) *--q = '-';
  while (q > out.data()) *--q = ' ';
  return true;
}

// Memo text is kept as it is. For other columns trailing blanks go before the length is measured,
// so "abc" from a 20-wide column fits one of width 3. Leading blanks count as text.
x::Value fitText(const std::string& text, const x::FieldDef& to) {
  std::string t = to.type == x::FieldType::Memo ? text : platform::text::rtrimBlankNul(text);
  if (to.type != x::FieldType::Memo && static_cast<int>(t.size()) > to.width)
    refuse(quoted(t), to, "it is longer than " + std::to_string(to.width) + " characters");
  return x::Value::string(t);
}

std::string numberText(const x::Value& v, const x::FieldDef& from) {
  // Doubles are taken to six decimals, which removes the binary tail of values such as 0.1.
  if (v.kind() == x::Value::Kind::Double) return x::Decimal::fromDouble(v.asDouble(), 6).toString();
  if (v.kind() == x::Value::Kind::Integer) return std::to_string(v.asInteger());
  // Numeric and float values show the old column's decimals, so 1.5 from a column with two reads
  // "1.50"; currency values use their own scale.
  return v.asDecimal().toString(from.type == x::FieldType::Numeric || from.type == x::FieldType::Float
                                    ? from.decimals
                                    : v.asDecimal().scale());
}

x::Value blank(const x::FieldDef& to) {
  switch (kindOf(to)) {
    case Kind::Text:
    case Kind::Memo: return x::Value::string("");
    case Kind::Number:
    // Zero passes through fitNumber so that it gets the kind of value the column takes: double,
    // integer or decimal.
    case Kind::Integer: return fitNumber(x::Decimal(), "0", false, to);
    case Kind::Date: return x::Value::date(x::Date());
    case Kind::DateTime: return x::Value::dateTime(x::DateTime());
    case Kind::Logical: return x::Value::logical(false);
    case Kind::Other: break;
  }
  return x::Value::string("");
}

// A parsing error is turned into a refusal that names the column, which the library's own error
// could not do.
x::Value textToDate(const std::string& t, const x::FieldDef& to) {
  try {
    return x::Value::date(x::Date::parse(t));
  } catch (const x::XbaseError&) {
    refuse(quoted(t), to, "it is not a date");
  }
}

x::Value textToDateTime(const std::string& t, const x::FieldDef& to) {
  try {
    return x::Value::dateTime(x::DateTime::parse(t));
  } catch (const x::XbaseError&) {
    refuse(quoted(t), to, "it is not a date and time");
  }
}

// Each branch returns, refuses, or drops through to the last two statements, which deal with pairs
// that have no rule. The quick flag does no more than allow the quickNumber attempt.
x::Value convert(const x::Value& v, const x::FieldDef& from, const x::FieldDef& to, bool quick) {
  // A null survives only in a nullable column; elsewhere it becomes the column's blank value.
  if (v.isNull()) return to.nullable ? v : blank(to);
  const Kind a = kindOf(from), b = kindOf(to);
  const bool textual = a == Kind::Text || a == Kind::Memo;
  if (textual) {
    const std::string& s = v.asString();
    if (b == Kind::Number || b == Kind::Integer) {
      const std::string_view t = trimmedView(s);
      // Has to come before wholeNumber, which finds no digit in a blank text and would have it
      // refused.
      if (t.empty()) return fitNumber(x::Decimal(), "", true, to);
      // No result here is not a refusal: the strict steps below decide and word the error.
      if (quick)
        if (auto q = quickNumber(t, to)) return *std::move(q);
      bool tooFine = false;
      auto d = wholeNumber(t, tooFine);
      if (!d) refuse(quoted(std::string(t)), to, "it is not a number");
      // A double column is exempt because it does not keep exact decimals anyway.
      if (tooFine && to.type != x::FieldType::Double)
        refuse(quoted(std::string(t)), to, "it has more decimals than " + std::to_string(decimalsOf(to)));
      return fitNumber(*d, t, true, to);
    }
    // Dates and logicals are read from the trimmed copy, while text targets get the original so
    // that leading blanks are kept.
    const std::string t = platform::text::trimBlankNul(s);
    switch (b) {
      case Kind::Text:
      case Kind::Memo: return fitText(s, to);
      case Kind::Number:
      case Kind::Integer: break;  // above
      case Kind::Date: return textToDate(t, to);
      case Kind::DateTime: return textToDateTime(t, to);
      case Kind::Logical: {
        std::string u;
        for (char c : t) u += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        // Blank counts as false. The letters were raised to capitals above, so "n" and ".f." are
        // accepted too.
        if (u.empty() || u == "F" || u == "N" || u == ".F." || u == ".N.") return x::Value::logical(false);
        if (u == "T" || u == "Y" || u == ".T." || u == ".Y.") return x::Value::logical(true);
        refuse(quoted(t), to, "it is not a logical value");
      }
      case Kind::Other: break;
    }
  } else if (a == Kind::Number || a == Kind::Integer) {
    // Serves as the new text, as the name of the value in a refusal and, for doubles, as the
    // source of the decimal.
    const std::string shown = numberText(v, from);
    switch (b) {
      case Kind::Text:
      case Kind::Memo: return fitText(shown, to);
      case Kind::Number:
      case Kind::Integer:
        // A double is rebuilt from its six-decimal text: 0.1 then compares equal at one decimal,
        // which its exact binary value would not.
        return fitNumber(v.kind() == x::Value::Kind::Double ? x::Decimal::parse(shown) : v.asDecimal(), shown, false,
                         to);
      case Kind::Logical:
        if (v.asDecimal().isZero()) return x::Value::logical(false);
        if (v.asDecimal() == x::Decimal(1)) return x::Value::logical(true);
        refuse(shown, to, "only 0 and 1 are logical values");
      default: break;
    }
  } else if (a == Kind::Date) {
    const x::Date d = v.asDate();
    switch (b) {
      case Kind::Text:
      case Kind::Memo: return fitText(dmy(d), to);
      case Kind::Date: return v;
      case Kind::DateTime: return x::Value::dateTime(x::DateTime(d, 0));
      default:
        // An empty date can become the blank of another type; a real date goes on to the final
        // refusal.
        if (d.isEmpty()) return blank(to);
        break;
    }
  } else if (a == Kind::DateTime) {
    const x::DateTime t = v.asDateTime();
    switch (b) {
      case Kind::Text:
      case Kind::Memo: return fitText(dmyTime(t), to);
      case Kind::DateTime: return v;
      case Kind::Date:
        // 20/06/2007 18:05:09 is refused, while the same day at midnight passes.
        if (t.millis() != 0) refuse(dmyTime(t), to, "the time of day would be lost");
        return x::Value::date(t.date());
      default:
        if (t.isEmpty()) return blank(to);
        break;
    }
  } else if (a == Kind::Logical) {
    const bool l = v.asLogical();
    switch (b) {
      case Kind::Text:
      case Kind::Memo: return fitText(l ? "T" : "F", to);
      case Kind::Logical: return v;
      case Kind::Number:
      case Kind::Integer: return fitNumber(x::Decimal(l ? 1 : 0), l ? "1" : "0", false, to);
      default: break;
    }
  }
  // A blank string loses nothing, so it is carried even between types without a rule.
  if (v.kind() == x::Value::Kind::String && platform::text::trimBlankNul(v.asString()).empty()) return blank(to);
  // The message names the old column and its type in place of the value, as the pair itself is the
  // problem.
  refuse("of " + from.name + " " + x::fieldTypeText(from), to, "the types do not convert");
}

}  // namespace

x::Value convertForAlter(const x::Value& v, const x::FieldDef& from, const x::FieldDef& to) {
  return convert(v, from, to, true);
}

// An empty converter means that the pair has no byte form. With a converter, a false result for a
// field means it must go through the value conversion, which also words the refusals.
x::Table::BytesConverter quickConversionForAlter(const x::FieldDef& from, const x::FieldDef& to) {
  if (from.type != x::FieldType::Character || (to.type != x::FieldType::Numeric && to.type != x::FieldType::Float))
    return {};
  // A negative count would turn into a huge number when cast to an unsigned size.
  if (to.decimals < 0 || to.decimals > x::Decimal::kMaxScale) return {};
  // Width and decimals are copied, so the converter does not depend on the column definition
  // outliving this call.
  return [width = to.width, decimals = to.decimals](std::string_view field, std::span<std::uint8_t> out) {
    return quickNumberBytes(field, out, width, decimals);
  };
}

// Goes through the full checks for each value and gives what convertForAlter is expected to give
// by the shorter way.
x::Value strictConversionForAlter(const x::Value& v, const x::FieldDef& from, const x::FieldDef& to) {
  return convert(v, from, to, false);
}

std::string describeConversion(const x::FieldDef& from, const x::FieldDef& to) {
  const Kind a = kindOf(from), b = kindOf(to);
  const bool textA = a == Kind::Text || a == Kind::Memo, textB = b == Kind::Text || b == Kind::Memo;
  const bool numA = a == Kind::Number || a == Kind::Integer, numB = b == Kind::Number || b == Kind::Integer;
  // A memo has no width to exceed, so the length warning is left out for it.
  const std::string fit = b == Kind::Memo ? "" : ", refused when longer than " + std::to_string(to.width);
  if (textA && textB) return "text kept, trailing blanks removed" + fit;
  // "Whole" refers to the text, not to integers: "12.50" is accepted where the column has the
  // decimals, "12a" is not.
  if (textA && numB) return "text read as a whole number (blank is 0), refused when not a number or it does not fit";
  if (textA && b == Kind::Date) return "text read as a date (blank is empty), refused when not a date";
  if (textA && b == Kind::DateTime) return "text read as a date and time (blank is empty), refused when unreadable";
  if (textA && b == Kind::Logical) return "T/F/Y/N read as logical (blank is false), anything else refused";
  if (numA && textB) return "number written as text with its decimals" + fit;
  if (numA && numB) return "number kept, refused when a digit would be lost";
  if (numA && b == Kind::Logical) return "0 false, 1 true, anything else refused";
  if (a == Kind::Date && textB) return "date written as dd/mm/yyyy" + fit;
  if (a == Kind::Date && b == Kind::Date) return "kept";
  if (a == Kind::Date && b == Kind::DateTime) return "date at 00:00:00";
  if (a == Kind::DateTime && textB) return "date and time written as dd/mm/yyyy hh:mm:ss" + fit;
  if (a == Kind::DateTime && b == Kind::Date) return "date kept, refused when the time of day is not 00:00:00";
  if (a == Kind::DateTime && b == Kind::DateTime) return "kept";
  if (a == Kind::Logical && textB) return "written as T or F" + fit;
  if (a == Kind::Logical && numB) return "1 for true, 0 for false";
  if (a == Kind::Logical && b == Kind::Logical) return "kept";
  // Reached by pairs such as a number into a date, matching the end of convert.
  return "no conversion: only blank values are carried, any other value refused";
}

}  // namespace kova
