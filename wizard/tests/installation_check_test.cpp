// The check of an installation's tables before an update: each kind of
// damage is found and named by its table, and a sound demo passes.
#include <gtest/gtest.h>

#include <functional>

#include "support.h"
#include "wizard/demo.h"
#include "wizard/installation_check.h"
#include "wizard/installed_tables_dbf.h"
#include "xbase/error.h"
#include "xbase/lock.h"
#include "xbase/table.h"

namespace kova::wizard::test {
namespace {

// Raises the record count in a table file's header past what the file holds.
void overstateRecordCount(const fs::path& dbf) {
  std::string b = readFile(dbf);
  // Byte 4 is the lowest byte of the little-endian record count in a DBF header. It works for
  // small tables only: a low byte above 250 would wrap round and lower the count instead.
  b[4] = static_cast<char>(static_cast<unsigned char>(b[4]) + 5);
  writeFile(dbf, b);
}

struct Case {
  const char* name;
  std::function<void(const fs::path& data)> damage;
  const char* table;  // the one entry expected
  const char* says;   // part of what is wrong
};

TEST(InstallationCheck, EachKindOfDamageIsNamedByItsTable) {
  const std::vector<Case> cases = {
      {"header count larger than the file", [](const fs::path& d) { overstateRecordCount(d / "ejecutora.dbf"); },
       "ejecutora", "bytes but the file has"},
      {"a record the index does not hold",
       [](const fs::path& d) {
         xbase::OpenOptions o;
         // The row is added through default options, which leaves users.cdx one record behind its
         // table.
         auto t = xbase::Table::open((d / "users.dbf").string(), o);
         t->appendBlank();
       },
       "users", "users.cdx"},
      {"a member file missing", [](const fs::path& d) { fs::remove(d / "par_ope.dbf"); }, "par_ope", "does not exist"},
      {"a damaged container",
       [](const fs::path& d) {
         std::string b = readFile(d / "KOVA.DBC");
         writeFile(d / "KOVA.DBC", b.substr(0, b.size() / 2));
       },
       "KOVA.DBC", "KOVA.DBC"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir t;
    makeDemoInstallation(t.str());
    const fs::path data = t / "DATA";
    // Each case starts from a new demo that must first pass, so what is found afterwards comes
    // from the damage alone.
    ASSERT_TRUE(checkInstallationTables((data / "KOVA.DBC").string()).empty());
    c.damage(data);
    auto found = checkInstallationTables((data / "KOVA.DBC").string());
    // Exactly one entry: damage to one table must not be reported against its neighbours.
    ASSERT_EQ(found.size(), 1u) << damageReport(found);
    EXPECT_EQ(found[0].table, c.table);
    EXPECT_NE(found[0].what.find(c.says), std::string::npos) << found[0].what;
  }
}

TEST(InstallationCheck, ATableAnotherProgramHoldsIsInUseNotDamaged) {
  TempDir t;
  makeDemoInstallation(t.str());
  platform::File other = platform::File::open((t / "DATA" / "ejecutora.dbf").string(), platform::OpenMode::ReadWrite);
  // The lock is taken through a separate file handle and must live until the check has run. A busy
  // table is thrown as an error, not returned in the damage list.
  xbase::TableLocks held(other, "ejecutora", true);
  try {
    // The result is dropped because the call has to throw; returning normally reaches ADD_FAILURE.
    checkInstallationTables((t / "DATA" / "KOVA.DBC").string());
    ADD_FAILURE() << "no in-use error";
  } catch (const xbase::XbaseError& e) {
    EXPECT_EQ(e.code(), xbase::ErrorCode::FileInUse) << e.what();
  }
}

TEST(InstallationCheck, TheReportListsOneLinePerTableUnderTheHeading) {
  EXPECT_EQ(damageReport({{"ejecutora", "a; b"}, {"users", "c"}}),
            "La instalación tiene tablas dañadas; no se cambió nada:\nejecutora: a; b\nusers: c");
}

TEST(InstallationCheck, AnInstallationWithoutAContainerIsNotRefused) {
  TempDir t;
  fs::create_directories(t / "DATA");
  writeFile(t / "DATA" / "users.dbf", "not even a table");
  // The contents of users.dbf are plainly no table, yet nothing is reported: without KOVA.DBC
  // there is no list of tables to check against.
  EXPECT_TRUE(engineTables()(platform::WorkingFolder(t.str()))->damage().empty());
}

}  // namespace
}  // namespace kova::wizard::test
