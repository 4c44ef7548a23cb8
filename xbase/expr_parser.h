// Expression parser: turns the tokens of an expression into a syntax tree.
// The tree is plain data; binding to a field list, typing and evaluation
// happen in expr.h. The parser accepts only the grammar below and refuses
// unknown function names and wrong argument counts, so a tree that comes out
// of here can only ever compute a value, never run anything.
//
//   or      := and { (OR | .OR.) and }
//   and     := not { (AND | .AND.) not }
//   not     := (NOT | .NOT. | !) not | compare
//   compare := sum { (= | == | <> | # | != | < | > | <= | >= | $) sum }
//   sum     := product { (+ | -) product }
//   product := unary { (* | /) unary }
//   unary   := (- | +) unary | primary
//   primary := literal | ( or ) | name ( [or {, or}] ) | [alias (. | ->)] name
//
// Errors: XbaseError(Syntax) naming the expression and the offending token.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "xbase/expr_lexer.h"
#include "xbase/expr_type.h"
#include "xbase/value.h"

namespace kova::xbase::expr {

enum class NodeKind { Literal, Field, Unary, Binary, Call };

enum class Op {
  None,
  Neg, Pos, Not,                      // unary
  Add, Sub, Mul, Div,                 // arithmetic and text concatenation
  Eq, EqEq, Ne, Lt, Gt, Le, Ge,       // comparisons
  Contains,                           // a $ b: a occurs in b
  And, Or,
};

struct FunctionInfo;

struct Node {
  NodeKind kind = NodeKind::Literal;
  int pos = 0;                 // offset of the node's first token in the text
  Op op = Op::None;            // Unary / Binary
  Tok literal = Tok::End;      // Literal: Number, String, Date, True or False
  std::string text;            // literal text, field name or function name as written
  std::string alias;           // Field: alias when written alias.field / alias->field
  const FunctionInfo* function = nullptr;  // Call
  std::vector<std::unique_ptr<Node>> args;  // operands or arguments

  // Filled in by binding (expr_typing.h), not by the parser.
  int field = -1;              // Field: index in the bound field list
  ExprType type;               // static result type
  Value value;                 // Literal: its value
};

// Parses the whole of `source`; trailing tokens are an error.
std::unique_ptr<Node> parse(std::string_view source);

// Operator spelling for messages ("+", ".AND.", ...).
const char* opName(Op op);

}  // namespace kova::xbase::expr
