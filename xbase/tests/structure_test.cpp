// Structure changes rewrite the table beside itself: values carry over (with
// conversion on alter), a failing conversion leaves the old table whole.
#include "xbase/structure.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

#include "test_support.h"
#include "xbase/error.h"
#include "xbase/table.h"

using namespace kova::xbase;
using namespace kova::xbase::testing;

namespace {
// Builds three rows whose QTY texts try the later conversion to a number: one with a leading blank
// and a trailing letter, one plain, one empty. Record 2 is marked deleted, and the table is
// returned still open.
std::unique_ptr<Table> people(const std::string& path) {
  auto t = Table::create(path, parseFieldList("CODE C(5), QTY C(6), BORN D, NOTE M"));
  const char* rows[][3] = {{"a", " 12.5x", "31/12/95"}, {"b", "-3", "01/01/05"}, {"c", "", ""}};
  for (const auto& r : rows) {
    t->appendBlank();
    t->replace({{0, Value::string(r[0])}, {1, Value::string(r[1])}, {2, Value::date(Date::parse(r[2]))},
                {3, Value::string(std::string("note ") + r[0])}});
  }
  t->deleteRecord(2);
  return t;
}
}  // namespace

TEST(Structure, AddAlterAndDropKeepValuesMemosAndDeletedFlags) {
  const TempDir scratch;
  std::string dir = scratch.path(), path = dir + "/p.dbf";
  auto t = people(path);
  // The last argument makes the field nullable, which is why the existing rows read as null in it
  // after the reopen.
  t->addField(makeField("FLAG", 'L', 0, 0, true));
  EXPECT_EQ(t->fieldCount(), 5);
  t->alterField("QTY", makeField("QTY", 'N', 8, 2));
  // One call renames the field and changes its type. Ten characters just hold a date written with
  // a four-digit year, such as "31/12/1995".
  t->alterField("BORN", makeField("BORNTXT", 'C', 10));
  t->dropField("CODE");
  // Four rewrites have now run, each on the result of the one before. The checks below read the
  // reopened file, not the state of the table that made the changes.
  t->close();
  auto r = Table::open(path);
  r->setShowDeleted(true);
  ASSERT_EQ(r->recordCount(), 3u);
  EXPECT_EQ(r->fields()[0].name, "QTY");
  EXPECT_EQ(r->getValue("QTY").asDecimal().toString(), "12.50");
  EXPECT_EQ(r->getValue("BORNTXT").asString(), "31/12/1995");
  EXPECT_EQ(r->getValue("NOTE").asString(), "note a");
  EXPECT_TRUE(r->getValue("FLAG").isNull());
  r->go(2);
  EXPECT_TRUE(r->isDeleted());
  EXPECT_EQ(r->getValue("QTY").asDecimal().toString(), "-3.00");
  r->go(3);
  // The empty text of record 3 becomes zero, not null and not an error.
  EXPECT_EQ(r->getValue("QTY").asDecimal(), Decimal());
  EXPECT_EQ(r->fieldIndex("CODE"), -1);
}

TEST(Structure, AFailedConversionLeavesTheTableAsItWas) {
  const TempDir scratch;
  std::string dir = scratch.path(), path = dir + "/p.dbf";
  auto t = people(path);
  // Brings the file up to date first, so that the byte comparison after the failure sees only what
  // alterField did.
  t->flush();
  auto before = bytesOf(path);
  try {
    t->alterField("QTY", makeField("QTY", 'N', 3, 1));  // "12.5" needs 4
    FAIL();
  } catch (const XbaseError& e) {
    EXPECT_EQ(e.code(), ErrorCode::NumericOverflow);
    EXPECT_NE(std::string(e.what()).find("record 1"), std::string::npos) << e.what();
  }
  // Both sides must be unchanged: the bytes on disk, and the open table's own field list and
  // values, which are still usable without a reopen.
  EXPECT_EQ(bytesOf(path), before);
  EXPECT_EQ(t->fieldCount(), 4);
  t->go(1);
  EXPECT_EQ(t->getValue("QTY").asString(), " 12.5x");
  for (const auto& e : std::filesystem::directory_iterator(dir))
    EXPECT_EQ(e.path().string().find("kovatmp"), std::string::npos) << "temporary file left behind";
}

// An added column over more than one piece of the rewrite: each record keeps
// its bytes and its deletion flag, the new column is blank, and a nullable
// one (which brings the null flags) is null.
TEST(Structure, AnAddedColumnLeavesEveryRecordAsItWasAcrossPieces) {
  const TempDir scratch;
  std::string dir = scratch.path(), path = dir + "/w.dbf";
  auto t = Table::create(path, parseFieldList("CODE C(5), QTY N(6,2)"));
  RecordBuffer rec = t->blankRecord();
  // The two remainders repeat together only after 777 * 3333 = 2,589,741 rows, so no two of the
  // 100,000 records share both and a record put in the wrong place would show.
  for (int i = 1; i <= 100000; ++i) {
    t->setValue(rec, 0, Value::string(std::to_string(i % 777)));
    t->setValue(rec, 1, Value::number(Decimal(i % 9999, 2)));
    t->appendRecord(rec);
  }
  // Marked before the copies are taken, so the deletion flags are part of the bytes compared
  // later. One lies near each end of the table.
  for (std::uint32_t r : {2u, 99999u}) t->deleteRecord(r);
  t->flush();
  std::vector<RecordBuffer> before;
  for (std::uint32_t r = 1; r <= t->recordCount(); ++r) before.push_back(t->readRecord(r));
  t->addField(makeField("MARK", 'C', 3));
  t->addField(makeField("WHEN", 'D', 0, 0, true));
  t->close();
  auto r = Table::open(path);
  ASSERT_EQ(r->recordCount(), before.size());
  // An old record is 1 flag byte + 5 + 6 = 12 bytes. The added columns come after these, so
  // comparing that many bytes covers the flag and both old fields.
  const std::size_t oldLength = before[0].size();
  for (std::uint32_t n = 1; n <= r->recordCount(); ++n) {
    const RecordBuffer now = r->readRecord(n);
    ASSERT_EQ(std::memcmp(now.data(), before[n - 1].data(), oldLength), 0) << "record " << n;
    r->go(n);
    ASSERT_EQ(r->getValue("MARK").asString(), "   ") << "record " << n;
    ASSERT_TRUE(r->getValue("WHEN").isNull()) << "record " << n;
  }
  r->go(99999);
  EXPECT_TRUE(r->isDeleted());
}

TEST(Structure, ConversionsBetweenTypes) {
  // Each value is converted for a field of the target type and must then show as the given text.
  // Text that holds no number gives zero, text that holds no date gives the empty date, and 3.75
  // rounds to 4 in an integer field.
  struct Case { Value in; const char* target; const char* out; } cases[] = {
      {Value::string("  42abc"), "N(6,1)", "42.0"},
      {Value::string("x"), "N(6,1)", "0.0"},
      {Value::number(Decimal::parse("3.75")), "I", "4"},
      {Value::number(Decimal::parse("3.75")), "C(8)", "'3.75'"},
      {Value::date(Date::fromYmd(2001, 2, 3)), "C(10)", "'03/02/2001'"},
      {Value::string("03/02/01"), "D", "2001-02-03"},
      {Value::string("nonsense"), "D", "{}"},
      {Value::string("T"), "L", ".T."},
      {Value::integer(0), "L", ".F."},
      {Value::date(Date::fromYmd(2001, 2, 3)), "T", "2001-02-03T00:00:00"},
      {Value::null(), "C(3)", "''"},
  };
  for (const auto& c : cases) {
    FieldDef f = parseFieldList(std::string("X ") + c.target)[0];
    Value v = convertValue(c.in, f);
    // Numbers are printed with the target's decimals, so 42 in N(6,1) shows as "42.0". Other kinds
    // use debugString, which puts text in quotes and makes the empty date "{}".
    std::string shown = v.kind() == Value::Kind::Number ? v.asDecimal().toString(f.decimals) : v.debugString();
    EXPECT_EQ(shown, c.out) << c.in.debugString() << " -> " << c.target;
  }
}
