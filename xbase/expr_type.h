// ExprType: the static type of an expression or field as the index and
// structure code need it: the platform's type letter, the width in bytes and
// the decimals. An index key's length is the width of its expression's type.
//
// Letters: C text (V and M fields type as C), N exact number, Y currency,
// I 32-bit integer, F and B doubles, D date, T date-time, L logical.
// A width of kUnknownWidth means the result's length is not fixed by the
// definition (a memo field, PADL with a computed width); such an expression
// cannot be an index key.
#pragma once

#include <string>

namespace kova::xbase {

struct ExprType {
  static constexpr int kUnknownWidth = -1;
  char type = 'C';
  int width = 0;
  int decimals = 0;

  bool isText() const { return type == 'C'; }
  bool isNumeric() const {
    return type == 'N' || type == 'Y' || type == 'I' || type == 'F' || type == 'B';
  }
  bool isDouble() const { return type == 'F' || type == 'B'; }
  friend bool operator==(const ExprType&, const ExprType&) = default;
};

// One field of the record an expression is bound to.
struct ExprField {
  std::string name;
  char type = 'C';  // the field's type letter as stored (C, V, M, N, F, B, I, Y, D, T, L, G, Q, W)
  int width = 0;
  int decimals = 0;
};

}  // namespace kova::xbase
