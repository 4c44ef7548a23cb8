#include "xbase/table_check.h"

#include <cstdio>

#include "xbase/codepage_mark.h"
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
  if (h.recordLength == 0 || size <= h.headerLength) return;
  // The end-of-data mark (one byte) is no record.
  const std::uint64_t present = (size - h.headerLength) / h.recordLength;
  if (present > h.recordCount)
    out.push_back({t.name(), "the header counts " + std::to_string(h.recordCount) + " records, but the file holds " +
                                 std::to_string(present) + " (a damaged record count; the rest are not read)"});
}

void headerLengthOffByOne(Table& t, std::vector<TableFinding>& out) {
  const DbfHeader& h = t.header();
  const std::size_t descriptors = h.fields.size() + (h.nullFlagsWidth ? 1 : 0);
  const std::size_t end = 32 + 32 * descriptors + 1;  // past the terminator
  // Tables of the current dialect carry the backlink area; other writers
  // leave one in older tables too.
  for (std::size_t expected : {end, end + kBacklinkSize}) {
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

}  // namespace kova::xbase
