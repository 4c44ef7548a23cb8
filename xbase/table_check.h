// Checks of an open table for damage that reading alone would not report
// (or would report as wrong data): each finding names the file it is in and
// what is wrong, in words a support person can act on. The table is only
// read. Found:
//  - records in the file past the header's record count (a count of 0 with
//    records present dumps nothing);
//  - a header length one off what the field descriptors give (every record
//    reads shifted by a byte);
//  - a code-page mark no code page has (texts decode as Windows-1252);
//  - delete flags other than blank or '*';
//  - a memo next-free block inside the header or inside the memos in use.
#pragma once

#include <string>
#include <vector>

namespace kova::xbase {

class Table;

struct TableFinding {
  std::string file;
  std::string what;
};

std::vector<TableFinding> checkTable(Table& t);

class Storage;

// Rebuilds, from the bytes of a table file (on a storage the caller wraps in
// its journal, so that the repair is saved whole or not at all), what they
// determine: the header's record count becomes the whole records the file
// holds (records past the count that begin with a delete flag count, a
// torn last record goes), the bytes after the last record are cut and the
// end mark is written. Returns one line per change, none when the file was
// sound; NotATable when the header's lengths do not describe the file.
std::vector<std::string> repairRecordCount(Storage& dbf);

}  // namespace kova::xbase
