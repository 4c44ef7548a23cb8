#include "xbase/table_check.h"

#include "xbase/table.h"

namespace kova::xbase {

std::vector<TableFinding> checkTable(Table& t) {
  std::vector<TableFinding> out;
  if (std::string why = t.memoDamage(); !why.empty())
    out.push_back({t.memo()->storage().name(), why + ": the memo file is damaged"});
  return out;
}

}  // namespace kova::xbase
