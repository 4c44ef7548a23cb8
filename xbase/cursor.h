// Cursors: temporary tables with the full Table interface, for work sets and
// query results. A cursor lives in memory and moves to a temporary file once
// it grows past a limit; its files vanish with it. It is a 0x30 table, so
// every field type, null flags and memos work as in a table on disk.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "xbase/table.h"

namespace kova::xbase {

struct CursorOptions {
  std::uint64_t spillBytes = 64u << 20;  // per file (table, memo)
  std::string spillFolder;               // a fresh temporary folder when empty
  std::uint8_t codepageMark = 0x03;
};

// A new empty cursor named `alias` (used in messages).
std::unique_ptr<Table> makeCursor(const std::string& alias, const std::vector<FieldDef>& fields,
                                  const CursorOptions& options = {});

}  // namespace kova::xbase
