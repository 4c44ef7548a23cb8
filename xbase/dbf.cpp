/*
 * Translates the header of a table between its bytes on disk and a DbfHeader. Reading decodes the
 * prologue, walks the field descriptors, then has layoutFields work out offsets and lengths afresh
 * and compares the result with what the file claims, so offsets stored in descriptors are not
 * consulted. Encoding goes the other way and takes offsets and lengths from the struct as they
 * stand, which means layoutFields must have run after the last change to the fields or the
 * signature. Short names lose information on the way to disk, and keepLongNames restores them by
 * repeating the same shortening.
 */
#include "xbase/dbf.h"

#include <algorithm>
#include <cstring>

#include "xbase/error.h"
#include "xbase/storage.h"

namespace kova::xbase {

namespace {

std::uint16_t u16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }
// Little-endian. The top byte is widened to unsigned before the shift because a value of 0x80 or
// more moved up 24 bits does not fit a signed int.
std::uint32_t u32(const std::uint8_t* p) {
  return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
void put16(std::uint8_t* p, std::uint32_t v) { p[0] = v & 0xFF; p[1] = (v >> 8) & 0xFF; }
void put32(std::uint8_t* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = (v >> (8 * i)) & 0xFF;
}

// Formats the low byte only, with two digits: 3 becomes "0x03".
std::string hex(unsigned v) {
  static const char* d = "0123456789ABCDEF";
  return std::string("0x") + d[(v >> 4) & 15] + d[v & 15];
}

// Signatures of dialects this engine knows of but does not read.
bool isKnownUnsupported(std::uint8_t sig) {
  switch (sig) {
    case 0x02: case 0x04: case 0x43: case 0x63: case 0x7B: case 0xB3: case 0xCB: case 0xE5: case 0xFB:
      return true;
    default:
      return false;
  }
}

// The fixed size a type demands, 0 when the width is the definer's choice.
int fixedWidth(FieldType t, bool dbt) {
  switch (t) {
    case FieldType::Integer: return 4;
    case FieldType::Double:
    case FieldType::Currency:
    case FieldType::DateTime:
    case FieldType::Date: return 8;
    case FieldType::Logical: return 1;
    // The reader passes asciiMemoPointers() as `dbt`, so 0xF5 tables get the ten-digit width as
    // well as the .dbt ones.
    case FieldType::Memo:
    case FieldType::General:
    case FieldType::Blob:
    case FieldType::Picture: return dbt ? 10 : 4;
    default: return 0;
  }
}

}  // namespace

bool isSupportedSignature(std::uint8_t sig) {
  switch (sig) {
    case 0x30: case 0x31: case 0x32: case 0x03: case 0x83: case 0x8B: case 0xF5:
      return true;
    default:
      return false;
  }
}

bool DbfHeader::hasMemoFields() const {
  for (const FieldDef& f : fields)
    if (f.isMemoLike()) return true;
  return false;
}

void layoutFields(DbfHeader& h) {
  // Byte 0 of a record is the deletion mark, so fields start at 1. Widths 10, 4 and 8 give offsets
  // 1, 11 and 15 and a record length of 23.
  int offset = 1, bit = 0;
  for (FieldDef& f : h.fields) {
    f.offset = offset;
    offset += f.width;
    // Cleared on each pass, so laying out a changed field list again leaves no stale bits.
    f.varBit = f.nullBit = -1;
    if (!h.hasBacklink()) continue;  // only 0x30-0x32 tables carry _NullFlags
    // A field that is both varying and nullable takes two neighbouring bits, the length bit first.
    // Followed by a plain nullable field, the pair has bits 0 and 1 and the next field bit 2.
    if (f.isVarLength()) f.varBit = bit++;
    if (f.nullable) f.nullBit = bit++;
  }
  // Rounds up to whole bytes: 8 bits need one byte, 9 need two, and none means no hidden field at
  // all.
  h.nullFlagsWidth = (bit + 7) / 8;
  h.nullFlagsOffset = h.nullFlagsWidth ? offset : 0;
  offset += h.nullFlagsWidth;
  std::size_t n = h.fields.size() + (h.nullFlagsWidth ? 1 : 0);
  // Prologue, one 32-byte descriptor per field, the terminator, then the backlink. Three fields
  // without null flags in a 0x30 table give 32 + 96 + 1 + 263 = 392.
  std::size_t headerLength = 32 + 32 * n + 1 + (h.hasBacklink() ? kBacklinkSize : 0);
  // Must precede the casts below, which would silently wrap lengths over 16 bits. The limit of 255
  // applies to visible fields, so the hidden one is allowed on top.
  if (offset > 65535 || headerLength > 65535 || n > 255 + (h.nullFlagsWidth ? 1 : 0))
    throw XbaseError(ErrorCode::InvalidArgument, "", "too many or too wide fields for one table");
  h.recordLength = static_cast<std::uint16_t>(offset);
  h.headerLength = static_cast<std::uint16_t>(headerLength);
}

DbfHeader readDbfHeader(const Storage& s) {
  const std::string& file = s.name();
  // Builds the error without throwing it; each caller throws the result itself.
  auto fail = [&](ErrorCode code, const std::string& why) -> XbaseError {
    return XbaseError(code, file, why);
  };
  std::uint64_t fileSize = s.size();
  std::uint8_t pro[32];
  if (fileSize < 32 || s.readAt(0, pro, 32) != 32)
    throw fail(ErrorCode::NotATable, "file is too short to hold a table header (" +
                                         std::to_string(fileSize) + " bytes)");
  DbfHeader h;
  h.signature = pro[0];
  if (!isSupportedSignature(h.signature)) {
    if (isKnownUnsupported(h.signature))
      throw fail(ErrorCode::NotSupported, "unsupported table dialect (signature " + hex(h.signature) + ")");
    throw fail(ErrorCode::NotATable, "not a table (signature " + hex(h.signature) + ")");
  }
  int yy = pro[1], mm = pro[2], dd = pro[3];
  try {
    // The year byte counts from 1900 when it is 100 or more (124 is 2024); smaller values are
    // two-digit years and need a century chosen.
    int year = yy >= 100 ? 1900 + yy : expandTwoDigitYear(yy);
    h.lastUpdate = Date::fromYmd(year, mm, dd);
  } catch (const XbaseError&) {
    h.lastUpdate = Date();  // some writers leave the date zero; it is informative only
  }
  h.recordCount = u32(pro + 4);
  h.headerLength = u16(pro + 8);
  h.recordLength = u16(pro + 10);
  h.flags = pro[28];
  h.codepageMark = pro[29];
  const bool vfp = h.hasBacklink();
  // 33 bytes, or 296 with a backlink. Besides refusing nonsense, this keeps the subtraction for
  // descEnd below from wrapping.
  const std::size_t minHeader = 32 + 1 + (vfp ? kBacklinkSize : 0);
  if (h.headerLength < minHeader)
    throw fail(ErrorCode::NotATable, "header length " + std::to_string(h.headerLength) + " is too small");
  // Checked before the buffer is sized and filled, since readExact is asked for the full header
  // length.
  if (h.headerLength > fileSize)
    throw fail(ErrorCode::NotATable, "header length " + std::to_string(h.headerLength) +
                                         " exceeds the file size " + std::to_string(fileSize));
  std::vector<std::uint8_t> raw(h.headerLength);
  s.readExact(0, raw.data(), raw.size());

  // Descriptors run up to the terminator (0x0D; 0x0A from some writers).
  const std::size_t descEnd = h.headerLength - 1 - (vfp ? kBacklinkSize : 0);
  std::size_t pos = 32;
  bool sawNullFlags = false;
  int nullFlagsWidth = 0;
  while (pos < h.headerLength && raw[pos] != 0x0D && raw[pos] != 0x0A) {
    // With a backlink the descriptors must stop at descEnd, or backlink bytes would be decoded as
    // fields. Without one they may run to the end of the header, and the terminator check after
    // the loop catches that case.
    if (pos + 32 > (vfp ? descEnd : h.headerLength))
      throw fail(ErrorCode::NotATable, "field descriptors overrun the header length " +
                                           std::to_string(h.headerLength));
    const std::uint8_t* d = raw.data() + pos;
    pos += 32;
    // The name ends at the first zero byte or fills all 11 bytes, so it can't be read as a plain C
    // string.
    std::size_t nameLen = 0;
    while (nameLen < 11 && d[nameLen] != 0) ++nameLen;
    std::string name(reinterpret_cast<const char*>(d), nameLen);
    std::string label = "field " + std::to_string(h.fields.size() + 1) + (name.empty() ? "" : " (" + name + ")");
    if (name.empty()) throw fail(ErrorCode::Corrupt, label + " has no name");
    char letter = static_cast<char>(d[11]);
    int width = d[16], decimals = d[17];
    // The hidden field never enters h.fields. Only its width is kept, to be reconciled with the
    // computed layout further down.
    if (letter == '0') {
      if (!vfp) throw fail(ErrorCode::Corrupt, label + ": null flags in a table without them");
      if (sawNullFlags) throw fail(ErrorCode::Corrupt, "two _NullFlags fields");
      if (width == 0) throw fail(ErrorCode::Corrupt, label + " has width 0");
      sawNullFlags = true;
      nullFlagsWidth = width;
      continue;
    }
    // layoutFields puts the flags after the last visible field, so a field stored behind them
    // would get the wrong offset.
    if (sawNullFlags) throw fail(ErrorCode::Corrupt, label + " follows the _NullFlags field");
    if (!isKnownFieldType(letter) || letter == '0') {
      std::string shown = (d[11] >= 0x20 && d[11] < 0x7F) ? std::string("'") + letter + "'" : hex(d[11]);
      throw fail(ErrorCode::NotSupported, label + " has unknown type " + shown);
    }
    if (width == 0) throw fail(ErrorCode::Corrupt, label + " has width 0");
    FieldDef f;
    f.name = name;
    f.type = static_cast<FieldType>(letter);
    f.width = width;
    f.decimals = decimals;
    int fixed = fixedWidth(f.type, h.asciiMemoPointers());
    if (f.type == FieldType::Memo && !vfp && !h.asciiMemoPointers()) fixed = 0;  // 0x03 with memo: refused below
    if (fixed && width != fixed)
      throw fail(ErrorCode::Corrupt, label + " of type " + letter + " has width " + std::to_string(width) +
                                         ", expected " + std::to_string(fixed));
    // In other dialects these bytes have no such meaning here, so they are not looked at.
    if (vfp) {
      std::uint8_t fl = d[18];
      f.system = fl & 0x01;
      f.nullable = fl & 0x02;
      f.binary = fl & 0x04;
      f.autoIncrement = fl & 0x08;
      f.autoIncNext = u32(d + 19);
      f.autoIncStep = d[23];
    }
    for (const FieldDef& g : h.fields)
      if (sameFieldName(g.name, f.name)) throw fail(ErrorCode::Corrupt, label + " repeats a field name");
    h.fields.push_back(std::move(f));
  }
  // The loop ends either on a terminator or by running out of header; only the second leaves pos
  // at or past the end.
  if (pos >= h.headerLength)
    throw fail(ErrorCode::NotATable, "field descriptors have no terminator within the header");
  if (h.fields.empty()) throw fail(ErrorCode::NotATable, "table has no fields");
  if (vfp) {
    // The terminator has to sit directly before the backlink: a 392-byte header with three
    // descriptors must have it at byte 128.
    if (pos != descEnd)
      throw fail(ErrorCode::NotATable, "header length " + std::to_string(h.headerLength) + " disagrees with " +
                                           std::to_string(h.fields.size() + sawNullFlags) + " field descriptors");
    // The backlink starts right after the terminator. strnlen bounds the text when no zero byte
    // ends it.
    const char* bl = reinterpret_cast<const char*>(raw.data() + pos + 1);
    h.backlink.assign(bl, strnlen(bl, kBacklinkSize));
  }
  if (!vfp && h.signature != 0x83 && h.signature != 0x8B && h.signature != 0xF5 && h.hasMemoFields())
    throw fail(ErrorCode::NotSupported, "memo fields in a table whose signature " + hex(h.signature) +
                                            " has no memo file");

  // layoutFields overwrites the record length, so the stored value is set aside for the comparison
  // near the end.
  const std::uint16_t storedRecordLength = h.recordLength;
  // layoutFields knows no file and reports InvalidArgument; here the same fault means a damaged
  // table, so it is rethrown as Corrupt with the file's name.
  try {
    layoutFields(h);
  } catch (const XbaseError& e) {
    throw fail(ErrorCode::Corrupt, e.message());
  }
  if (vfp && h.nullFlagsWidth > nullFlagsWidth) {
    throw fail(ErrorCode::Corrupt, "the _NullFlags field is too narrow for the nullable and varying fields");
  }
  if (vfp && nullFlagsWidth > h.nullFlagsWidth) {
    // A wider flags field than the bits need: keep the stored width.
    if (!h.nullFlagsOffset) h.nullFlagsOffset = h.recordLength;
    h.recordLength = static_cast<std::uint16_t>(h.recordLength + nullFlagsWidth - h.nullFlagsWidth);
    // Exactly one bit per field is what writers that give every field the
    // bit at its own position leave; no other layout has that width then,
    // so the null bits are read there. Varying-length fields would need
    // their own bits too, and keep the platform's allocation.
    const bool varying = std::any_of(h.fields.begin(), h.fields.end(), [](const FieldDef& f) { return f.isVarLength(); });
    // Ten fields of which two are nullable need one byte, but a stored width of 2 equals (10 + 7)
    // / 8, so a nullable field at index 9 is read from bit 9 instead of bit 0 or 1.
    if (!varying && static_cast<std::size_t>(nullFlagsWidth) == (h.fields.size() + 7) / 8) {
      for (std::size_t i = 0; i < h.fields.size(); ++i)
        if (h.fields[i].nullable) h.fields[i].nullBit = static_cast<int>(i);
      h.nullBitsByPosition = true;
    }
    // Assigned last, because the record length adjustment above needs the computed width.
    h.nullFlagsWidth = nullFlagsWidth;
  }
  h.headerLength = u16(pro + 8);  // dBase writers may pad the header; data starts here
  if (storedRecordLength != h.recordLength)
    throw fail(ErrorCode::NotATable, "record length " + std::to_string(storedRecordLength) +
                                         " disagrees with the fields' total " + std::to_string(h.recordLength));
  std::uint64_t need = h.dataEnd();
  // A longer file is accepted, as bytes may follow the last record; only missing record data is an
  // error.
  if (need > fileSize)
    throw fail(ErrorCode::Corrupt, "record count " + std::to_string(h.recordCount) + " needs " +
                                       std::to_string(need) + " bytes but the file has " + std::to_string(fileSize));
  return h;
}

// An empty date is written as three zero bytes. Only the last two digits of the year are stored,
// so 2024 becomes 24.
void encodeDateAndCount(const DbfHeader& h, std::uint8_t out[7]) {
  int y = 0, m = 0, d = 0;
  if (!h.lastUpdate.isEmpty()) h.lastUpdate.toYmd(y, m, d);
  out[0] = static_cast<std::uint8_t>(y % 100);
  out[1] = static_cast<std::uint8_t>(m);
  out[2] = static_cast<std::uint8_t>(d);
  put32(out + 3, h.recordCount);
}

void keepLongNames(DbfHeader& h, const std::vector<FieldDef>& known) {
  // Names are matched by position, so a different number of fields leaves the header as it was
  // read.
  if (known.size() != h.fields.size()) return;
  std::vector<std::string> names;
  for (const FieldDef& f : known) names.push_back(f.name);
  // The whole list is shortened together, as encodeDbfHeader does, because a short name must be
  // unique within its table and can depend on the others.
  const std::vector<std::string> stored = shortFieldNames(names);
  for (std::size_t i = 0; i < known.size(); ++i)
    if (sameFieldName(h.fields[i].name, stored[i])) h.fields[i].name = known[i].name;
}

std::vector<std::uint8_t> encodeDbfHeader(const DbfHeader& h) {
  // The buffer gets its final size here and is not grown, so headerLength must already make room
  // for every descriptor, the terminator and the backlink. Bytes not set below stay zero.
  std::vector<std::uint8_t> b(h.headerLength, 0);
  const bool vfp = h.hasBacklink();
  b[0] = h.signature;
  encodeDateAndCount(h, b.data() + 1);
  put16(b.data() + 8, h.headerLength);
  put16(b.data() + 10, h.recordLength);
  b[28] = h.flags;
  b[29] = h.codepageMark;
  std::size_t pos = 32;
  auto descriptor = [&](const std::string& name, char type, int offset, int width, int decimals,
                        std::uint8_t flags, std::uint32_t aiNext, std::uint8_t aiStep) {
    std::uint8_t* d = b.data() + pos;
    // At most ten characters are copied, which leaves the eleventh byte zero as the end of the
    // name.
    std::memcpy(d, name.data(), std::min<std::size_t>(name.size(), 10));
    d[11] = static_cast<std::uint8_t>(type);
    if (vfp) put32(d + 12, static_cast<std::uint32_t>(offset));
    d[16] = static_cast<std::uint8_t>(width);
    d[17] = static_cast<std::uint8_t>(decimals);
    if (vfp) {
      d[18] = flags;
      put32(d + 19, aiNext);
      d[23] = aiStep;
    }
    pos += 32;
  };
  // The file holds names of up to ten characters: long ones (a container's
  // catalogue keeps them; the opening that made the table still knows them)
  // become names unique within the table.
  std::vector<std::string> names;
  names.reserve(h.fields.size());
  for (const FieldDef& f : h.fields) names.push_back(f.name);
  names = shortFieldNames(names);
  for (std::size_t i = 0; i < h.fields.size(); ++i) {
    const FieldDef& f = h.fields[i];
    descriptor(names[i], static_cast<char>(f.type), f.offset, f.width, f.decimals, f.flagsByte(), f.autoIncNext,
               f.autoIncStep);
  }
  // Written after the visible fields because readDbfHeader refuses any field behind it. The flags
  // 0x05 are the system bit (0x01) and the binary bit (0x04).
  if (h.nullFlagsWidth)
    descriptor("_NullFlags", '0', h.nullFlagsOffset, h.nullFlagsWidth, 0, 0x05, 0, 0);
  b[pos++] = 0x0D;
  // Copies at most 262 bytes so that a zero byte still ends the longest path.
  if (vfp) std::memcpy(b.data() + pos, h.backlink.data(), std::min(h.backlink.size(), kBacklinkSize - 1));
  return b;
}

}  // namespace kova::xbase
