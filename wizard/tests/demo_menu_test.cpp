// The demo's menu file goes through lee_sys "34" as the post-install step
// runs it, on the demo's own menu and users tables.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "kova/exchange/lee_sys.h"
#include "kova/runtime/datetime.h"
#include "kova/runtime/globals.h"
#include "kova/runtime/installer_settings.h"
#include "kova/runtime/session.h"
#include "kova/runtime/xbase_engine.h"
#include "kova/upkeep/battery.h"
#include "platform/workfolder.h"
#include "support.h"
#include "ui/scripted/scripted_ui.h"
#include "wizard/demo.h"
#include "xbase/codepage_mark.h"

namespace kova::wizard::test {
namespace {

using Lines = std::vector<std::string>;

DateTime demoNow() { return {2007, 6, 20, 18, 0, 0}; }

// "f1|f2|..." of every visible row, sorted, by the names the table file keeps.
Lines rowsOf(XbaseEngine& e, const std::string& table, const std::vector<std::string>& fields) {
  e.use({table, false, table, false});
  const xbase::Table& t = *e.area(table)->table;
  Lines out;
  for (std::uint32_t r = 1; r <= t.recordCount(); ++r) {
    const auto rec = t.readRecord(r);
    if (rec.deleted()) continue;
    std::string line;
    for (std::size_t i = 0; i < fields.size(); ++i) {
      const int f = t.fieldIndex(fields[i]);
      EXPECT_GE(f, 0) << table << "." << fields[i];
      if (f < 0) return {};
      const xbase::Value v = t.getValue(rec, f);
      std::string text = v.kind() == xbase::Value::Kind::String ? xbase::decodeText(v.asString(), t.codepageMark())
                                                                : v.debugString();
      while (!text.empty() && text.back() == ' ') text.pop_back();
      line += (i ? "|" : "") + text;
    }
    out.push_back(line);
  }
  std::sort(out.begin(), out.end());
  return out;
}

// The demo with its unit settings in SYS and the central office's menu file
// in the receive folder, as the unpacking places them, loaded by lee_sys
// "34" for a unit of the given type (the settings' tipo_unidad; the type
// letter that ends the file's name and its transmission's).
struct LoadedDemo {
  TempDir t;
  DemoPaths demo;
  fs::path receive;
  std::string menuFile;  // without extension
  XbaseEngine engine;
  ui::ScriptedUi ui;
  std::unique_ptr<Session> s;

  explicit LoadedDemo(char unitType) {
    demo = makeDemo(t.str());
    std::string settings = readFile(t / "payload" / "zip" / "000123" / "sys_cont_000123_M.xml");
    const std::string type = "<tipo_unidad value=\"M\" />";
    settings.replace(settings.find(type), type.size(), "<tipo_unidad value=\"" + std::string(1, unitType) + "\" />");
    writeFile(fs::path(demo.installation) / "Sys" / "sys_cont_000123_M.xml", settings);
    receive = fs::path(demo.installation) / "Xml" / "Receive";
    for (const auto& e : fs::directory_iterator(t / "payload" / "files"))
      if (e.path().extension() == ".INI") {
        menuFile = e.path().stem().string();
        menuFile.back() = unitType;
        std::string text = readFile(e.path());
        for (std::size_t at = 0; (at = text.find("100000M", at)) != std::string::npos; ++at) text[at + 6] = unitType;
        text[text.find("tipo_unidad=\"M\"") + 13] = unitType;  // the control row's, before the rows'
        writeFile(receive / (menuFile + ".INI"), text);
      }
    if (menuFile.empty()) throw std::runtime_error("the demo payload carries no menu file");
    s = std::make_unique<Session>(platform::WorkingFolder(demo.installation), ui, demoNow);
    s->setEngine(&engine);
    s->setTransactions(&engine);
    varmain(*s);
    lee_sys(*s, "34", InstallerSettings{std::string("adm-demo"), std::string("proc-demo")});
    reopen();
  }
  void reopen() {
    engine.closeAll();
    engine.openDatabase((fs::path(demo.installation) / "DATA" / "KOVA.DBC").string(), false);
  }
  Lines rows(const std::string& table, const std::vector<std::string>& fields) { return rowsOf(engine, table, fields); }
};

// A MAS transmission: menus of a delivered menu replaced (option 0002 of
// menu 01 is gone), a menu it does not deliver kept (05), the
// administrator's rights of the delivered menus replaced, ZOE's and the
// organisation's rows kept, every row of a table with estado first made
// inactive; the sector menu 14 only for a unit that heads its sector (a
// unit of type M always does; the demo's settings say espliego "N").
TEST(DemoMenus, AMasTransmissionRefreshesTheMenusAndKeepsOtherUsersRights) {
  struct Case {
    char unitType;
    Lines menus, userMenus, userOptions;
  };
  const Lines common = {"|21", "|22", "|28", "|29", "KOVAADMI|01", "KOVAADMI|05", "ZOE|01"};
  auto plus = [](Lines a, const Lines& b) {
    a.insert(a.end(), b.begin(), b.end());
    std::sort(a.begin(), a.end());
    return a;
  };
  const Lines menus = {"01|0001|Presupuesto", "01|0003|Consultas", "05|0001|Tesorería"};
  const Lines options = {"|28|0001", "KOVAADMI|01|0001", "KOVAADMI|01|0003", "ZOE|01|0001"};
  const Case cases[] = {
      {'M', plus(menus, {"14|0001|Consolidado del sector"}), plus(common, {"KOVAADMI|14"}),
       plus(options, {"KOVAADMI|14|0001"})},
      {'R', plus(menus, {}), plus(common, {}), plus(options, {})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(1, c.unitType));
    LoadedDemo d(c.unitType);
    EXPECT_TRUE(d.ui.boxes().empty()) << d.ui.boxes().front().text;
    EXPECT_TRUE(fs::exists(d.receive / (d.menuFile + ".XMQ")));
    EXPECT_FALSE(fs::exists(d.receive / (d.menuFile + ".INI")));
    EXPECT_EQ(d.rows("Menus", {"CMENU_ID", "COPCION_ID", "NOMBRE"}), c.menus);
    EXPECT_EQ(d.rows("Users_Menu", {"CUSER_ID", "CMENU_ID"}), c.userMenus);
    EXPECT_EQ(d.rows("Users_Opcion", {"CUSER_ID", "CMENU_ID", "COPCION_ID"}), c.userOptions);
    EXPECT_EQ(d.rows("Users_Menu_Tp", {"CUSER_ID", "CMENU_ID", "TIPO_PRESU"}), (Lines{"KOVAADMI|01|03", "ZOE|01|03"}));
    EXPECT_EQ(d.rows("Users_Opcion_Tp", {"CUSER_ID", "CMENU_ID", "COPCION_ID", "TIPO_PRESU"}),
              (Lines{"KOVAADMI|01|0001|03", "ZOE|01|0001|03"}));
    EXPECT_EQ(d.rows("Menu_x_Tipo_Unidad", {"TIPO_UNIDA", "CMENU_ID", "ESTADO"}),
              (Lines{"M|01|A", "M|05|A", "M|14|A", "R|09|I"}));
    const std::string archivo = "TM" + d.menuFile.substr(2);
    Lines control;
    for (const std::string& line : d.rows("Control_Transmision", {"ARCHIVO", "SUBMODULO", "ESTADO_ENV", "ARC_ENVIO"}))
      if (line.starts_with("TMDMA005000")) control.push_back(line);
    EXPECT_EQ(control, (Lines{archivo + "|MAS|1|" + d.menuFile + ".XMQ"}));
    // The administrator is there already; the process account is added
    // with the installer's password.
    EXPECT_EQ(d.rows("Users", {"CUSER_ID", "SEC_EJEC", "CMENU_ID"}),
              (Lines{"ANA|000456|21", "KOVAADMI|000123|22", "PROCESOS|000123|03", "ZOE|000123|21"}));
    EXPECT_EQ(d.rows("Users", {"CUSER_ID", "CPASSWORD"})[2], "PROCESOS|proc-demo");
  }
}

// The users table the menu load writes is the one the upkeep renumbers
// the regional menus in.
TEST(DemoMenus, TheUpkeepRenumbersTheRegionalMenusOfTheSameUsers) {
  LoadedDemo d('R');
  d.engine.closeAll();
  const upkeep::TaskReport r = utility(*d.s, "UPD_USERS", "");
  EXPECT_TRUE(r.ran) << r.notOpened;
  d.reopen();
  EXPECT_EQ(d.rows("Users", {"CUSER_ID", "CMENU_ID"}), (Lines{"ANA|28", "KOVAADMI|29", "PROCESOS|03", "ZOE|28"}));
}

}  // namespace
}  // namespace kova::wizard::test
