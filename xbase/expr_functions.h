// The whitelist of functions an expression may call. Only names listed here
// parse; everything else (file access, macro expansion, script execution,
// non-deterministic system calls) is refused by the parser. The platform
// lets a function name be shortened to its first four letters or more
// (SUBS for SUBSTR, ALLT for ALLTRIM); lookupFunction accepts those too.
//
// Typing and evaluation of each function live in expr.cpp next to the
// operators, which they share conversions with.
#pragma once

#include <string_view>

namespace kova::xbase::expr {

enum class Fn {
  Str, Dtos, Dtoc, Ttoc, Upper, Lower, Left, Right, Substr, Padl, Padr, Padc,
  Alltrim, Ltrim, Rtrim, Val, Bintoc, Iif, Deleted, Recno, Empty, Transform,
  Ctod, Year, Month, Day, Int, Round, Abs, Len, Space, Replicate, Chr, Asc,
  Ttod, Dtot, Nvl, Isnull, Max, Min, At, Between, Inlist,
};

struct FunctionInfo {
  const char* name;
  Fn id;
  int minArgs;
  int maxArgs;
};

// The function named (or abbreviated to four letters or more) by `name`,
// case-insensitively; nullptr when it is not on the whitelist.
const FunctionInfo* lookupFunction(std::string_view name);

}  // namespace kova::xbase::expr
