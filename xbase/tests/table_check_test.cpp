// The table check: damage that reads as wrong data rather than as an error,
// each found and named; sound tables, the fixtures among them, give none.
#include "xbase/table_check.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "test_support.h"
#include "tool_support.h"
#include "xbase/dbc.h"
#include "xbase/table.h"

using namespace kova::xbase;
using namespace kova::xbase::testing;

namespace {
// Opens the table read-only and shared, and joins the findings, one to a line with the file in
// front. A sound table gives "".
std::string findingsOf(const std::string& path) {
  OpenOptions o;
  o.readOnly = true;
  o.exclusive = false;
  auto t = Table::open(path, o);
  std::string s;
  for (const auto& f : checkTable(*t)) s += f.file + ": " + f.what + "\n";
  return s;
}

// Writes records of 1 + 5 + 3 = 9 bytes under the given signature. The table is closed before the
// path is returned, so the caller can change the bytes on disk with no open table writing over
// them.
std::string threeRows(const std::string& dir, std::uint8_t signature) {
  const std::string path = dir + "/t.dbf";
  CreateOptions c;
  c.signature = signature;
  auto t = Table::create(path, parseFieldList("NAME C(5), N N(3,0)"), c);
  for (const char* n : {"ana", "luis", "zoe"}) {
    t->appendBlank();
    t->setValue("NAME", Value::string(n));
  }
  t->close();
  return path;
}
}  // namespace

TEST(TableCheck, DamageThatReadsAsWrongDataIsFoundAndNamed) {
  struct Case {
    const char* name;
    std::uint8_t signature;
    std::function<void(std::vector<std::uint8_t>&)> damage;
    const char* says;
  };
  // The damage goes straight into the header bytes: 4 to 7 hold the record count, 8 and 9 the
  // header length, 10 and 11 the record length, low byte first, and 29 the code-page mark. A
  // header with two descriptors is 32 + 2 * 32 + 1 = 97 bytes under signature 0x03, so adding one
  // gives the 98 in the last message.
  const Case cases[] = {
      {"record count 0", 0x30, [](auto& b) { b[4] = b[5] = b[6] = b[7] = 0; },
       "the header counts 0 records, but the file holds 3"},
      {"record count short", 0x03, [](auto& b) { b[4] = 2; }, "the header counts 2 records, but the file holds 3"},
      {"unknown code page", 0x30, [](auto& b) { b[29] = 0x55; }, "code-page mark 0x55 names no known code page"},
      {"delete flag", 0x30,
       [](auto& b) {
         // Record n starts at hl + (n - 1) * rl with its deletion flag, so these two writes hit
         // the flags of records 2 and 3. The finding names the first and counts both.
         const std::size_t hl = b[8] | (b[9] << 8), rl = b[10] | (b[11] << 8);
         b[hl + rl] = 'X';
         b[hl + 2 * rl] = 0;
       },
       "record 2 has delete flag 0x58, neither blank nor '*' (2 records in all)"},
      {"header one byte long", 0x03, [](auto& b) { ++b[8]; }, "header length 98 is one off the 97 its 2 field descriptors give"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const TempDir scratch;
    const std::string dir = scratch.path(), path = threeRows(dir, c.signature);
    // The table must give no finding before the damage, so that whatever is found afterwards comes
    // from the changed bytes.
    EXPECT_EQ(findingsOf(path), "");
    auto b = bytesOf(path);
    c.damage(b);
    writeBytes(path, b);
    const std::string found = findingsOf(path);
    EXPECT_NE(found.find(path + ": " + c.says), std::string::npos) << found;
  }
}

TEST(TableCheck, EveryFixtureTableChecksClean) {
  std::size_t tables = 0;
  for (const auto& e : std::filesystem::recursive_directory_iterator(std::string(KOVA_TESTDATA) + "/tables")) {
    std::string ext = e.path().extension().string();
    // Lower case lets names such as T.DBF count too. The cast to unsigned char is needed because
    // tolower is undefined for negative values.
    for (char& ch : ext) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    if (ext != ".dbf" && ext != ".dbc") continue;
    SCOPED_TRACE(e.path().string());
    EXPECT_EQ(findingsOf(e.path().string()), "");
    ++tables;
  }
  // A lower bound, so the test cannot pass by finding hardly any tables to check.
  EXPECT_GE(tables, 20u);
}

// The tool's check reports a damaged member of a container and exits 1, and
// the container's validation lists it.
TEST(TableCheck, TheToolReportsADamagedMemberOfAContainer) {
  if (!haveXbaseTool()) GTEST_SKIP() << "xbase tool not built";
  const TempDir scratch;
  const std::string dir = scratch.path();
  {
    // The inner block ends the container and its open member before the bytes of people.dbf are
    // read and changed.
    auto db = Database::create(dir + "/k.dbc");
    db->addTable("people", parseFieldList("NAME C(5)"));
    auto m = db->openTable("people", true);
    m.table->appendBlank();
    m.table->appendBlank();
  }
  auto b = bytesOf(dir + "/people.dbf");
  // The count of 2 sits in the low byte alone, so clearing that byte makes the header say 0.
  b[4] = 0;
  writeBytes(dir + "/people.dbf", b);
  RunResult r = run(quote(xbaseTool()) + " check " + quote(dir + "/people.dbf"), dir);
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("people.dbf: the header counts 0 records, but the file holds 2"), std::string::npos) << r.out;
  RunResult v = run(quote(xbaseTool()) + " dbc validate " + quote(dir + "/k.dbc"), dir);
  EXPECT_EQ(v.status, 1);
  EXPECT_NE(v.out.find("damaged table: people: " + dir + "/people.dbf: the header counts 0 records"), std::string::npos)
      << v.out;
  // The total is checked as well, so the damage must be reported once and bring no second problem
  // with it.
  EXPECT_NE(v.out.find(": 1 problem\n"), std::string::npos) << v.out;
}
