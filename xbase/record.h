// RecordBuffer and the field codec: the bytes of one record (deleted flag
// first) and the rules that turn a field's bytes into a Value and back.
//
// The codec works on a record's bytes only; memo fields are seen here as
// their block numbers, and the table resolves them through its MemoFile.
// Encoding checks the value against the field: a number that does not fit
// the width and decimals is XbaseError(NumericOverflow), null on a field
// that does not accept it is NullNotAllowed, a value of the wrong kind is
// InvalidArgument. Texts longer than a C field are cut to its width, as the
// platform does. Decoding a damaged field is Corrupt.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "xbase/dbf.h"
#include "xbase/value.h"

namespace kova::xbase {

class RecordBuffer {
 public:
  RecordBuffer() = default;
  explicit RecordBuffer(std::size_t length) : bytes_(length, ' ') {}
  std::uint8_t* data() { return bytes_.data(); }
  const std::uint8_t* data() const { return bytes_.data(); }
  std::size_t size() const { return bytes_.size(); }
  void resize(std::size_t n) { bytes_.resize(n, ' '); }
  bool deleted() const { return !bytes_.empty() && bytes_[0] == '*'; }
  void setDeleted(bool d) {
    if (!bytes_.empty()) bytes_[0] = d ? '*' : ' ';
  }
  const std::vector<std::uint8_t>& bytes() const { return bytes_; }
  bool operator==(const RecordBuffer&) const = default;

 private:
  std::vector<std::uint8_t> bytes_;
};

// A blank record of the header's layout: spaces, binary fields zero, the
// null bits of nullable fields set (a new row's nullable fields are null),
// varlength bits set with length 0.
RecordBuffer blankRecord(const DbfHeader& h);

namespace codec {

// Spaces over p[0, n) and a copy of s[0, n) to p, in words: a field is a few
// dozen bytes, and a library call for so few costs more than the bytes.
inline void fillSpaces(std::uint8_t* p, std::size_t n) {
  constexpr std::uint64_t kSpaces = 0x2020202020202020ull;
  if (n >= 8) {
    for (std::size_t k = 0; k + 8 <= n; k += 8) std::memcpy(p + k, &kSpaces, 8);
    std::memcpy(p + n - 8, &kSpaces, 8);  // the last, overlapping word
  } else if (n >= 4) {
    std::memcpy(p, &kSpaces, 4);
    std::memcpy(p + n - 4, &kSpaces, 4);
  } else if (n) {
    p[0] = p[n / 2] = p[n - 1] = ' ';
  }
}
inline void copySmall(std::uint8_t* p, const char* s, std::size_t n) {
  if (n >= 8) {
    for (std::size_t k = 0; k + 8 <= n; k += 8) std::memcpy(p + k, s + k, 8);
    std::memcpy(p + n - 8, s + n - 8, 8);
  } else if (n >= 4) {
    std::memcpy(p, s, 4);
    std::memcpy(p + n - 4, s + n - 4, 4);
  } else if (n) {
    p[0] = static_cast<std::uint8_t>(s[0]);
    p[n / 2] = static_cast<std::uint8_t>(s[n / 2]);
    p[n - 1] = static_cast<std::uint8_t>(s[n - 1]);
  }
}

bool isNull(const DbfHeader& h, const std::uint8_t* rec, const FieldDef& f);
void setNullBit(const DbfHeader& h, std::uint8_t* rec, const FieldDef& f, bool null);

// The value of a non-memo field (null when its null bit is set). For memo
// fields use memoBlock().
Value decode(const DbfHeader& h, const std::uint8_t* rec, const FieldDef& f, const std::string& file);
// Stores a non-memo value; clears or sets the null bit.
void encode(const DbfHeader& h, std::uint8_t* rec, const FieldDef& f, const Value& v);
// encode() of a number into an N or F field, or of a date into a D field,
// without building a Value; false (nothing written) for other field types.
bool encodeNumber(const DbfHeader& h, std::uint8_t* rec, const FieldDef& f, const Decimal& d);
bool encodeDate(const DbfHeader& h, std::uint8_t* rec, const FieldDef& f, Date d);
// The common case of encodeNumber, leaving the null bit alone: a number with
// exactly the field's decimals whose text fits the width is written and true
// returned; otherwise nothing is written and false returned (encodeNumber
// then rounds, shortens or refuses it).
bool putNumberExact(std::uint8_t* rec, const FieldDef& f, const Decimal& d);
// The 8 bytes of a D field at p: YYYYMMDD, blanks for the empty date.
void putDate(std::uint8_t* p, Date d);

// Copies field f as stored (its bytes and its null and length bits) from one
// record of the header's layout to another.
void copyField(const DbfHeader& h, const std::uint8_t* from, std::uint8_t* to, const FieldDef& f);

std::uint32_t memoBlock(const DbfHeader& h, const std::uint8_t* rec, const FieldDef& f, const std::string& file);
void setMemoBlock(const DbfHeader& h, std::uint8_t* rec, const FieldDef& f, std::uint32_t block);

// The right-aligned text of a number in an N or F field of width/decimals.
std::string formatNumeric(const Decimal& d, int width, int decimals);

}  // namespace codec
}  // namespace kova::xbase
