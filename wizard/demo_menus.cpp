// The menu tables of the demo as a container holds them, and the menu file
// the central office sends every unit of type M. The tables hold an older
// menu 01 (an option 0002 the central office has since dropped), a menu 05
// it does not send again, and rights of the administrator and of ZOE; the
// file refreshes them as a whole (MAS): menu 01 anew, the administrator's
// rights of the menus it delivers replaced, ZOE's kept, and the sector menu
// 14, which only a unit that is its sector's head (gcespliego "S") takes.
#include "kova/upkeep/upkeep_schema.h"
#include "platform/codepage.h"
#include "wizard/demo_build.h"
#include "wizard/demo_parts.h"

namespace kova::wizard {
using namespace demo_build;

namespace {

const char* const kMenuFile = "FTDMA0050000120070620180000000005100000M.INI";
const char* const kMenuTransmission = "TMDMA0050000120070620180000000005100000M";

}  // namespace

void makeDemoMenuTables(kova::xbase::Database& db) {
  const std::vector<upkeep::SchemaTable> tables = {
      {"Menus", "cmenu_id C(2), copcion_id C(4), nombre C(40)", {{"menus", "cmenu_id+copcion_id", true}}},
      {"Users_Menu", "cuser_id C(10), cmenu_id C(2)", {{"users_menu", "cuser_id+cmenu_id", true}}},
      {"Users_Opcion", "cuser_id C(10), cmenu_id C(2), copcion_id C(4)",
       {{"users_opc", "cuser_id+cmenu_id+copcion_id", true}}},
      {"Users_Menu_Tp", "cuser_id C(10), cmenu_id C(2), tipo_presupuesto C(2)",
       {{"users_mtp", "cuser_id+cmenu_id+tipo_presu", true}}},
      {"Users_Opcion_Tp", "cuser_id C(10), cmenu_id C(2), copcion_id C(4), tipo_presupuesto C(2)",
       {{"users_otp", "cuser_id+cmenu_id+copcion_id+tipo_presu", true}}},
      {"Menu_x_Tipo_Unidad", "tipo_unidad C(1), cmenu_id C(2), estado C(1)",
       {{"mxtu", "tipo_unida+cmenu_id", true}}},
  };
  for (const upkeep::SchemaTable& t : tables) upkeep::addOrExtendSchemaTable(db, t);

  // The users table is the unit's (demo.cpp); the menu load reads it by cuser_id.
  setNamed(db, "Users", 1, {{"cuserlname", "Pérez"}, {"cestado", "1"}});
  setNamed(db, "Users", 2, {{"cuserlname", "Administrador"}, {"cestado", "1"}});
  setNamed(db, "Users", 3, {{"cuserlname", "Ruiz"}, {"cestado", "1"}});

  fillNamed(db, "Menus", {{{"cmenu_id", "01"}, {"copcion_id", "0001"}, {"nombre", "Presupuesto (anterior)"}},
                          {{"cmenu_id", "01"}, {"copcion_id", "0002"}, {"nombre", "Opción retirada"}},
                          {{"cmenu_id", "05"}, {"copcion_id", "0001"}, {"nombre", "Tesorería"}}});
  auto rights = [](const char* user, const char* menu) { return NamedRow{{"cuser_id", user}, {"cmenu_id", menu}}; };
  auto with = [](NamedRow row, const NamedRow& more) {
    row.insert(row.end(), more.begin(), more.end());
    return row;
  };
  fillNamed(db, "Users_Menu", {rights("KOVAADMI", "01"), rights("KOVAADMI", "05"), rights("ZOE", "01")});
  fillNamed(db, "Users_Opcion", {with(rights("KOVAADMI", "01"), {{"copcion_id", "0001"}}),
                                 with(rights("KOVAADMI", "01"), {{"copcion_id", "0002"}}),
                                 with(rights("ZOE", "01"), {{"copcion_id", "0001"}})});
  fillNamed(db, "Users_Menu_Tp", {with(rights("KOVAADMI", "01"), {{"tipo_presupuesto", "03"}}),
                                  with(rights("ZOE", "01"), {{"tipo_presupuesto", "03"}})});
  fillNamed(db, "Users_Opcion_Tp",
            {with(rights("KOVAADMI", "01"), {{"copcion_id", "0002"}, {"tipo_presupuesto", "03"}}),
             with(rights("ZOE", "01"), {{"copcion_id", "0001"}, {"tipo_presupuesto", "03"}})});
  fillNamed(db, "Menu_x_Tipo_Unidad", {{{"tipo_unidad", "M"}, {"cmenu_id", "01"}, {"estado", "A"}},
                                       {{"tipo_unidad", "M"}, {"cmenu_id", "05"}, {"estado", "A"}},
                                       {{"tipo_unidad", "R"}, {"cmenu_id", "09"}, {"estado", "A"}}});
}

std::pair<std::string, std::string> demoMenuFile() {
  const std::string a = std::string("archivo=\"") + kMenuTransmission + "\" ";
  auto row = [&](const std::string& element, const std::string& fields) {
    return "   <" + element + " " + a + fields + " />\n";
  };
  std::string xml =
      "<?xml version=\"1.0\" encoding=\"ISO-8859-1\" standalone=\"yes\" ?>\n<NewDataSet>\n"
      "   <c_control_transmision ano_eje=\"2008\" sec_ejec=\"000000\" " + a +
      "ambiente=\"01\" tipo_unidad=\"M\" modulo=\"MN\" submodulo=\"MAS\" fecha=\"20/06/2007\" hora=\"18:20:00\" "
      "estado_envio=\"0\" arc_envio=\"" + std::string(kMenuFile) + "\" />\n" +
      row("c_menus", "cmenu_id=\"01\" copcion_id=\"0001\" nombre=\"Presupuesto\"") +
      row("c_menus", "cmenu_id=\"01\" copcion_id=\"0003\" nombre=\"Consultas\"") +
      row("c_menus", "cmenu_id=\"14\" copcion_id=\"0001\" nombre=\"Consolidado del sector\"") +
      row("c_users_menu", "cuser_id=\"KOVAADMI\" cmenu_id=\"01\"") +
      row("c_users_menu", "cuser_id=\"KOVAADMI\" cmenu_id=\"14\"") +
      row("c_users_opcion", "cuser_id=\"KOVAADMI\" cmenu_id=\"01\" copcion_id=\"0001\"") +
      row("c_users_opcion", "cuser_id=\"KOVAADMI\" cmenu_id=\"01\" copcion_id=\"0003\"") +
      row("c_users_opcion", "cuser_id=\"KOVAADMI\" cmenu_id=\"14\" copcion_id=\"0001\"") +
      row("c_users_menu_tp", "cuser_id=\"KOVAADMI\" cmenu_id=\"01\" tipo_presupuesto=\"03\"") +
      row("c_users_opcion_tp", "cuser_id=\"KOVAADMI\" cmenu_id=\"01\" copcion_id=\"0001\" tipo_presupuesto=\"03\"") +
      row("c_menu_x_tipo_unidad", "tipo_unidad=\"M\" cmenu_id=\"01\" estado=\"A\"") +
      row("c_menu_x_tipo_unidad", "tipo_unidad=\"M\" cmenu_id=\"05\" estado=\"A\"") +
      row("c_menu_x_tipo_unidad", "tipo_unidad=\"M\" cmenu_id=\"14\" estado=\"A\"") + "</NewDataSet>\n";
  return {kMenuFile, platform::fromUtf8(xml, platform::CodePage::Iso8859_1)};
}

}  // namespace kova::wizard
