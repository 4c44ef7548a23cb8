/*
 * Looks an open table over for damage by comparing its header, file size and records, and
 * separately rebuilds a wrong record count in the raw bytes of a table file. checkTable runs the
 * checks in turn on one Table, and they append to a shared list, so an empty list means that none
 * of them fired. repairRecordCount uses no Table: it decodes the header from the storage itself,
 * settles the count first, and then trims the file and writes the end mark by that count.
 */
#include "xbase/table_check.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>

#include "xbase/codepage_mark.h"
#include "xbase/dbf.h"
#include "xbase/error.h"
#include "xbase/storage.h"
#include "xbase/table.h"

namespace kova::xbase {

namespace {

std::string hex(unsigned v) {
  char b[8];
  std::snprintf(b, sizeof b, "0x%02X", v & 0xFF);
  return b;
}

void recordsPastTheCount(Table& t, std::vector<TableFinding>& out) {
  const DbfHeader& h = t.header();
  const std::uint64_t size = t.storage().size();
  // A zero record length would divide by zero, and a file shorter than its header would wrap the
  // unsigned subtraction.
  if (h.recordLength == 0 || size <= h.headerLength) return;
  // The end-of-data mark (one byte) is no record.
  const std::uint64_t present = (size - h.headerLength) / h.recordLength;
  // With a header of 65 bytes, records of 11 and a file of 99, (99 - 65) / 11 gives 3, so a count
  // of 2 is reported.
  if (present > h.recordCount)
    out.push_back({t.name(), "the header counts " + std::to_string(h.recordCount) + " records, but the file holds " +
                                 std::to_string(present) + " (a damaged record count; the rest are not read)"});
}

void headerLengthOffByOne(Table& t, std::vector<TableFinding>& out) {
  const DbfHeader& h = t.header();
  // The null-flags column is not in fields but takes up a descriptor too.
  const std::size_t descriptors = h.fields.size() + (h.nullFlagsWidth ? 1 : 0);
  const std::size_t end = 32 + 32 * descriptors + 1;  // past the terminator
  // Tables of the current dialect carry the backlink area; other writers
  // leave one in older tables too.
  for (std::size_t expected : {end, end + kBacklinkSize}) {
    // Both exact lengths are ruled out before a near miss is looked for. Three descriptors give
    // 129 without the backlink area, so 128 and 130 are reported.
    if (h.headerLength == expected) return;
  }
  for (std::size_t expected : {end, end + kBacklinkSize}) {
    const std::size_t length = h.headerLength;
    if (length + 1 == expected || length == expected + 1) {
      out.push_back({t.name(), "header length " + std::to_string(h.headerLength) + " is one off the " +
                                   std::to_string(expected) + " its " + std::to_string(descriptors) +
                                   " field descriptors give (every record reads shifted by a byte)"});
      return;
    }
  }
}

void unknownCodePage(Table& t, std::vector<TableFinding>& out) {
  const std::uint8_t mark = t.codepageMark();
  if (mark != 0 && codePageNumberOfMark(mark) == 0)
    out.push_back({t.name(), "code-page mark " + hex(mark) + " names no known code page (texts are read as 1252)"});
}

void badDeleteFlags(Table& t, std::vector<TableFinding>& out) {
  std::uint32_t first = 0, count = 0;
  std::uint8_t flag = 0;
  RecordBuffer rec;
  for (std::uint32_t r = 1; r <= t.recordCount(); ++r) {
    t.readRecord(r, rec);
    const std::uint8_t b = rec.data()[0];
    if (b == ' ' || b == '*') continue;
    // Bad flags in records 3 and 7 give record 3 with its flag, and "2 records in all".
    if (!count++) {
      first = r;
      flag = b;
    }
  }
  if (count)
    out.push_back({t.name(), "record " + std::to_string(first) + " has delete flag " + hex(flag) +
                                 ", neither blank nor '*'" +
                                 (count > 1 ? " (" + std::to_string(count) + " records in all)" : std::string())});
}

}  // namespace

std::vector<TableFinding> checkTable(Table& t) {
  std::vector<TableFinding> out;
  recordsPastTheCount(t, out);
  headerLengthOffByOne(t, out);
  unknownCodePage(t, out);
  badDeleteFlags(t, out);
  if (std::string why = t.memoDamage(); !why.empty())
    out.push_back({t.memo()->storage().name(), why + ": the memo file is damaged"});
  return out;
}

std::vector<std::string> repairRecordCount(Storage& dbf) {
  std::vector<std::string> done;
  const std::uint64_t size = dbf.size();
  std::uint8_t h[32];
  if (size < sizeof h)
    throw XbaseError(ErrorCode::NotATable, dbf.name(), "the file is too short to hold a table header");
  dbf.readExact(0, h, sizeof h);
  const std::uint32_t count = h[4] | (h[5] << 8) | (h[6] << 16) | (static_cast<std::uint32_t>(h[7]) << 24);
  const std::uint32_t header_length = h[8] | (h[9] << 8), record_length = h[10] | (h[11] << 8);
  // 33 bytes are the fixed header and the terminator, 2 are the delete flag and one byte of data.
  // Refusing a header longer than the file keeps the subtraction below from wrapping.
  if (header_length < 33 || record_length < 2 || header_length > size)
    throw XbaseError(ErrorCode::NotATable, dbf.name(),
                     "header length " + std::to_string(header_length) + " and record length " +
                         std::to_string(record_length) + " do not describe the file; nothing can be rebuilt");
  const std::uint64_t whole = (size - header_length) / record_length;
  // Whole records within the count stay, whatever their flags; only later ones are tested. With 65
  // header bytes, 11 per record, a count of 3 and 5 whole records, the loop reads flags at 98 and
  // 109.
  std::uint64_t n = std::min<std::uint64_t>(count, whole);
  // Records an append wrote before it could write the count: each begins
  // with a delete flag, where the end mark would be.
  for (; n < whole; ++n) {
    std::uint8_t flag = 0;
    dbf.readExact(header_length + n * record_length, &flag, 1);
    if (flag != ' ' && flag != '*') break;
  }
  n = std::min<std::uint64_t>(n, 0xFFFFFFFFu);
  if (n != count) {
    const auto c = static_cast<std::uint32_t>(n);
    const std::uint8_t b[4] = {static_cast<std::uint8_t>(c), static_cast<std::uint8_t>(c >> 8),
                               static_cast<std::uint8_t>(c >> 16), static_cast<std::uint8_t>(c >> 24)};
    dbf.writeAt(4, b, 4);
    done.push_back("the header counted " + std::to_string(count) + " records and the file holds " +
                   std::to_string(n) + " whole ones: the count is now " + std::to_string(n));
  }
  const std::uint64_t end = header_length + n * record_length;
  // One byte is left for the end mark; if it began a torn record, the step below overwrites it.
  if (size > end + 1) {
    dbf.truncate(end + 1);
    done.push_back(std::to_string(size - end - 1) + " bytes after the last record were cut");
  }
  std::uint8_t mark = 0;
  // The size is tested first so that nothing past the file's end is read. It is the size before
  // the cut, but the cut keeps the byte at end.
  if (size <= end || (dbf.readExact(end, &mark, 1), mark != kEndOfData)) {
    dbf.writeAt(end, &kEndOfData, 1);
    done.push_back("the end mark after the last record was written");
  }
  return done;
}

}  // namespace kova::xbase
