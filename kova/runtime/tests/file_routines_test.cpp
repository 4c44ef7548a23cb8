/*
 * Runs copyfile, checkspace and ZipComponent against real files in a temporary folder, with a
 * scripted UI that records message boxes and supplies the replies. The fixture builds a new folder
 * and session for each test, so no test sees files left by another. Each test prepares its files,
 * calls the routine, then checks what is on disk or which boxes were shown.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "kova/runtime/error_guard.h"
#include "kova/runtime/file_routines.h"
#include "kova/runtime/zip_component.h"
#include "test_support.h"
#include "ui/scripted/scripted_ui.h"

namespace kova {
namespace {

namespace fs = std::filesystem;

// A file that cannot be opened reads as an empty string, not as an error.
std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

struct FileRoutinesTest : ::testing::Test {
  testing::TempFolder dir;
  ui::ScriptedUi boxes;
  Session s{platform::WorkingFolder(dir.str()), boxes, testing::fixedNow};
};

TEST_F(FileRoutinesTest, CopyfileMovesAndReplaces) {
  fs::create_directories(dir.path / "Transfer");
  fs::create_directories(dir.path / "data");
  std::ofstream(dir.path / "Transfer" / "a.dbf") << "new";
  // The names on disk differ in case from TRANSFER\A.DBF and DATA\A.DBF below, so the test also
  // needs the lookup to ignore case.
  std::ofstream(dir.path / "data" / "A.DBF") << "old";
  copyfile(s, "TRANSFER\\A.DBF", "DATA\\A.DBF");
  EXPECT_FALSE(fs::exists(dir.path / "Transfer" / "a.dbf"));
  EXPECT_EQ(slurp(dir.path / "data" / "A.DBF"), "new");
}

TEST_F(FileRoutinesTest, CopyfileWithMissingSourceLeavesTargetUntouched) {
  std::ofstream(dir.path / "t.txt") << "keep";
  copyfile(s, "missing.txt", "t.txt");
  EXPECT_EQ(slurp(dir.path / "t.txt"), "keep");
}

TEST_F(FileRoutinesTest, CheckspaceBoundary) {
  checkspace(s, kMinimumFreeSpace);  // exactly 10 MB: nothing happens
  checkspace(s, kMinimumFreeSpace + 1);
  EXPECT_TRUE(boxes.boxes().empty());
  // The reply must be queued before the call that shows the box; even an Ok ends in ProgramEnd.
  boxes.answer(platform::BoxResult::Ok);
  EXPECT_THROW(checkspace(s, kMinimumFreeSpace - 1), ProgramEnd);
  ASSERT_EQ(boxes.boxes().size(), 1u);
  EXPECT_EQ(boxes.boxes()[0].text, "Espacio Insuficiente");
  EXPECT_EQ(boxes.boxes()[0].title, "Sistema no se puede ejecutar...");
  EXPECT_EQ(boxes.boxes()[0].icon, platform::BoxIcon::Question);
}

TEST_F(FileRoutinesTest, ZipComponentReportsByCode) {
  std::ofstream(dir.path / "a.xml") << "<x/>";
  ZipComponent zip;
  const std::string archive = (dir.path / "p.zip").string();
  ASSERT_EQ(zip.compress(archive, {{(dir.path / "a.xml").string(), "unit/a.xml"}}), 0);
  ASSERT_EQ(zip.extract(archive, (dir.path / "out").string(), true), 0);
  // The entry was packed as unit/a.xml; flatten drops the unit folder, so it lands directly in
  // out.
  EXPECT_EQ(slurp(dir.path / "out" / "a.xml"), "<x/>");
  EXPECT_EQ(zip.extract((dir.path / "none.zip").string(), (dir.path / "out").string(), true), 1);
  EXPECT_FALSE(zip.lastMessage().empty());
}

}  // namespace
}  // namespace kova
