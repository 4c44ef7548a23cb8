/*
 * Runs grouping, distinct, sorting and filtering over a small in-memory sales cursor, then checks
 * how expressions compile against a table and how field defaults are evaluated. The query tests
 * fill the source row by row, run one query into a new cursor, and compare that cursor's rows and
 * structure as text. Rows marked deleted are in the source to show that a query follows the
 * source's own show-deleted setting. The expression tests use a copied fixture table and bare
 * field definitions instead.
 */
#include "xbase/query.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "platform/file.h"
#include "xbase/error.h"
#include "xbase/expr_table.h"
#include "xbase/field.h"

using namespace kova::xbase;

namespace {

// The field order matters: add() fills the fields by index 0 to 5, and the predicate in the filter
// test reads QTY as field 3.
std::unique_ptr<Table> sales() {
  return makeCursor("sales", parseFieldList("CODE C(3), NAME C(6) NULL, AMOUNT N(12,2), QTY I, DAY D, NOTE M"));
}

struct Row {
  const char* code;
  const char* name;  // nullptr: null
  std::int64_t cents;
  std::int32_t qty;
  int day;  // day of January 2024
  const char* note;
};

// Appends one row and leaves it current, which is why deleteRecord() without a number marks this
// row. Amounts are given in cents, so 150 is stored as 1.50.
void add(Table& t, const Row& r, bool deleted = false) {
  t.appendBlank();
  t.replace({{0, Value::string(r.code)},
             {1, r.name ? Value::string(r.name) : Value()},
             {2, Value::number(r.cents, 2)},
             {3, Value::integer(r.qty)},
             {4, Value::date(Date::fromYmd(2024, 1, r.day))},
             {5, Value::string(r.note)}});
  if (deleted) t.deleteRecord();
}

// Every row of a cursor as "a|b|c" texts of Value::debugString().
std::vector<std::string> rows(Table& t) {
  std::vector<std::string> out;
  // Shows deleted rows too, so one that slipped into a result would appear in the comparison. The
  // setting stays on for the cursor after the call.
  t.setShowDeleted(true);
  t.scan([&](std::uint32_t, const RecordBuffer& rec) {
    std::string line;
    for (int i = 0; i < t.fieldCount(); ++i) {
      // System fields are not among those the test declared, so they are left out of the text.
      if (t.field(i).system) continue;
      line += (line.empty() ? "" : "|") + t.getValue(rec, i).debugString();
    }
    out.push_back(line);
    return true;
  });
  return out;
}

std::vector<std::string> structure(const Table& t) {
  std::vector<std::string> out;
  for (const FieldDef& f : t.fields()) {
    if (!f.system) out.push_back(f.name + " " + fieldTypeText(f));
  }
  return out;
}

}  // namespace

TEST(Query, GroupCountsSumsExactlyAndTakesMinAndMax) {
  auto t = sales();
  // Adding 0.10 twenty thousand times must give exactly 2000.00, where a sum in binary floating
  // point could drift. The days run from 1 to 28, which makes 28 the group's maximum.
  for (int i = 0; i < 20000; ++i) add(*t, {"AAA", "x", 10, 1, 1 + i % 28, ""});  // 0.10 each
  add(*t, {"BB", "b2", 250, -3, 9, ""});
  add(*t, {"BB", nullptr, 125, 7, 3, ""});
  add(*t, {"BB", "zz", 99999, 100, 31, ""}, /*deleted=*/true);  // invisible: left out
  add(*t, {"C", "a", -5, 0, 2, ""});

  // The third text of an aggregate names its column. Left empty, the name comes from the kind and
  // the field, as in SUM_AMOUNT, or is CNT for a count. Field names match in either case.
  auto g = query::group(*t, {"code"},
                        {{query::Aggregate::Kind::Count, "", ""},
                         {query::Aggregate::Kind::Sum, "amount", ""},
                         {query::Aggregate::Kind::Sum, "qty", "TOTQ"},
                         {query::Aggregate::Kind::Max, "day", ""},
                         {query::Aggregate::Kind::Min, "name", ""}},
                        "c_totals");
  // Sums get 20 digits, wider than their source fields, and keep the source's decimals: N(12,2)
  // becomes N(20,2).
  EXPECT_EQ(structure(*g), (std::vector<std::string>{"CODE C(3)", "CNT N(10)", "SUM_AMOUNT N(20,2)", "TOTQ N(20)",
                                                     "MAX_DAY D", "MIN_NAME C(6)"}));
  // Groups come out in key order. For BB, 2.50 + 1.25 = 3.75 and -3 + 7 = 4; the deleted row's day
  // 31 is absent from the maximum.
  EXPECT_EQ(rows(*g), (std::vector<std::string>{
                          "'AAA'|20000|2000.00|20000|2024-01-28|'x     '",
                          "'BB '|2|3.75|4|2024-01-09|'b2    '",  // the null name is not the minimum
                          "'C  '|1|-0.05|0|2024-01-02|'a     '",
                      }));

  // A result larger than the cursor's memory limit spills to a file and reads back the same.
  CursorOptions small;
  small.spillBytes = 4096;
  // The flag beside each field asks for descending order: latest day first, then the smallest
  // amount first within a day.
  auto big = query::orderBy(*t, {{"day", true}, {"amount", false}}, "c_big", small);
  EXPECT_EQ(big->recordCount(), 20003u);
  big->goTop();
  EXPECT_EQ(big->getValue("day"), Value::date(Date::fromYmd(2024, 1, 28)));
  big->goBottom();
  EXPECT_EQ(big->getValue("amount"), Value::number(10, 2));  // day 1: 0.10 rows only

  // With deleted rows visible the deleted row joins its group.
  t->setShowDeleted(true);
  auto all = query::group(*t, {"code"}, {{query::Aggregate::Kind::Sum, "amount", ""}}, "c_all");
  // The deleted row adds its 999.99 to 3.75.
  EXPECT_EQ(rows(*all)[1], "'BB '|1003.74");
  EXPECT_THROW(query::group(*t, {"code"}, {{query::Aggregate::Kind::Sum, "name", ""}}, "c"), XbaseError);
  EXPECT_THROW(query::group(*t, {"nosuch"}, {}, "c"), XbaseError);
}

TEST(Query, DistinctSortsWithNullsFirst) {
  auto t = sales();
  add(*t, {"B", "n1", 0, 0, 1, ""});
  add(*t, {"A", "n2", 0, 0, 1, ""});
  add(*t, {"B", "n1", 0, 0, 2, ""});
  add(*t, {"B", nullptr, 0, 0, 3, ""});
  add(*t, {"A", "n2", 0, 0, 4, ""});
  auto codes = query::distinct(*t, {"CODE"}, "c_codes");
  EXPECT_EQ(rows(*codes), (std::vector<std::string>{"'A  '", "'B  '"}));
  auto pairs = query::distinct(*t, {"code", "name"}, "c_pairs");
  // Null counts as a value of its own, so B keeps two rows, the null one first. The repeated pairs
  // collapse to one row each.
  EXPECT_EQ(rows(*pairs), (std::vector<std::string>{"'A  '|'n2    '", "'B  '|NULL", "'B  '|'n1    '"}));
}

TEST(Query, OrderByIsStableAndCopiesWholeRowsWithMemos) {
  auto t = sales();
  add(*t, {"B", "first", 100, 1, 1, "memo one"});
  add(*t, {"A", "second", 100, 2, 2, ""});
  add(*t, {"B", "third", 200, 3, 3, "memo three"});
  add(*t, {"A", "fourth", 50, 4, 4, ""});
  add(*t, {"B", "fifth", 100, 5, 5, ""});
  auto byCode = query::orderBy(*t, {{"code", false}}, "c_sorted");
  EXPECT_EQ(structure(*byCode), structure(*t));
  // Rows with equal codes keep their source order, as with "second" before "fourth", and each memo
  // text travels with its row.
  EXPECT_EQ(rows(*byCode), (std::vector<std::string>{
                               "'A  '|'second'|1.00|2|2024-01-02|''",
                               "'A  '|'fourth'|0.50|4|2024-01-04|''",
                               "'B  '|'first '|1.00|1|2024-01-01|'memo one'",
                               "'B  '|'third '|2.00|3|2024-01-03|'memo three'",
                               "'B  '|'fifth '|1.00|5|2024-01-05|''",
                           }));
  auto mixed = query::orderBy(*t, {{"amount", true}, {"code", false}}, "c_mixed");
  std::vector<std::string> qtys;
  // Takes the one character after the third bar, the QTY, which identifies the row. This works
  // because the quantities are single digits and no text contains a bar.
  for (const std::string& r : rows(*mixed)) qtys.push_back(r.substr(r.find('|', r.find('|', r.find('|') + 1) + 1) + 1, 1));
  EXPECT_EQ(qtys, (std::vector<std::string>{"3", "2", "1", "5", "4"}));  // 2.00; 1.00 A, B, B in file order; 0.50
}

TEST(Query, FilterByExpressionOrPredicateSeesOnlyVisibleRows) {
  auto t = sales();
  add(*t, {"AB", "one", 150, 1, 1, "m"});
  add(*t, {"AC", "two", 50, 2, 2, ""});
  add(*t, {"AB", "three", 300, 3, 3, ""}, /*deleted=*/true);
  add(*t, {"B", "four", 500, 4, 4, ""});
  // The comparison 'AB' = 'A' holds because the shorter right side is matched as a prefix. AC then
  // fails on its amount of 0.50, B fails on the code, and the deleted AB row is never seen.
  auto f = query::filter(*t, compileFor(*t, "code = 'A' .AND. amount > 1"), "c_f");
  EXPECT_EQ(rows(*f), (std::vector<std::string>{"'AB '|'one   '|1.50|1|2024-01-01|'m'"}));
  auto byQty = query::filter(
      *t, [](const Table& tab, std::uint32_t, const RecordBuffer& r) { return tab.getValue(r, 3).asInteger() % 2 == 0; },
      "c_even");
  EXPECT_EQ(rows(*byQty).size(), 2u);
  EXPECT_EQ(t->recno(), 4u) << "the source keeps its position";
  // A filter expression must be logical; a character field is refused.
  EXPECT_THROW(query::filter(*t, compileFor(*t, "name"), "c"), XbaseError);
}

TEST(ExprTable, KeysOfAnOpenFixtureTable) {
  namespace fs = std::filesystem;
  fs::path dir = kova::platform::makeTempDir("kova-expr-");
  for (const char* f : {"data1.dbc", "data1.DCT"})
    fs::copy_file(fs::path(KOVA_TESTDATA) / "tables/lessons" / f, dir / f, fs::copy_options::overwrite_existing);
  {
    OpenOptions options;
    options.readOnly = true;
    auto t = Table::open((dir / "data1.dbc").string(), options);
    // The last argument is the alias that lets data1.parentid refer to this table.
    Expression key = compileFor(*t, "STR(data1.parentid)+objecttype+LOWER(objectname)", "data1");
    // STR() gives 10 characters and objecttype 10, which leaves 128 for objectname: 148 in all.
    // Values keep their padding, so the key has the same width.
    EXPECT_EQ(key.type(), (ExprType{'C', 148, 0}));
    RecordBuffer rec = t->readRecord(1);
    std::string k = key.evaluate(TableRecord(*t, rec, 1)).asString();
    EXPECT_EQ(k.substr(0, 28), "         1Database  database");
    EXPECT_EQ(k.size(), 148u);
    try {
      compileFor(*t, "objectnam");
      ADD_FAILURE() << "compiled";
    } catch (const XbaseError& e) {
      // An unknown name is reported against the table's own path, so the caller can tell which
      // table it was looked up in.
      EXPECT_EQ(e.code(), ErrorCode::VariableNotFound);
      EXPECT_EQ(e.file(), (dir / "data1.dbc").string());
    }
  }
  fs::remove_all(dir);
}

TEST(ExprTable, DefaultsEvaluateToTheFieldsKind) {
  struct Case {
    const char* field;
    const char* expr;
    Value want;
  };
  const Case cases[] = {
      {"A C(3)", "'x'", Value::string("x")},
      {"A N(8,2)", "-1.5", Value::number(-150, 2)},
      {"A I", "42", Value::integer(42)},
      {"A B", "0.25", Value::dbl(0.25)},
      {"A L", ".T.", Value::logical(true)},
      {"A D", "{}", Value::date(Date())},
      {"A T", "{^2024-01-31}", Value::dateTime(DateTime(Date::fromYmd(2024, 1, 31), 0))},
  };
  for (const Case& c : cases) {
    FieldDef f = parseFieldList(c.field).at(0);
    f.defaultExpr = c.expr;
    EXPECT_EQ(defaultValueOf(f), c.want) << c.field << " DEFAULT " << c.expr;
  }
  FieldDef n = parseFieldList("A N(5)").at(0);
  // No default expression gives no value at all, which differs from a blank or null one.
  EXPECT_EQ(defaultValueOf(n), std::nullopt);
  // A text does not suit a numeric field, a field name has no row to be read from here, and the
  // function call is refused as well.
  for (const char* bad : {"'x'", "name", "SYS(2015)"}) {
    n.defaultExpr = bad;
    EXPECT_THROW(defaultValueOf(n), XbaseError) << bad;
  }
  // A leading minus still counts as part of a literal, while 1+1 does not qualify although its
  // value is constant.
  EXPECT_TRUE(Expression::compile("-1.5", {}).isLiteral());
  EXPECT_FALSE(Expression::compile("1+1", {}).isLiteral());
}
