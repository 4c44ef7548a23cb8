// DbfHeader: the table file's header as decoded from (or encoded to) its
// bytes: the 32-byte prologue, the field descriptors, the hidden _NullFlags
// field and, for the 0x30-0x32 signatures, the 263-byte container backlink.
//
// readDbfHeader() checks everything a later read relies on (sizes agree with
// each other and with the file, known field types, sane widths), so that
// code reading records can trust the layout; any disagreement is an
// XbaseError naming the file and the fault. encodeDbfHeader() produces the
// bytes the platform writes for the same structure.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "xbase/date.h"
#include "xbase/field.h"

namespace kova::xbase {

class Storage;

namespace table_flags {
constexpr std::uint8_t kStructuralIndex = 0x01;
constexpr std::uint8_t kHasMemo = 0x02;
constexpr std::uint8_t kContainer = 0x04;
}  // namespace table_flags

constexpr std::size_t kBacklinkSize = 263;
constexpr std::uint8_t kEndOfData = 0x1A;

struct DbfHeader {
  std::uint8_t signature = 0x30;
  Date lastUpdate;  // empty when the header's date bytes are not a date
  std::uint32_t recordCount = 0;
  std::uint16_t headerLength = 0;
  std::uint16_t recordLength = 0;
  std::uint8_t flags = 0;
  std::uint8_t codepageMark = 0;
  std::vector<FieldDef> fields;  // the visible fields, layout filled in
  int nullFlagsOffset = 0;       // 0 when the table has no _NullFlags field
  int nullFlagsWidth = 0;
  // The null bits sit at each field's position, not one per nullable field
  // (read from other writers' tables; never written so).
  bool nullBitsByPosition = false;
  std::string backlink;  // owning container's path, "" for a free table

  // 0x30-0x32: descriptors carry offsets and flags, and the backlink follows.
  bool hasBacklink() const { return signature == 0x30 || signature == 0x31 || signature == 0x32; }
  // dBase III style memo: 10-digit ASCII block numbers in a .dbt file.
  bool usesDbtMemo() const { return signature == 0x83 || signature == 0x8B; }
  // Memo pointers as 10 ASCII digits: the dBase memo tables and the older
  // table with an .fpt memo (0xF5); the rest store four bytes.
  bool asciiMemoPointers() const { return usesDbtMemo() || signature == 0xF5; }
  bool hasMemoFields() const;
  std::uint64_t dataEnd() const {
    return headerLength + static_cast<std::uint64_t>(recordCount) * recordLength;
  }
};

// Computes offsets, null/varlength bits, the _NullFlags width and the header
// and record lengths from `fields` and `signature`; InvalidArgument when the
// record would exceed the format's limits.
void layoutFields(DbfHeader& h);

// Reads and validates the header of the table in `s`.
DbfHeader readDbfHeader(const Storage& s);

// After a header was read again: the names `known` gave its fields (longer
// than the file holds) where the file's names are the ones made of them.
void keepLongNames(DbfHeader& h, const std::vector<FieldDef>& known);

// The headerLength bytes of the header, as the platform writes them.
std::vector<std::uint8_t> encodeDbfHeader(const DbfHeader& h);

// Bytes 1-7 (date and record count), which change on every write.
void encodeDateAndCount(const DbfHeader& h, std::uint8_t out[7]);

// The signatures this engine reads; others are NotSupported / NotATable.
bool isSupportedSignature(std::uint8_t sig);

}  // namespace kova::xbase
