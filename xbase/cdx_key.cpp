/*
 * Encodes integers, doubles, dates, logicals and text as byte strings whose unsigned byte order
 * follows the order of the values, and decodes integer and double keys. Date and date-time keys go
 * through cdxDoubleKey, so cdxDecodeDoubleKey reads them back as day numbers.
 */
#include "xbase/cdx_key.h"

#include <bit>
#include <cstring>

namespace kova::xbase {

namespace {
std::string bigEndian(std::uint64_t v, int bytes) {
  std::string out(static_cast<std::size_t>(bytes), '\0');
  for (int i = bytes - 1; i >= 0; --i) {
    out[static_cast<std::size_t>(i)] = static_cast<char>(v & 0xFF);
    v >>= 8;
  }
  return out;
}
std::uint64_t readBigEndian(std::string_view key, std::size_t bytes) {
  std::uint64_t v = 0;
  for (std::size_t i = 0; i < bytes && i < key.size(); ++i)
    v = (v << 8) | static_cast<std::uint8_t>(key[i]);
  return v;
}
}  // namespace

std::string cdxCharacterKey(std::string_view bytes, std::size_t key_length) {
  std::string out(bytes.substr(0, key_length));
  out.resize(key_length, ' ');
  return out;
}

std::string cdxIntegerKey(std::int32_t value) {
  // -1 is 0xFFFFFFFF and becomes 7F FF FF FF, just below 0 at 80 00 00 00.
  return bigEndian(static_cast<std::uint32_t>(value) ^ 0x80000000u, 4);
}

std::string cdxDoubleKey(double value) {
  if (value == 0.0) value = 0.0;  // -0.0 and 0.0 are one key
  auto bits = std::bit_cast<std::uint64_t>(value);
  // Inverting makes a larger negative magnitude sort earlier: -1.0 (0xBFF0000000000000) becomes
  // 0x400FFFFFFFFFFFFF, -2.0 (0xC000000000000000) becomes 0x3FFFFFFFFFFFFFFF.
  if (bits & 0x8000000000000000ull)
    bits = ~bits;
  else
    bits |= 0x8000000000000000ull;
  return bigEndian(bits, 8);
}

std::string cdxDateKey(std::int64_t julian_day) {
  return cdxDoubleKey(static_cast<double>(julian_day));
}

std::string cdxDateTimeKey(std::int64_t julian_day, std::int64_t milliseconds) {
  // Noon is 43200000 ms and adds 0.5 to the day.
  return cdxDoubleKey(static_cast<double>(julian_day) +
                      static_cast<double>(milliseconds) / 86400000.0);
}

std::string cdxLogicalKey(bool value) { return value ? "T" : "F"; }

std::string cdxNullableKey(const std::string* key_or_null, std::size_t key_length) {
  if (!key_or_null) return std::string(key_length + 1, '\0');
  return '\x80' + *key_or_null;
}

std::int32_t cdxDecodeIntegerKey(std::string_view key) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(readBigEndian(key, 4)) ^ 0x80000000u);
}

double cdxDecodeDoubleKey(std::string_view key) {
  std::uint64_t bits = readBigEndian(key, 8);
  // A set top bit marks a value that was not inverted.
  if (bits & 0x8000000000000000ull)
    bits &= ~0x8000000000000000ull;
  else
    bits = ~bits;
  return std::bit_cast<double>(bits);
}

}  // namespace kova::xbase
