/*
 * Checks the life of the session's globals: varmain declares them and gives start values,
 * releasevarmain removes nearly all of them, and globalsToJson prints those that are declared. The
 * tests tell three states apart: not declared, where get() throws; declared but unset, where get()
 * gives an empty value of the type; and set. Each test starts from a new session, so varmain has
 * to run before most values can be read.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "kova/runtime/globals.h"
#include "kova/runtime/session.h"
#include "test_support.h"
#include "ui/scripted/scripted_ui.h"

namespace kova {
namespace {

using testing::TempFolder;

struct GlobalsTest : ::testing::Test {
  TempFolder dir;
  ui::ScriptedUi boxes;
  Session s{platform::WorkingFolder(dir.str()), boxes, testing::fixedNow};
};

TEST_F(GlobalsTest, VarmainGivesStartValuesOfEachType) {
  // The search path has to be filled before varmain, which joins its entries with semicolons into
  // gcoldpath.
  s.searchPath = {"DATA", "SYS"};
  varmain(s);
  const Globals& g = s.globals;
  EXPECT_EQ(g.gcolddir.get(), dir.str());
  EXPECT_EQ(g.gcoldpath.get(), "DATA;SYS");
  EXPECT_EQ(g.gcversion.get(), "Versión 5.0");
  EXPECT_EQ(g.gcfecha_version.get(), "al 20/06/2007 - 18:00:00");
  EXPECT_EQ(g.gcversion_correo.get(), "050000");
  EXPECT_EQ(g.gcsec_ejec2.get(), "005000");
  EXPECT_EQ(g.gcorganismo.get(), "000");
  EXPECT_EQ(g.gctipo_ue.get(), "01");
  EXPECT_EQ(g.gctipo_pliego.get(), "02");
  EXPECT_EQ(g.gcmenu_id.get(), " ");
  EXPECT_EQ(g.gcpassword.get(), "");
  // An empty start value still counts as set, which get() alone could not show, since an unset
  // text also reads as empty.
  EXPECT_TRUE(g.gcpassword.isSet());
  EXPECT_EQ(g.gdfecha_creacion_ini.get(), (DateTime{2007, 1, 1, 0, 0, 0}));
  EXPECT_EQ(g.gnconnect.get(), Number(0));
  EXPECT_TRUE(g.gnconnect.isSet());
  EXPECT_FALSE(g.glperfil.get());
  EXPECT_TRUE(g.glperfil.isSet());
  EXPECT_FALSE(g.glindicador_ovr.get());
}

TEST_F(GlobalsTest, GlobalsWithoutStartValueAreDeclaredUnset) {
  varmain(s);
  Globals& g = s.globals;
  for (GlobalState st : {g.gcano_eje.state(), g.gcrutacli.state(), g.gnflg_wri.state(),
                         g.glflg_muni.state(), g.glsupervisor.state(), g.gcano_formulacion.state(),
                         g.gccabrep_pp2.state()})
    EXPECT_EQ(st, GlobalState::Unset);
  EXPECT_EQ(g.gcano_eje.get(), "");
  EXPECT_EQ(g.gnflg_wri.get(), Number(0));
  EXPECT_FALSE(g.glflg_muni.get());
  // Every varmain global ends declared; the wizard's own are not varmain's.
  g.forEachVarmain([](auto& gl) { EXPECT_TRUE(gl.declared()) << gl.name(); });
  EXPECT_FALSE(g.gcruta.declared());
  EXPECT_THROW(g.gcruta.get(), GlobalNotDeclared);
}

TEST_F(GlobalsTest, VarmainKeepsWhatAnEarlierStepSetButResetsTheUnitLevel) {
  // Both globals get a value before varmain runs; the first survives, while gctipo_ue goes from E
  // back to 01.
  s.globals.gcsec_ejec = "001234";
  s.globals.gctipo_ue = "E";
  varmain(s);
  EXPECT_EQ(s.globals.gcsec_ejec.get(), "001234");
  EXPECT_EQ(s.globals.gctipo_ue.get(), "01");
}

TEST_F(GlobalsTest, OverrideMarkerFollowsTheSysContOvrFile) {
  std::filesystem::create_directories(dir.path / "SYS");
  // The file's presence alone is tested here: its content is one arbitrary letter, yet the marker
  // becomes true.
  std::ofstream(dir.path / "SYS" / "sys_cont.ovr") << "x";
  varmain(s);
  EXPECT_TRUE(s.globals.glindicador_ovr.get());
}

TEST_F(GlobalsTest, ReleasevarmainKeepsExactlyTheFour) {
  varmain(s);
  // A value other than the start value 01 shows that the release keeps the current content and
  // does not set it up again.
  s.globals.gctipo_ue = "02";
  releasevarmain(s.globals);
  std::vector<std::string> left;
  // Names are gathered in the order forEach visits them, so the expected list fixes that order as
  // well as the four survivors.
  s.globals.forEach([&](auto& gl) {
    if (gl.declared()) left.push_back(gl.name());
  });
  EXPECT_EQ(left, (std::vector<std::string>{"gdfecha_creacion_ini", "gctipo_ue", "gctipo_ue_bak",
                                            "gctipo_pliego"}));
  EXPECT_EQ(s.globals.gctipo_ue.get(), "02");
  EXPECT_THROW(s.globals.gcversion.get(), GlobalNotDeclared);
}

TEST_F(GlobalsTest, JsonListsDeclaredGlobalsWithNullForUnset) {
  varmain(s);
  const std::string json = globalsToJson(s.globals);
  EXPECT_NE(json.find("\"gcversion_correo\": \"050000\""), std::string::npos);
  EXPECT_NE(json.find("\"gcano_eje\": null"), std::string::npos);
  EXPECT_NE(json.find("\"glindicador_ovr\": false"), std::string::npos);
  EXPECT_NE(json.find("\"gnconnect\": 0"), std::string::npos);
  // gcruta was never declared by varmain, so it is left out altogether, whereas the unset
  // gcano_eje appears as null.
  EXPECT_EQ(json.find("\"gcruta\""), std::string::npos);
}

}  // namespace
}  // namespace kova
