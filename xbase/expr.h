// Expression: a compiled key, filter or default expression of a table.
//
// compile() parses the text into a small tree (expr_parser.h), binds every
// field name to the given field list and computes the static result type
// (expr_typing.h); evaluate() walks the tree over one record. Nothing is ever
// run as code: only the operators of the grammar and the whitelisted
// functions of expr_functions.h exist, so an expression can compute a value
// and nothing else.
//
// Semantics are the platform's: `+` joins texts, `-` joins them moving the
// left operand's trailing blanks to the end; a single `=` on texts is a prefix
// comparison (`a = b` holds when a begins with b), `==` is exact; N, Y and I
// arithmetic is exact (Decimal), B arithmetic is double; a null operand makes
// the result null (and a null condition is false).
//
// Errors: compile() throws XbaseError(Syntax) for text that does not parse,
// (VariableNotFound) for an unknown field or alias, (InvalidArgument) for a
// type mismatch; evaluate() throws XbaseError (InvalidArgument, NumericOverflow)
// for a value a function cannot take (CHR(300), a division by zero). Every
// message names the expression and, where it can, the position; the file
// given in the context is the error's file.
//
// An Expression is immutable after compile() and cheap to copy (shared tree);
// one may be evaluated from several threads over different records.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "xbase/expr_case.h"
#include "xbase/expr_type.h"
#include "xbase/value.h"

namespace kova::xbase {

// One record as an expression reads it. The index code implements this over
// a raw record buffer; TableRecord (expr_table.h) over an open table.
class RecordSource {
 public:
  virtual ~RecordSource() = default;
  virtual Value field(int index) const = 0;  // index into the bound field list
  virtual bool deleted() const = 0;
  virtual std::uint32_t recno() const = 0;
};

// A record held as a vector of values, for constants, tests and rows built in memory.
class ValueRecord final : public RecordSource {
 public:
  ValueRecord() = default;
  explicit ValueRecord(std::vector<Value> values, bool deleted = false, std::uint32_t recno = 0)
      : values_(std::move(values)), deleted_(deleted), recno_(recno) {}
  Value field(int index) const override { return values_.at(static_cast<size_t>(index)); }
  bool deleted() const override { return deleted_; }
  std::uint32_t recno() const override { return recno_; }

 private:
  std::vector<Value> values_;
  bool deleted_ = false;
  std::uint32_t recno_ = 0;
};

struct ExprContext {
  CaseMap caseMap;    // the table's code page: UPPER(), LOWER(), field-name matching
  std::string alias;  // accepted as alias.field / alias->field; empty accepts any alias
  std::string file;   // named as the file of every error
};

namespace expr { struct Node; }

class Expression {
 public:
  static Expression compile(std::string_view text, std::vector<ExprField> fields, ExprContext context = {});

  const std::string& text() const;
  const ExprType& type() const;
  // Indexes (into the field list) of the fields the expression reads, ascending.
  const std::vector<int>& fieldsUsed() const;
  // True when the expression reads neither fields nor DELETED()/RECNO().
  bool isConstant() const;
  // True when the expression is fields joined by `+`, each field bare or
  // wrapped in one conversion to text (STR, DTOS, DTOC, TTOC, UPPER, LOWER,
  // LEFT, RIGHT, SUBSTR, PADL, PADR, PADC, ALLTRIM, LTRIM, RTRIM, TRANSFORM,
  // BINTOC) whose other arguments are literals: the plain shape of an index
  // key definition.
  bool isFieldConcatenation() const;
  // True when the expression is one literal ('A', -1.5, .T., {^2024-01-31}, {}).
  bool isLiteral() const;

  Value evaluate(const RecordSource& record) const;
  // The value of a constant expression (a default such as 'A', 0, .F., {}).
  Value evaluate() const;
  // A logical expression's truth on a record; null counts as false.
  // InvalidArgument when the expression is not logical.
  bool holds(const RecordSource& record) const;

 private:
  struct Compiled;
  explicit Expression(std::shared_ptr<const Compiled> c) : c_(std::move(c)) {}
  std::shared_ptr<const Compiled> c_;
};

}  // namespace kova::xbase
