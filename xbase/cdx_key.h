// Index key encodings: how a value becomes the bytes a CDX tag stores, so that
// comparing keys with memcmp orders them the way the values order.
//
// Character keys are the value's bytes in the table's code page, padded with
// spaces to the key length. Integers are big-endian with the sign bit flipped.
// Numbers, dates and date-times are doubles, big-endian, with the sign bit set
// for positives and every bit inverted for negatives. A nullable source gets
// one leading byte (0x00 NULL, 0x80 a value). Pure functions; they never fail
// except for a key longer than the format allows (kCdxMaxKeyLength).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace kova::xbase {

// The longest key a CDX tag can hold.
constexpr std::size_t kCdxMaxKeyLength = 240;

std::string cdxCharacterKey(std::string_view bytes, std::size_t key_length);
std::string cdxIntegerKey(std::int32_t value);
std::string cdxDoubleKey(double value);
// Dates count Julian days (2451545 = 2000-01-01); an empty date is day 0.
std::string cdxDateKey(std::int64_t julian_day);
// Date-times as a Julian day with the milliseconds as its fraction.
std::string cdxDateTimeKey(std::int64_t julian_day, std::int64_t milliseconds);
std::string cdxLogicalKey(bool value);
// Prefixes a key of a nullable source; a NULL is all zero bytes.
std::string cdxNullableKey(const std::string* key_or_null, std::size_t key_length);

// Inverses, for display and checks.
std::int32_t cdxDecodeIntegerKey(std::string_view key);
double cdxDecodeDoubleKey(std::string_view key);

}  // namespace kova::xbase
