/*
 * Tests how kovarutina opens, closes and reports on tables, using a fake engine that records each
 * request instead of touching table files. SetUp registers the fake with the session, defines the
 * database's members and their tags, and opens the database, so each test starts with one open
 * already counted. Calls go through k, and the checks read back the fake's work areas, the
 * session's current alias or the boxes shown.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "fake_engine.h"
#include "kova/runtime/kovarutina.h"
#include "kova/runtime/table_access.h"
#include "test_support.h"
#include "ui/scripted/scripted_ui.h"

namespace kova {
namespace {

struct TableAccessTest : ::testing::Test {
  testing::TempFolder dir;
  ui::ScriptedUi boxes;
  Session s{platform::WorkingFolder(dir.str()), boxes, testing::fixedNow};
  testing::FakeEngine engine;
  kovarutina k{s};
  void SetUp() override {
    s.setEngine(&engine);
    // Three tags with the primary one second, which is why the first case below expects the order
    // t2.
    engine.members["ejecutora"] = testing::tagsWithPrimaryAt(3, 2);
    engine.members["meta"] = {};
    // The primary tag at position 16 lies just past the search limit and the one at 15 just inside
    // it, so the pair fixes the boundary: late_pk opens without an order, pk15 with t15.
    engine.members["late_pk"] = testing::tagsWithPrimaryAt(20, 16);
    engine.members["pk15"] = testing::tagsWithPrimaryAt(20, 15);
    k.opendbc("0");
  }
};

TEST_F(TableAccessTest, MemberTableOpensByPrimaryTagAmongTheFirstFifteen) {
  struct {
    const char* table;
    const char* order;
  } cases[] = {{"ejecutora", "t2"}, {"meta", ""}, {"late_pk", ""}, {"pk15", "t15"}};
  for (const auto& c : cases) {
    ASSERT_TRUE(k.opentable(c.table));
    const auto& area = engine.areas.at(c.table);
    EXPECT_EQ(area.use.order, c.order) << c.table;
    EXPECT_TRUE(area.use.exclusive);
    EXPECT_EQ(area.buffering, 1);
    EXPECT_EQ(s.currentAlias(), c.table);
    EXPECT_EQ(engine.current, c.table);
  }
}

TEST_F(TableAccessTest, GivenAliasTagModeAndBuffering) {
  // Every optional argument is given here; the mode is in lower case and must still be accepted as
  // shared use.
  ASSERT_TRUE(k.opentable("ejecutora", "ue", "t3", "AGAIN", "shared", 5));
  const auto& area = engine.areas.at("ue");
  EXPECT_EQ(area.use.order, "t3");
  EXPECT_FALSE(area.use.exclusive);
  EXPECT_TRUE(area.use.again);
  EXPECT_EQ(area.buffering, 5);
}

TEST_F(TableAccessTest, OvrFileOpensUnderItsOwnAliasWhateverWasAsked) {
  std::filesystem::create_directories(dir.path / "sys");
  // These files lie in the folder's sys directory and are not members of the database, so opening
  // them takes the free table path.
  std::ofstream(dir.path / "sys" / "par_ovr.ovr") << "x";
  std::ofstream(dir.path / "sys" / "sys_cont.ovr") << "x";
  ASSERT_TRUE(k.opentable("par_ovr", "wanted"));
  // The requested alias is ignored for this file: the area is c_par_ovr, not wanted.
  EXPECT_TRUE(engine.areas.count("c_par_ovr"));
  EXPECT_TRUE(engine.areas.at("c_par_ovr").use.freeTable);
  EXPECT_EQ(s.currentAlias(), "c_par_ovr");
  ASSERT_TRUE(k.opentable("sys_cont"));
  EXPECT_TRUE(engine.areas.count("sys_cont"));
}

TEST_F(TableAccessTest, NeitherMemberNorOvrIsFalseAndOpensNothing) {
  EXPECT_FALSE(k.opentable("nothere"));
  EXPECT_FALSE(k.opentable("..\\DATA\\meta"));  // never a path out of SYS
  EXPECT_TRUE(engine.areas.empty());
}

TEST_F(TableAccessTest, RefusedArgumentsGoToTheErrorHandler) {
  EXPECT_THROW(k.opentable("meta", "a b"), KovaError);
  EXPECT_THROW(k.opentable("meta", "", "", "", "READONLY"), KovaError);
  EXPECT_THROW(k.opentable("meta", "", "", "NOUPDATE"), KovaError);
  EXPECT_THROW(k.opentable("meta", "", "", "", "EXCLUSIVE", 6), KovaError);
  try {
    // An unknown tag has to be refused with its own error number, so the exception is caught and
    // inspected rather than only expected.
    k.opentable("ejecutora", "", "missing");
    FAIL();
  } catch (const KovaError& e) {
    EXPECT_EQ(e.number(), error_number::kTagNotFound);
  }
  // No refused call may leave a work area behind, including the one whose table exists but whose
  // tag does not.
  EXPECT_TRUE(engine.areas.empty());
}

TEST_F(TableAccessTest, OpendbcModes) {
  EXPECT_EQ(engine.dbOpens, 1);
  EXPECT_TRUE(engine.dbExclusive);  // the program's default sharing is exclusive use
  // Mode 0 opens only when no database is current, mode 1 opens again regardless, and mode 2 opens
  // the container file itself as a free table, which leaves the open count at 2.
  k.opendbc("0");
  EXPECT_EQ(engine.dbOpens, 1);  // a database is current: nothing
  k.opendbc("1");
  EXPECT_EQ(engine.dbOpens, 2);
  k.opendbc("2");
  ASSERT_TRUE(engine.areas.count("kova"));
  EXPECT_TRUE(engine.areas.at("kova").use.freeTable);
  EXPECT_EQ(engine.areas.at("kova").use.table, (dir.path / "DATA" / "KOVA.DBC").string());
  // An unlisted mode is ignored without an error.
  k.opendbc("9");
  EXPECT_EQ(engine.dbOpens, 2);
  // Without an argument, closetable empties all work areas and the current alias but leaves the
  // database open.
  k.closetable();
  EXPECT_TRUE(engine.areas.empty());
  EXPECT_TRUE(engine.dbOpen);
  EXPECT_EQ(s.currentAlias(), "");
}

TEST_F(TableAccessTest, ErrorByNumberAsksAndEndsOnCancel) {
  // Replies are used in order: Ok lets the first Error call return, Cancel makes the second end
  // the program.
  boxes.answer(platform::BoxResult::Ok).answer(platform::BoxResult::Cancel);
  k.Error(1705, "upd_files", 12, "File access is denied.");
  EXPECT_THROW(k.Error(1705, "upd_files", 13), ProgramEnd);
  EXPECT_NE(boxes.boxes()[0].text.find("[  Procedimiento: ] upd_files\n"), std::string::npos);
}

}  // namespace
}  // namespace kova
