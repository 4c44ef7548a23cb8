// The line each post-install process leaves about what it changed in the
// tables, from the counts before and after it.
#include <gtest/gtest.h>

#include "wizard/post_install.h"

namespace kova::wizard::test {
namespace {

TableCounts table(std::string name, std::uint32_t records, std::uint32_t deleted, std::vector<std::string> fields,
                  std::vector<std::string> tags = {}) {
  TableCounts t;
  t.table = std::move(name);
  t.records = records;
  t.deleted = deleted;
  t.fields = std::move(fields);
  t.tags = std::move(tags);
  return t;
}

TEST(ProcessSummary, NamesWhatCameAndWentTableByTable) {
  const std::vector<TableCounts> before = {table("pais", 4, 1, {"pais", "nombre"}),
                                           table("retirado", 1, 0, {"codigo"}),
                                           table("users", 2, 0, {"user_id", "clave"}, {"user_id"})};
  const struct {
    const char* name;
    std::vector<TableCounts> after;
    std::string summary;
  } cases[] = {
      {"nothing", before, "sin cambios en las tablas"},
      {"the whole upgrade",
       {table("PAIS", 6, 1, {"pais", "nombre", "estado"}), table("users", 2, 0, {"user_id"}, {"user_id", "sec"}),
        table("mes", 12, 0, {"mes"})},
       "tablas creadas: mes; tablas quitadas: retirado; columnas agregadas: PAIS.estado; columnas quitadas: "
       "users.clave; índices construidos: users.sec; filas agregadas: PAIS +2, mes +12"},
      // Records marked deleted count as gone, though the file keeps them.
      {"rows deleted", {table("pais", 4, 3, {"pais", "nombre"}), before[1], before[2]}, "filas quitadas: pais -2"},
  };
  for (const auto& c : cases) EXPECT_EQ(processSummary(before, c.after), c.summary) << c.name;
}

}  // namespace
}  // namespace kova::wizard::test
