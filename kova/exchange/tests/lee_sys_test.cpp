/*
 * Checks how lee_sys turns the XML definition files of a SYS folder into cursors and, for code 34,
 * into session globals. A test puts files into SYS under its own temporary folder, calls lee_sys
 * with a code, and then looks at the cursors through the engine, at the globals, at the message
 * boxes and, for a broken file, at the log in Correo. For table codes such as 31 and 32,
 * gctipo_unidad has to be set before the call, because it takes part in choosing the file. The
 * files under KOVA_TESTDATA are only read; changed versions are written to the temporary folder.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include "kova/runtime/globals.h"
#include "kova/exchange/lee_sys.h"
#include "kova/runtime/session.h"
#include "kova/exchange/sys_definitions.h"
#include "kova/runtime/xbase_engine.h"
#include "kova/runtime/tests/test_support.h"
#include "ui/scripted/scripted_ui.h"

namespace kova {
namespace {

namespace fs = std::filesystem;

// Binary mode keeps the bytes and line ends as they are, which the pattern ending in \n further
// down relies on. A file that can't be opened gives an empty string, not an error.
std::string readText(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}
void writeText(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  // The stream is a temporary, so the file is flushed and closed at the end of this statement,
  // before lee_sys opens it. An existing file is replaced.
  std::ofstream(p, std::ios::binary) << text;
}
const fs::path kSys = fs::path(KOVA_TESTDATA) / "sys";

// Member order matters: the session is built from dir and boxes and later holds a pointer to
// engine, so it is declared last and destroyed first. One engine object serves both as table
// engine and as transaction handler.
struct LeeSysTest : ::testing::Test {
  testing::TempFolder dir;
  ui::ScriptedUi boxes;
  XbaseEngine engine;
  Session s{platform::WorkingFolder(dir.str()), boxes, testing::fixedNow};
  void SetUp() override {
    s.setEngine(&engine);
    s.setTransactions(&engine);
    varmain(s);
  }
  fs::path sys(const std::string& name) const { return dir.path / "SYS" / name; }
  xbase::Table& cursor(const char* alias) {
    auto* a = engine.area(alias);
    // Throwing ends the test with a readable failure where a null area would be dereferenced.
    // Tests that expect a closed cursor ask engine.isOpen instead.
    if (!a) throw std::runtime_error(std::string("no cursor ") + alias);
    return *a->table;
  }
  // The settings of the test file with some values replaced.
  void settings(const std::vector<std::pair<std::string, std::string>>& values) {
    // Starts from the test data on every call, so replacements from an earlier call do not pile
    // up. The pattern needs value as the first attribute right after the element name; a field
    // that does not match is left unchanged without notice. Field names are read as regex text and
    // a $ in a value would be taken as a replacement code, so both should stay plain.
    std::string text = readText(kSys / "Sys_Cont_2007.XML");
    for (const auto& [field, value] : values)
      text = std::regex_replace(text, std::regex("<" + field + " value=\"[^\"]*\""), "<" + field + " value=\"" + value + "\"");
    writeText(sys("Sys_Cont_2007.XML"), text);
  }
};

TEST_F(LeeSysTest, TheFirstFileByNameForTheUnitTypeLetterBeforeTheExtension) {
  // Holds near misses next to the matches: in Sys_Dbf_M.XML.bak the extension is not the last
  // part, and in Sys_DbfM_old.XML the letter does not stand right before it. The lower-case names
  // must still match.
  for (const char* name : {"Sys_Dbf_2007M.XML", "Sys_Dbf_2006M.XML", "Sys_Dbf_2007R.XML", "sys_dbf_x_e.xml",
                           "Sys_Dbf_M.XML.bak", "Sys_DbfM_old.XML", "sys_cont_b.XML", "Sys_Cont_a.xml",
                           "Sys_Rela_R.XML"})
    writeText(sys(name), "");
  // For 31 with M both the 2006 and 2007 files fit, and 2006 wins as the first by name. Codes 34
  // and 35 get Sys_Cont_a.xml for R and M alike, although its name ends in neither letter, so the
  // unit type plays no part there.
  struct Case {
    const char* code;
    const char* unit;
    const char* expected;  // "" for none
  } cases[] = {
      {"31", "M", "Sys_Dbf_2006M.XML"}, {"31", "R", "Sys_Dbf_2007R.XML"}, {"31", "E", "sys_dbf_x_e.xml"},
      {"31", "O", ""},                  {"32", "R", "Sys_Rela_R.XML"},    {"32", "M", ""},
      {"33", "M", ""},                  {"34", "R", "Sys_Cont_a.xml"},    {"35", "M", "Sys_Cont_a.xml"},
  };
  for (const Case& c : cases) {
    s.globals.gctipo_unidad = std::string(c.unit);
    const auto chosen = chooseSysDefinitionFile(s, *sysDefinitionCode(c.code));
    EXPECT_EQ(chosen ? fs::path(*chosen).filename().string() : std::string(), c.expected) << c.code << " " << c.unit;
  }
  // The code must match as a whole: "3" is too short, and "341" is not taken as 34 with something
  // after it.
  for (const char* other : {"30", "36", "3", "", "341"}) EXPECT_EQ(sysDefinitionCode(other), nullptr) << other;
  // A SYS folder that does not exist must give no file, not an exception from walking the
  // directory.
  fs::remove_all(dir.path / "SYS");
  EXPECT_FALSE(chooseSysDefinitionFile(s, *sysDefinitionCode("31")));
}

TEST_F(LeeSysTest, TableDefinitionsFillTheirCursorsFromTheStructureRecords) {
  fs::create_directories(dir.path / "SYS");
  fs::copy(kSys / "Sys_Dbf_2007M.XML", sys("Sys_Dbf_2007M.XML"));
  s.globals.gctipo_unidad = std::string("M");
  lee_sys(s, "31");
  EXPECT_TRUE(boxes.boxes().empty());

  xbase::Table& file = cursor("c_Sys_File");
  ASSERT_EQ(file.fieldCount(), 4);  // the currency field has no description to build it from
  EXPECT_EQ(file.field(2).name, "FECHA_CREACION");
  EXPECT_EQ(file.field(2).type, xbase::FieldType::DateTime);
  EXPECT_EQ(file.field(3).type, xbase::FieldType::Numeric);
  ASSERT_EQ(file.recordCount(), 2u);
  file.go(1);
  // Character values come back padded to the field width, so only the first ten characters, the
  // length of KOVA_A.DBF, are compared.
  EXPECT_EQ(file.getValue("table_name").asString().substr(0, 10), "KOVA_A.DBF");
  EXPECT_EQ(file.getValue("fecha_creacion").asDateTime(), toEngineDateTime({2007, 6, 20, 18, 5, 9}));
  EXPECT_EQ(file.getValue("ind_insert").asDecimal(), xbase::Decimal(1));
  file.go(2);
  // The accented letter is one byte here, which makes the name nine characters long. The hex
  // escape ends at the o, since that is no hex digit.
  EXPECT_EQ(file.getValue("table_name").asString().substr(0, 9), "A\xF1o_B.DBF");  // Windows-1252
  EXPECT_EQ(file.getValue("fecha_creacion").asDateTime(), xbase::DateTime());

  xbase::Table& flds = cursor("c_Sys_Flds");
  EXPECT_EQ(flds.fieldIndex("field_defa"), -1);  // a width that is no number builds no field
  flds.go(1);
  EXPECT_EQ(flds.getValue("sec_ejec").asString(), "005000");
  EXPECT_EQ(flds.getValue("field_len").asDecimal(), xbase::Decimal(12));
  EXPECT_EQ(cursor("c_Sys_Indi").recordCount(), 1u);
  EXPECT_FALSE(engine.isOpen("c_Sys_Rela"));  // not a member of this code

  lee_sys(s, "31");  // still open: the rows come a second time
  // Two rows from each run make four, while the field count stays at four: a second run appends to
  // the open cursor and does not rebuild it.
  EXPECT_EQ(cursor("c_Sys_File").recordCount(), 4u);
  EXPECT_EQ(cursor("c_Sys_File").fieldCount(), 4);
}

TEST_F(LeeSysTest, AnInvalidDefinitionFileIsReportedAndFillsNothing) {
  // The root and the record element are never closed, so the text is not well-formed XML although
  // its start looks like a normal definition.
  writeText(sys("Sys_Rela_M.XML"), "<NewDataSet><c_sys_rela><table_name type=\"C\" width=\"30\" />");
  fs::create_directories(dir.path / "Correo");
  s.globals.gctipo_unidad = std::string("M");
  // The answer is queued before the call because lee_sys shows its box while it runs.
  boxes.answer(platform::BoxResult::Ok);
  lee_sys(s, "32");
  ASSERT_EQ(boxes.boxes().size(), 1u);
  EXPECT_EQ(boxes.boxes()[0].icon, platform::BoxIcon::Exclamation);
  EXPECT_NE(boxes.boxes()[0].text.find("XML Inválido, Corrupto ó Incompleto"), std::string::npos);
  EXPECT_FALSE(engine.isOpen("c_Sys_Rela"));
  auto logs = fs::directory_iterator(dir.path / "Correo");
  // Guards the dereference below: an empty Correo folder would give the end iterator.
  ASSERT_NE(logs, fs::directory_iterator());
  EXPECT_NE(readText(logs->path()).find("[ Archivo: ] " + sys("Sys_Rela_M.XML").string()), std::string::npos);
}

TEST_F(LeeSysTest, SettingsSetEveryGlobalAndTheCursorIsClosed) {
  // With no replacements this writes the test settings as they are, so the expected values below
  // are what that file leads to.
  settings({});
  lee_sys(s, "34");
  EXPECT_TRUE(boxes.boxes().empty());
  EXPECT_FALSE(engine.isOpen("c_Sys_Cont"));
  const Globals& g = s.globals;
  // Pointers to the globals let one loop compare them all and print the name of the one that
  // differs.
  const std::pair<const Global<std::string>*, std::string> texts[] = {
      {&g.gcano_eje, "2007"},          {&g.gcsec_ejec, "005000"},        {&g.gcsec_ejec2, "005000"},
      {&g.gcsec_ejec_pliego, "000001"}, {&g.gcsec_area, "0012"},          {&g.gcmes_eje, "06"},
      {&g.gchoja_calculo, "XLS"},       {&g.gcfile_bmp01, "kova.bmp"},    {&g.gctipo_unidad, "M"},
      {&g.gcespliego, "S"},             {&g.gces_region, "N"},            {&g.gcesprovincial, "S"},
      {&g.gces_provincial, "S"},        {&g.gcverifica, "S"},             {&g.gcverifica_presupuesto, "N"},
      {&g.gcsector, "01"},              {&g.gcubigeo, "150101"},          {&g.gcmes_cierre, "13"},
      {&g.gcnom_fuente, "RUBRO"},       {&g.gcnom_fuente_abrev, "RB"},    {&g.gctipo_liquidacion, "2"},
      {&g.gcliquidacion, "S"},          {&g.gcliquidacion_pliego, "N"},   {&g.gcmes_ctb_cierre, "03"},
      {&g.gcmes_liquidacion_cierre, "04"}, {&g.gctipo_presupuesto, "03"}, {&g.gckey_apl, "APL"},
      {&g.gccsl_dst, "DST"},            {&g.gcruta_destino_xml, "XML\\Receive\\"},
      {&g.gcrutacli, dir.str() + "\\"}, {&g.gcpathmsg, "Sat\\Msg\\"},     {&g.gctipo_transmision, "1"},
      {&g.gcarchivo_tci, "tci.txt"},
  };
  for (const auto& [global, expected] : texts) EXPECT_EQ(global->get(), expected) << global->name();
  EXPECT_TRUE(g.glflg_muni.get());
  EXPECT_TRUE(g.glflg_meta.get());
  EXPECT_FALSE(g.glflg_operacion.get());
  EXPECT_TRUE(g.glflag_demo.get());
  EXPECT_TRUE(g.glflg_planilla.get());
  EXPECT_TRUE(g.glmuestra_fuente_agregada.get());
  EXPECT_TRUE(g.glflgweb.get());
  EXPECT_EQ(g.gnflg_wri.get(), Number(2));  // the integer part of 2.7
  EXPECT_EQ(g.gnflg_env.get(), Number(1));
  EXPECT_EQ(g.gnflg_bqd.get(), Number(0));
}

TEST_F(LeeSysTest, UnitTypeYearAndNumericFlagsDecideTheDerivedGlobals) {
  // Values not listed keep those of the test file, whose year is 2007. That year gives RUBRO,
  // while 2006 and 1999 give FUENTE. Unit M turns espliego N into S, but R leaves it N. The budget
  // type is 03 for M, 02 for R and 01 for E and O. A verifica_planilla of 2 or 0 both switch the
  // flag off.
  struct Case {
    std::vector<std::pair<std::string, std::string>> values;
    const char* espliego;
    const char* fuente;
    const char* presupuesto;
    bool muni;
    bool planilla;
  } cases[] = {
      {{{"tipo_unidad", "M"}, {"espliego", "N"}}, "S", "RUBRO", "03", true, true},
      {{{"tipo_unidad", "R"}, {"espliego", "N"}, {"ano_ini", "2006"}}, "N", "FUENTE", "02", false, true},
      {{{"tipo_unidad", "E"}, {"espliego", "S"}, {"verifica_planilla", "2"}}, "S", "RUBRO", "01", false, false},
      {{{"tipo_unidad", "O"}, {"ano_ini", "1999"}, {"verifica_planilla", "0"}}, "N", "FUENTE", "01", false, false},
  };
  for (const Case& c : cases) {
    settings(c.values);
    // The session is shared by the cases, so globals set by one are still there for the next. The
    // second case passes only if lee_sys resets glflg_muni from true to false.
    lee_sys(s, "34");
    const Globals& g = s.globals;
    EXPECT_EQ(g.gcespliego.get(), c.espliego) << g.gctipo_unidad.get();
    EXPECT_EQ(g.gcnom_fuente.get(), c.fuente) << g.gcano_eje.get();
    EXPECT_EQ(g.gcnom_fuente_abrev.get(), std::string(c.fuente) == "RUBRO" ? "RB" : "FF");
    EXPECT_EQ(g.gctipo_presupuesto.get(), c.presupuesto) << g.gctipo_unidad.get();
    EXPECT_EQ(g.glflg_muni.get(), c.muni);
    EXPECT_EQ(g.glflg_planilla.get(), c.planilla);
    EXPECT_EQ(g.gcverifica.get(), c.planilla ? "S" : "N");
  }
}

TEST_F(LeeSysTest, Code35LeavesTheSettingsOpenAndTheGlobalsAlone) {
  settings({});
  lee_sys(s, "35");
  EXPECT_TRUE(engine.isOpen("c_Sys_Cont"));
  EXPECT_FALSE(s.globals.gcano_eje.isSet());
  // The single row from code 35 must survive this call, neither doubled nor closed.
  lee_sys(s, "99");  // loads nothing
  EXPECT_EQ(cursor("c_Sys_Cont").recordCount(), 1u);
}

TEST_F(LeeSysTest, AMissingSettingFailsItsGlobalAloneThroughTheErrorHandler) {
  std::string text = readText(kSys / "Sys_Cont_2007.XML");
  // Removes the whole ano_ini element with its line, so the cursor is built without that field,
  // which differs from a field with an empty value.
  text = std::regex_replace(text, std::regex(" *<ano_ini [^>]*>\n"), "");
  writeText(sys("Sys_Cont_2007.XML"), text);
  boxes.answer(platform::BoxResult::Ok);
  lee_sys(s, "34");
  ASSERT_EQ(boxes.boxes().size(), 1u);
  EXPECT_EQ(boxes.boxes()[0].title, "Error del Sistema - Se recomienda llamar a Soporte KOVA");
  EXPECT_NE(boxes.boxes()[0].text.find("[  Tabla : ] c_Sys_Cont"), std::string::npos);
  EXPECT_NE(boxes.boxes()[0].text.find("[  Mensaje: ] field ano_ini is not in the table"), std::string::npos) << boxes.boxes()[0].text;
  EXPECT_FALSE(s.globals.gcano_eje.isSet());
  // With no year to go by, the source name falls to FUENTE, and sec_ejec is still set, so the
  // failure does not stop the remaining assignments.
  EXPECT_EQ(s.globals.gcnom_fuente.get(), "FUENTE");
  EXPECT_EQ(s.globals.gcsec_ejec.get(), "005000");
}

TEST_F(LeeSysTest, NoSettingsFileKeepsTheStartValues) {
  // No definition was written, so there is nothing to load; this is not an error and shows no box.
  lee_sys(s, "34");
  EXPECT_FALSE(s.globals.gcano_eje.isSet());
  EXPECT_EQ(s.globals.gchoja_calculo.get(), "XLS");
  EXPECT_TRUE(boxes.boxes().empty());
}

}  // namespace
}  // namespace kova
