// Expressions over an open table: the field list and context (code page,
// alias, file name for errors) an expression of that table is compiled with,
// and a RecordSource that reads a record buffer of the table. Field indexes
// in the compiled expression are the table's own field indexes.
//
// Defaults: a field's default expression evaluated to the value it stores.
//
// A TableRecord borrows the table and the buffer; both must outlive it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "xbase/expr.h"
#include "xbase/table.h"

namespace kova::xbase {

std::vector<ExprField> exprFieldsOf(const Table& table);
// Case mapping by the table's code-page mark; errors name the table's file.
ExprContext exprContextOf(const Table& table, std::string alias = "");
Expression compileFor(const Table& table, std::string_view text, std::string alias = "");

// The value of a field's default (FieldDef::defaultExpr) in the kind the
// field stores, or nullopt when the field has none. The default must be a
// constant expression of the field's kind: a number for N, F, B, I and Y, a
// text for C, V and M, a date for D, a date or date-time for T, a logical for
// L; anything else is XbaseError(InvalidArgument) naming the field.
std::optional<Value> defaultValueOf(const FieldDef& field, const ExprContext& context = {});

class TableRecord final : public RecordSource {
 public:
  TableRecord(const Table& table, const RecordBuffer& record, std::uint32_t recno)
      : table_(table), record_(record), recno_(recno) {}
  Value field(int index) const override { return table_.getValue(record_, index); }
  bool deleted() const override { return record_.deleted(); }
  std::uint32_t recno() const override { return recno_; }

 private:
  const Table& table_;
  const RecordBuffer& record_;
  std::uint32_t recno_;
};

}  // namespace kova::xbase
