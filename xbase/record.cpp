/*
 * Translates between the raw bytes of a record and typed values, guided by each field's offset,
 * width and flag bits. codec::decode looks at the null flag first and then reads by type;
 * codec::encode writes the bytes and clears the flag last. encodeNumber and encodeDate do the same
 * for callers that already hold a Decimal or Date, while putNumberExact and putDate write bytes
 * only and leave the flag to the caller. Null and varying-length flags lie together in one area of
 * the record, apart from the fields they describe. Memo fields hold just a block number, reached
 * through memoBlock and setMemoBlock.
 */
#include "xbase/record.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "xbase/error.h"

namespace kova::xbase {

namespace {

// Lowest byte first: 78 56 34 12 reads as 0x12345678. The top byte is widened to unsigned before
// the shift, since shifting it as an int could run into the sign bit.
std::uint32_t le32(const std::uint8_t* p) {
  return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
void putLe32(std::uint8_t* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = (v >> (8 * i)) & 0xFF;
}
// Starts at the highest byte and works on single bytes, so neither the alignment of p nor the
// machine's byte order matters.
std::int64_t le64(const std::uint8_t* p) {
  std::uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
  return static_cast<std::int64_t>(v);
}
void putLe64(std::uint8_t* p, std::int64_t sv) {
  // Shifting an unsigned copy keeps the two's complement pattern, so -1 is written as eight FF
  // bytes.
  std::uint64_t v = static_cast<std::uint64_t>(sv);
  for (int i = 0; i < 8; ++i) p[i] = (v >> (8 * i)) & 0xFF;
}

// Flag b is bit b % 8 of byte b / 8, counted from the lowest: flag 10 is mask 4 in the second
// byte. A field without a flag, or a table without the flag area, reads as false, that is, not
// null.
bool bit(const DbfHeader& h, const std::uint8_t* rec, int b) {
  if (b < 0 || !h.nullFlagsWidth) return false;
  return rec[h.nullFlagsOffset + b / 8] & (1u << (b % 8));
}
// Does nothing where bit() would answer false for lack of a flag, so callers need not test for
// one. The neighbouring fields' flags in the same byte are kept.
inline void setBit(const DbfHeader& h, std::uint8_t* rec, int b, bool on) {
  if (b < 0 || !h.nullFlagsWidth) return;
  std::uint8_t& byte = rec[h.nullFlagsOffset + b / 8];
  if (on)
    byte = static_cast<std::uint8_t>(byte | (1u << (b % 8)));
  else
    byte = static_cast<std::uint8_t>(byte & ~(1u << (b % 8)));
}

[[noreturn]] void corrupt(const std::string& file, const FieldDef& f, const std::string& why) {
  throw XbaseError(ErrorCode::Corrupt, file, "field " + f.name + ": " + why);
}
// The fault is in the value handed in, not in the table, so the error carries no file name.
[[noreturn]] void wrongKind(const FieldDef& f, const Value& v) {
  throw XbaseError(ErrorCode::InvalidArgument, "",
                   "field " + f.name + " (" + fieldTypeText(f) + ") cannot hold a " + kindName(v.kind()) + " value");
}

// Two decimal digits for 0..99, for writing dates without division chains.
constexpr auto kDigitPairs = [] {
  std::array<char, 200> t{};
  for (int i = 0; i < 100; ++i) {
    // The pair for i starts at 2 * i: 37 is found at positions 74 and 75.
    t[2 * i] = static_cast<char>('0' + i / 10);
    t[2 * i + 1] = static_cast<char>('0' + i % 10);
  }
  return t;
}();

// v must be 0 to 99, the extent of the table.
void putPair(std::uint8_t* p, int v) { std::memcpy(p, kDigitPairs.data() + 2 * v, 2); }

// Blanks and zero bytes both count as empty, also when mixed.
bool isBlank(const std::uint8_t* p, int n) {
  for (int i = 0; i < n; ++i)
    if (p[i] != ' ' && p[i] != 0) return false;
  return true;
}

Decimal decodeNumeric(const std::uint8_t* p, const FieldDef& f, const std::string& file) {
  std::string_view text(reinterpret_cast<const char*>(p), f.width);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\0')) text.remove_suffix(1);
  // Only text made of digits, signs, points and blanks goes to the exact parser; an exponent sends
  // it to strtod below.
  bool plain = true;
  for (char c : text)
    if (!((c >= '0' && c <= '9') || c == '.' || c == '-' || c == '+' || c == ' ')) plain = false;
  if (plain) {
    try {
      Decimal d = Decimal::parse(text);
      // The scale is raised to the field's decimals but never lowered: in N(8,2), "12.5" becomes
      // 12.50, while a stored "1.234" keeps its third decimal.
      return d.rescaled(std::max(d.scale(), std::min(f.decimals, Decimal::kMaxScale)));
    } catch (const XbaseError&) {
    }
  }
  // Some writers store F fields in exponent form.
  std::string s(text);
  char* end = nullptr;
  double dv = std::strtod(s.c_str(), &end);
  while (end && *end == ' ') ++end;
  // The whole text must have been used up, apart from trailing blanks. strtod also accepts words
  // such as "inf" and "nan", which isfinite turns away.
  if (!s.empty() && end && *end == '\0' && std::isfinite(dv)) {
    try {
      // Six decimals beyond the field's own keep digits that the exponent form may carry past the
      // definition.
      return Decimal::fromDouble(dv, std::min(f.decimals + 6, Decimal::kMaxScale));
    } catch (const XbaseError&) {
    }
  }
  corrupt(file, f, "not a number: '" + s + "'");
}

}  // namespace

RecordBuffer blankRecord(const DbfHeader& h) {
  RecordBuffer r(h.recordLength);
  std::uint8_t* p = r.data();
  for (const FieldDef& f : h.fields) {
    // Types stored in binary need zero bytes for their empty value; the types under default keep
    // what the buffer was created with.
    switch (f.type) {
      case FieldType::Integer:
      case FieldType::Double:
      case FieldType::Currency:
      case FieldType::DateTime:
        std::memset(p + f.offset, 0, f.width);
        break;
      case FieldType::Memo:
      case FieldType::General:
      case FieldType::Blob:
      case FieldType::Picture:
        // Block 0 means no memo. As a binary pointer that is zero bytes; a pointer written as text
        // keeps the buffer's initial fill.
        if (!h.asciiMemoPointers()) std::memset(p + f.offset, 0, f.width);
        break;
      case FieldType::Varbinary:
        std::memset(p + f.offset, 0, f.width);
        break;
      default:
        break;
    }
  }
  if (h.nullFlagsWidth) {
    std::memset(p + h.nullFlagsOffset, 0, h.nullFlagsWidth);
    for (const FieldDef& f : h.fields) {
      // Every field that can be null starts as null, until encode stores a value and clears the
      // flag.
      setBit(h, p, f.nullBit, true);
      setBit(h, p, f.varBit, true);  // length byte 0: the empty value
      // Must follow the fills above, because the length sits in the last byte of the field itself.
      // If only the null flag is cleared later, the field reads as an empty text.
      if (f.isVarLength()) p[f.offset + f.width - 1] = 0;
    }
  }
  return r;
}

namespace codec {

bool isNull(const DbfHeader& h, const std::uint8_t* rec, const FieldDef& f) { return bit(h, rec, f.nullBit); }

// Changes the flag alone; the bytes of the field stay as they were.
void setNullBit(const DbfHeader& h, std::uint8_t* rec, const FieldDef& f, bool null) {
  setBit(h, rec, f.nullBit, null);
}

// Both records must have the layout described by h. The flags lie outside the field's own bytes,
// so copying the bytes alone would lose null and the varying length. Nothing is decoded, and a
// memo field takes over the same block number.
void copyField(const DbfHeader& h, const std::uint8_t* from, std::uint8_t* to, const FieldDef& f) {
  std::memcpy(to + f.offset, from + f.offset, static_cast<std::size_t>(f.width));
  setBit(h, to, f.nullBit, bit(h, from, f.nullBit));
  setBit(h, to, f.varBit, bit(h, from, f.varBit));
}

namespace {
// Without room for it, the leading zero of a fraction goes: ".50", "-.5".
void dropLeadingZero(std::string& s, int width) {
  if (static_cast<int>(s.size()) <= width) return;
  if (s.size() > 1 && s[0] == '0' && s[1] == '.')
    s.erase(0, 1);
  else if (s.size() > 2 && s[0] == '-' && s[1] == '0' && s[2] == '.')
    s.erase(1, 1);
}

std::string numericText(const Decimal& d, int width, int decimals) {
  std::string s = d.toString(decimals);
  dropLeadingZero(s, width);
  // Like the platform, give up decimals that are zero when the width is short
  // (1500.00 in N(6,2) is stored "1500.0"), but never digits that carry value.
  for (int dec = decimals - 1; static_cast<int>(s.size()) > width && dec >= 0; --dec) {
    // The value at fewer decimals is compared with the value at its full scale, so digits beyond
    // the field's decimals count too. In N(6,2), 1500.25 cannot give up its last digit and ends in
    // the overflow error, and so does 1500.001. With no decimals the loop does not run.
    if (d.rescaled(dec) != d.rescaled(std::max(decimals, d.scale()))) break;
    s = d.toString(dec);
    dropLeadingZero(s, width);
  }
  if (static_cast<int>(s.size()) > width)
    throw XbaseError(ErrorCode::NumericOverflow, "",
                     "numeric overflow: " + d.toString(decimals) + " does not fit N(" + std::to_string(width) +
                         (decimals ? "," + std::to_string(decimals) : "") + ")");
  return s;
}
}  // namespace

std::string formatNumeric(const Decimal& d, int width, int decimals) {
  std::string s = numericText(d, width, decimals);
  // The subtraction cannot go below zero, because numericText throws rather than return a text
  // wider than the field.
  return std::string(width - s.size(), ' ') + s;
}

Value decode(const DbfHeader& h, const std::uint8_t* rec, const FieldDef& f, const std::string& file) {
  // Tested before anything else: encode leaves old bytes under a null flag, so they must not be
  // read as a value.
  if (bit(h, rec, f.nullBit)) return Value::null();
  const std::uint8_t* p = rec + f.offset;
  switch (f.type) {
    case FieldType::Character:
      // Trailing blanks stay part of the value.
      return Value::string(std::string(reinterpret_cast<const char*>(p), f.width));
    case FieldType::Varchar:
    case FieldType::Varbinary: {
      // With the flag clear, the text fills the whole width. With it set, the last byte holds the
      // length, which can therefore be at most width - 1.
      int len = f.width;
      if (bit(h, rec, f.varBit)) {
        len = p[f.width - 1];
        if (len > f.width - 1) corrupt(file, f, "varying length " + std::to_string(len) + " exceeds the field");
      }
      return Value::string(std::string(reinterpret_cast<const char*>(p), len));
    }
    case FieldType::Numeric:
    case FieldType::Float:
      return Value::number(decodeNumeric(p, f, file));
    case FieldType::Integer:
      return Value::integer(static_cast<std::int32_t>(le32(p)));
    case FieldType::Double: {
      double d;
      // Copied rather than read through a pointer, since a field can start at any offset in the
      // record.
      std::memcpy(&d, p, 8);
      return Value::dbl(d);
    }
    case FieldType::Currency:
      // The stored integer counts ten-thousandths: 12345 is 1.2345.
      return Value::number(Decimal(le64(p), 4));
    case FieldType::Date: {
      std::string_view s(reinterpret_cast<const char*>(p), 8);
      // Blanks, zero bytes and eight zero digits are all taken as the empty date before the text
      // is parsed.
      if (isBlank(p, 8) || s == "00000000") return Value::date(Date());
      try {
        return Value::date(Date::fromDtos(s));
      } catch (const XbaseError&) {
        corrupt(file, f, "not a date: '" + std::string(s) + "'");
      }
    }
    case FieldType::DateTime: {
      std::int32_t jd = static_cast<std::int32_t>(le32(p));
      std::int32_t ms = static_cast<std::int32_t>(le32(p + 4));
      // Eight blanks would otherwise pass as a huge day number and time, so the empty value is
      // recognised first.
      if (isBlank(p, 8)) return Value::dateTime(DateTime());
      return Value::dateTime(DateTime::fromRaw(jd, ms));
    }
    case FieldType::Logical: {
      char c = static_cast<char>(p[0]);
      // Any other byte, a blank included, reads as false.
      return Value::logical(c == 'T' || c == 't' || c == 'Y' || c == 'y');
    }
    default:
      corrupt(file, f, "is not a field with an inline value");
  }
}

namespace {
// Decimal digits of v, at least one.
int digitCount(std::uint64_t v) {
  static constexpr std::uint64_t kPow10[] = {1ull,
                                             10ull,
                                             100ull,
                                             1000ull,
                                             10000ull,
                                             100000ull,
                                             1000000ull,
                                             10000000ull,
                                             100000000ull,
                                             1000000000ull,
                                             10000000000ull,
                                             100000000000ull,
                                             1000000000000ull,
                                             10000000000000ull,
                                             100000000000000ull,
                                             1000000000000000ull,
                                             10000000000000000ull,
                                             100000000000000000ull,
                                             1000000000000000000ull,
                                             10000000000000000000ull};
  // bit_width * log10(2) is the count or one more.
  const int guess = ((64 - __builtin_clzll(v | 1)) * 1233) >> 12;
  // 999 and 1000 both take ten bits, so both get the guess 3; only 1000 reaches the power at that
  // index and counts 4. Setting the lowest bit above keeps the count of leading zeros defined when
  // v is 0.
  return guess + (v >= kPow10[guess] ? 1 : 0);
}


// v in units of 10^-decimals written backwards from `end`: the decimals,
// the point, and at least one integer digit; returns where the text begins.
// Most amounts fit 32 bits, whose divisions are cheaper.
template <typename U>
std::uint8_t* putDigits(std::uint8_t* q, U v, int decimals) {
  // With two decimals, 1234567 is laid down as 67, the point, 45, 23 and 1, giving 12345.67; the
  // value 5 gives 0.05. The caller must leave enough room before the starting point.
  int dec = decimals;
  for (; dec >= 2; dec -= 2) {
    q -= 2;
    putPair(q, static_cast<int>(v % 100));
    v /= 100;
  }
  // An odd number of decimals leaves a single digit before the point: 1234 with three decimals
  // writes 34, then 2, then the point and 1.
  if (dec == 1) {
    *--q = static_cast<std::uint8_t>('0' + v % 10);
    v /= 10;
  }
  if (decimals > 0) *--q = '.';
  while (v >= 100) {
    q -= 2;
    putPair(q, static_cast<int>(v % 100));
    v /= 100;
  }
  // v is below 100 here, so one pair or one digit completes the number, and 0 still writes its
  // digit.
  if (v >= 10) {
    q -= 2;
    putPair(q, static_cast<int>(v));
  } else {
    *--q = static_cast<std::uint8_t>('0' + v);
  }
  return q;
}
}  // namespace

// A fast path for numbers whose scale already equals the field's decimals. False means nothing was
// written, and the caller can turn to encodeNumber, which also handles other scales and tight
// widths. The null flag is not touched on success either.
bool putNumberExact(std::uint8_t* rec, const FieldDef& f, const Decimal& d) {
  if ((f.type != FieldType::Numeric && f.type != FieldType::Float) || d.scale() != f.decimals) return false;
  const Int128 u = d.units();
  // INT64_MIN is excluded along with larger magnitudes, so the negation below cannot overflow.
  if (u > static_cast<Int128>(INT64_MAX) || u < -static_cast<Int128>(INT64_MAX)) return false;
  const bool neg = u < 0;
  std::uint64_t v = static_cast<std::uint64_t>(neg ? -static_cast<std::int64_t>(u) : static_cast<std::int64_t>(u));
  const int decimals = f.decimals;
  // The text: an integer digit at least, the point and decimals, the sign.
  const int digits = std::max(digitCount(v), decimals + 1);
  // For -0.05 with two decimals v is 5: three digits, the point and the sign make 5 characters.
  // The floor of decimals + 1 digits accounts for the zeros that putDigits writes in front.
  const int len = digits + (decimals > 0 ? 1 : 0) + (neg ? 1 : 0);
  if (len > f.width) return false;
  std::uint8_t* p = rec + f.offset;
  fillSpaces(p, static_cast<std::size_t>(f.width));  // then the text over them from the right
  std::uint8_t* q = v <= UINT32_MAX ? putDigits(p + f.width, static_cast<std::uint32_t>(v), decimals)
                                    : putDigits(p + f.width, v, decimals);
  if (neg) *--q = '-';
  return true;
}

namespace {
void putNumeric(std::uint8_t* p, const FieldDef& f, const Decimal& d) {
  // With no more decimals than the field has, nothing needs rounding. The text is built leftwards
  // from the end of buf; if it is too long, numericText below tries to shorten it or throws,
  // before a byte of the field has changed.
  if (d.scale() <= f.decimals) {
    // The common case, written straight into the field.
    char buf[72];
    int len = d.formatBackwards(buf + sizeof buf, f.decimals);
    if (len <= f.width) {
      std::memset(p, ' ', f.width - len);
      std::memcpy(p + f.width - len, buf + sizeof buf - len, len);
      return;
    }
  }
  std::string s = numericText(d, f.width, f.decimals);
  std::memset(p, ' ', f.width - s.size());
  std::memcpy(p + f.width - s.size(), s.data(), s.size());
}

}  // namespace

void putDate(std::uint8_t* p, Date d) {
  // Years 1 to 9999 (what Date::fromYmd makes) by the century and year
  // steps of the proleptic Gregorian calendar counted from 1 March -4800,
  // with multiplications in place of most divisions (Date::toYmd's result),
  // the century and the year in it kept apart as the text wants them, and
  // the 8 bytes put together and stored at once.
  constexpr std::int32_t kFirst = 1721426, kLast = 5373484;  // 0001-01-01, 9999-12-31
  // The arithmetic below relies on this range: it keeps the century within the two digits that a
  // pair can show.
  if (d.julian() >= kFirst && d.julian() <= kLast) {
    const std::uint32_t n1 = 4 * static_cast<std::uint32_t>(d.julian() + 32044) + 3;
    // 146097 is the number of days in 400 years, so four times the day count divided by it gives
    // the century.
    const std::uint32_t century = n1 / 146097;
    const std::uint32_t n2 = (n1 % 146097) / 4 * 4 + 3;
    // 2939745 is about 2^32 / 1461, with 1461 days in four years. The high half of the product is
    // therefore the year within the century, and the low half is the fraction that yields the day
    // of that year.
    const std::uint64_t p2 = 2939745ull * n2;
    const std::uint32_t dayOfYear = static_cast<std::uint32_t>(p2) / 2939745 / 4;  // from 1 March
    const std::uint32_t n3 = 2141 * dayOfYear + 197913;
    // Counted from 1 March, the ten months up to December take 306 days; what follows is January
    // or February of the next calendar year.
    const std::uint32_t janOrFeb = dayOfYear >= 306 ? 1 : 0;
    std::uint32_t hi = century - 48, lo = static_cast<std::uint32_t>(p2 >> 32) + janOrFeb;
    // 1 January 2000 still belongs to the March year 1999, so it arrives here as 19 and 100 and
    // must become 20 and 00. Its day of year is 306, which the next line turns into month 13 - 12
    // = 1 and day 1, for the text 20000101.
    if (lo == 100) lo = 0, ++hi;
    const std::uint32_t month = (n3 >> 16) - 12 * janOrFeb, day = (n3 & 0xFFFF) / 2141 + 1;
    if constexpr (std::endian::native == std::endian::little) {
      auto pair = [](std::uint32_t v) {
        std::uint16_t w;
        std::memcpy(&w, kDigitPairs.data() + 2 * v, 2);
        return static_cast<std::uint64_t>(w);
      };
      // On a little-endian machine the lowest bytes are stored first, so the century goes into the
      // low 16 bits and the day into the top ones.
      const std::uint64_t word = pair(hi) | pair(lo) << 16 | pair(month) << 32 | pair(day) << 48;
      std::memcpy(p, &word, 8);
    } else {
      putPair(p, static_cast<int>(hi));
      putPair(p + 2, static_cast<int>(lo));
      putPair(p + 4, static_cast<int>(month));
      putPair(p + 6, static_cast<int>(day));
    }
    return;
  }
  // The empty date, and days outside those years as the date's own text
  // has them (a year past 9999 loses its ten thousands).
  const std::string text = d.dtos();
  std::memcpy(p, text.data(), 8);
}

// Takes only N and F fields; for other types it returns false with the record unchanged, and
// encode has to do the work.
bool encodeNumber(const DbfHeader& h, std::uint8_t* rec, const FieldDef& f, const Decimal& d) {
  if (f.type != FieldType::Numeric && f.type != FieldType::Float) return false;
  // This can throw on overflow, so the null flag is cleared only afterwards and a refused number
  // leaves the field as it was.
  putNumeric(rec + f.offset, f, d);
  setBit(h, rec, f.nullBit, false);
  return true;
}

bool encodeDate(const DbfHeader& h, std::uint8_t* rec, const FieldDef& f, Date d) {
  if (f.type != FieldType::Date) return false;
  putDate(rec + f.offset, d);
  setBit(h, rec, f.nullBit, false);
  return true;
}

void encode(const DbfHeader& h, std::uint8_t* rec, const FieldDef& f, const Value& v) {
  std::uint8_t* p = rec + f.offset;
  if (v.isNull()) {
    // Without a flag there is nowhere to record null, so it is refused instead of being stored as
    // a blank.
    if (f.nullBit < 0)
      throw XbaseError(ErrorCode::NullNotAllowed, "", "field " + f.name + " does not accept null values");
    setBit(h, rec, f.nullBit, true);
    return;
  }
  auto number = [&]() -> Decimal {
    if (!v.isNumeric()) wrongKind(f, v);
    return v.asDecimal();
  };
  switch (f.type) {
    case FieldType::Character: {
      if (v.kind() != Value::Kind::String) wrongKind(f, v);
      const std::string& s = v.asString();
      // A text longer than the field is cut to its width without an error; a shorter one is padded
      // with blanks.
      std::size_t n = std::min<std::size_t>(s.size(), f.width);
      std::memcpy(p, s.data(), n);
      std::memset(p + n, ' ', f.width - n);
      break;
    }
    case FieldType::Varchar:
    case FieldType::Varbinary: {
      if (v.kind() != Value::Kind::String) wrongKind(f, v);
      const std::string& s = v.asString();
      std::uint8_t pad = f.type == FieldType::Varchar ? ' ' : 0;
      // In a field of width 5, "ABCDE" uses every byte and clears the flag, while "ABC" is stored
      // as the text, one pad byte and the length 3. A text longer than the width is cut.
      if (static_cast<int>(s.size()) >= f.width) {
        std::memcpy(p, s.data(), f.width);
        setBit(h, rec, f.varBit, false);
      } else {
        std::memcpy(p, s.data(), s.size());
        std::memset(p + s.size(), pad, f.width - s.size());
        // Written after the padding, which also covers this last byte.
        p[f.width - 1] = static_cast<std::uint8_t>(s.size());
        setBit(h, rec, f.varBit, true);
      }
      break;
    }
    case FieldType::Numeric:
    case FieldType::Float:
      putNumeric(p, f, number());
      break;
    case FieldType::Integer: {
      std::int32_t i;
      // An integer goes straight in; other numbers are first brought to scale 0.
      if (v.kind() == Value::Kind::Integer) {
        i = v.asInteger();
      } else {
        i = Value::number(number().rescaled(0)).asInteger();
      }
      putLe32(p, static_cast<std::uint32_t>(i));
      break;
    }
    case FieldType::Double: {
      if (!v.isNumeric()) wrongKind(f, v);
      double d = v.asDouble();
      std::memcpy(p, &d, 8);
      break;
    }
    case FieldType::Currency: {
      Decimal d = number().rescaled(4);
      Int128 u = d.units();
      // Units are ten-thousandths held in 128 bits, so the range can be checked before they are
      // narrowed to the 8 bytes stored: 1.5 becomes 15000.
      if (u > INT64_MAX || u < INT64_MIN)
        throw XbaseError(ErrorCode::NumericOverflow, "", "numeric overflow in currency field " + f.name);
      putLe64(p, static_cast<std::int64_t>(u));
      break;
    }
    case FieldType::Date:
      // Date and DateTime values are accepted by both field types and converted to the one the
      // field stores.
      if (v.kind() != Value::Kind::Date && v.kind() != Value::Kind::DateTime) wrongKind(f, v);
      putDate(p, v.asDate());
      break;
    case FieldType::DateTime: {
      if (v.kind() != Value::Kind::Date && v.kind() != Value::Kind::DateTime) wrongKind(f, v);
      DateTime t = v.asDateTime();
      // The day number comes first, then the milliseconds, four bytes each, as decode reads them.
      putLe32(p, static_cast<std::uint32_t>(t.julian()));
      putLe32(p + 4, static_cast<std::uint32_t>(t.millis()));
      break;
    }
    case FieldType::Logical:
      if (v.kind() != Value::Kind::Logical) wrongKind(f, v);
      p[0] = v.asLogical() ? 'T' : 'F';
      break;
    default:
      throw XbaseError(ErrorCode::InvalidArgument, "", "field " + f.name + " is a memo; store it through the table");
  }
  // Reached only after a value has been written. The cases raise their errors before touching the
  // bytes, so a rejected value leaves both field and flag unchanged.
  setBit(h, rec, f.nullBit, false);
}

std::uint32_t memoBlock(const DbfHeader& h, const std::uint8_t* rec, const FieldDef& f, const std::string& file) {
  const std::uint8_t* p = rec + f.offset;
  if (!h.asciiMemoPointers()) return le32(p);
  std::uint32_t b = 0;
  for (int i = 0; i < f.width; ++i) {
    char c = static_cast<char>(p[i]);
    // Blanks and zero bytes are skipped wherever they stand, so an empty pointer gives 0, meaning
    // no memo.
    if (c == ' ' || c == 0) continue;
    // With b at most 429496728, adding one more digit gives at most 4294967289, which still fits
    // 32 bits.
    if (c < '0' || c > '9' || b > 429496728u) corrupt(file, f, "bad memo block number");
    b = b * 10 + static_cast<std::uint32_t>(c - '0');
  }
  return b;
}

void setMemoBlock(const DbfHeader& h, std::uint8_t* rec, const FieldDef& f, std::uint32_t block) {
  std::uint8_t* p = rec + f.offset;
  if (!h.asciiMemoPointers()) {
    putLe32(p, block);
    return;
  }
  std::memset(p, ' ', f.width);
  // Block 0 is left as blanks, which memoBlock reads back as 0.
  if (block == 0) return;
  std::string s = std::to_string(block);
  // Right-aligned: block 42 in a field of width 10 is eight blanks and "42". The field must be at
  // least as wide as the number.
  std::memcpy(p + f.width - s.size(), s.data(), s.size());
}

}  // namespace codec
}  // namespace kova::xbase
