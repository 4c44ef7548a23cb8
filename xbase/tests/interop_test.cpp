// Both directions with the independent readers on the machine: what
// python3-dbf writes reads here as it reads there, and what we write reads
// alike in python3-dbf and dbfread. Compared as `xbase dump --deleted` lines,
// which interop_dump.py prints from the other readers' values.
#include <gtest/gtest.h>

#include <algorithm>

#include "test_support.h"
#include "tool_support.h"
#include "xbase/table.h"

using namespace kova::xbase;
using namespace kova::xbase::testing;

namespace {

std::vector<std::string> sortedLines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  std::sort(lines.begin(), lines.end());
  return lines;
}

class Interop : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = scratch.path();
    if (!haveXbaseTool()) GTEST_SKIP() << "xbase tool not built";
    if (!havePythonModule("dbf", dir) || !havePythonModule("dbfread", dir))
      GTEST_SKIP() << "/usr/bin/python3 with dbf and dbfread is not installed";
  }
  std::string dumpHere(const std::string& table) {
    RunResult r = run(quote(xbaseTool()) + " dump --deleted " + quote(table), dir);
    EXPECT_EQ(r.status, 0) << r.err;
    return r.out;
  }
  std::string dumpThere(const std::string& reader, const std::string& table) {
    RunResult r = run(std::string(kPython) + " " + quote(interopScript()) + " " + reader + " " + quote(table), dir);
    EXPECT_EQ(r.status, 0) << r.err;
    return r.out;
  }
  TempDir scratch;
  std::string dir;
};

}  // namespace

// Both the current tables and the older one with an .fpt memo (whose memo
// pointers are ten ASCII digits); what we append to them reads alike there.
TEST_F(Interop, TablesWrittenByPythonDbfReadHereAsThere) {
  struct Case {
    const char* dialect;
    const char* fields;
    const char* rows;
  };
  const Case cases[] = {
      {"vfp",
       "name C(10); amount N(12,2); day D; ok L; note M; qty I; at T; price Y; rate B; alias C(5) null",
       R"(t.append(('Ana', Decimal('12.50'), datetime.date(1999,12,31), True, 'memo one', 7, datetime.datetime(2017,12,25,5,30,0), Decimal('1.2345'), 0.25, None))
t.append(('Pe\u00f1a', Decimal('-0.10'), None, False, 'x', -3, datetime.datetime(2000,1,1), Decimal('0'), 1.5, 'xy'))
t.append(('Zed', Decimal('99999.99'), datetime.date(2024,2,29), False, 'y'*300, 0, datetime.datetime(1999,1,1,23,59,59), Decimal('-5.5'), 1e-5, 'z'))
)"},
      {"fp", "name C(10); amount N(12,2); day D; ok L; note M",
       R"(t.append(('Ana', Decimal('12.50'), datetime.date(1999,12,31), True, 'memo one'))
t.append(('Pe\u00f1a', Decimal('-0.10'), None, False, ''))
t.append(('Zed', Decimal('99999.99'), datetime.date(2024,2,29), False, 'y'*300))
)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dialect);
    std::string script = dir + "/write.py", table = dir + "/py_" + c.dialect + ".dbf";
    const std::string s = std::string(R"(import dbf, datetime, sys
from decimal import Decimal
t = dbf.Table(sys.argv[1], ')") + c.fields + "', dbf_type='" + c.dialect + R"(', codepage='cp1252')
t.open(dbf.READ_WRITE)
)" + c.rows + R"(dbf.delete(t[1])
t.close()
)";
    writeBytes(script, std::vector<std::uint8_t>(s.begin(), s.end()));
    RunResult w = run(std::string(kPython) + " " + quote(script) + " " + quote(table), dir);
    ASSERT_EQ(w.status, 0) << w.err;
    std::string ours = dumpHere(table);
    EXPECT_NE(ours.find("\"name\":\"Peña\""), std::string::npos) << ours;
    EXPECT_NE(ours.find(std::string(300, 'y')), std::string::npos) << ours;
    EXPECT_EQ(ours, dumpThere("dbf", table));
    EXPECT_EQ(sortedLines(ours), sortedLines(dumpThere("dbfread", table)));  // dbfread lists deleted rows apart

    auto t = Table::open(table);
    t->appendBlank();
    std::vector<std::pair<int, Value>> row = {{0, Value::string("Added")},
                                              {1, Value::number(Decimal::parse("3.25"))},
                                              {2, Value::date(Date::fromYmd(2001, 2, 3))},
                                              {3, Value::logical(true)},
                                              {4, Value::string("a memo of ours")}};
    if (int alias = t->fieldIndex("ALIAS"); alias >= 0) row.emplace_back(alias, Value::string("al"));
    t->replace(row);
    t->go(3);
    t->setValue("NOTE", Value::string(std::string(700, 'w')));  // grows: new blocks
    // A new table of the same dialect; python3-dbf reads the current
    // dialect's null bits elsewhere than the platform puts them, so only the
    // older one is compared after it.
    const bool pack = std::string(c.dialect) == "fp";
    if (pack) t->pack();
    t->close();
    ours = dumpHere(table);
    EXPECT_NE(ours.find("\"note\":\"a memo of ours\""), std::string::npos) << ours;
    EXPECT_EQ(ours.find("Pe") == std::string::npos, pack) << ours;
    EXPECT_EQ(ours, dumpThere("dbf", table));
  }
}

TEST_F(Interop, TablesWrittenHereReadAlikeInBothReaders) {
  std::string table = dir + "/p.dbf";
  auto t = Table::create(table, parseFieldList("NAME C(10), AMOUNT N(12,2), DAY D, AT T, OK L, NOTE M, QTY I, "
                                               "PRICE Y, RATE B, F F(10,3)"));
  const char* names[] = {"Ana", "Pe\xF1" "a", "Zed"};  // cp1252
  for (int i = 0; i < 3; ++i) {
    t->appendBlank();
    t->replace({{0, Value::string(names[i])},
                {1, Value::number(Decimal::parse(i == 1 ? "-0.10" : "99999.99"))},
                {2, Value::date(i == 1 ? Date() : Date::fromYmd(2024, 2, 29 - i))},
                {3, Value::dateTime(DateTime(Date::fromYmd(2017, 12, 25), 19800000 + i * 1000))},
                {4, Value::logical(i == 0)},
                {5, Value::string(std::string(static_cast<std::size_t>(1 + i * 150), 'm'))},
                {6, Value::integer(-i)},
                {7, Value::number(Decimal::parse("-1.2345"))},
                {8, Value::dbl(i * 0.25)},
                {9, Value::number(Decimal::parse("3.125"))}});
  }
  t->deleteRecord(2);
  t->close();
  std::string ours = dumpHere(table);
  EXPECT_EQ(ours, dumpThere("dbf", table));
  EXPECT_EQ(sortedLines(ours), sortedLines(dumpThere("dbfread", table)));
}

// Null bits: python3-dbf reads field i's null bit at bit i, where the
// platform gives bits to nullable (and varying) fields only; the two agree
// for a nullable first field of a table of at most eight fields. dbfread
// does not read null flags at all.
TEST_F(Interop, NullValuesWrittenHereReadAsNullInPythonDbf) {
  std::string table = dir + "/n.dbf";
  auto t = Table::create(table, parseFieldList("ALIAS C(6) NULL, NAME C(10), AMOUNT N(8,2), NOTE M"));
  for (int i = 0; i < 3; ++i) {
    t->appendBlank();
    t->replace({{1, Value::string("n" + std::to_string(i))}, {2, Value::number(Decimal(i))},
                {3, Value::string("memo")}});
    if (i != 1) t->setValue("ALIAS", Value::string("al"));
  }
  t->close();
  std::string ours = dumpHere(table);
  EXPECT_NE(ours.find("\"alias\":null"), std::string::npos);
  EXPECT_EQ(ours, dumpThere("dbf", table));
}

// The other way: python3-dbf's tables of more than eight fields have a
// _NullFlags of one bit per field, wider than the platform's, and their nulls
// are read at the fields' positions; a pack writes the platform's layout and
// keeps every null.
TEST_F(Interop, NullBitsAtFieldPositionsReadAsNull) {
  std::string script = dir + "/nulls.py", table = dir + "/pn.dbf";
  const std::string s = R"(import dbf, sys
t = dbf.Table(sys.argv[1], 'a C(3); b C(3) null; c C(3); d N(4,0) null; e C(3); f C(3); g C(3); h C(3); i C(3); j C(3) null', dbf_type='vfp', codepage='cp1252')
t.open(dbf.READ_WRITE)
t.append(('a1', dbf.Null, 'c1', 4, 'e', 'f', 'g', 'h', 'i', dbf.Null))
t.append(('a2', 'b2', 'c2', dbf.Null, 'e', 'f', 'g', 'h', 'i', 'j2'))
t.close()
)";
  writeBytes(script, std::vector<std::uint8_t>(s.begin(), s.end()));
  RunResult w = run(std::string(kPython) + " " + quote(script) + " " + quote(table), dir);
  ASSERT_EQ(w.status, 0) << w.err;
  const std::string ours = dumpHere(table);
  EXPECT_EQ(ours, dumpThere("dbf", table));
  EXPECT_NE(ours.find("\"b\":null,\"c\":\"c1\",\"d\":4"), std::string::npos) << ours;
  EXPECT_NE(ours.find("\"j\":null"), std::string::npos) << ours;
  RunResult info = run(quote(xbaseTool()) + " info " + quote(table), dir);
  EXPECT_NE(info.out.find("_NullFlags of 2 bytes, null bits at each field's position"), std::string::npos) << info.out;

  auto t = Table::open(table);
  t->pack();
  EXPECT_FALSE(t->header().nullBitsByPosition);
  EXPECT_EQ(t->header().nullFlagsWidth, 1);
  t->close();
  EXPECT_EQ(dumpHere(table), ours);
}
