/*
 * Implements fixed-point arithmetic on a 128-bit count of units, where the value is units_ /
 * 10^scale_. Operands are first brought to a common scale by rescaled, then combined as integers
 * through the checked helpers, which throw instead of wrapping. Rounding happens in divRound, so
 * rescaling, products and quotients share one rule. Text enters through parse, which cuts digits
 * beyond the finest scale, and leaves through formatBackwards, on which toString is built.
 */
#include "xbase/decimal.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "xbase/error.h"

namespace kova::xbase {

namespace {

// Every bit but the sign bit, which is 2^127 - 1.
constexpr Int128 kMax = ~(Int128(1) << 127);
constexpr Int128 kLimit = kMax / 10;

[[noreturn]] void overflow() {
  throw XbaseError(ErrorCode::NumericOverflow, "", "numeric overflow");
}

// The multiplication is unchecked: 10^38 is the largest power that fits. Callers stay below that,
// the highest being 36 when divide combines two scales of 18.
Int128 pow10(int n) {
  Int128 p = 1;
  for (int i = 0; i < n; ++i) p *= 10;
  return p;
}

Int128 mulChecked(Int128 a, Int128 b) {
  Int128 r;
  if (__builtin_mul_overflow(a, b, &r)) overflow();
  return r;
}

Int128 addChecked(Int128 a, Int128 b) {
  Int128 r;
  if (__builtin_add_overflow(a, b, &r)) overflow();
  return r;
}

// a / b rounded half away from zero.
Int128 divRound(Int128 a, Int128 b) {
  Int128 q = a / b, r = a % b;
  if (r < 0) r = -r;
  Int128 bb = b < 0 ? -b : b;
  // Written as r >= bb - r because doubling r could overflow. For -25 / 10, q is -2 and r is 5, so
  // the result is -3. The sign comes from the operands, since q may be 0, as in -5 / 10, which
  // gives -1.
  if (r >= bb - r) q += ((a < 0) != (b < 0)) ? -1 : 1;
  return q;
}

}  // namespace

void Decimal::badScale() { throw XbaseError(ErrorCode::InvalidArgument, "", "decimal scale out of range"); }

Decimal Decimal::parse(std::string_view text) {
  std::size_t i = 0, n = text.size();
  while (i < n && text[i] == ' ') ++i;
  while (n > i && text[n - 1] == ' ') --n;
  if (i == n) return Decimal();
  bool neg = false;
  if (text[i] == '+' || text[i] == '-') neg = text[i++] == '-';
  // The first 18 digits are gathered in 64 bits, where a step costs less than
  // in 128; only longer numbers go on in the wide form.
  std::uint64_t head = 0;
  int headDigits = 0;
  bool wide = false;
  Int128 units = 0;
  int scale = 0, digits = 0;
  bool point = false;
  for (; i < n; ++i) {
    char c = text[i];
    // Only the first point is taken here; a second one falls through to the digit test and is
    // refused.
    if (c == '.' && !point) {
      point = true;
      continue;
    }
    if (c < '0' || c > '9')
      throw XbaseError(ErrorCode::InvalidArgument, "",
                       "not a number: '" + std::string(text) + "'");
    ++digits;
    if (point) {
      // The digit has been counted and checked but does not change the value, so parsing truncates
      // here and does not round.
      if (scale == kMaxScale) continue;  // digits past the finest scale are dropped
      ++scale;
    }
    if (!wide) {
      if (headDigits < 18) {
        head = head * 10 + static_cast<unsigned>(c - '0');
        ++headDigits;
        continue;
      }
      // Reached once, at the 19th digit kept: the 18 gathered so far move to the wide form and
      // this digit is appended below.
      units = static_cast<Int128>(head);
      wide = true;
    }
    if (units > kLimit) overflow();
    units = units * 10 + (c - '0');
  }
  if (!wide) units = static_cast<Int128>(head);
  // Catches text such as "-" or ".", which passes the loop without a single digit.
  if (digits == 0)
    throw XbaseError(ErrorCode::InvalidArgument, "", "not a number: '" + std::string(text) + "'");
  return Decimal(neg ? -units : units, scale, true);
}

Decimal Decimal::fromDouble(double d, int scale) {
  // NaN is reported as an overflow too, as it has no decimal form.
  if (!std::isfinite(d)) overflow();
  if (scale < 0 || scale > kMaxScale)
    throw XbaseError(ErrorCode::InvalidArgument, "", "decimal scale out of range");
  if (std::fabs(d) >= 1e36) overflow();
  // Go through the shortest text that reads back as d, so 0.1 becomes 0.1 and
  // 2.675 rounds to 2.68, as the user typed them, not as binary approximations.
  char buf[64];
  // Tries 1 to 17 significant digits and stops at the first text that reads back as d; 17 are
  // enough for any double. For 2.675 this stops at "2.675e+00", which gives the digits 2675 and
  // three decimals.
  for (int prec = 0; prec <= 16; ++prec) {
    std::snprintf(buf, sizeof buf, "%.*e", prec, d);
    double back = 0;
    std::sscanf(buf, "%lf", &back);
    if (back == d) break;
  }
  std::string text(buf);
  std::size_t e = text.find('e');
  int exp10 = std::atoi(text.c_str() + e + 1);
  std::string mant = text.substr(0, e);
  bool neg = !mant.empty() && mant[0] == '-';
  std::string digitsOnly;
  for (char c : mant)
    if (c >= '0' && c <= '9') digitsOnly += c;
  // digitsOnly = D0 D1 ... Dk means D0.D1...Dk x 10^exp10.
  int fracDigits = static_cast<int>(digitsOnly.size()) - 1 - exp10;
  Int128 units = 0;
  for (char c : digitsOnly) units = units * 10 + (c - '0');
  // The exponent exceeds the digits after the point: 1500 prints as "1.5e+03", so the digits are
  // 15, fracDigits is -2 and the units become 15 * 100.
  if (fracDigits < 0) {
    units = mulChecked(units, pow10(-fracDigits));
    fracDigits = 0;
  }
  if (fracDigits > 30) return Decimal(0, scale);
  if (fracDigits > kMaxScale) {
    units = divRound(units, pow10(fracDigits - kMaxScale));
    fracDigits = kMaxScale;
  }
  return Decimal(neg ? -units : units, fracDigits, true).rescaled(scale);
}

Decimal Decimal::rescaled(int scale) const {
  if (scale < 0 || scale > kMaxScale)
    throw XbaseError(ErrorCode::InvalidArgument, "", "decimal scale out of range");
  if (scale == scale_) return *this;
  // Gaining decimals is exact but can overflow. Losing them rounds: 1.25 to one decimal is 125 /
  // 10, which gives 13 units, or 1.3.
  if (scale > scale_) return Decimal(mulChecked(units_, pow10(scale - scale_)), scale, true);
  return Decimal(divRound(units_, pow10(scale_ - scale)), scale, true);
}

double Decimal::toDouble() const {
  // Powers of ten up to 10^18 are exact as doubles, so only converting the units and the division
  // can round.
  return static_cast<double>(units_) / static_cast<double>(pow10(scale_));
}

std::int64_t Decimal::toInt64() const {
  Int128 q = units_ / pow10(scale_);
  if (q > INT64_MAX || q < INT64_MIN) overflow();
  return static_cast<std::int64_t>(q);
}

namespace {

__extension__ typedef unsigned __int128 UInt128;

// Two ASCII digits for each of 0..99: amounts are written a pair at a time.
constexpr auto kDigitPairs = [] {
  // A function can't return a bare array, so a struct carries it out of the lambda.
  struct {
    char c[200];
  } t{};
  for (int i = 0; i < 100; ++i) {
    t.c[2 * i] = static_cast<char>('0' + i / 10);
    t.c[2 * i + 1] = static_cast<char>('0' + i % 10);
  }
  return t;
}();

// Needs v below 100 and keeps the leading zero, so 7 is written as "07". Returns the new front of
// the text.
char* putPair(char* p, unsigned v) {
  p -= 2;
  std::memcpy(p, kDigitPairs.c + 2 * v, 2);
  return p;
}

// The magnitude `v` in units of 10^-decimals, written backwards from `p`:
// the decimals, the point, and at least one integer digit.
template <typename U>
char* formatMagnitude(char* p, U v, int decimals) {
  // With v = 1205 and two decimals this writes "05", then the point, then "12", giving "12.05".
  // With v = 5 and three decimals it writes "05", "0", the point and a final "0", giving "0.005".
  int d = decimals;
  for (; d >= 2; d -= 2) {
    p = putPair(p, static_cast<unsigned>(v % 100));
    v /= 100;
  }
  if (d == 1) {
    *--p = static_cast<char>('0' + v % 10);
    v /= 10;
  }
  if (decimals > 0) *--p = '.';
  while (v >= 100) {
    p = putPair(p, static_cast<unsigned>(v % 100));
    v /= 100;
  }
  // Below 100 here: one or two digits are written, so there is no leading zero, yet a value of 0
  // still gets its digit.
  if (v >= 10) return putPair(p, static_cast<unsigned>(v));
  *--p = static_cast<char>('0' + v);
  return p;
}

}  // namespace

int Decimal::formatBackwards(char* end, int decimals) const {
  Int128 u = decimals == scale_ ? units_ : rescaled(decimals).units_;
  // Taken after rescaling, so -0.004 with two decimals prints as "0.00" without a minus sign.
  const bool neg = u < 0;
  char* p = end;
  // 128-bit division is slow; most amounts fit 64 bits.
  const UInt128 mag = neg ? -static_cast<UInt128>(u) : static_cast<UInt128>(u);
  if (mag <= UINT32_MAX) {
    p = formatMagnitude(p, static_cast<std::uint32_t>(mag), decimals);  // cheaper steps still
  } else if (mag <= UINT64_MAX) {
    p = formatMagnitude(p, static_cast<std::uint64_t>(mag), decimals);
  } else {
    // Digits from the right, on the negative side so the most negative value
    // needs no special case.
    if (!neg) u = -u;
    int written = 0;
    do {
      // The point goes in once, when exactly `decimals` digits are out. The remainder below is
      // zero or negative, hence the subtraction from '0'.
      if (decimals > 0 && written == decimals) *--p = '.';
      *--p = static_cast<char>('0' - static_cast<int>(u % 10));
      u /= 10;
      ++written;
    } while (u != 0 || written <= decimals);
  }
  if (neg) *--p = '-';
  return static_cast<int>(end - p);
}

std::string Decimal::toString(int decimals) const {
  // The longest text is 39 digits, a point and a sign, well within the buffer.
  char buf[72];
  int n = formatBackwards(buf + sizeof buf, decimals);
  return std::string(buf + sizeof buf - n, buf + sizeof buf);
}

Decimal Decimal::operator-() const {
  // The most negative value has no positive counterpart in 128 bits.
  if (units_ == -kMax - 1) overflow();
  return Decimal(-units_, scale_, true);
}

Decimal Decimal::operator+(const Decimal& o) const {
  // The finer scale loses nothing: 1.5 + 0.25 is 150 + 25 = 175 units at scale 2.
  int s = std::max(scale_, o.scale_);
  return Decimal(addChecked(rescaled(s).units_, o.rescaled(s).units_), s, true);
}

Decimal Decimal::operator-(const Decimal& o) const { return *this + (-o); }

Decimal Decimal::operator*(const Decimal& o) const {
  int s = scale_ + o.scale_;
  // Checked at the full combined scale, before any rounding makes the number smaller.
  Int128 u = mulChecked(units_, o.units_);
  if (s > kMaxScale) {
    // Scales 10 and 10 add up to 20, so the product is divided by 100 to come back to 18 decimals.
    u = divRound(u, pow10(s - kMaxScale));
    s = kMaxScale;
  }
  return Decimal(u, s, true);
}

Decimal Decimal::divide(const Decimal& o, int scale) const {
  if (o.units_ == 0) throw XbaseError(ErrorCode::InvalidArgument, "", "division by zero");
  if (scale < 0 || scale > kMaxScale)
    throw XbaseError(ErrorCode::InvalidArgument, "", "decimal scale out of range");
  // (a/10^sa) / (b/10^sb) = a*10^(sb+scale-sa) / b, in units of 10^-scale.
  int shift = o.scale_ + scale - scale_;
  // For 2 / 3 with two decimals the shift is 2, so 200 / 3 gives 66 with remainder 2, rounded to
  // 67, or 0.67. A negative shift enlarges the divisor instead of cutting the dividend, so
  // rounding happens just once.
  Int128 num = units_, den = o.units_;
  if (shift >= 0)
    num = mulChecked(num, pow10(shift));
  else
    den = mulChecked(den, pow10(-shift));
  return Decimal(divRound(num, den), scale, true);
}

std::strong_ordering Decimal::operator<=>(const Decimal& o) const {
  // Compares values, not representations: 1.5 equals 1.50. Bringing a very large number to the
  // finer scale can throw NumericOverflow, and operator== shares this behaviour.
  int s = std::max(scale_, o.scale_);
  Int128 a = rescaled(s).units_, b = o.rescaled(s).units_;
  return a < b ? std::strong_ordering::less
               : (a > b ? std::strong_ordering::greater : std::strong_ordering::equal);
}

}  // namespace kova::xbase
