/*
 * Runs table opening, ordering, transactions and set handling on real table files through
 * XbaseEngine. The fixture copies the lessons container to a temporary folder, so tests may append
 * and lock freely, and links session, engine and kovarutina. Calls go through kovarutina or the
 * table set functions, and the state is then read from the engine's work areas. The engine serves
 * as both table engine and transaction manager, which is why an ErrorGuard ending the program can
 * undo rows appended directly to a table.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "kova/exchange/exchange_context.h"
#include "kova/runtime/kovarutina.h"
#include "kova/runtime/table_access.h"
#include "kova/exchange/table_set_ops.h"
#include "kova/runtime/xbase_engine.h"
#include "kova/runtime/tests/test_support.h"
#include "ui/scripted/scripted_ui.h"
#include "xbase/cursor.h"

namespace kova {
namespace {

namespace fs = std::filesystem;

// Tag names are compared without regard to case. The cast to unsigned char is needed because
// tolower is undefined for negative values, which accented letters can have.
std::string lowerCopy(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// The lessons container: ypok, name, hours and mouth have the primary key
// kod; data_base and dec_hours have tags but no primary key.
struct EngineTest : ::testing::Test {
  testing::TempFolder dir;
  ui::ScriptedUi boxes;
  XbaseEngine engine;
  Session s{platform::WorkingFolder(dir.str()), boxes, testing::fixedNow};
  kovarutina k{s};
  // Opened shared, so that a second engine in a test can open the same container.
  void SetUp() override {
    fs::copy(fs::path(KOVA_TESTDATA) / "tables" / "lessons", dir.path / "lessons");
    s.setEngine(&engine);
    s.setTransactions(&engine);
    engine.openDatabase(dbc(), false);
  }
  std::string dbc() const { return (dir.path / "lessons" / "data1.dbc").string(); }
  // "(none)" means that the alias is not open or has no index, which keeps that apart from an
  // indexed table without a current order.
  std::string order(const char* alias) {
    auto* a = engine.area(alias);
    return a && a->indexes ? a->indexes->orderTag() : std::string("(none)");
  }
};

// Tags come in the order of the index file, and a table can have tags and still no primary one.
TEST_F(EngineTest, TagsInFileOrderWithThePrimaryKey) {
  const auto tags = engine.tags("data_base");
  ASSERT_EQ(tags.size(), 3u);
  EXPECT_EQ(tags[0].name, "kod_ypok");
  EXPECT_FALSE(tags[0].primary);
  EXPECT_EQ(primaryTag(s, "name"), "kod");
  EXPECT_EQ(primaryTag(s, "data_base"), "");
}

TEST_F(EngineTest, OpentableOrdersByPrimaryTagOrNone) {
  ASSERT_TRUE(k.opentable("ypok"));
  EXPECT_EQ(lowerCopy(order("ypok")), "kod");
  ASSERT_TRUE(k.opentable("data_base"));
  EXPECT_EQ(order("data_base"), "");
  // A tag given by name goes before the primary tag, and the table opened last becomes the current
  // area.
  ASSERT_TRUE(k.opentable("name", "nm", "name"));
  EXPECT_EQ(lowerCopy(order("nm")), "name");
  EXPECT_EQ(engine.current(), "nm");
  // Opening further tables must leave the earlier area open and usable.
  engine.area("ypok")->table->goTop();
  EXPECT_FALSE(engine.area("ypok")->table->eof());
  // A table already open under another alias is refused unless AGAIN is given, as in the next
  // call.
  EXPECT_THROW(k.opentable("ypok", "again_no"), xbase::XbaseError);
  EXPECT_TRUE(k.opentable("ypok", "again_yes", "", "AGAIN", "SHARED", 1));
  // Closes the tables but keeps the database open.
  k.closetable();
  EXPECT_FALSE(engine.isOpen("ypok"));
  EXPECT_TRUE(engine.databaseOpen());
}

TEST_F(EngineTest, ATableHeldExclusivelyElsewhereFailsToTheGuard) {
  XbaseEngine other;
  other.openDatabase(dbc(), false);
  // The last argument asks for exclusive use, so the shared opening below must fail.
  other.use({"hours", false, "hours", true});
  boxes.answer(platform::BoxResult::Ok);
  ErrorGuard guard(s, "regeneratedata");
  // Starts as true on purpose: had opentable returned false instead of throwing, the assignment
  // would have run and shown it.
  bool opened = true;
  EXPECT_FALSE(guard.step("opentable hours", [&] { opened = k.opentable("hours"); }));
  EXPECT_TRUE(opened);  // the failed step changed nothing
  EXPECT_NE(boxes.boxes()[0].text.find("[  Número: ]          3\n"), std::string::npos)
      << boxes.boxes()[0].text;
  EXPECT_FALSE(engine.isOpen("hours"));
}

TEST_F(EngineTest, CancelRollsBackTheEnginesTransactions) {
  ASSERT_TRUE(k.opentable("ypok"));
  // The reference stays valid because ypok is kept open through the rollback.
  xbase::Table& t = *engine.area("ypok")->table;
  const auto before = t.recordCount();
  auto append = [&](std::int32_t kod) {
    auto rec = t.blankRecord();
    t.setValue(rec, t.requireField("KOD"), xbase::Value::integer(kod));
    t.appendRecord(rec);
  };
  // Two nested levels with one row each, so the check on level and count shows that cancelling
  // undoes both and not just the inner one.
  engine.transaction().begin();
  append(9001);
  engine.transaction().begin();
  append(9002);
  EXPECT_EQ(t.recordCount(), before + 2);
  // Cancel in the guard's box ends the program by throwing ProgramEnd; the rollback has happened
  // by the time it is caught. The step throws the error itself, so no real key clash is needed.
  boxes.answer(platform::BoxResult::Cancel);
  ErrorGuard guard(s, "procesarxml");
  EXPECT_THROW(guard.step("tableupdate", [] { throw xbase::XbaseError(xbase::ErrorCode::UniquenessViolated, "ypok.dbf", "Uniqueness of index KOD is violated"); }),
               ProgramEnd);
  EXPECT_EQ(engine.transaction().level(), 0);
  EXPECT_EQ(t.recordCount(), before);
}

TEST_F(EngineTest, TableSetOpenedSharedWithTableBufferingThenClosedAndEmptied) {
  inicia(s, "01");
  // nothere is not in the container and must be passed over without stopping the set.
  s.exchange->oCollectionTable = {"ypok", "nothere", "data_base"};
  abre_tablas(s, "");
  ASSERT_TRUE(engine.isOpen("ypok"));
  EXPECT_FALSE(engine.area("ypok")->table->exclusive());
  ASSERT_TRUE(engine.area("ypok")->buffer);
  EXPECT_EQ(engine.area("ypok")->buffer->mode(), xbase::BufferMode::PessimisticTable);
  EXPECT_EQ(lowerCopy(order("ypok")), "kod");

  // A work cursor is named c_ plus the member's name; that is how zap_cursor and cierra_dbf find
  // it from the set.
  engine.addCursor("c_ypok", xbase::makeCursor("c_ypok", {{"KOD", xbase::FieldType::Character, 4}}));
  engine.area("c_ypok")->table->appendBlank();
  EXPECT_FALSE(zap_cursor(s, ""));
  EXPECT_EQ(engine.area("c_ypok")->table->recordCount(), 0u);
  // 01 closes the work cursor and keeps the tables, 02 then closes the tables.
  cierra_dbf(s, "01", "");
  EXPECT_FALSE(engine.isOpen("c_ypok"));
  EXPECT_TRUE(engine.isOpen("ypok"));
  cierra_dbf(s, "02", "");
  EXPECT_FALSE(engine.isOpen("ypok"));
  EXPECT_FALSE(engine.isOpen("data_base"));
}

TEST_F(EngineTest, CatalogueOpenedAsATableUnderKova) {
  fs::create_directories(dir.path / "DATA");
  // A container is itself a table with a memo file (.dct) and an index (.dcx), so all three have
  // to be copied under one base name.
  fs::copy(dir.path / "lessons" / "data1.dbc", dir.path / "DATA" / "kova.dbc");
  fs::copy(dir.path / "lessons" / "data1.DCT", dir.path / "DATA" / "kova.dct");
  fs::copy(dir.path / "lessons" / "data1.DCX", dir.path / "DATA" / "kova.dcx");
  k.opendbc("2");
  ASSERT_TRUE(engine.isOpen("kova"));
  // Fields count from 0, so 2 is the third one, after the object's id and its parent's. The alias
  // is found in upper case although it is open as kova.
  EXPECT_EQ(engine.area("KOVA")->table->fieldIndex("OBJECTTYPE"), 2);
}

}  // namespace
}  // namespace kova
