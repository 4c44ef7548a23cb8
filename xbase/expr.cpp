/*
 * Compiles expression text once and then evaluates the resulting tree over many records. compile()
 * fills a single Compiled block with the text, field list, context, tree and dependency summary.
 * It then freezes the block behind a pointer to const that copies of the Expression share. The
 * queries read that block, while both evaluate() overloads hand its tree and case map to
 * expr::evaluate(). Errors from the parser, binder and evaluator are caught here and rethrown with
 * the context's file, because the evaluator raises its own with an empty one.
 */
#include "xbase/expr.h"

#include <algorithm>
#include <set>

#include "xbase/error.h"
#include "xbase/expr_eval.h"
#include "xbase/expr_functions.h"
#include "xbase/expr_parser.h"
#include "xbase/expr_typing.h"

namespace kova::xbase {

// Owns what binding was given pointers to (text, fields, case map), so those stay in place for as
// long as the tree does.
struct Expression::Compiled {
  std::string text;
  std::vector<ExprField> fields;
  ExprContext context;
  std::unique_ptr<expr::Node> root;
  std::vector<int> used;
  bool usesRecord = false;  // DELETED() or RECNO()
};

namespace {

// Walks the whole tree, including branches that evaluation may skip, so the result covers whatever
// any record could make the expression read. The set drops duplicates and yields the ascending
// order fieldsUsed() promises.
void collect(const expr::Node& n, std::set<int>& fields, bool& usesRecord) {
  if (n.kind == expr::NodeKind::Field) fields.insert(n.field);
  if (n.kind == expr::NodeKind::Call && (n.function->id == expr::Fn::Deleted || n.function->id == expr::Fn::Recno))
    usesRecord = true;
  for (const auto& a : n.args) collect(*a, fields, usesRecord);
}

bool isTextConversion(expr::Fn fn) {
  using expr::Fn;
  switch (fn) {
    case Fn::Str: case Fn::Dtos: case Fn::Dtoc: case Fn::Ttoc: case Fn::Upper: case Fn::Lower:
    case Fn::Left: case Fn::Right: case Fn::Substr: case Fn::Padl: case Fn::Padr: case Fn::Padc:
    case Fn::Alltrim: case Fn::Ltrim: case Fn::Rtrim: case Fn::Transform: case Fn::Bintoc:
      return true;
    default:
      return false;
  }
}

bool isLiteral(const expr::Node& n) {
  return n.kind == expr::NodeKind::Literal || expr::constantInteger(n).has_value();
}

// Recurses through `+` only, so UPPER(a)+STR(b,5) qualifies, while a-b, UPPER(a+b) and PADL(a,n),
// with n a field, do not.
bool fieldConcatenation(const expr::Node& n) {
  using expr::NodeKind;
  if (n.kind == NodeKind::Field) return true;
  if (n.kind == NodeKind::Binary && n.op == expr::Op::Add)
    return fieldConcatenation(*n.args[0]) && fieldConcatenation(*n.args[1]);
  if (n.kind != NodeKind::Call || !isTextConversion(n.function->id) || n.args[0]->kind != NodeKind::Field) return false;
  return std::all_of(n.args.begin() + 1, n.args.end(), [](const auto& a) { return isLiteral(*a); });
}

// The same error with the context's file attached.
[[noreturn]] void rethrowWithFile(const XbaseError& e, const std::string& file, const std::string& prefix) {
  // The error code is kept, so callers can still tell a syntax error from an overflow. An empty
  // context file leaves the error's own file in place.
  throw XbaseError(e.code(), file.empty() ? e.file() : file, prefix + e.message());
}

}  // namespace

Expression Expression::compile(std::string_view text, std::vector<ExprField> fields, ExprContext context) {
  auto c = std::make_shared<Compiled>();
  c->text = std::string(text);
  c->fields = std::move(fields);
  c->context = std::move(context);
  try {
    // Parse the stored copy, not the caller's view, which may not outlive this call.
    c->root = expr::parse(c->text);
    expr::bindAndType(*c->root, expr::BindInput{c->text, &c->fields, &c->context.caseMap, c->context.alias});
  } catch (const XbaseError& e) {
    rethrowWithFile(e, c->context.file, "");
  }
  std::set<int> used;
  collect(*c->root, used, c->usesRecord);
  c->used.assign(used.begin(), used.end());
  return Expression(std::move(c));
}

const std::string& Expression::text() const { return c_->text; }
const ExprType& Expression::type() const { return c_->root->type; }
const std::vector<int>& Expression::fieldsUsed() const { return c_->used; }
// RECNO()+1 reads no field yet changes from record to record, hence the second test.
bool Expression::isConstant() const { return c_->used.empty() && !c_->usesRecord; }
bool Expression::isFieldConcatenation() const { return fieldConcatenation(*c_->root); }
bool Expression::isLiteral() const {
  const expr::Node& n = *c_->root;
  // A signed number parses as a unary node over a literal, so -1.5 needs the second test; -(-1)
  // has two unary levels and fails it.
  if (n.kind == expr::NodeKind::Literal) return true;
  return n.kind == expr::NodeKind::Unary && (n.op == expr::Op::Neg || n.op == expr::Op::Pos) &&
         n.args[0]->kind == expr::NodeKind::Literal && n.args[0]->literal == expr::Tok::Number;
}

Value Expression::evaluate(const RecordSource& record) const {
  try {
    return expr::evaluate(*c_->root, expr::EvalInput{&record, &c_->context.caseMap});
  } catch (const XbaseError& e) {
    rethrowWithFile(e, c_->context.file, "expression \"" + c_->text + "\": ");
  }
}

Value Expression::evaluate() const {
  // The tree is about to run with a null record, which a field, DELETED() or RECNO() node would
  // dereference.
  if (!isConstant())
    throw XbaseError(ErrorCode::InvalidArgument, c_->context.file,
                     "expression \"" + c_->text + "\": needs a record, it is not a constant");
  try {
    return expr::evaluate(*c_->root, expr::EvalInput{nullptr, &c_->context.caseMap});
  } catch (const XbaseError& e) {
    rethrowWithFile(e, c_->context.file, "expression \"" + c_->text + "\": ");
  }
}

bool Expression::holds(const RecordSource& record) const {
  // Checked on the static type, so a non-logical expression is refused whatever the record holds.
  if (type().type != 'L')
    throw XbaseError(ErrorCode::InvalidArgument, c_->context.file,
                     "expression \"" + c_->text + "\" is not a logical condition");
  Value v = evaluate(record);
  return !v.isNull() && v.asLogical();
}

}  // namespace kova::xbase
