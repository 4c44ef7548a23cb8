// Checks of an open table for damage that reading alone would not report:
// each finding names the file it is in and what is wrong with it, in words
// a support person can act on. The table is only read.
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

}  // namespace kova::xbase
