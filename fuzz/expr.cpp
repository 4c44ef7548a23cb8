// Compiles arbitrary text as an expression over a fixed record and, when it
// compiles, evaluates it. Any outcome but a value or an XbaseError is a bug.
#include <cstddef>
#include <cstdint>
#include <string>

#include "xbase/error.h"
#include "xbase/expr.h"

using namespace kova::xbase;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::vector<ExprField> fields = {
      {"NAME", 'C', 10, 0}, {"AMOUNT", 'N', 12, 2}, {"QTY", 'I', 4, 0}, {"DAY", 'D', 8, 0},
      {"WHEN", 'T', 8, 0},  {"OK", 'L', 1, 0},      {"DBL", 'B', 8, 2}, {"NUL", 'C', 5, 0},
  };
  static const ValueRecord row({Value::string("abc       "), Value::number(1250, 2), Value::integer(-7),
                                Value::date(Date::fromYmd(2008, 1, 31)),
                                Value::dateTime(DateTime(Date::fromYmd(2008, 1, 31), 47109000)),
                                Value::logical(true), Value::dbl(2.5), Value()},
                               false, 3);
  std::string text(reinterpret_cast<const char*>(data), size);
  try {
    Expression e = Expression::compile(text, fields);
    (void)e.evaluate(row);
    if (e.isConstant()) (void)e.evaluate();
  } catch (const XbaseError&) {
  }
  return 0;
}
