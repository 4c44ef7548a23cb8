// xbase append: rows from a jsonl file; all of them or none.
#include <fstream>
#include <iostream>
#include <ostream>

#include "command.h"
#include "record_text.h"
#include "table_open.h"
#include "xbase/error.h"
#include "xbase/index_set.h"

namespace kova::xbase_tool {

namespace {

struct Cell {
  int field;
  xbase::Value value;
  bool blanks;  // an N or F given as "": stored as blanks
};
using Row = std::vector<Cell>;

std::vector<Row> readRows(xbase::Table& t, std::istream& in, const std::string& source) {
  std::vector<Row> rows;
  // A scratch copy of the structure proves every row encodes before the table is touched.
  xbase::CreateOptions c;
  c.signature = t.signature() == 0x03 || t.signature() == 0x83 ? t.signature() : 0x30;
  c.codepageMark = t.codepageMark();
  auto scratch = xbase::Table::createOnStorage(std::make_unique<xbase::MemoryStorage>(),
                                               std::make_unique<xbase::MemoryStorage>(), t.fields(), c);
  std::string line;
  for (int n = 1; std::getline(in, line); ++n) {
    if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
    try {
      JsonObject obj = parseJsonObject(line);
      Row row;
      for (const auto& [key, j] : obj) {
        int i = t.fieldIndex(key);
        if (i < 0) throw std::invalid_argument("no field named '" + key + "'");
        row.push_back({i, jsonToValue(t, t.field(i), j), jsonMeansBlanks(t.field(i), j)});
      }
      xbase::RecordBuffer probe = scratch->blankRecord();
      for (const Cell& cell : row) setFieldValue(*scratch, probe, cell.field, cell.value, cell.blanks);
      rows.push_back(std::move(row));
    } catch (const xbase::XbaseError& e) {
      throw std::runtime_error(source + " line " + std::to_string(n) + ": " + e.message());
    } catch (const std::exception& e) {
      throw std::runtime_error(source + " line " + std::to_string(n) + ": " + e.what());
    }
  }
  return rows;
}

int run(const Args& args, std::ostream& out) {
  if (!args.values.count("jsonl")) throw UsageError("--jsonl ROWS is required");
  OpenTable open(args.file(), Access::Append, args.retry());
  xbase::Table& t = open.table();
  // The structural index follows every appended row and refuses a duplicate
  // candidate key before that row is written.
  open.index();
  std::string src = args.value("jsonl");
  std::vector<Row> rows;
  if (src == "-") {
    rows = readRows(t, std::cin, "standard input");
  } else {
    std::ifstream in(src, std::ios::binary);
    if (!in) throw std::runtime_error(src + ": cannot be read");
    rows = readRows(t, in, src);
  }
  // Rows are read and checked before the header lock is taken, so the lock
  // is held only while they are written.
  open.begin();
  try {
    for (const Row& row : rows) {
      xbase::RecordBuffer rec = t.blankRecord();
      for (const Cell& c : row) setFieldValue(t, rec, c.field, c.value, c.blanks);
      t.appendRecord(rec);
    }
  } catch (...) {
    // A refused row stops the command; the rows before it are saved.
    open.commit();
    throw;
  }
  open.commit();
  open.close();
  out << "appended " << rows.size() << " records to " << args.file() << "\n";
  return 0;
}

}  // namespace

Command appendCommand() {
  return {"append", "append FILE --jsonl ROWS", "Append records from a jsonl file (- for standard input)",
          "Each line of ROWS is one JSON object keyed by field name (any case), with the value\n"
          "forms of `xbase dump` (\"\" for an N or F stores blanks); fields not named stay blank (null where the field allows it).\n"
          "Every line is checked first: one bad line and nothing is appended. A row whose key\n"
          "a candidate tag already holds stops the command there; the rows before it stay.\n"
          "The table is shared with other programs; its header lock is held while the rows\n"
          "are written, and they are saved through the crash journal in one piece.\n",
          {"FILE"}, {{"jsonl", "ROWS", "the jsonl file of rows, - for standard input"}}, run};
}

}  // namespace kova::xbase_tool
