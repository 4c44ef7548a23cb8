// IndexKey: a tag's key and FOR expressions compiled against a table, and
// the rules that turn a record into the tag's key bytes (cdx_key.h). The key
// length follows from the key expression's type: a character result's width,
// 4 for integers, 8 for numbers, dates and date-times, 1 for logicals, and one
// leading byte more when the key is a single nullable field.
//
// compile() throws XbaseError (Syntax, VariableNotFound, InvalidArgument) when
// an expression does not compile, and InvalidArgument for a key that cannot
// be indexed (no fixed width, longer than kCdxMaxKeyLength, a non-logical
// FOR). Evaluation errors propagate from Expression.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "xbase/expr.h"
#include "xbase/record.h"

namespace kova::xbase {

class Table;

class IndexKey {
 public:
  static IndexKey compile(const Table& table, std::string_view expression, std::string_view filter);

  std::size_t length() const { return length_; }
  char type() const { return type_; }
  // The byte a compact leaf's trailing count stands for in this key.
  char pad() const { return type_ == 'C' ? ' ' : '\0'; }
  const std::string& expression() const { return key_.text(); }
  bool hasFilter() const { return filter_.has_value(); }

  std::string key(const Table& table, const RecordBuffer& rec, std::uint32_t recno) const;
  // The key appended to `out` (a tag build collects its keys end to end).
  void appendKey(const Table& table, const RecordBuffer& rec, std::uint32_t recno, std::string& out) const;
  // Whether the FOR expression admits the record (always, without one).
  bool admits(const Table& table, const RecordBuffer& rec, std::uint32_t recno) const;
  // A search value as key bytes; character values are not padded, so they
  // match every key that begins with them.
  std::string searchKey(const Value& v) const;
  // A search value typed by a person (UTF-8 text, numbers, YYYY-MM-DD dates, T/F).
  std::string searchKeyFromText(std::string_view text, std::uint8_t codepage_mark) const;
  // A readable form of key bytes for messages and listings.
  std::string display(std::string_view key) const;

 private:
  IndexKey(Expression key, std::optional<Expression> filter) : key_(std::move(key)), filter_(std::move(filter)) {}
  std::string encode(const Value& v) const;

  Expression key_;
  std::optional<Expression> filter_;
  char type_ = 'C';
  std::size_t length_ = 0;
  bool nullable_ = false;
  // A key that is character fields without nulls joined by +: their bytes
  // (offset, width) in order, taken from the record without evaluating.
  std::vector<std::pair<std::size_t, std::size_t>> spans_;
};

}  // namespace kova::xbase
