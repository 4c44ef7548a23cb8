// The verification report: counts read from the tables, and what the two
// texts say of tables that changed, came, went or cannot be read.
#include <gtest/gtest.h>

#include "support.h"
#include "wizard/demo.h"
#include "wizard/verification_report.h"
#include "xbase/table.h"

namespace kova::wizard::test {
namespace {

// Counts the demo tables, marks one users record as deleted through the table layer and counts
// again, so the two readings can be compared.
TEST(VerificationReport, CountsRecordsDeletedOnesFieldsAndTagsOfEveryMember) {
  TempDir t;
  makeDemoInstallation(t.str());
  const std::string dbc = (t / "DATA" / "KOVA.DBC").string();
  auto before = countTables(dbc);
  // Points into before, which must stay alive and unresized while the second count is compared
  // with it.
  const TableCounts* users = nullptr;
  for (const auto& c : before)
    if (c.table == "users") users = &c;
  // A fatal check: it ends the test here, before users is dereferenced below.
  ASSERT_NE(users, nullptr);
  ASSERT_GT(users->records, 0u);
  EXPECT_EQ(users->deleted, 0u);
  EXPECT_FALSE(users->fields.empty());
  EXPECT_NE(std::find(users->tags.begin(), users->tags.end(), "user_id"), users->tags.end());
  {
    // The inner block ends this handle's lifetime before the tables are counted again.
    auto table = xbase::Table::open((t / "DATA" / "users.dbf").string());
    table->go(1);
    table->deleteRecord();
  }
  for (const auto& c : countTables(dbc))
    if (c.table == "users") {
      // Deleting only marks the record, so the total still includes it while deleted goes from 0
      // to 1.
      EXPECT_EQ(c.records, users->records);
      EXPECT_EQ(c.deleted, 1u);
    }
  // A container that does not exist gives an empty list, not an exception.
  EXPECT_TRUE(countTables((t / "DATA" / "NONE.DBC").string()).empty());
}

// Feeds hand-made counts to the report, so each case is fixed: clasif is in both lists, retirada
// only in the first, nueva and rota only in the second. The JSON is checked first, then the text.
TEST(VerificationReport, SaysPerTableWhatChangedAndWhatTheCheckFoundAfterwards) {
  const std::vector<TableCounts> before = {{"clasif", 10, 2, {"codigo", "nombre"}, {"codigo"}, ""},
                                           {"retirada", 3, 0, {"a"}, {}, ""}};
  // The last member holds a read error; when it is set, as for rota, the report gives that message
  // in place of the counts.
  const std::vector<TableCounts> after = {{"clasif", 12, 0, {"codigo", "monto"}, {"codigo", "monto"}, ""},
                                          {"nueva", 0, 0, {"x"}, {}, ""},
                                          {"rota", 0, 0, {}, {}, "rota.dbf: record count 4 needs 90 bytes"}};
  auto r = verificationReport(before, after, {{"rota", "rota.dbf: record count 4 needs 90 bytes"}});
  // Columns are compared by name: codigo is on both sides and is listed in neither difference,
  // monto is only in after and nombre only in before.
  EXPECT_NE(r.json.find("{\"table\": \"clasif\", \"before\": {\"records\": 10, \"deleted\": 2, \"fields\": [\"codigo\", "
                        "\"nombre\"], \"tags\": [\"codigo\"]}, \"after\": {\"records\": 12, \"deleted\": 0, \"fields\": "
                        "[\"codigo\", \"monto\"], \"tags\": [\"codigo\", \"monto\"]}, \"columns_added\": [\"monto\"], "
                        "\"columns_removed\": [\"nombre\"]}"),
            std::string::npos)
      << r.json;
  EXPECT_NE(r.json.find("{\"table\": \"retirada\", \"before\": {\"records\": 3"), std::string::npos) << r.json;
  // A table that is gone has a null after, and its former columns count as removed.
  EXPECT_NE(r.json.find("\"after\": null, \"columns_added\": [], \"columns_removed\": [\"a\"]"), std::string::npos);
  // nueva has zero records yet still gets an object, which keeps an empty table distinct from an
  // absent one.
  EXPECT_NE(r.json.find("\"before\": null, \"after\": {\"records\": 0"), std::string::npos) << r.json;
  EXPECT_NE(r.json.find("\"after\": {\"unreadable\": \"rota.dbf: record count 4 needs 90 bytes\"}"), std::string::npos);
  EXPECT_NE(r.json.find("\"checks_after\": [\n    {\"table\": \"rota\", \"problem\": \"rota.dbf: record count 4 needs 90 "
                        "bytes\"}\n  ]"),
            std::string::npos)
      << r.json;
  // The index list is the one found afterwards, codigo and monto, not the single codigo of before.
  EXPECT_NE(r.text.find("clasif: antes 10 registros (2 eliminados), después 12 registros (0 eliminados); columnas "
                        "agregadas: monto; columnas quitadas: nombre; índices: codigo, monto\n"),
            std::string::npos)
      << r.text;
  // With nothing added, the part for added columns is left out.
  EXPECT_NE(r.text.find("retirada: antes 3 registros (0 eliminados), después -; columnas quitadas: a\n"),
            std::string::npos)
      << r.text;
  // The line stops at ilegible; the reason appears under the damaged tables.
  EXPECT_NE(r.text.find("rota: antes -, después ilegible\n"), std::string::npos) << r.text;
  EXPECT_NE(r.text.find("tablas dañadas:\nrota: rota.dbf"), std::string::npos) << r.text;
  // Identical counts and an empty problem list give the clean ending.
  EXPECT_NE(verificationReport(before, before, {}).text.find("sin problemas."), std::string::npos);
}

}  // namespace
}  // namespace kova::wizard::test
