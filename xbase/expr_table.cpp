#include "xbase/expr_table.h"

#include "xbase/codepage_mark.h"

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
  ctx.file = table.path().empty() ? table.name() : table.path();
  return ctx;
}

Expression compileFor(const Table& table, std::string_view text, std::string alias) {
  return Expression::compile(text, exprFieldsOf(table), exprContextOf(table, std::move(alias)));
}

}  // namespace kova::xbase
