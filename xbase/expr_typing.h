// Binding and static typing of a parsed expression: resolves every field
// name against the record's field list (case-insensitively in the table's
// code page, with an optional alias), checks operand and argument types, and
// records each node's result type, so that evaluation never meets a type it
// did not expect and an index key's length is known before any record is read.
//
// Errors: XbaseError(VariableNotFound) for an unknown field or alias,
// XbaseError(InvalidArgument) for a type mismatch or an unusable argument;
// both name the expression and the position.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "xbase/expr_case.h"
#include "xbase/expr_parser.h"

namespace kova::xbase::expr {

struct BindInput {
  std::string_view source;             // the expression text, for messages
  const std::vector<ExprField>* fields;
  const CaseMap* caseMap;
  std::string_view alias;              // empty: any alias is accepted
};

void bindAndType(Node& root, const BindInput& in);

// The value of a whole-number constant subtree (literals with + - *), if it is one.
std::optional<long long> constantInteger(const Node& n);

// Type class used for "same kind" checks: C, N (every numeric letter), D, T, L.
char typeClass(char type);

}  // namespace kova::xbase::expr
