// Evaluation of a bound expression tree over one record. Internal to
// expr.cpp: the tree must have been through bindAndType(), which guarantees
// the operand types this code relies on.
#pragma once

#include <string_view>

#include "xbase/expr.h"
#include "xbase/expr_parser.h"

namespace kova::xbase::expr {

struct EvalInput {
  const RecordSource* record;  // nullptr for constant expressions
  const CaseMap* caseMap;
};

Value evaluate(const Node& n, const EvalInput& in);

}  // namespace kova::xbase::expr
