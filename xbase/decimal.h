// Decimal: an exact fixed-point number, the engine's form of N, Y and the
// amounts summed from them. A 128-bit signed integer holds the digits and
// `scale` says how many of them are after the point, so 0.10 added a hundred
// thousand times is exactly 10000.00, never 9999.9999999.
//
// Arithmetic that would leave the 128-bit range (about 38 digits) throws
// XbaseError(NumericOverflow); parsing malformed text throws InvalidArgument.
// Rounding to fewer decimals is half away from zero, as the tables store it.
#pragma once

#include <compare>
#include <cstdint>
#include <string>
#include <string_view>

namespace kova::xbase {

__extension__ typedef __int128 Int128;

class Decimal {
 public:
  static constexpr int kMaxScale = 18;

  Decimal() = default;
  Decimal(std::int64_t units, int scale = 0) : units_(units), scale_(scale) {  // units / 10^scale
    if (scale < 0 || scale > kMaxScale) badScale();
  }

  // "-12.50", "  7 ", "+.5", "1e3" is refused. Blank text is zero.
  static Decimal parse(std::string_view text);
  // The nearest decimal with at most `scale` decimals (half away from zero).
  static Decimal fromDouble(double d, int scale = 10);

  Int128 units() const { return units_; }
  int scale() const { return scale_; }
  bool isZero() const { return units_ == 0; }
  bool isNegative() const { return units_ < 0; }

  // Same value with exactly `scale` decimals, rounding half away from zero.
  Decimal rescaled(int scale) const;
  double toDouble() const;
  // Truncates toward zero; NumericOverflow when outside int64.
  std::int64_t toInt64() const;
  // Plain text with exactly `decimals` decimals ("-3.10"), no padding.
  std::string toString(int decimals) const;
  // Writes toString(decimals) right-aligned so that it ends at `end`; returns
  // its length (at most 64 characters are written).
  int formatBackwards(char* end, int decimals) const;
  // Plain text with the decimals the value carries, trailing zeros kept.
  std::string toString() const { return toString(scale_); }

  Decimal operator-() const;
  Decimal operator+(const Decimal& o) const;
  Decimal operator-(const Decimal& o) const;
  Decimal operator*(const Decimal& o) const;  // exact while the scale allows, else rounded
  // Quotient rounded to `scale` decimals; division by zero is InvalidArgument.
  Decimal divide(const Decimal& o, int scale) const;
  Decimal& operator+=(const Decimal& o) { return *this = *this + o; }
  Decimal& operator-=(const Decimal& o) { return *this = *this - o; }

  std::strong_ordering operator<=>(const Decimal& o) const;
  bool operator==(const Decimal& o) const { return (*this <=> o) == 0; }

 private:
  Decimal(Int128 units, int scale, bool) : units_(units), scale_(scale) {}
  [[noreturn]] static void badScale();
  Int128 units_ = 0;
  int scale_ = 0;
};

}  // namespace kova::xbase
