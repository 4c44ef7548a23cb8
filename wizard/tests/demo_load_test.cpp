// The demo installation and its payload's master-data files go through the
// master-data load as the post-install step runs it.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "kova/runtime/datetime.h"
#include "kova/runtime/globals.h"
#include "kova/exchange/master_load.h"
#include "kova/runtime/session.h"
#include "kova/runtime/xbase_engine.h"
#include "platform/workfolder.h"
#include "support.h"
#include "ui/scripted/scripted_ui.h"
#include "wizard/demo.h"
#include "xbase/codepage_mark.h"

namespace kova::wizard::test {
namespace {

DateTime demoNow() { return {2007, 6, 20, 18, 0, 0}; }

// "f1|f2|..." of every visible row, by the names the table file keeps.
std::vector<std::string> rowsOf(XbaseEngine& e, const std::string& table, const std::vector<int>& fields) {
  e.use({table, false, table, false});
  const xbase::Table& t = *e.area(table)->table;
  std::vector<std::string> out;
  for (std::uint32_t r = 1; r <= t.recordCount(); ++r) {
    const auto rec = t.readRecord(r);
    if (rec.deleted()) continue;
    std::string line;
    for (std::size_t i = 0; i < fields.size(); ++i) {
      const xbase::Value v = t.getValue(rec, fields[i]);
      std::string text = v.kind() == xbase::Value::Kind::String ? xbase::decodeText(v.asString(), t.codepageMark())
                                                                : v.debugString();
      while (!text.empty() && text.back() == ' ') text.pop_back();
      line += (i ? "|" : "") + text;
    }
    out.push_back(line);
  }
  return out;
}

TEST(DemoLoad, TheDemoMasterDataFilesLoadTheRafGoalUnderBothBudgetTypes) {
  TempDir t;
  const DemoPaths demo = makeDemo(t.str());
  const fs::path receive = fs::path(demo.installation) / "Xml" / "Receive";
  fs::create_directories(receive);
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(t / "payload" / "files"))
    if (e.path().filename().string().starts_with("FTDMA")) {
      names.push_back(e.path().stem().string());
      fs::copy_file(e.path(), receive / e.path().filename());
    }
  ASSERT_EQ(names.size(), 3u);

  ui::ScriptedUi ui;
  XbaseEngine engine;
  Session s(platform::WorkingFolder(demo.installation), ui, demoNow);
  s.setEngine(&engine);
  s.setTransactions(&engine);
  varmain(s);
  s.globals.gcsec_ejec = std::string("000123");
  s.globals.gctipo_unidad = std::string("M");
  procesarxml(s);

  for (const std::string& n : names) {
    EXPECT_TRUE(fs::exists(receive / (n + ".XMQ"))) << n;
    EXPECT_FALSE(fs::exists(receive / (n + ".XML"))) << n;
  }
  engine.closeAll();
  engine.openDatabase((fs::path(demo.installation) / "DATA" / "KOVA.DBC").string(), false);
  // ano_eje, sec_ejec, tipo_presupuesto, sec_meta; of the spending row also its amount.
  EXPECT_EQ(rowsOf(engine, "Pp_Meta", {0, 1, 2, 3}),
            (std::vector<std::string>{"2008|000123|03|0001", "2008|000123|12|0001"}));
  EXPECT_EQ(rowsOf(engine, "Pp_Formulacion_Gastos", {2, 3, 9}), (std::vector<std::string>{"03|0001|12500.50", "12|0001|12500.50"}));
}

}  // namespace
}  // namespace kova::wizard::test
