// The open table: values through a write and a reopen, navigation with
// deleted rows hidden, observers that refuse, orders, shared and read-only use.
#include "xbase/table.h"

#include <gtest/gtest.h>

#include <csignal>
#include <random>

#include <sys/resource.h>

#include "test_support.h"
#include "xbase/error.h"
#include "xbase/transaction.h"

using namespace kova::xbase;
using namespace kova::xbase::testing;

namespace {

// The header stores the date of the last change. Fixing the day makes these bytes predictable and
// lets files from different runs or tables be compared whole.
CreateOptions fixedClock() {
  CreateOptions c;
  c.today = [] { return fixedDay(); };
  return c;
}

// Runs f and gives the code of the XbaseError it threw, or 0 when it returned normally. Other
// exceptions pass through. Because success also has a value, two calls can be compared for the
// same outcome, as the typed setter test does.
ErrorCode codeOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const XbaseError& e) {
    return e.code();
  }
  return static_cast<ErrorCode>(0);
}

// One field for each of many types, with the two nullable ones last. Callers address them by
// position, so the order of this list matters to them.
std::unique_ptr<Table> sample(const std::string& path) {
  auto t = Table::create(path, parseFieldList("CODE C(6), AMOUNT N(8,2), DAY D, OK L, QTY I, AT T, PRICE Y, "
                                              "RATE B, NOTE M, ALIAS C(4) NULL, NICK V(8) NULL"),
                         fixedClock());
  return t;
}

}  // namespace

TEST(Table, ValuesSurviveFlushAndReopenWithHeaderKeptRight) {
  const TempDir scratch;
  std::string dir = scratch.path(), path = dir + "/t.dbf";
  {
    auto t = sample(path);
    // appendBlank leaves the new row current, and replace then fills it by field index. Index 9,
    // ALIAS, is left out on purpose of the checks below: it has to stay null.
    t->appendBlank();
    t->replace({{0, Value::string("A1")},
                {1, Value::number(Decimal::parse("-12.345"))},
                {2, Value::date(Date::parse("31/12/99"))},
                {3, Value::logical(true)},
                {4, Value::integer(-7)},
                {5, Value::dateTime(DateTime::parse("2017-12-25T05:30:00"))},
                {6, Value::number(Decimal::parse("1.2345"))},
                {7, Value::dbl(0.25)},
                {8, Value::string("a memo")},
                {10, Value::string("nick")}});
    // A second row, left blank, shows after the reopen what untouched fields read as.
    t->appendBlank();
    t->close();
  }
  auto bytes = bytesOf(path);
  EXPECT_EQ(bytes[1], 24);  // 2024-03-09
  EXPECT_EQ(bytes[2], 3);
  EXPECT_EQ(bytes[3], 9);
  EXPECT_EQ(bytes[4], 2);   // record count
  EXPECT_EQ(bytes.back(), kEndOfData);
  auto t = Table::open(path);
  EXPECT_EQ(t->recordCount(), 2u);
  EXPECT_EQ(t->tableFlags() & table_flags::kHasMemo, table_flags::kHasMemo);
  EXPECT_EQ(t->getValue("CODE").asString(), "A1    ");
  EXPECT_EQ(t->getValue("AMOUNT").asDecimal().toString(), "-12.35");  // half away from zero
  EXPECT_EQ(t->getValue("DAY").asDate().iso(), "1999-12-31");
  EXPECT_TRUE(t->getValue("OK").asLogical());
  EXPECT_EQ(t->getValue("QTY").asInteger(), -7);
  // 05:30 is 5 * 3,600,000 + 30 * 60,000 = 19,800,000 milliseconds into the day.
  EXPECT_EQ(t->getValue("AT").asDateTime().millis(), 19800000);
  EXPECT_EQ(t->getValue("PRICE").asDecimal().toString(), "1.2345");
  EXPECT_EQ(t->getValue("RATE").asDouble(), 0.25);
  EXPECT_EQ(t->getValue("NOTE").asString(), "a memo");
  EXPECT_TRUE(t->getValue("ALIAS").isNull());  // blank rows start null where null is allowed
  EXPECT_EQ(t->getValue("NICK").asString(), "nick");
  t->skip();
  // In a blank row a nullable field is null, while a date that may not be null is the empty date
  // and a memo is empty text.
  EXPECT_TRUE(t->getValue("NICK").isNull());
  EXPECT_TRUE(t->getValue("DAY").asDate().isEmpty());
  EXPECT_EQ(t->getValue("NOTE").asString(), "");
}

TEST(Table, NumbersThatDoNotFitAndNullsThatAreNotAllowedChangeNothing) {
  auto t = Table::createOnStorage(std::make_unique<MemoryStorage>("m.dbf"), nullptr,
                                  parseFieldList("A N(5,2), B C(3) NULL, C I"), fixedClock());
  t->appendBlank();
  t->setValue("A", Value::number(Decimal::parse("99.99")));
  RecordBuffer before = t->currentRecord();
  // A is five characters wide: "123.45" and "-99.99" both need six and have no zero decimals to
  // drop, and "123456" is too long even without decimals. For the integer field, 3000000000 lies
  // above 2,147,483,647.
  struct Case { int field; Value v; ErrorCode code; } cases[] = {
      {0, Value::number(Decimal::parse("123.45")), ErrorCode::NumericOverflow},  // 6 wide, no zero to give up
      {0, Value::number(Decimal::parse("-99.99")), ErrorCode::NumericOverflow},
      {0, Value::number(Decimal::parse("123456")), ErrorCode::NumericOverflow},
      {2, Value::number(Decimal::parse("3000000000")), ErrorCode::NumericOverflow},
      {0, Value::null(), ErrorCode::NullNotAllowed},
      {0, Value::string("1"), ErrorCode::InvalidArgument},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(codeOf([&] { t->setValue(c.field, c.v); }), c.code) << c.v.debugString();
    // Read back from the table after each refusal, so a value half written before the error would
    // show.
    EXPECT_EQ(t->readRecord(1), before);
  }
  t->setValue("A", Value::number(Decimal::parse("100")));  // fits as "100.0"
  EXPECT_EQ(t->getValue("A").asDecimal(), Decimal(100));
  t->setValue("A", Value::number(Decimal::parse("12345")));  // the platform's way: zero decimals give way
  // Five digits fill the width and leave no room for decimals in the record, yet the value still
  // reads back with the field's two.
  EXPECT_EQ(t->getValue("A").asDecimal().toString(), "12345.00");
  t->setValue("A", Value::number(Decimal::parse("-0.5")));
  // Byte 0 of a record is the deletion flag, so the first field, five wide, is at 1 to 5. Here the
  // leading zero is kept, as "-0.50" just fits.
  EXPECT_EQ(std::string(t->currentRecord().data() + 1, t->currentRecord().data() + 6),
            std::string("-0.50"));
  t->setValue("B", Value::null());
  EXPECT_TRUE(t->getValue("B").isNull());
}

TEST(Table, SumOfTenCentsIsExact) {
  auto t = Table::createOnStorage(std::make_unique<MemoryStorage>(), nullptr, parseFieldList("AMOUNT N(12,2)"));
  RecordBuffer r = t->blankRecord();
  t->setValue(r, 0, Value::number(Decimal::parse("0.10")));
  // The same buffer is appended each time. Adding 0.10 a hundred thousand times in binary floating
  // point would drift, while the decimal sum must come to exactly 10000.00.
  for (int i = 0; i < 100000; ++i) t->appendRecord(r);
  Decimal sum;
  t->scan([&](std::uint32_t, const RecordBuffer& rec) {
    sum += t->getValue(rec, 0).asDecimal();
    return true;
  });
  EXPECT_EQ(sum.toString(2), "10000.00");
}

TEST(Table, NavigationHidesDeletedRowsUnlessAskedAndCountsAgree) {
  auto t = Table::createOnStorage(std::make_unique<MemoryStorage>(), nullptr, parseFieldList("N I"));
  // An empty table is at its end and its beginning at once, and skipping forward from there is an
  // error instead of a silent stop.
  EXPECT_TRUE(t->eof());
  EXPECT_TRUE(t->bof());
  EXPECT_EQ(codeOf([&] { t->skip(); }), ErrorCode::EndOfFile);
  for (int i = 1; i <= 6; ++i) {
    t->appendBlank();
    t->setValue(0, Value::integer(i));
  }
  // Leaves records 2, 3 and 5 visible. count() follows what navigation shows, while recordCount()
  // still includes the deleted rows.
  for (std::uint32_t r : {1u, 4u, 6u}) t->deleteRecord(r);
  EXPECT_EQ(t->count(), 3u);
  EXPECT_EQ(t->recordCount(), 6u);
  std::vector<std::uint32_t> seen;
  for (t->goTop(); !t->eof(); t->skip()) seen.push_back(t->recno());
  EXPECT_EQ(seen, (std::vector<std::uint32_t>{2, 3, 5}));
  // Past the end the position is one more than the number of records, 6 + 1, whether or not the
  // last record is deleted.
  EXPECT_EQ(t->recno(), 7u);
  // Stepping back from the end passes over the deleted record 6 and lands on 5.
  t->skip(-1);
  EXPECT_EQ(t->recno(), 5u);
  // There are only two visible rows before 5, so this runs off the start: bof is set and the
  // position stays on the first visible row.
  t->skip(-5);
  EXPECT_TRUE(t->bof());
  EXPECT_EQ(t->recno(), 2u);
  t->goBottom();
  EXPECT_EQ(t->recno(), 5u);
  t->go(4);  // a deleted row can still be reached by number
  EXPECT_TRUE(t->isDeleted());
  // The end position is reached by skipping, not by number: go accepts only records that exist.
  EXPECT_EQ(codeOf([&] { t->go(7); }), ErrorCode::RecordOutOfRange);
  t->setShowDeleted(true);
  EXPECT_EQ(t->count(), 6u);
  t->goTop();
  EXPECT_EQ(t->recno(), 1u);
  // Record 1 comes back, leaving 4 and 6 deleted. The odd values 1, 3 and 5 then pass both the
  // filter and the hiding of deleted rows.
  t->recall(1);
  t->setShowDeleted(false);
  t->setFilter([](const Table& tab, const RecordBuffer& rec) { return tab.getValue(rec, 0).asInteger() % 2 == 1; });
  EXPECT_EQ(t->count(), 3u);  // 1, 3, 5
}

namespace {
// Ascending by record number, backwards: enough to see navigation follow an order.
class Reverse : public Order {
 public:
  explicit Reverse(const Table& t) : t_(t) {}
  // A return of 0 means there is no such record. In an empty table recordCount() is 0, so first()
  // needs no special case, while last() has to test for it.
  std::uint32_t first() override { return t_.recordCount(); }
  std::uint32_t last() override { return t_.recordCount() ? 1 : 0; }
  // Gives the deleted rows too: leaving them out is the table's part, as the navigation test
  // expects. With five records the walk is 5, 4, 3, 2, 1 and then 0.
  std::uint32_t next(std::uint32_t r) override { return r > 1 ? r - 1 : 0; }
  std::uint32_t prev(std::uint32_t r) override { return r < t_.recordCount() ? r + 1 : 0; }

 private:
  const Table& t_;
};

// Logs each callback as a short text, so a test can compare the exact sequence. With refuse set,
// beforeWrite throws before logging, which stands for an index that rejects a duplicate key.
class Recorder : public TableObserver {
 public:
  std::vector<std::string> events;
  bool refuse = false;
  // old is null when the record is being appended and points to the present contents when an
  // existing one is rewritten.
  void beforeWrite(const Table&, std::uint32_t r, const RecordBuffer* old, const RecordBuffer&) override {
    if (refuse) throw XbaseError(ErrorCode::UniquenessViolated, "", "uniqueness of index violated");
    events.push_back((old ? "write " : "append ") + std::to_string(r));
  }
  void afterAppend(const Table&, std::uint32_t r, const RecordBuffer&) override { events.push_back("appended " + std::to_string(r)); }
  void afterReplace(const Table&, std::uint32_t r, const RecordBuffer&, const RecordBuffer&) override {
    events.push_back("replaced " + std::to_string(r));
  }
  void afterDelete(const Table&, std::uint32_t r) override { events.push_back("deleted " + std::to_string(r)); }
  void afterRecall(const Table&, std::uint32_t r) override { events.push_back("recalled " + std::to_string(r)); }
  // The vector gives the new number of each old record, with 0 for one that was removed. Old
  // numbers start at 1, so entry 0 is passed over.
  void afterPack(const Table&, const std::vector<std::uint32_t>& m) override {
    std::string s = "packed";
    for (std::size_t i = 1; i < m.size(); ++i) s += " " + std::to_string(m[i]);
    events.push_back(s);
  }
  void afterZap(const Table&) override { events.push_back("zapped"); }
};
}  // namespace

TEST(Table, NavigationFollowsAControllingOrder) {
  auto t = Table::createOnStorage(std::make_unique<MemoryStorage>(), nullptr, parseFieldList("N I"));
  for (int i = 0; i < 5; ++i) t->appendBlank();
  t->deleteRecord(4);
  Reverse order(*t);
  t->setOrder(&order);
  std::vector<std::uint32_t> seen;
  for (t->goTop(); !t->eof(); t->skip()) seen.push_back(t->recno());
  // The order offers record 4, but it is deleted and navigation moves on to the next one it gives.
  EXPECT_EQ(seen, (std::vector<std::uint32_t>{5, 3, 2, 1}));
  t->goBottom();
  EXPECT_EQ(t->recno(), 1u);
  // Backwards in this order means towards higher numbers: from 1 over 2 to 3.
  t->skip(-2);
  EXPECT_EQ(t->recno(), 3u);
}

TEST(Table, ObserversSeeEveryChangeAndARefusalWritesNothing) {
  const TempDir scratch;
  std::string dir = scratch.path(), path = dir + "/o.dbf";
  auto t = Table::create(path, parseFieldList("K C(4), NOTE M"), fixedClock());
  Recorder rec;
  t->addObserver(&rec);
  t->appendBlank();
  t->setValue("K", Value::string("a"));
  t->appendBlank();
  t->deleteRecord(1);
  t->recall(1);
  t->deleteRecord(2);
  t->pack();
  // Deleting and recalling also go through beforeWrite, since they rewrite the flag in the record,
  // so an observer can refuse them as well. The pack after deleting record 2 maps 1 to 1 and 2 to
  // 0.
  EXPECT_EQ(rec.events, (std::vector<std::string>{"append 1", "appended 1", "write 1", "replaced 1", "append 2",
                                                  "appended 2", "write 1", "deleted 1", "write 1", "recalled 1",
                                                  "write 2", "deleted 2", "packed 1 0"}));
  // Pending writes must be on disk before the copy is taken, or the later flush would change the
  // file for reasons other than the refused calls.
  t->flush();
  auto before = bytesOf(path);
  rec.refuse = true;
  t->goTop();
  EXPECT_EQ(codeOf([&] { t->setValue("K", Value::string("b")); }), ErrorCode::UniquenessViolated);
  EXPECT_EQ(codeOf([&] { t->appendBlank(); }), ErrorCode::UniquenessViolated);
  EXPECT_EQ(codeOf([&] { t->deleteRecord(); }), ErrorCode::UniquenessViolated);
  // Were any refused change still held in memory, this flush would carry it to the file and the
  // comparison would fail.
  t->flush();
  EXPECT_EQ(bytesOf(path), before);
  // The refused value must not linger in the current record either.
  EXPECT_EQ(t->getValue("K").asString(), "a   ");
  rec.refuse = false;
  t->zap();
  EXPECT_EQ(rec.events.back(), "zapped");
  EXPECT_EQ(t->recordCount(), 0u);
}

TEST(Table, ReadOnlyRefusesWritesAndSharedTablesSeeEachOthersAppends) {
  const TempDir scratch;
  std::string dir = scratch.path(), path = dir + "/s.dbf";
  Table::create(path, parseFieldList("N I"), fixedClock())->close();
  auto before = bytesOf(path);
  {
    OpenOptions ro;
    ro.readOnly = true;
    auto t = Table::open(path, ro);
    EXPECT_EQ(codeOf([&] { t->appendBlank(); }), ErrorCode::AccessDenied);
    // Changing the table flags touches the header alone, and that has to be refused like a change
    // to a record.
    EXPECT_EQ(codeOf([&] { t->setTableFlags(1); }), ErrorCode::AccessDenied);
  }
  EXPECT_EQ(bytesOf(path), before);
  // Two tables in one process share the file, each with its own position and its own idea of the
  // record count.
  OpenOptions shared;
  shared.exclusive = false;
  auto a = Table::open(path, shared), b = Table::open(path, shared);
  a->appendBlank();
  a->setValue(0, Value::integer(1));
  EXPECT_EQ(b->appendBlank(), 2u);  // b learns of a's row before appending
  b->setValue(0, Value::integer(2));
  // Table a counted one row when it appended, and the refresh makes it take in the row that b
  // added since.
  a->refresh();
  EXPECT_EQ(a->recordCount(), 2u);
  a->go(2);
  EXPECT_EQ(a->getValue(0).asInteger(), 2);
  // A change to a row a has read already shows at a's next read.
  b->go(1);
  b->setValue(0, Value::integer(11));
  a->go(1);
  EXPECT_EQ(a->getValue(0).asInteger(), 11);
}

TEST(Table, AScanMayChangeTheTableItWalks) {
  auto t = Table::createOnStorage(std::make_unique<MemoryStorage>(), nullptr, parseFieldList("N I, PAD C(200)"));
  RecordBuffer r = t->blankRecord();
  const int n = 20000;  // several read pieces, with appends flushed while the scan runs
  for (int i = 1; i <= n; ++i) {
    t->setValue(r, 0, Value::integer(i));
    t->appendRecord(r);
  }
  std::uint32_t visited = 0;
  t->scan([&](std::uint32_t recno, const RecordBuffer& rec) {
    // Each row must arrive with the value it had when the scan began to walk, though earlier calls
    // have already rewritten other rows and appended new ones.
    EXPECT_EQ(t->getValue(rec, 0).asInteger(), static_cast<int>(recno));
    ++visited;
    // The scan's record is const, so the change is made in a copy, which also serves for the five
    // appends.
    RecordBuffer copy = rec;
    t->setValue(copy, 0, Value::integer(-t->getValue(rec, 0).asInteger()));
    t->writeRecord(recno, copy);
    for (int k = 0; k < 5; ++k) t->appendRecord(copy);
    return true;
  });
  // Only the rows present at the start are visited. If the appended ones were too, each would add
  // five more and the scan would not end. The table itself grows to 20,000 * 6 = 120,000 records.
  EXPECT_EQ(visited, static_cast<std::uint32_t>(n));
  EXPECT_EQ(t->recordCount(), static_cast<std::uint32_t>(n * 6));
  t->go(n);
  EXPECT_EQ(t->getValue(0).asInteger(), -n);
}

TEST(Table, TypedSettersWriteTheBytesOfTheirValues) {
  auto t = Table::createOnStorage(std::make_unique<MemoryStorage>(), nullptr,
                                  parseFieldList("CODE C(4), ALIAS C(4) NULL, NICK V(8) NULL, N N(6,2), D D"));
  // Empty, shorter than the width, exactly the width of four, and longer than it, into a fixed
  // field, a nullable one and a variable-length one. Whole records are compared, so null bits and
  // length information must agree too.
  for (const char* text : {"", "ab", "abcd", "abcdef"})
    for (int f : {0, 1, 2}) {
      RecordBuffer typed = t->blankRecord(), valued = t->blankRecord();
      t->setString(typed, f, text);
      t->setValue(valued, f, Value::string(text));
      EXPECT_EQ(typed, valued) << "field " << f << ", text '" << text << "'";
    }
  // Texts of every length up to past the width, over fields full of other
  // text, so that a byte written outside the text or its padding shows.
  auto w = Table::createOnStorage(std::make_unique<MemoryStorage>(), nullptr,
                                  parseFieldList("A C(1), B C(3), C C(7), D C(8), E C(9), F C(17), G C(40)"));
  RecordBuffer full = w->blankRecord();
  // Forty letters cover the widest field and are cut to the width of the narrower ones, so no
  // field is left with blanks that could hide missing padding.
  for (int f = 0; f < 7; ++f) w->setValue(full, f, Value::string(std::string(40, 'x')));
  const std::string letters = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
  // Lengths run from 0 to 42, two past the widest field, so for every width there is text that
  // falls short, fits and is too long.
  for (int f = 0; f < 7; ++f)
    for (std::size_t len = 0; len <= 42; ++len) {
      RecordBuffer typedRow = full, valuedRow = full;
      const std::string text = letters.substr(0, len);
      w->setString(typedRow, f, text);
      w->setValue(valuedRow, f, Value::string(text));
      EXPECT_EQ(typedRow, valuedRow) << "field " << f << ", " << len << " letters";
    }

  RecordBuffer typed = t->blankRecord(), valued = t->blankRecord();
  t->setNumber(typed, 3, Decimal::parse("-12.345"));
  t->setValue(valued, 3, Value::number(Decimal::parse("-12.345")));
  t->setDate(typed, 4, Date::fromYmd(2024, 2, 29));
  t->setValue(valued, 4, Value::date(Date::fromYmd(2024, 2, 29)));
  EXPECT_EQ(typed, valued);
  // "12345.6" has seven characters for a width of six, and its decimal is not zero, so it cannot
  // simply be dropped.
  EXPECT_EQ(codeOf([&] { t->setNumber(typed, 3, Decimal::parse("12345.6")); }), ErrorCode::NumericOverflow);
  EXPECT_EQ(codeOf([&] { t->setString(typed, 3, "1"); }), ErrorCode::InvalidArgument);

  // Numbers and dates into nullable fields (the null bit cleared), a narrow
  // field that drops a leading zero or zero decimals, other field types.
  auto u = Table::createOnStorage(std::make_unique<MemoryStorage>(), nullptr,
                                  parseFieldList("A N(8,2) NULL, B N(4,2), C N(6,2), D D NULL, E C(4), F I, "
                                                 "G N(20,0), H F(20,3), I N(1,0), J N(3,1), K N(12,2), L N(16,4), M N(17,0), "
                                                 "N N(8,0), O N(16,14), P N(9,7), Q N(17,15)"));
  // Beside the cases of rounding, shortening and overflow: texts that just
  // fit or just miss the width, magnitudes past 32 and 64 bits, fewer
  // decimals than the field's.
  for (const char* n : {"0", "-0.5", "0.5", "7", "-12.345", "1500", "99999.99", "0.004", "-9999.99", "-99999.99",
                        "99999.990", "7.5", "-0.00", "1000.00", "10000.00", "-1000.00", "100", "1", "4294967295.000", "4294967296.000", "-4294967297.001",
                        "9223372036854775807", "-9223372036854775807", "9223372036854775808",
                        "-0.05", "123456789.12", "-12345678.12", "9999999999999999", "999999999999999",
                        "-999999999999999", "12345678", "-1234567", "0.00000000000001", "-0.1234567",
                        "1.23456789012345", "-1.2345678901234",
                        "99999999999999999999", "-9999999999999999999", "12345678901234567.891"})
    for (int f : {0, 1, 2, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}) {
      // Both rows start blank for each pair, so when the two setters refuse a number the
      // comparison still shows whether either of them wrote something first.
      RecordBuffer typedRow = u->blankRecord(), valuedRow = u->blankRecord();
      const ErrorCode a = codeOf([&] { u->setNumber(typedRow, f, Decimal::parse(n)); });
      const ErrorCode b = codeOf([&] { u->setValue(valuedRow, f, Value::number(Decimal::parse(n))); });
      // The codes are compared with each other, not with a fixed one: 0 for both means that both
      // accepted the number.
      EXPECT_EQ(a, b) << n << " into field " << f;
      EXPECT_EQ(typedRow, valuedRow) << n << " into field " << f;
    }
  for (Date d : {Date(), Date::fromYmd(1899, 12, 31), Date::fromYmd(2024, 2, 29)})
    for (int f : {3, 0, 4}) {
      // Besides the date field, dates go to a numeric and a character field, where the two setters
      // must also agree on whether and how the value is taken.
      RecordBuffer typedRow = u->blankRecord(), valuedRow = u->blankRecord();
      const ErrorCode a = codeOf([&] { u->setDate(typedRow, f, d); });
      const ErrorCode b = codeOf([&] { u->setValue(valuedRow, f, Value::date(d)); });
      EXPECT_EQ(a, b) << d.dtos() << " into field " << f;
      EXPECT_EQ(typedRow, valuedRow) << d.dtos() << " into field " << f;
    }
  // Every day from year 1 to 9999 and the days either side, into a
  // nullable and a plain date field, written as its dtos() text.
  RecordBuffer row = u->blankRecord(), plain = t->blankRecord();
  // Takes the raw characters from the record without going through getValue, so a mistake shared
  // by writing and reading cannot cancel out.
  auto dateText = [](const RecordBuffer& r, const FieldDef& f) {
    return std::string(reinterpret_cast<const char*>(r.data()) + f.offset, 8);
  };
  const Date first = Date::fromYmd(1, 1, 1), last = Date::fromYmd(9999, 12, 31);
  // More than three and a half million days are walked, so the loop asserts and stops at the first
  // mismatch instead of reporting each one.
  for (Date d = first.plusDays(-1); d <= last.plusDays(1); d = d.plusDays(1)) {
    u->setDate(row, 3, d);
    t->setDate(plain, 4, d);
    ASSERT_EQ(dateText(row, u->field(3)), d.dtos());
    ASSERT_EQ(dateText(plain, t->field(4)), d.dtos());
  }
  // Day numbers far outside the years 1 to 9999 must still give the same eight characters as
  // dtos().
  for (Date d : {Date::fromJulian(1), Date::fromJulian(100'000'000)}) {
    t->setDate(plain, 4, d);
    EXPECT_EQ(dateText(plain, t->field(4)), d.dtos());
  }
}

// Reads out of order keep blocks of records, runs of reads keep large pieces:
// both must follow writes, appends (flushed or not) and a rollback.
TEST(Table, ReadsInAnyOrderSeeEveryWriteAppendAndRollback) {
  const TempDir scratch;
  std::string dir = scratch.path(), path = dir + "/r.dbf";
  Journal journal("");
  Transaction txn(journal);
  CreateOptions c = fixedClock();
  // The table's storage is wrapped so that its writes pass through the journal, which is what lets
  // the transaction undo them.
  c.wrapStorage = journalWrapper(journal);
  auto t = Table::create(path, parseFieldList("N I, PAD C(60)"), c);
  // What the table should hold, kept beside it: each append and write below is made in both, and
  // reads are checked against this copy.
  std::vector<int> model;  // model[recno - 1]
  RecordBuffer r = t->blankRecord();
  auto append = [&](int v) {
    t->setValue(r, 0, Value::integer(v));
    t->appendRecord(r);
    model.push_back(v);
  };
  for (int i = 1; i <= 1000; ++i) append(i);  // the last block of records is not whole
  t->flush();
  txn.add(*t);
  // The default seed is replaced by a fixed one, so a failure comes back with the same record
  // numbers on the next run.
  std::mt19937 rng(5);
  // Reads 3000 records at random, then the whole table forwards and backwards, which uses both
  // ways of keeping records. A failed ASSERT returns from this lambda only, and the test then goes
  // on to its next step.
  auto readAll = [&](const std::string& when) {
    for (int k = 0; k < 3000; ++k) {
      const auto recno = static_cast<std::uint32_t>(1 + rng() % model.size());
      t->go(recno);
      ASSERT_EQ(t->getValue(0).asInteger(), model[recno - 1]) << when << ", record " << recno;
    }
    t->goTop();
    for (std::size_t i = 0; i < model.size(); ++i, t->skip())
      ASSERT_EQ(t->getValue(0).asInteger(), model[i]) << when << ", record " << i + 1;
    EXPECT_TRUE(t->eof());
    t->goBottom();
    for (std::size_t i = model.size(); i > 0; --i, t->skip(-1))
      ASSERT_EQ(t->getValue(0).asInteger(), model[i - 1]) << when << ", backwards, record " << i;
  };
  readAll("first reads");
  const std::vector<int> before = model;
  txn.begin();
  // The new values are negative, unlike the first 1 to 1000 and the later 5000 to 5099, so a stale
  // read is easy to tell. A record may be picked twice, and the model keeps the last value.
  for (int k = 0; k < 300; ++k) {
    const auto recno = static_cast<std::uint32_t>(1 + rng() % model.size());
    RecordBuffer x = t->readRecord(recno);
    t->setValue(x, 0, Value::integer(-k - 1));
    t->writeRecord(recno, x);
    model[recno - 1] = -k - 1;
  }
  for (int i = 0; i < 100; ++i) append(5000 + i);
  // The hundred new rows have not been flushed by the test yet, so reads have to join them to the
  // records already in the file.
  readAll("pending appends");
  t->flush();
  readAll("flushed appends");
  txn.rollback();
  // The rollback must undo both the 300 writes and the 100 appends, including those already
  // flushed. Records kept from the reads before it would now show as wrong values.
  model = before;
  EXPECT_EQ(t->recordCount(), 1000u);
  readAll("after the rollback");
  // The table is declared after the transaction and so is destroyed before it, and is therefore
  // taken out of it first.
  txn.remove(*t);
}

TEST(Table, AutoincrementFieldsNumberAppendsAndKeepTheirNumbersThroughPack) {
  const TempDir scratch;
  std::string dir = scratch.path(), path = dir + "/a.dbf";
  {
    auto t = Table::create(path, parseFieldList("ID I AUTOINC, NAME C(5)"), fixedClock());
    EXPECT_EQ(t->signature(), 0x31);
    for (int i = 0; i < 3; ++i) t->appendBlank();
    Recorder refuse;
    // An append that is refused must not use up a number: the next one given has to be 4, not 5.
    refuse.refuse = true;
    t->addObserver(&refuse);
    EXPECT_EQ(codeOf([&] { t->appendBlank(); }), ErrorCode::UniquenessViolated);
    // Has to come off before the delete, which also passes through beforeWrite and would be
    // refused.
    t->removeObserver(&refuse);
    t->deleteRecord(1);
    t->pack();
  }
  auto t = Table::open(path);
  // The pack leaves two rows, numbered 2 and 3, and the counter must carry on from the old
  // numbering, not from the row count.
  EXPECT_EQ(t->field(0).autoIncNext, 4u);
  t->appendBlank();
  std::vector<int> ids;
  for (t->goTop(); !t->eof(); t->skip()) ids.push_back(t->getValue("ID").asInteger());
  EXPECT_EQ(ids, (std::vector<int>{2, 3, 4}));
  // The first field descriptor follows the 32-byte header, and its byte 18 holds the flags: 0x04 +
  // 0x08 = 0x0C.
  EXPECT_EQ(bytesOf(path)[32 + 18], 0x0C);  // binary and autoincrement flags
}

// Appends to a file go out in pieces while the next ones are built: every
// use of the file between them (reads, a replace, a scan, the header) must
// see the rows sent so far, and the file must end as one written at once.
TEST(Table, AppendsToAFileGoOutInPiecesThatEveryUseOfTheFileWaitsFor) {
  const TempDir scratch;
  const std::string dir = scratch.path();
  const std::string path = dir + "/pieces.dbf";
  const int n = 150000;  // 12 MB of rows: pieces sent while later rows are appended
  auto t = Table::create(path, parseFieldList("N I, PAD C(76)"), fixedClock());
  RecordBuffer r = t->blankRecord();
  auto valueOf = [&](std::uint32_t recno) {
    RecordBuffer rec;
    t->readRecord(recno, rec);
    return t->getValue(rec, 0).asInteger();
  };
  for (int i = 1; i <= n; ++i) {
    t->setValue(r, 0, Value::integer(i));
    t->setString(r, 1, std::to_string(i));
    t->appendRecord(r);
    // Checks after rows 30011, 60022, 90033 and 120044. Until a first piece has been sent there is
    // no stored record to read, hence the second condition.
    if (i % 30011 == 0 && t->recordsInStorage() > 0) {
      // Reads the last row that has been sent and then the newest one, which may still be waiting
      // in memory, so both sides of the boundary are covered.
      EXPECT_EQ(valueOf(t->recordsInStorage()), static_cast<int>(t->recordsInStorage())) << "after row " << i;
      EXPECT_EQ(valueOf(static_cast<std::uint32_t>(i)), i);
      // The header counts what reached the file.
      std::uint8_t count[4];
      t->storage().readExact(4, count, 4);
      EXPECT_EQ(count[0] | count[1] << 8 | count[2] << 16 | count[3] << 24, static_cast<int>(t->recordsInStorage()));
    }
    // Replaces a row from the start of the file while later appends are under way. The piece being
    // sent must not undo it.
    if (i == 100000) {
      RecordBuffer rec = t->readRecord(5);
      t->setValue(rec, 0, Value::integer(-5));
      t->writeRecord(5, rec);
    }
  }
  std::int64_t sum = 0;
  t->scan([&](std::uint32_t, const RecordBuffer& rec) {
    sum += t->getValue(rec, 0).asInteger();
    return true;
  });
  // The numbers 1 to n add up to 11,250,075,000, which needs the 64-bit cast before the
  // multiplication. Turning 5 into -5 takes 10 off.
  EXPECT_EQ(sum, static_cast<std::int64_t>(n) * (n + 1) / 2 - 10);
  t->close();

  // The same rows written by a table on memory, which writes each piece at once.
  auto m = Table::createOnStorage(std::make_unique<MemoryStorage>(), nullptr, parseFieldList("N I, PAD C(76)"),
                                  fixedClock());
  for (int i = 1; i <= n; ++i) {
    // Row 5 is written with its final value from the start. The buffer r comes from the other
    // table, which works because both have the same field list and so the same record layout.
    m->setValue(r, 0, Value::integer(i == 5 ? -5 : i));
    m->setString(r, 1, std::to_string(i));
    m->appendRecord(r);
  }
  m->flush();
  // Both tables use the fixed day, so the headers can match as well. Comparing inside EXPECT_TRUE
  // keeps a failure from printing millions of bytes.
  EXPECT_TRUE(bytesOf(path) == static_cast<MemoryStorage&>(m->storage()).bytes());
  std::filesystem::remove_all(dir);
}

// A piece that cannot reach the file (here the file size limit stops it)
// fails the table with an error naming the file, and the header keeps
// counting only the rows that did reach it.
TEST(Table, APieceOfAppendsThatFailsLeavesTheHeaderCountingWhatReachedTheFile) {
  const TempDir scratch;
  const std::string dir = scratch.path();
  const std::string path = dir + "/limit.dbf";
  static constexpr rlim_t kLimit = 6u << 20;
  // Lowers only the soft limit, which may not exceed the hard one and can be raised again by the
  // destructor. The signal's default action would end the process, and ignoring it makes the write
  // fail with an error instead.
  struct Limit {  // this process's file size limit, and the signal the kernel sends past it
    rlimit old{};
    void (*handler)(int) = nullptr;
    Limit() {
      getrlimit(RLIMIT_FSIZE, &old);
      handler = std::signal(SIGXFSZ, SIG_IGN);
      rlimit lim = old;
      lim.rlim_cur = std::min(kLimit, old.rlim_max);
      setrlimit(RLIMIT_FSIZE, &lim);
    }
    ~Limit() {
      setrlimit(RLIMIT_FSIZE, &old);
      std::signal(SIGXFSZ, handler);
    }
  };
  {
    // Declared before the table, so it is destroyed after it: whatever the table still writes when
    // it goes is under the limit too.
    Limit limit;
    auto t = Table::create(path, parseFieldList("N I, PAD C(76)"), fixedClock());
    RecordBuffer r = t->blankRecord();
    std::string failedOn;
    try {
      // The rows need 150,000 * 81 bytes, about twice the limit of 6,291,456, so some piece has to
      // fail. The error may surface at a later append or only at the close, which is why both are
      // inside the try.
      for (int i = 1; i <= 150000; ++i) {
        t->setValue(r, 0, Value::integer(i));
        t->appendRecord(r);
      }
      t->close();
    } catch (const XbaseError& e) {
      EXPECT_EQ(e.code(), ErrorCode::Io);
      failedOn = e.file();
    }
    // If nothing was thrown, failedOn is still empty and this fails as well.
    EXPECT_EQ(failedOn, path);
  }
  // The limit has been lifted by now, and the header alone decides how many rows the reopened
  // table has.
  auto t = Table::open(path);
  const std::uint32_t n = t->recordCount();
  EXPECT_GT(n, 0u);
  // The rows the header counts must end within the limit, since no byte past it can have been
  // written.
  EXPECT_LE(t->header().headerLength + static_cast<std::uint64_t>(n) * t->header().recordLength, kLimit);
  std::uint32_t seen = 0;
  t->scan([&](std::uint32_t recno, const RecordBuffer& rec) {
    // Each counted row must also hold its own number, so a gap or a torn piece below the count
    // would be noticed.
    EXPECT_EQ(t->getValue(rec, 0).asInteger(), static_cast<int>(recno));
    ++seen;
    return true;
  });
  EXPECT_EQ(seen, n);
  t->close();
  std::filesystem::remove_all(dir);
}
