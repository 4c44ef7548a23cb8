/*
 * Resolves a function name from expression text to its entry in a fixed table. An exact match
 * wins; otherwise a name of four or more letters may abbreviate a longer one. Names outside the
 * table give a null pointer, and a found entry points into static storage, so it stays valid for
 * the whole run.
 */
#include "xbase/expr_functions.h"

#include <cctype>
#include <cstring>
#include <string>
#include "platform/text.h"

namespace text = kova::platform::text;

namespace kova::xbase::expr {

namespace {

// Each row ends with the smallest and largest argument count. TRIM and RTRIM share one id, so the
// evaluator needs a single case for both. A new id also needs its case there, or it evaluates to
// null.
constexpr FunctionInfo kFunctions[] = {
    {"STR", Fn::Str, 1, 3},         {"DTOS", Fn::Dtos, 1, 1},       {"DTOC", Fn::Dtoc, 1, 2},
    {"TTOC", Fn::Ttoc, 1, 2},       {"UPPER", Fn::Upper, 1, 1},     {"LOWER", Fn::Lower, 1, 1},
    {"LEFT", Fn::Left, 2, 2},       {"RIGHT", Fn::Right, 2, 2},     {"SUBSTR", Fn::Substr, 2, 3},
    {"PADL", Fn::Padl, 2, 3},       {"PADR", Fn::Padr, 2, 3},       {"PADC", Fn::Padc, 2, 3},
    {"ALLTRIM", Fn::Alltrim, 1, 1}, {"LTRIM", Fn::Ltrim, 1, 1},     {"RTRIM", Fn::Rtrim, 1, 1},
    {"TRIM", Fn::Rtrim, 1, 1},      {"VAL", Fn::Val, 1, 1},         {"BINTOC", Fn::Bintoc, 1, 2},
    {"IIF", Fn::Iif, 3, 3},         {"DELETED", Fn::Deleted, 0, 0}, {"RECNO", Fn::Recno, 0, 0},
    {"EMPTY", Fn::Empty, 1, 1},     {"TRANSFORM", Fn::Transform, 1, 2},
    {"CTOD", Fn::Ctod, 1, 1},       {"YEAR", Fn::Year, 1, 1},       {"MONTH", Fn::Month, 1, 1},
    {"DAY", Fn::Day, 1, 1},         {"INT", Fn::Int, 1, 1},         {"ROUND", Fn::Round, 2, 2},
    {"ABS", Fn::Abs, 1, 1},         {"LEN", Fn::Len, 1, 1},         {"SPACE", Fn::Space, 1, 1},
    {"REPLICATE", Fn::Replicate, 2, 2}, {"CHR", Fn::Chr, 1, 1},     {"ASC", Fn::Asc, 1, 1},
    {"TTOD", Fn::Ttod, 1, 1},       {"DTOT", Fn::Dtot, 1, 1},       {"NVL", Fn::Nvl, 2, 2},
    {"ISNULL", Fn::Isnull, 1, 1},   {"MAX", Fn::Max, 2, 2},         {"MIN", Fn::Min, 2, 2},
    {"AT", Fn::At, 2, 2},           {"BETWEEN", Fn::Between, 3, 3}, {"INLIST", Fn::Inlist, 2, 25},
};

}  // namespace

const FunctionInfo* lookupFunction(std::string_view name) {
  // The table is in upper case, so this makes the lookup ignore case.
  std::string u = text::upperAscii(name);
  for (const FunctionInfo& f : kFunctions) {
    if (u == f.name) return &f;
  }
  if (u.size() < 4) return nullptr;
  const FunctionInfo* found = nullptr;
  for (const FunctionInfo& f : kFunctions) {
    // "SUBS" finds SUBSTR this way. Comparing ids rather than rows lets two spellings of one
    // function share an abbreviation.
    if (std::strlen(f.name) > u.size() && std::strncmp(f.name, u.c_str(), u.size()) == 0) {
      if (found && found->id != f.id) return nullptr;  // ambiguous abbreviation
      found = &f;
    }
  }
  return found;
}

}  // namespace kova::xbase::expr
