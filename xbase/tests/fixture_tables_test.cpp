// The platform's own files: every table opens and reads, values decode as the
// platform shows them, and what we write for the same structure and data is
// byte-for-byte what the platform wrote.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "test_support.h"
#include "xbase/error.h"
#include "xbase/table.h"

using namespace kova::xbase;
using namespace kova::xbase::testing;
namespace fs = std::filesystem;

namespace {

// The extension is compared in lower case, so DBF and dbf both match.
std::vector<std::string> fixtureTables() {
  std::vector<std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(std::string(KOVA_TESTDATA) + "/tables")) {
    std::string ext = e.path().extension().string();
    std::transform(ext.begin(), ext.end(), ext.begin(), ::tolower);
    if (ext == ".dbf" || ext == ".dbc") out.push_back(e.path().string());
  }
  // Directory iteration has no defined order; sorting keeps the runs and their traces comparable.
  std::sort(out.begin(), out.end());
  return out;
}

std::unique_ptr<Table> openRead(const std::string& path) {
  OpenOptions o;
  o.readOnly = true;
  return Table::open(path, o);
}

}  // namespace

TEST(FixtureTables, EveryTableOpensAndEveryValueReadsWithoutWriting) {
  auto tables = fixtureTables();
  // Without this floor an empty or partly copied test directory would let the loop pass with
  // little or nothing checked.
  ASSERT_GE(tables.size(), 26u);
  for (const std::string& path : tables) {
    SCOPED_TRACE(path);
    auto before = bytesOf(path);
    auto t = openRead(path);
    // recordCount() includes deleted records, so the scan has to visit them too for the two counts
    // to agree.
    t->setShowDeleted(true);
    std::uint32_t seen = 0;
    t->scan([&](std::uint32_t, const RecordBuffer& rec) {
      // A value that fails to decode is reported with its field name and the scan goes on to the
      // remaining fields.
      for (int i = 0; i < t->fieldCount(); ++i) EXPECT_NO_THROW(t->getValue(rec, i)) << t->field(i).name;
      ++seen;
      return true;
    });
    EXPECT_EQ(seen, t->recordCount());
    // The table is closed before the file is read again, so a write made on closing would show up
    // as well.
    t.reset();
    EXPECT_EQ(bytesOf(path), before);
  }
}

TEST(FixtureTables, ValuesDecodeAsStored) {
  auto route = openRead(fixture("schedule/route.dbf"));
  EXPECT_EQ(route->backlink(), "schedule.dbc");
  EXPECT_EQ(route->codepageMark(), 0xC9);
  // No go() comes first: the values are those of the record the table stands on after opening.
  EXPECT_EQ(route->getValue("START_TIME").asDateTime().iso(), "2017-12-25T05:14:00");
  EXPECT_EQ(route->getValue("END_ID").asInteger(), 17);

  auto hours = openRead(fixture("lessons/data_base.dbf"));
  EXPECT_EQ(hours->getValue("HOURS").asDecimal().toString(), "200.00");

  auto memo = openRead(fixture("xbase-samples/memo30.dbf"));
  memo->go(2);
  EXPECT_EQ(memo->getValue("DESC").asString(), "second desc.");

  auto dbt = openRead(fixture("xbase-samples/test.dbf"));
  EXPECT_EQ(dbt->getValue("NOTE").asString(), "This is a memo for record no one");
  EXPECT_EQ(dbt->count(), 2u);  // record 2 is deleted
  EXPECT_EQ(dbt->recordCount(), 3u);
  EXPECT_EQ(dbt->getValue("DATES").asDate().iso(), "1996-08-13");

  auto var = openRead(fixture("projects/table1.dbf"));
  EXPECT_EQ(var->getValue("RUC").asString(), "0994769994001");  // full: no length byte
  EXPECT_EQ(var->getValue("NUM_DOC").asString(), "");           // length byte 0
  EXPECT_EQ(var->getValue("BASE_GR").asDouble(), 0.0);
}

TEST(FixtureTables, MissingMemoAndUnknownDialectsAreClearErrors) {
  const TempDir scratch;
  std::string dir = scratch.path();
  // Only the table is copied, so the memo file it needs is missing from the scratch directory.
  std::string t = copyFixture(dir, {"xbase-samples/memo30.dbf"});
  try {
    Table::open(t);
    FAIL() << "memo file is missing";
  } catch (const XbaseError& e) {
    EXPECT_EQ(e.code(), ErrorCode::MemoInvalid);
    // The error has to name the missing companion file, not just the table that was opened.
    EXPECT_NE(std::string(e.what()).find("memo30.fpt"), std::string::npos) << e.what();
  }
  auto bytes = bytesOf(fixture("lessons/hours.dbf"));
  // Byte 0 is the signature; the rest of the file stays valid, so the refusal can only come from
  // this byte.
  bytes[0] = 0xFB;
  writeBytes(dir + "/odd.dbf", bytes);
  try {
    Table::open(dir + "/odd.dbf");
    FAIL();
  } catch (const XbaseError& e) {
    EXPECT_EQ(e.code(), ErrorCode::NotSupported);
    EXPECT_EQ(e.file(), dir + "/odd.dbf");
  }
  try {
    Table::open(fixture("xbase-samples/ntx-char.ntx"));
    FAIL();
  } catch (const XbaseError& e) {
    // An index file is no table; either code will do, as long as opening it is refused.
    EXPECT_TRUE(e.code() == ErrorCode::NotATable || e.code() == ErrorCode::NotSupported) << e.what();
  }
}

// Creating the fixtures' structures and re-encoding their rows from values
// gives the platform's bytes: header (but the date and count) and records.
TEST(FixtureTables, CreatedHeadersAndReencodedRecordsMatchThePlatform) {
  const TempDir scratch;
  std::string dir = scratch.path();
  int compared = 0;
  for (const std::string& path : fixtureTables()) {
    auto src = openRead(path);
    // Only tables whose header has room for a backlink are rebuilt; the exact count at the end
    // shows if this selection changes.
    if (!src->header().hasBacklink()) continue;
    SCOPED_TRACE(path);
    // What the header holds beyond the field list is carried over from the source, and the date is
    // fixed so the output does not depend on the day of the run.
    CreateOptions c;
    c.signature = src->signature();
    c.codepageMark = src->codepageMark();
    c.flags = src->tableFlags();
    c.backlink = src->backlink();
    c.today = [] { return fixedDay(); };
    std::string out = dir + "/" + fs::path(path).filename().string();
    auto t = Table::create(out, src->fields(), c);
    // Deleted records hold their place in the file, so leaving them out would shift the records
    // after them.
    src->setShowDeleted(true);
    bool memo = src->header().hasMemoFields();
    std::vector<RecordBuffer> originals;
    src->scan([&](std::uint32_t, const RecordBuffer& rec) {
      RecordBuffer copy = t->blankRecord();
      for (int i = 0; i < src->fieldCount(); ++i) {
        const FieldDef& f = src->field(i);
        // A numeric never filled stays blank, as the platform's blank rows leave it.
        bool blank = std::all_of(rec.data() + f.offset, rec.data() + f.offset + f.width,
                                 [](std::uint8_t b) { return b == ' '; });
        // Memo fields are left as blankRecord() makes them, because their bytes refer to a memo
        // file that is not rebuilt here. Tables that have them are therefore compared by header
        // only.
        if (!f.isMemoLike() && !blank) t->setValue(copy, i, src->getValue(rec, i));
      }
      // The deleted mark is not a field, so the loop over the fields does not carry it.
      copy.setDeleted(rec.deleted());
      if (!memo) {
        // Comparing record by record points at the first row that differs, before the whole file
        // is compared below.
        EXPECT_EQ(std::string(copy.bytes().begin(), copy.bytes().end()),
                  std::string(rec.bytes().begin(), rec.bytes().end()));
      }
      t->appendRecord(copy);
      return true;
    });
    // Closing comes before reading the bytes, so that the appended records and the final header
    // are in the file.
    t->close();
    auto a = bytesOf(path), b = bytesOf(out);
    const std::size_t hl = src->header().headerLength;
    ASSERT_GE(b.size(), hl);
    EXPECT_EQ(a[0], b[0]);
    // Starting at byte 4 passes over the signature, compared just above, and the three date bytes.
    // The record count in bytes 4 to 7 is part of the comparison, and it matches because every
    // record was appended again.
    EXPECT_TRUE(std::equal(a.begin() + 4, a.begin() + hl, b.begin() + 4)) << "header differs";
    if (!memo) {
      // The comparison ends where the source's records end, so whatever follows them in the
      // platform's file does not matter.
      EXPECT_TRUE(std::equal(a.begin() + hl, a.begin() + src->header().dataEnd(), b.begin() + hl));
    }
    EXPECT_EQ(b.back(), kEndOfData);
    ++compared;
  }
  EXPECT_EQ(compared, 19);
}
