#include <gtest/gtest.h>

#include "kova/runtime/kova_error.h"
#include "kova/upgrade/alter_conversion.h"
#include "kova/upgrade/schema_definitions.h"
#include "xbase/field.h"

namespace kova {
namespace {

namespace x = xbase;

x::FieldDef type(const char* t) { return columnFromTypeText({}, "c", t); }

TEST(DefinitionRows, TypeTextsAndLiteralsAreCheckedBeforeAnythingIsBuilt) {
  EXPECT_EQ(x::fieldTypeText(type("N(12,2)")), "N(12,2)");
  EXPECT_EQ(x::fieldTypeText(type(" c ( 10 ) ")), "C(10)");
  EXPECT_EQ(x::fieldTypeText(type("D")), "D");
  for (const char* bad : {"", "X(3)", "N(1x)", "N(12,2", "C(0)", "N(5,9)", "C(-1)", "N12"})
    EXPECT_THROW(type(bad), KovaError) << bad;

  struct Case {
    const char* literal;
    const char* column;
    bool ok;
  } cases[] = {
      {"'PEN'", "C(3)", true},       {"\"x\"", "C(3)", true},       {"[x]", "C(3)", true},
      {"'toolong'", "C(3)", false},  {"PEN", "C(3)", false},        {"'a'+'b'", "C(3)", false},
      {"0", "N(12,2)", true},        {"-1.5", "N(12,2)", true},     {"1e3", "N(12,2)", false},
      {"DATE()", "D", false},        {"{^2007-01-01}", "D", true},  {"{}", "D", true},
      {"{^2007-13-01}", "D", false}, {".T.", "L", true},            {"T", "L", false},
      {"1.5", "I", false},           {"7", "I", true},              {"{^2007-01-01 10:00}", "T", true},
      {"'x'", "M", true},            {"SYS(2015)", "C(10)", false},
  };
  for (const Case& c : cases) EXPECT_EQ(isLiteralOf(c.literal, type(c.column)), c.ok) << c.literal << " " << c.column;
}

TEST(AlterConversion, NothingIsCutInSilence) {
  struct Case {
    const char* from;
    x::Value value;
    const char* to;
    std::optional<x::Value> expected;  // nullopt: refused
  } cases[] = {
      {"C(10)", x::Value::string("12.50     "), "N(12,2)", x::Value::number(1250, 2)},
      {"C(10)", x::Value::string("          "), "N(5)", x::Value::number(0)},
      {"C(10)", x::Value::string("12abc"), "N(5)", std::nullopt},
      {"C(10)", x::Value::string("1.555"), "N(5,2)", std::nullopt},
      {"C(10)", x::Value::string("123456"), "N(5)", std::nullopt},
      {"C(10)", x::Value::string("abc       "), "C(3)", x::Value::string("abc")},
      {"C(10)", x::Value::string("abcd"), "C(3)", std::nullopt},
      {"C(10)", x::Value::string("01/02/2007"), "D", x::Value::date(x::Date::fromYmd(2007, 2, 1))},
      {"C(10)", x::Value::string("mañana"), "D", std::nullopt},
      {"C(1)", x::Value::string("y"), "L", x::Value::logical(true)},
      {"C(1)", x::Value::string("x"), "L", std::nullopt},
      {"N(8,2)", x::Value::number(150, 2), "C(4)", x::Value::string("1.50")},
      {"N(8,2)", x::Value::number(150, 2), "C(3)", std::nullopt},
      {"N(8,2)", x::Value::number(155, 2), "N(5,1)", std::nullopt},
      {"N(8,2)", x::Value::number(150, 2), "N(5,1)", x::Value::number(15, 1)},
      {"N(8,2)", x::Value::number(1, 0), "L", x::Value::logical(true)},
      {"N(8,2)", x::Value::number(2, 0), "L", std::nullopt},
      {"N(12)", x::Value::number(3000000000LL), "I", std::nullopt},
      {"D", x::Value::date(x::Date::fromYmd(2007, 2, 1)), "C(10)", x::Value::string("01/02/2007")},
      {"D", x::Value::date(x::Date::fromYmd(2007, 2, 1)), "C(8)", std::nullopt},
      {"D", x::Value::date(x::Date::fromYmd(2007, 2, 1)), "N(8)", std::nullopt},
      {"T", x::Value::dateTime(x::DateTime(x::Date::fromYmd(2007, 2, 1), 0)), "D", x::Value::date(x::Date::fromYmd(2007, 2, 1))},
      {"T", x::Value::dateTime(x::DateTime(x::Date::fromYmd(2007, 2, 1), 1000)), "D", std::nullopt},
      {"L", x::Value::logical(true), "N(1)", x::Value::number(1)},
      {"M", x::Value::string("long text"), "C(4)", std::nullopt},
  };
  for (const Case& c : cases) {
    const std::string what = std::string(c.from) + " -> " + c.to;
    if (c.expected) {
      EXPECT_EQ(convertForAlter(c.value, type(c.from), type(c.to)), *c.expected) << what;
    } else {
      EXPECT_THROW(convertForAlter(c.value, type(c.from), type(c.to)), KovaError) << what;
    }
  }
  EXPECT_EQ(convertForAlter(x::Value(), type("C(3)"), type("N(3)")), x::Value::number(0));
}

}  // namespace
}  // namespace kova
