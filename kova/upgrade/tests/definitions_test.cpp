#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "kova/runtime/kova_error.h"
#include "kova/upgrade/alter_conversion.h"
#include "kova/upgrade/schema_definitions.h"
#include "platform/file.h"
#include "platform/fs.h"
#include "xbase/field.h"
#include "xbase/storage.h"
#include "xbase/table.h"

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
      // Past the eighteen decimals a number keeps, a digit that is not 0 is refused, not dropped.
      {"C(24)", x::Value::string("0.1234567890123456789"), "N(20,18)", std::nullopt},
      {"C(24)", x::Value::string("1.0000000000000000001"), "Y", std::nullopt},
      {"C(24)", x::Value::string("1.0000000000000000000"), "Y", x::Value::number(1)},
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

// The quick paths (a value from the text in one pass, the field's bytes
// written straight from the old bytes) must give what the strict conversion
// and the table's encoding give, and leave every refusal to the strict path.
TEST(AlterConversion, TheQuickPathsAgreeWithTheStrictOne) {
  std::vector<std::string> texts = {
      "",        "0",       "-0",        "+0",         "00012",     "12.",       ".5",
      "-.5",     "+.5",     "-",         "+",          ".",         "1.2.3",     "12 3",
      "1e3",     "12.50",   "12.505",    "-99999.99",  "999999.99", "1000000.00", "-1000000",
      "0.001",   "-000.10", "123456789012345678",     "1234567890123456789",   "0.1234567890123456789",
      "1.0000000000000000001", "1.0000000000000000000", "  7.5",  "7.5  ",     "\t7"};
  std::mt19937 rng(5);
  for (int i = 0; i < 2000; ++i) {
    std::string t;
    if (rng() % 4 == 0) t += "-+"[rng() % 2];
    for (int n = static_cast<int>(rng() % 9); n > 0; --n) t += static_cast<char>('0' + rng() % 10);
    if (rng() % 2) {
      t += '.';
      for (int n = static_cast<int>(rng() % 5); n > 0; --n) t += static_cast<char>('0' + rng() % 10);
    }
    texts.push_back(t);
  }
  const x::FieldDef from = type("C(24)");
  for (const char* column : {"N(14,2)", "N(5)", "N(6,2)", "N(5,3)", "N(20,18)", "F(10,4)", "N(3)"}) {
    const x::FieldDef to = type(column);
    auto table = x::Table::createOnStorage(std::make_unique<x::MemoryStorage>("t"), nullptr, {to});
    const auto quick = quickConversionForAlter(from, to);
    ASSERT_TRUE(quick) << column;
    int quickly = 0;
    for (const std::string& raw : texts) {
      const std::string field = (raw + std::string(24, ' ')).substr(0, 24);
      const x::Value v = x::Value::string(field);
      const std::string what = std::string(column) + " \"" + raw + "\"";
      std::optional<x::Value> strict;
      try {
        strict = strictConversionForAlter(v, from, to);
      } catch (const KovaError&) {
      }
      std::vector<std::uint8_t> bytes(static_cast<std::size_t>(to.width), '#');
      const bool took = quick(field, bytes);
      if (!strict) {
        EXPECT_THROW(convertForAlter(v, from, to), KovaError) << what;
        EXPECT_FALSE(took) << what;
        continue;
      }
      EXPECT_EQ(convertForAlter(v, from, to), *strict) << what;
      if (!took) continue;
      ++quickly;
      x::RecordBuffer rec = table->blankRecord();
      table->setValue(rec, 0, *strict);
      EXPECT_EQ(std::string(bytes.begin(), bytes.end()),
                std::string(reinterpret_cast<const char*>(rec.data()) + table->field(0).offset, bytes.size()))
          << what;
    }
    EXPECT_GT(quickly, 20) << column;
  }
  EXPECT_FALSE(quickConversionForAlter(type("C(10)"), type("I")));
  EXPECT_FALSE(quickConversionForAlter(type("N(10)"), type("N(12,2)")));
}

// A column altered through the quick path, record after record, gives the
// file the strict conversion gives, over more than one piece of the rewrite;
// a value the quick path leaves over is still converted, and one refused
// past the first piece leaves the table as it was.
TEST(AlterConversion, AQuicklyAlteredTableIsTheStrictlyAlteredOne) {
  const std::string dir = platform::makeTempDir("kova-alter-");
  const std::vector<x::FieldDef> fields = x::parseFieldList("CODE C(3), AMOUNT C(7), NOTE C(2)");
  const x::FieldDef text = fields[1], number = x::parseFieldList("AMOUNT N(7,2)")[0];
  const char* amounts[] = {"12.5", "-0", "", "012345.", "7", ".25", "-.5", "1500.00", "0012"};
  const auto build = [&](const std::string& name, const char* last) {
    auto t = x::Table::create(dir + "/" + name, fields);
    x::RecordBuffer rec = t->blankRecord();
    for (std::uint32_t i = 0; i < 100000; ++i) {
      t->setValue(rec, 0, x::Value::string(std::to_string(i % 1000)));
      t->setValue(rec, 1, x::Value::string(amounts[i % std::size(amounts)]));
      t->setValue(rec, 2, x::Value::string("ab"));
      t->appendRecord(rec);
    }
    if (last) {
      t->setValue(rec, 1, x::Value::string(last));
      t->appendRecord(rec);
    }
    t->deleteRecord(3);
    t->flush();
    return t;
  };
  const auto strict = [&](std::uint32_t, const x::Value& v) { return strictConversionForAlter(v, text, number); };
  const auto usual = [&](std::uint32_t, const x::Value& v) { return convertForAlter(v, text, number); };
  {
    auto quick = build("quick.dbf", nullptr), slow = build("slow.dbf", nullptr);
    quick->alterField("AMOUNT", number, usual, quickConversionForAlter(text, number));
    slow->alterField("AMOUNT", number, strict);
    quick->go(4);
    EXPECT_EQ(quick->getValue("AMOUNT"), x::Value::number(x::Decimal(123450, 1)));
  }
  EXPECT_EQ(platform::readWholeFile(dir + "/quick.dbf"), platform::readWholeFile(dir + "/slow.dbf"));
  {
    auto bad = build("bad.dbf", "1.2.3");
    const auto before = platform::readWholeFile(dir + "/bad.dbf");
    try {
      bad->alterField("AMOUNT", number, usual, quickConversionForAlter(text, number));
      ADD_FAILURE() << "the text that is no number was taken";
    } catch (const KovaError& e) {
      EXPECT_NE(std::string(e.what()).find("\"1.2.3\""), std::string::npos) << e.what();
    }
    bad->close();
    EXPECT_EQ(platform::readWholeFile(dir + "/bad.dbf"), before);
  }
  platform::removeTree(dir);
}

}  // namespace
}  // namespace kova
