/*
 * Computes the value of a bound expression tree by recursive descent, one Value per node.
 * Evaluator::eval() dispatches on the node kind. Operators go through binary() to the comparison
 * and arithmetic helpers; functions go through call(), which handles lazy and null-aware ones
 * itself and passes the rest to pure() with non-null arguments. Nothing is kept between calls: the
 * only shared state is the read-only input. Argument counts and operand types are not checked
 * again here, so a tree must be bound first.
 */
#include "xbase/expr_eval.h"

#include <algorithm>
#include <cmath>
#include <compare>
#include <optional>

#include "xbase/error.h"
#include "xbase/expr_functions.h"
#include "xbase/expr_text.h"

namespace kova::xbase::expr {

namespace {

using Kind = Value::Kind;

// The platform's longest text; REPLICATE() and friends refuse to build more.
constexpr std::int64_t kMaxText = 16 * 1024 * 1024;

// The file is left empty because Expression adds it when it rethrows.
[[noreturn]] void invalid(const std::string& what) {
  throw XbaseError(ErrorCode::InvalidArgument, "", what);
}

bool isDoubleKind(const Value& v) { return v.kind() == Kind::Double; }

std::size_t trailingBlanks(const std::string& s) {
  std::size_t end = s.find_last_not_of(' ');
  // A text of blanks only counts in full; "ab  " gives 2.
  return end == std::string::npos ? s.size() : s.size() - end - 1;
}

// A count argument (width, length, repetitions) clamped to what a text can hold.
std::int64_t countOf(const Value& v) {
  Decimal d = v.asDecimal();
  if (d.isNegative()) return 0;
  // One past the limit is enough for checkLength() to refuse the value, and it keeps huge numbers
  // away from the integer conversion.
  if (d > Decimal(kMaxText)) return kMaxText + 1;
  return d.toInt64();
}

void checkLength(std::int64_t n, const char* fn) {
  if (n > kMaxText) invalid(std::string(fn) + "(): result longer than " + std::to_string(kMaxText) + " bytes");
}

// Three-way comparison of two non-null values of the same kind class. With
// `prefix`, a text that begins with the other compares equal (single `=`).
std::strong_ordering compareValues(const Value& a, const Value& b, bool prefix) {
  if (a.kind() == Kind::String) {
    const std::string& x = a.asString();
    const std::string& y = b.asString();
    // The test is one-sided: "abc" matches "ab", but "ab" does not match "abc". An empty right
    // side matches every text.
    if (prefix && x.compare(0, y.size(), y) == 0) return std::strong_ordering::equal;
    int c = x.compare(y);  // char_traits<char> compares as unsigned char
    return c < 0 ? std::strong_ordering::less : c > 0 ? std::strong_ordering::greater : std::strong_ordering::equal;
  }
  if (a.isNumeric()) {
    // One double operand moves the whole comparison to double; otherwise it stays exact.
    if (isDoubleKind(a) || isDoubleKind(b)) {
      double x = a.asDouble(), y = b.asDouble();
      return x < y ? std::strong_ordering::less : x > y ? std::strong_ordering::greater : std::strong_ordering::equal;
    }
    return a.asDecimal() <=> b.asDecimal();
  }
  if (a.kind() == Kind::Logical) return a.asLogical() <=> b.asLogical();
  if (a.kind() == Kind::Date && b.kind() == Kind::Date) return a.asDate() <=> b.asDate();
  // Reached also when a date meets a date-time; both sides are then compared as date-times.
  return a.asDateTime() <=> b.asDateTime();
}

Value arithmetic(Op op, const Value& a, const Value& b) {
  // A single double operand makes the result double, even if the other one is a decimal.
  if (isDoubleKind(a) || isDoubleKind(b)) {
    double x = a.asDouble(), y = b.asDouble();
    switch (op) {
      case Op::Add: return Value::dbl(x + y);
      case Op::Sub: return Value::dbl(x - y);
      case Op::Mul: return Value::dbl(x * y);
      default:
        // Tested explicitly because a floating-point division would not throw by itself.
        if (y == 0) invalid("division by zero");
        return Value::dbl(x / y);
    }
  }
  Decimal x = a.asDecimal(), y = b.asDecimal();
  switch (op) {
    case Op::Add: return Value::number(x + y);
    case Op::Sub: return Value::number(x - y);
    case Op::Mul: return Value::number(x * y);
    default: {
      if (y.isZero()) invalid("division by zero");
      // Keeps at least 10 decimals, or more if an operand has more, up to kMaxScale. For 1/3 both
      // scales are 0, so the quotient gets 10 decimals.
      int scale = std::min(Decimal::kMaxScale, std::max({x.scale(), y.scale(), 10}));
      return Value::number(x.divide(y, scale));
    }
  }
}

std::int32_t daysOf(const Value& n) {
  std::int64_t d = n.asDecimal().toInt64();
  // The bound makes the narrowing cast below lossless and lets addOrSubtract() negate the count
  // without overflow.
  if (d > 3'000'000 || d < -3'000'000) throw XbaseError(ErrorCode::NumericOverflow, "", "date arithmetic out of range");
  return static_cast<std::int32_t>(d);
}

DateTime plusSeconds(DateTime t, const Value& seconds) {
  // Fractions of a second count down to the millisecond: 1.5 becomes 1500.
  Decimal ms = (seconds.asDecimal() * Decimal(1000)).rescaled(0);
  // Widen before multiplying, since a day number times the milliseconds of a day exceeds 32 bits.
  std::int64_t total = static_cast<std::int64_t>(t.julian()) * DateTime::kMsPerDay + t.millis() + ms.toInt64();
  std::int64_t jd = total / DateTime::kMsPerDay, rest = total % DateTime::kMsPerDay;
  // C++ division truncates toward zero, so a negative total leaves a negative remainder; borrowing
  // a day brings it back into the range of a day.
  if (rest < 0) rest += DateTime::kMsPerDay, --jd;
  // Checked before the cast, so a day number that does not fit 32 bits is refused instead of
  // wrapping.
  if (jd <= 0 || jd > 0x7fffffff) throw XbaseError(ErrorCode::NumericOverflow, "", "date-time arithmetic out of range");
  return DateTime::fromRaw(static_cast<std::int32_t>(jd), static_cast<std::int32_t>(rest));
}

// Picks the meaning of + and - from the operand kinds: texts first, then dates, then date-times,
// and plain numbers last.
Value addOrSubtract(Op op, const Value& a, const Value& b) {
  if (a.kind() == Kind::String) {
    const std::string& x = a.asString();
    const std::string& y = b.asString();
    if (op == Op::Add) return Value::string(x + y);
    // The blanks are moved, not dropped, so the result is as long as both operands together: "ab
    // " - "c" gives "abc  ".
    std::size_t blanks = trailingBlanks(x);
    return Value::string(x.substr(0, x.size() - blanks) + y + std::string(blanks, ' '));
  }
  if (a.kind() == Kind::Date || b.kind() == Kind::Date) {
    if (a.kind() == Kind::Date && b.kind() == Kind::Date)
      return Value::number(Decimal(static_cast<std::int64_t>(a.asDate().julian()) - b.asDate().julian()));
    const Value& d = a.kind() == Kind::Date ? a : b;
    const Value& n = a.kind() == Kind::Date ? b : a;
    // An empty date has no day to count from, so it stays empty whatever is added.
    if (d.asDate().isEmpty()) return d;
    std::int32_t days = daysOf(n);
    return Value::date(d.asDate().plusDays(op == Op::Add ? days : -days));
  }
  if (a.kind() == Kind::DateTime || b.kind() == Kind::DateTime) {
    if (a.kind() == Kind::DateTime && b.kind() == Kind::DateTime) {
      DateTime x = a.asDateTime(), y = b.asDateTime();
      std::int64_t ms = (static_cast<std::int64_t>(x.julian()) - y.julian()) * DateTime::kMsPerDay + x.millis() - y.millis();
      // The difference is in seconds with three decimals: 1500 ms gives 1.500. This is the unit
      // plusSeconds() takes back.
      return Value::number(Decimal(ms, 3));
    }
    const Value& t = a.kind() == Kind::DateTime ? a : b;
    const Value& n = a.kind() == Kind::DateTime ? b : a;
    if (t.asDateTime().isEmpty()) return t;
    // Subtraction is addition of the negated seconds, so range checks live in one place.
    return Value::dateTime(plusSeconds(t.asDateTime(), op == Op::Add ? n : Value::number(-n.asDecimal())));
  }
  return arithmetic(op, a, b);
}

bool isEmptyValue(const Value& v) {
  switch (v.kind()) {
    // Null is not empty; call() relies on this by asking before its general null check.
    case Kind::Null: return false;
    case Kind::String:
      // Tabs and line ends count as blank here, whereas trimming removes spaces only.
      return v.asString().find_first_not_of(" \t\r\n") == std::string::npos;
    case Kind::Number: return v.asDecimal().isZero();
    case Kind::Double: return v.asDouble() == 0;
    case Kind::Integer: return v.asInteger() == 0;
    case Kind::Logical: return !v.asLogical();
    case Kind::Date: return v.asDate().isEmpty();
    case Kind::DateTime: return v.asDateTime().isEmpty();
  }
  return false;
}

std::string asText(const Value& v) { return v.kind() == Kind::String ? v.asString() : exprtext::display(v); }

std::string bintoc(const Value& v, int size) {
  std::int64_t n = v.asDecimal().toInt64();
  // The signed range of the given byte count: size 1 gives -128 to 127.
  std::int64_t lo = -(std::int64_t{1} << (size * 8 - 1)), hi = -lo - 1;
  if (n < lo || n > hi)
    throw XbaseError(ErrorCode::NumericOverflow, "",
                     "BINTOC(): " + std::to_string(n) + " does not fit in " + std::to_string(size) + " byte(s)");
  // Flipping the sign bit makes the big-endian bytes sort as the numbers do.
  std::uint64_t u = static_cast<std::uint64_t>(n) ^ (std::uint64_t{1} << (size * 8 - 1));
  std::string out(static_cast<size_t>(size), '\0');
  // Fills from the last byte backwards, giving big-endian order. With size 1, -1 becomes 7F, 0
  // becomes 80 and 1 becomes 81, which sort in numeric order.
  for (int i = size - 1; i >= 0; --i, u >>= 8) out[static_cast<size_t>(i)] = static_cast<char>(u & 0xff);
  return out;
}

Value roundNumber(const Value& v, int decimals) {
  decimals = std::clamp(decimals, -18, Decimal::kMaxScale);
  if (isDoubleKind(v)) {
    double p = std::pow(10.0, decimals);
    // std::round takes halves away from zero, so 2.5 at 0 decimals gives 3.
    return Value::dbl(std::round(v.asDouble() * p) / p);
  }
  Decimal d = v.asDecimal();
  if (decimals >= 0) return Value::number(d.rescaled(decimals));
  Decimal p(1);
  for (int i = 0; i < -decimals; ++i) p = p * Decimal(10);
  // Negative decimals round to tens, hundreds and so on: 1234 at -2 is divided by 100 to 12, then
  // multiplied back to 1200.
  return Value::number(d.divide(p, 0) * p);
}

Value truncateNumber(const Value& v) {
  if (v.kind() == Kind::Integer) return v;
  if (isDoubleKind(v)) return Value::dbl(std::trunc(v.asDouble()));
  return Value::number(Decimal(v.asDecimal().toInt64()));
}

Value absolute(const Value& v) {
  // The absolute value of INT32_MIN does not fit an int, so that one value falls through to the
  // decimal branch.
  if (v.kind() == Kind::Integer && v.asInteger() != INT32_MIN) return Value::integer(std::abs(v.asInteger()));
  if (isDoubleKind(v)) return Value::dbl(std::fabs(v.asDouble()));
  Decimal d = v.asDecimal();
  return Value::number(d.isNegative() ? -d : d);
}

// Width must already be checked by checkLength(), as the gap is allocated here. Only the first
// byte of the filler is used.
std::string pad(Fn fn, const std::string& s, std::int64_t width, const std::string& filler) {
  auto w = static_cast<std::size_t>(width);
  // A text that is too long loses its right end, for PADL as well: "abcde" at width 3 gives "abc".
  if (s.size() >= w) return s.substr(0, w);
  char c = filler.empty() ? ' ' : filler[0];
  std::size_t gap = w - s.size();
  if (fn == Fn::Padl) return std::string(gap, c) + s;
  if (fn == Fn::Padr) return s + std::string(gap, c);
  // An odd gap puts the extra filler on the right: a gap of 3 becomes 1 left and 2 right.
  return std::string(gap / 2, c) + s + std::string(gap - gap / 2, c);
}

std::string trim(Fn fn, const std::string& s) {
  std::size_t b = fn == Fn::Rtrim ? 0 : s.find_first_not_of(' ');
  // Text of blanks only, for ALLTRIM and LTRIM. RTRIM reaches the same empty result below, where
  // npos + 1 wraps to 0.
  if (b == std::string::npos) return "";
  std::size_t e = fn == Fn::Ltrim ? s.size() : s.find_last_not_of(' ') + 1;
  return s.substr(b, e - b);
}

Value yearMonthDay(Fn fn, const Value& v) {
  Date d = v.asDate();
  // An empty date has no parts to split, so its year, month and day are all 0.
  if (d.isEmpty()) return Value::number(Decimal(0));
  int y = 0, m = 0, day = 0;
  d.toYmd(y, m, day);
  return Value::number(Decimal(fn == Fn::Year ? y : fn == Fn::Month ? m : day));
}

Value strOf(const std::vector<Value>& a) {
  // Defaults are width 10 and no decimals; the caps of 255 and 18 also make the casts to int
  // lossless.
  int width = a.size() > 1 ? static_cast<int>(std::min<std::int64_t>(countOf(a[1]), 255)) : 10;
  int decimals = a.size() > 2 ? static_cast<int>(std::min<std::int64_t>(countOf(a[2]), 18)) : 0;
  Decimal n;
  try {
    n = a[0].asDecimal();
  } catch (const XbaseError& e) {
    // Only an overflow becomes a row of asterisks as wide as the field; other errors still reach
    // the caller.
    if (e.code() != ErrorCode::NumericOverflow) throw;
    return Value::string(std::string(static_cast<size_t>(width), '*'));
  }
  return Value::string(exprtext::str(n, width, decimals));
}

class Evaluator {
 public:
  explicit Evaluator(const EvalInput& in) : in_(in) {}

  Value eval(const Node& n) const {
    switch (n.kind) {
      case NodeKind::Literal: return n.value;
      // The record is dereferenced unchecked: a null record is allowed only for trees that
      // Expression::isConstant() accepts.
      case NodeKind::Field: return in_.record->field(n.field);
      case NodeKind::Unary: return unary(n);
      case NodeKind::Binary: return binary(n);
      case NodeKind::Call: return call(n);
    }
    return Value();
  }

 private:
  Value unary(const Node& n) const {
    Value a = eval(*n.args[0]);
    if (a.isNull()) return a;
    switch (n.op) {
      case Op::Not: return Value::logical(!a.asLogical());
      case Op::Pos: return a;
      default:
        if (isDoubleKind(a)) return Value::dbl(-a.asDouble());
        // Integers are negated as decimals, so the smallest int has no overflow.
        return Value::number(-a.asDecimal());
    }
  }

  // Three-valued AND / OR: a decided left side skips the right one.
  Value logical(const Node& n) const {
    bool isAnd = n.op == Op::And;
    Value a = eval(*n.args[0]);
    // AND is decided by false and OR by true, that is, by a value unlike isAnd. So .F. AND NULL is
    // .F., and NULL AND .F. is .F. through the right side, but .T. AND NULL is null.
    if (!a.isNull() && a.asLogical() != isAnd) return a;
    Value b = eval(*n.args[1]);
    if (!b.isNull() && b.asLogical() != isAnd) return b;
    if (a.isNull() || b.isNull()) return Value();
    return Value::logical(isAnd);
  }

  Value binary(const Node& n) const {
    if (n.op == Op::And || n.op == Op::Or) return logical(n);
    Value a = eval(*n.args[0]);
    Value b = eval(*n.args[1]);
    // Both sides are already evaluated here, so an error on the right is thrown even if the left
    // is null.
    if (a.isNull() || b.isNull()) return Value();
    switch (n.op) {
      case Op::Add:
      case Op::Sub: return addOrSubtract(n.op, a, b);
      case Op::Mul:
      case Op::Div: return arithmetic(n.op, a, b);
      case Op::EqEq:
        if (a.kind() == Kind::String) return Value::logical(a.asString() == b.asString());
        return Value::logical(compareValues(a, b, false) == 0);
      case Op::Eq: return Value::logical(compareValues(a, b, true) == 0);
      case Op::Ne: return Value::logical(compareValues(a, b, true) != 0);
      // Ordering also uses the prefix rule, which keeps it consistent with `=`: "abc" is neither
      // less nor greater than "ab", and both <= and >= hold.
      case Op::Lt: return Value::logical(compareValues(a, b, true) < 0);
      case Op::Gt: return Value::logical(compareValues(a, b, true) > 0);
      case Op::Le: return Value::logical(compareValues(a, b, true) <= 0);
      case Op::Ge: return Value::logical(compareValues(a, b, true) >= 0);
      case Op::Contains: {
        const std::string& x = a.asString();
        // Looks for the left text inside the right one; an empty left text is never contained.
        return Value::logical(!x.empty() && b.asString().find(x) != std::string::npos);
      }
      default: return Value();
    }
  }

  Value call(const Node& n) const {
    Fn fn = n.function->id;
    switch (fn) {
      case Fn::Iif: {
        Value c = eval(*n.args[0]);
        // Only the chosen branch is evaluated, so IIF(n=0, 0, 1/n) never divides by zero. A null
        // condition takes the third argument.
        return eval(*n.args[!c.isNull() && c.asLogical() ? 1 : 2]);
      }
      case Fn::Nvl: {
        Value a = eval(*n.args[0]);
        // The fallback is evaluated only when needed.
        return a.isNull() ? eval(*n.args[1]) : a;
      }
      case Fn::Deleted: return Value::logical(in_.record->deleted());
      case Fn::Recno: return Value::number(Decimal(static_cast<std::int64_t>(in_.record->recno())));
      default: break;
    }
    std::vector<Value> a;
    a.reserve(n.args.size());
    for (const auto& arg : n.args) a.push_back(eval(*arg));
    // ISNULL, EMPTY and TRANSFORM give a result for null, so they must come before the loop that
    // turns any null argument into a null result.
    if (fn == Fn::Isnull) return Value::logical(a[0].isNull());
    if (fn == Fn::Empty) return Value::logical(isEmptyValue(a[0]));
    if (fn == Fn::Transform && a[0].isNull()) return Value::string(".NULL.");
    // This covers every argument, so INLIST(1, 1, NULL) is null despite the match.
    for (const Value& v : a) {
      if (v.isNull()) return Value();
    }
    return pure(n, fn, a);
  }

  // The functions whose result depends on their non-null arguments only.
  Value pure(const Node& n, Fn fn, const std::vector<Value>& a) const {
    switch (fn) {
      case Fn::Str: return strOf(a);
      case Fn::Dtos: return Value::string(a[0].asDate().dtos());
      case Fn::Dtoc:
        if (a.size() > 1 && countOf(a[1]) == 1) return Value::string(a[0].asDate().dtos());
        return Value::string(exprtext::dtoc(a[0].asDate()));
      case Fn::Ttoc: return Value::string(exprtext::ttoc(a[0].asDateTime(), a.size() > 1 ? static_cast<int>(countOf(a[1])) : 0));
      case Fn::Upper: return Value::string(in_.caseMap->upper(a[0].asString()));
      case Fn::Lower: return Value::string(in_.caseMap->lower(a[0].asString()));
      case Fn::Left: {
        const std::string& s = a[0].asString();
        return Value::string(s.substr(0, static_cast<size_t>(std::min<std::int64_t>(countOf(a[1]), static_cast<std::int64_t>(s.size())))));
      }
      case Fn::Right: {
        const std::string& s = a[0].asString();
        // Limiting the count to the text's length keeps the subtraction below from wrapping.
        auto k = static_cast<size_t>(std::min<std::int64_t>(countOf(a[1]), static_cast<std::int64_t>(s.size())));
        return Value::string(s.substr(s.size() - k));
      }
      case Fn::Substr: {
        const std::string& s = a[0].asString();
        // Zero and negative starts count as 1, so SUBSTR("abc", 0, 2) gives "ab".
        std::int64_t start = std::max<std::int64_t>(countOf(a[1]), 1);
        if (start > static_cast<std::int64_t>(s.size())) return Value::string("");
        // Without a length the whole size is asked for; substr() stops at the end, so
        // SUBSTR("abcd", 2) gives "bcd".
        std::int64_t len = a.size() > 2 ? countOf(a[2]) : static_cast<std::int64_t>(s.size());
        return Value::string(s.substr(static_cast<size_t>(start - 1), static_cast<size_t>(len)));
      }
      case Fn::Padl: case Fn::Padr: case Fn::Padc: {
        std::int64_t w = countOf(a[1]);
        checkLength(w, n.function->name);
        return Value::string(pad(fn, asText(a[0]), w, a.size() > 2 ? a[2].asString() : std::string(" ")));
      }
      case Fn::Alltrim: case Fn::Ltrim: case Fn::Rtrim: return Value::string(trim(fn, a[0].asString()));
      case Fn::Val: return Value::number(exprtext::val(a[0].asString()));
      case Fn::Bintoc: return Value::string(bintoc(a[0], a.size() > 1 ? static_cast<int>(countOf(a[1])) : 4));
      case Fn::Transform: {
        std::string s = exprtext::display(a[0]);
        // "@!" is the only picture that changes the result; with others the plain display text is
        // returned.
        return Value::string(a.size() > 1 && a[1].asString() == "@!" ? in_.caseMap->upper(s) : s);
      }
      case Fn::Ctod: return Value::date(exprtext::ctod(a[0].asString()));
      case Fn::Year: case Fn::Month: case Fn::Day: return yearMonthDay(fn, a[0]);
      case Fn::Int: return truncateNumber(a[0]);
      case Fn::Round: {
        std::int64_t d = a[1].asDecimal().toInt64();
        // Clamped while still 64 bits wide, so narrowing to int cannot change the value.
        return roundNumber(a[0], static_cast<int>(std::clamp<std::int64_t>(d, -18, 18)));
      }
      case Fn::Abs: return absolute(a[0]);
      case Fn::Len: return Value::number(Decimal(static_cast<std::int64_t>(a[0].asString().size())));
      case Fn::Space: {
        std::int64_t w = countOf(a[0]);
        checkLength(w, "SPACE");
        return Value::string(std::string(static_cast<size_t>(w), ' '));
      }
      case Fn::Replicate: {
        const std::string& s = a[0].asString();
        std::int64_t k = countOf(a[1]);
        // The length is checked before reserve() allocates it. The count is at most kMaxText + 1,
        // so the product is formed without overflow for texts within that limit.
        checkLength(s.empty() ? 0 : k * static_cast<std::int64_t>(s.size()), "REPLICATE");
        std::string out;
        out.reserve(s.size() * static_cast<size_t>(k));
        for (std::int64_t i = 0; i < k; ++i) out += s;
        return Value::string(out);
      }
      case Fn::Chr: {
        Decimal c = a[0].asDecimal();
        if (c.isNegative() || c > Decimal(255)) invalid("CHR(): code " + c.toString() + " is outside 0 to 255");
        return Value::string(std::string(1, static_cast<char>(c.toInt64())));
      }
      case Fn::Asc: {
        const std::string& s = a[0].asString();
        // Read as unsigned so bytes from 0x80 up give 128 to 255, not negative codes.
        return Value::number(Decimal(s.empty() ? 0 : static_cast<unsigned char>(s[0])));
      }
      case Fn::At: {
        const std::string& needle = a[0].asString();
        std::size_t p = needle.empty() ? std::string::npos : a[1].asString().find(needle);
        // Positions start at 1 and 0 means not found: AT("b", "abc") is 2. An empty needle is
        // never found.
        return Value::number(Decimal(p == std::string::npos ? 0 : static_cast<std::int64_t>(p) + 1));
      }
      case Fn::Ttod: return Value::date(a[0].asDate());
      case Fn::Dtot: return Value::dateTime(a[0].asDateTime());
      // Compares without the prefix rule, so "abc" and "ab" stay distinct; on a tie the first
      // argument is returned.
      case Fn::Max: return compareValues(a[0], a[1], false) >= 0 ? a[0] : a[1];
      case Fn::Min: return compareValues(a[0], a[1], false) <= 0 ? a[0] : a[1];
      case Fn::Between:
        // The prefix rule applies to the bounds: "abc" lies between "aa" and "ab", because it
        // begins with "ab".
        return Value::logical(compareValues(a[0], a[1], true) >= 0 && compareValues(a[0], a[2], true) <= 0);
      case Fn::Inlist:
        for (size_t i = 1; i < a.size(); ++i) {
          // A listed text matches if the first argument begins with it, so "abc" is found in a
          // list holding "ab".
          if (compareValues(a[0], a[i], true) == 0) return Value::logical(true);
        }
        return Value::logical(false);
      default: return Value();
    }
  }

  const EvalInput& in_;
};

}  // namespace

Value evaluate(const Node& n, const EvalInput& in) { return Evaluator(in).eval(n); }

}  // namespace kova::xbase::expr
