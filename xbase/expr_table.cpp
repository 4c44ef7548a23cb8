/*
 * Gathers what an expression needs to know about a table, and evaluates field defaults.
 * compileFor() joins the field list from exprFieldsOf() with the context from exprContextOf().
 * defaultValueOf() compiles against an empty field list instead, checks the class of the result
 * and converts the value to the kind the field stores.
 */
#include "xbase/expr_table.h"

#include "xbase/codepage_mark.h"
#include "xbase/error.h"
#include "xbase/field.h"

namespace kova::xbase {

std::vector<ExprField> exprFieldsOf(const Table& table) {
  std::vector<ExprField> out;
  out.reserve(table.fields().size());
  for (const FieldDef& f : table.fields()) {
    // System fields stay in the list so indexes line up, under a name no expression can spell.
    std::string name = f.system ? std::string() : f.name;
    out.push_back({name, static_cast<char>(f.type), f.width, f.decimals});
  }
  return out;
}

ExprContext exprContextOf(const Table& table, std::string alias) {
  ExprContext ctx;
  ctx.caseMap = CaseMap::forCodePage(converterOfMark(table.codepageMark()));
  ctx.alias = std::move(alias);
  // A table without a path is identified by its name in errors.
  ctx.file = table.path().empty() ? table.name() : table.path();
  return ctx;
}

namespace {

// The type letter class a default of this field must have ('\0': no default possible).
char defaultClass(FieldType t) {
  switch (t) {
    case FieldType::Character: case FieldType::Varchar: case FieldType::Memo: return 'C';
    case FieldType::Numeric: case FieldType::Float: case FieldType::Double: case FieldType::Integer:
    case FieldType::Currency: return 'N';
    case FieldType::Date: return 'D';
    case FieldType::DateTime: return 'T';
    case FieldType::Logical: return 'L';
    default: return '\0';
  }
}

char classOf(char exprType) {
  switch (exprType) {
    case 'N': case 'Y': case 'I': case 'F': case 'B': return 'N';
    default: return exprType;
  }
}

}  // namespace

std::optional<Value> defaultValueOf(const FieldDef& field, const ExprContext& context) {
  if (field.defaultExpr.empty()) return std::nullopt;
  // Only builds the exception; each caller has to throw it.
  auto fail = [&](const std::string& what) {
    return XbaseError(ErrorCode::InvalidArgument, context.file,
                      "default \"" + field.defaultExpr + "\" of field " + field.name + " " + what);
  };
  Expression e = Expression::compile(field.defaultExpr, {}, context);
  if (!e.isConstant()) throw fail("is not a constant");
  char want = defaultClass(field.type), got = classOf(e.type().type);
  if (want == '\0') throw fail("is not allowed on a field of type " + fieldTypeText(field));
  // The exception runs one way: a date suits a DateTime field and is converted by asDateTime()
  // below, but a date-time does not suit a Date field.
  if (got != want && !(want == 'T' && got == 'D'))
    throw fail("does not suit a field of type " + fieldTypeText(field));
  Value v = e.evaluate();
  // The class already matches here, so only the numeric and date-time kinds need converting.
  // Texts, dates and logicals are returned as evaluated.
  switch (field.type) {
    case FieldType::Integer: return Value::integer(v.asInteger());
    case FieldType::Double: return Value::dbl(v.asDouble());
    case FieldType::Numeric: case FieldType::Float: case FieldType::Currency: return Value::number(v.asDecimal());
    case FieldType::DateTime: return Value::dateTime(v.asDateTime());
    default: return v;
  }
}

Expression compileFor(const Table& table, std::string_view text, std::string alias) {
  return Expression::compile(text, exprFieldsOf(table), exprContextOf(table, std::move(alias)));
}

}  // namespace kova::xbase
