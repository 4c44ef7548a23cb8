// Set queries: the few shapes of query the system runs, as small C++
// functions rather than an SQL interpreter. Each reads the rows of a source
// table that are visible now (its deleted-row setting and filter apply) and
// writes its result into a new cursor (cursor.h: a temporary table with the
// full Table API, in memory until it spills to a file), owned by the caller.
// The cursor takes the source's code page; `options` sets where it spills.
//
//   filter    rows for which a predicate holds, same structure
//   distinct  one row per distinct combination of chosen fields
//   group     one row per group of chosen fields, with count, sum, min and max
//   orderBy   every row, sorted by fields, ascending or descending, stable
//
// distinct() and group() emit their rows sorted ascending by the chosen
// fields. Values compare as stored: texts byte by byte (trailing blanks
// included), numbers by value, null before everything else. Sums of N, Y and
// I fields are exact decimals; a sum too wide for its result field is
// XbaseError(NumericOverflow), never a rounded number. Unknown field names
// are XbaseError(FieldNotFound); a predicate that is not logical is
// InvalidArgument. The source table's position is not changed.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "xbase/cursor.h"
#include "xbase/expr.h"
#include "xbase/table.h"

namespace kova::xbase::query {

using RowPredicate = std::function<bool(const Table& table, std::uint32_t recno, const RecordBuffer& row)>;

std::unique_ptr<Table> filter(Table& source, const RowPredicate& keep, const std::string& cursorName,
                              const CursorOptions& options = {});
// The expression is compiled against the source (compileFor in expr_table.h).
std::unique_ptr<Table> filter(Table& source, const Expression& condition, const std::string& cursorName,
                              const CursorOptions& options = {});

std::unique_ptr<Table> distinct(Table& source, const std::vector<std::string>& fields,
                                const std::string& cursorName, const CursorOptions& options = {});

struct Aggregate {
  enum class Kind { Count, Sum, Min, Max };
  Kind kind = Kind::Count;
  std::string field;   // the source field; unused for Count
  std::string as;      // result field name; empty gives CNT, SUM_x, MIN_x, MAX_x (cut to 10)
};

// Result fields: the group fields as defined in the source, then one per
// aggregate. Count is N(10); Sum of N/F/Y/I is N(20, decimals) (Y stays Y),
// of B is B; Min and Max keep the field's definition. Null values are left
// out of Sum, Min and Max; Count counts rows.
std::unique_ptr<Table> group(Table& source, const std::vector<std::string>& by,
                             const std::vector<Aggregate>& aggregates, const std::string& cursorName,
                             const CursorOptions& options = {});

struct SortKey {
  std::string field;
  bool descending = false;
};

std::unique_ptr<Table> orderBy(Table& source, const std::vector<SortKey>& keys, const std::string& cursorName,
                               const CursorOptions& options = {});

// Ordering used by distinct, group and orderBy (negative, zero, positive).
int compareValues(const Value& a, const Value& b);

}  // namespace kova::xbase::query
