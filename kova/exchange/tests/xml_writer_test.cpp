/*
 * Checks the XML writer by running it against a real installation in a temporary folder. A test
 * opens a set of tables, puts rows straight into the outgoing cursors, calls dom_toxml and then
 * compares the bytes on disk, the session's exchange settings, or the rows that dom_loadxml reads
 * back. The fixture's one session and engine carry state between calls: the writer changes the
 * file name and the send folder held in s.exchange, so loops set these again on each pass. The
 * clock is fixed, which lets whole files be compared with their dates and times.
 */
#include "kova/exchange/xml_writer.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>

#include "kova/exchange/xml_class.h"
#include "kova/exchange/xml_reader.h"
#include "kova/exchange/xml_reader_cursor.h"
#include "master_load_fixture.h"

namespace kova {
namespace {

using testing::fld;
using Row = std::vector<std::pair<std::string, xbase::Value>>;

// Every type an exchange file carries, with names the reader does not zero-fill.
std::vector<testing::TableDef> writerTables() {
  // Adds to the standard tables the shapes that need their own checks; the outgoing cursors later
  // take their fields from these definitions.
  auto tables = testing::standardTables();
  tables.push_back({"Muestra",
                    {fld("codigo", 'C', 8), fld("nombre", 'C', 40), fld("monto", 'N', 12, 2), fld("cuenta", 'N', 5),
                     fld("tasa", 'F', 10, 3), fld("veces", 'I'), fld("razon", 'B', 0, 2), fld("fecha_doc", 'D'),
                     fld("momento", 'T'), fld("activo", 'L'), fld("glosa", 'M')},
                    {{"codigo", "codigo", true}}});
  // Currency sits in a table of its own because the writer refuses it; inside Muestra it would
  // make the other tests fail.
  tables.push_back({"Caja", {fld("codigo", 'C', 4), fld("saldo", 'Y')}, {}});
  // The outgoing cursor for this table has a shape of its own: otro is dropped and a PK_SECUENCIA
  // is added.
  tables.push_back({"Seguridad_Transferencia",
                    {fld("pk_tipo", 'C', 2), fld("otro", 'C', 3), fld("trama_transferencia", 'M')}, {}});
  // Already has an archivo field, 44 wide, so the cursor must keep that one instead of gaining the
  // usual C(40).
  tables.push_back({"Tmp_Balance_General", {fld("cuenta", 'C', 10), fld("archivo", 'C', 44)}, {}});
  return tables;
}

// Member order matters: the session is built from dir and boxes, so both have to be declared, and
// thus constructed, before it.
struct WriterTest : ::testing::Test {
  testing::TempFolder dir;
  ui::ScriptedUi boxes;
  XbaseEngine engine;
  Session s{platform::WorkingFolder(dir.str()), boxes, testing::fixedNow};

  // The folder tree must exist before varmain runs on it. The globals are set after varmain and
  // before inicia, and the file name last, through s.exchange.
  void SetUp() override {
    testing::buildInstallation(dir.path, writerTables());
    std::filesystem::create_directories(dir.path / "XML" / "Send");
    s.setEngine(&engine);
    s.setTransactions(&engine);
    varmain(s);
    s.globals.gcrutacli = dir.str() + "/";
    s.globals.gcsec_ejec = std::string("000123");
    s.globals.gcano_eje = std::string("2007");
    s.globals.gctipo_unidad = std::string("M");
    s.globals.gcsec_area = std::string("0001");
    inicia(s, "01");
    s.exchange->wcfiletrn = "FTTNS00012301200706201805090V2.00010001";
  }

  // Opens the tables first, then builds the cursors, since a c_ cursor takes its fields from the
  // open table of the same name.
  void open(const std::vector<std::string>& tables) {
    s.exchange->oCollectionTable = tables;
    abre_tablas(s, "");
    crea_cursor_exit(s, "");
  }

  // Appends one row directly to the cursor's table. Field names go through systemFieldNames, so
  // callers use the system's names; fields not listed keep the value blankRecord gives them.
  void add(const std::string& alias, const Row& values) {
    xbase::Table& t = *engine.area(alias)->table;
    const auto names = systemFieldNames(s, alias);
    xbase::RecordBuffer rec = t.blankRecord();
    for (const auto& [name, v] : values) t.setValue(rec, systemField(names, t, name), v);
    t.appendRecord(rec);
  }

  // The version is padded to the six characters of its field; the expected files show it written
  // as 2.00, without the padding.
  void addControl(const char* id, const char* tabla, const char* modulo, const char* submodulo) {
    add("control_xml", {{"id_tabla", str(id)}, {"tabla", str(tabla)}, {"version", str("2.00  ")},
                        {"modulo", str(modulo)}, {"submodulo", str(submodulo)}, {"ano_eje", str("2007")},
                        {"sec_ejec", str("000123")}});
  }

  // Static so that the captureless lambdas of the failure cases can call it without a fixture
  // object.
  static xbase::Value str(const std::string& bytes) { return xbase::Value::string(bytes); }

  // Gives one line per live record, in record order from 1, with fields joined by a bar. Strings
  // keep their padding. The bar is added only once the line has text, so an empty first field
  // would leave no mark, while an empty later one leaves a trailing bar.
  std::vector<std::string> rows(const std::string& alias, const std::vector<std::string>& fields) {
    std::vector<std::string> out;
    xbase::Table& t = *engine.area(alias)->table;
    const auto names = systemFieldNames(s, alias);
    for (std::uint32_t r = 1; r <= t.recordCount(); ++r) {
      const auto rec = t.readRecord(r);
      if (rec.deleted()) continue;
      std::string line;
      for (const std::string& f : fields) {
        const xbase::Value v = t.getValue(rec, systemField(names, t, f));
        line += (line.empty() ? "" : "|") + (v.kind() == xbase::Value::Kind::String ? v.asString() : v.debugString());
      }
      out.push_back(line);
    }
    return out;
  }

  std::string send(const std::string& name) const { return (dir.path / "XML" / "Send" / name).string(); }
  // Binary mode keeps carriage returns and line feeds as they are on disk. A file that cannot be
  // opened yields an empty string, not an error.
  std::string text(const std::string& path) const {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  // The temporary stream closes at the end of the statement, so the bytes are on disk when the
  // call returns.
  void write(const std::string& path, const std::string& bytes) const { std::ofstream(path, std::ios::binary) << bytes; }
  bool exists(const std::string& path) const { return std::filesystem::exists(path); }

  // Python's own XML parser must accept what we write.
  static void expectPythonParses(const std::string& path) {
    // A trial run finds out whether the interpreter is there; without it the check is skipped and
    // does not fail.
    if (std::system("/usr/bin/python3 -c 1 >/dev/null 2>&1") != 0) return;
    // The path travels as an argument in single quotes, so it must not contain a single quote
    // itself.
    const std::string cmd = "/usr/bin/python3 -c \"import sys, xml.etree.ElementTree as E; E.parse(sys.argv[1])\" '" +
                            path + "' >/dev/null 2>&1";
    EXPECT_EQ(std::system(cmd.c_str()), 0) << path;
  }
};

// Needs s to be no longer than n: the subtraction is unsigned, so a longer s would wrap to a huge
// count and throw.
std::string pad(std::string s, std::size_t n) { return s + std::string(n - s.size(), ' '); }

// The names hold the session's unit 000123 and the fixed time 2007-06-20 18:05:09. They differ
// only in characters 12 and 13, 01 for the first file and 02 for the second copy.
const std::string kBase = "FTTNS00012301200706201805090V2.00010001";
const std::string kCopyBase = "FTTNS00012302200706201805090V2.00010001";

// Fills one row with awkward values in each field and a second that is mostly blank, so blanks are
// carried through as well.
void fillSamples(WriterTest& t) {
  using V = xbase::Value;
  // Numbers are given as digits and scale: -150 with 2 decimals is -1.50, and 12345 with 3 is
  // 12.345. The double 2.25 is exact in binary, so it can be compared without rounding.
  t.add("c_Muestra", {{"codigo", V::string("A1")},
                      {"nombre", V::string("<a & \"b\" 'c'>\r\n\tA\xf1o")},
                      {"monto", V::number(-150, 2)},
                      {"cuenta", V::number(0, 0)},
                      {"tasa", V::number(12345, 3)},
                      {"veces", V::integer(-7)},
                      {"razon", V::dbl(2.25)},
                      {"fecha_doc", V::date(xbase::Date::fromYmd(2007, 6, 20))},
                      {"momento", V::dateTime(toEngineDateTime({2007, 6, 20, 18, 5, 9}))},
                      {"activo", V::logical(true)},
                      {"glosa", V::string("line one\nline <two>")}});
  t.add("c_Muestra", {{"codigo", V::string("B2")}, {"monto", V::number(5, 0)}, {"activo", V::logical(false)}});
}

// Form 01 writes each field as an element and form 02 as an attribute; structure says whether
// field descriptions precede the data.
struct RoundTrip {
  const char* form;
  bool structure;
};

TEST_F(WriterTest, WhatIsWrittenReadsBackToTheSameValuesInBothFormsWithAndWithoutStructure) {
  // Leaves out nombre and glosa, whose line breaks do not survive the plain forms; they are
  // compared separately below.
  const std::vector<std::string> typed = {"codigo", "monto", "cuenta", "tasa", "veces", "razon",
                                          "fecha_doc", "momento", "activo"};
  for (const RoundTrip c : {RoundTrip{"01", false}, RoundTrip{"02", false}, RoundTrip{"01", true},
                            RoundTrip{"02", true}}) {
    SCOPED_TRACE(std::string("form ") + c.form + (c.structure ? " structure" : " plain"));
    // Both settings are renewed on each pass because a second copy changes the file name and a
    // structure file changes the send folder.
    s.exchange->wcfiletrn = kBase;
    s.exchange->wcpathsnd = dir.str() + "/XML/Send/";
    open({"Muestra"});
    fillSamples(*this);
    const auto before = rows("c_Muestra", typed);
    // Plain files go to the central office under a root the reader does not
    // read; their second copy is the plain form the reader takes.
    ASSERT_FALSE(dom_toxml(s, c.form, "", c.structure ? 0 : kSecondCopy, c.structure));
    // A structure file lands in SYS under the first name, a second copy in the send folder under
    // the 02 name with the extension XM2.
    const std::string path = c.structure ? (dir.path / "SYS" / (kBase + ".XML")).string() : send(kCopyBase + ".XM2");
    ASSERT_TRUE(exists(path));
    // No file of the same name ending in TXT may remain beside the finished one.
    EXPECT_FALSE(exists(c.structure ? (dir.path / "SYS" / (kBase + ".TXT")).string() : send(kCopyBase + ".TXT")));
    expectPythonParses(path);
    cierra_dbf(s, "01", "");
    ASSERT_TRUE(dom_loadxml(s, c.form, path, "", c.structure));
    // Compares the whole list, so a row lost, doubled or moved fails as surely as a changed value.
    EXPECT_EQ(rows("c_Muestra", typed), before);
    if (c.structure) {
      // Kept whole, line breaks and markup characters included; a memo has no description to be built from.
      EXPECT_EQ(rows("c_Muestra", {"nombre"}),
                (std::vector<std::string>{pad("<a & \"b\" 'c'>\r\n\tA\xf1o", 40), pad("", 40)}));
      EXPECT_EQ(engine.area("c_Muestra")->table->fieldIndex("glosa"), -1);
    } else {
      // Plain forms drop carriage returns and line feeds but keep the tab, so "line one" and "line
      // <two>" are joined with no space between them.
      EXPECT_EQ(rows("c_Muestra", {"nombre", "glosa"}),
                (std::vector<std::string>{pad("<a & \"b\" 'c'>\tA\xf1o", 40) + "|line oneline <two>", pad("", 40) + "|"}));
    }
    // Both sets are closed because the next pass opens the same aliases again.
    cierra_dbf(s, "01", "");
    cierra_dbf(s, "02", "");
  }
}

TEST_F(WriterTest, APlainFileHasTheDeclarationControlRecordsEscapedValuesAndClosingRecords) {
  s.exchange->wcpathsnd = dir.str() + "/XML/Send/";
  open({"Pais", "Muestra"});
  // The name has leading blanks, quotes and a line feed; the file must show it trimmed and with
  // the quotes as entities.
  add("c_Pais", {{"pais", str("1")}, {"nombre", str("  Per\xfa \"x\"\n")}, {"estado", str("")}});
  // Added in the order 02, 01 but expected as 01, 02, which shows that control records follow
  // id_tabla. Persona must also come out under another name, c_proveedor_ps.
  addControl("02", "Pais", "KV", "EXP");
  addControl("01", "Persona", "KV", "EXP");
  ASSERT_FALSE(dom_toxml(s, "02", "", 0, false));
  // Muestra is open but empty, so nothing of it appears. The archivo attribute comes from the
  // field added to the cursor.
  EXPECT_EQ(text(send(kBase + ".XML")),
            "<?xml version=\"1.0\" encoding=\"ISO-8859-1\" standalone=\"yes\" ?>\n"
            "<ZEBDataSet>\n"
            "   <control_xml tabla=\"c_proveedor_ps\" version=\"2.00\" ano_eje=\"2007\" sec_ejec=\"000123\" />\n"
            "   <control_xml tabla=\"c_pais\" version=\"2.00\" ano_eje=\"2007\" sec_ejec=\"000123\" />\n"
            "   <c_pais pais=\"1\" nombre=\"Per\xfa &quot;x&quot;\" estado=\"\" archivo=\"\" />\n"
            "   <control_transaccion fecha=\"20/06/2007\" hora=\"18:05:09\" sourcedata=\"\" "
            "observacion=\"Creacion de la transaccion XML\" />\n"
            "   <observacion_transaccion fecha=\"20/06/2007\" hora=\"18:05:09\" storage=\"\" observacion=\"\" />\n"
            "</ZEBDataSet>\n");
  expectPythonParses(send(kBase + ".XML"));

  // The element-form second copy opens with one transmission record per module pair and has no closing records.
  addControl("03", "Banco", "KV", "EXP");
  // Four control rows now hold just two module pairs, KV EXP and KV REN, so two transmission
  // records are expected, not four.
  addControl("04", "Fase", "KV", "REN");
  ASSERT_FALSE(dom_toxml(s, "01", "", kSecondCopy, false));
  // Writing the second copy leaves its name in the session, so later calls work with the 02 name
  // until it is set again.
  EXPECT_EQ(s.exchange->wcfiletrn, kCopyBase);
  const std::string copy = text(send(kCopyBase + ".XM2"));
  // Takes everything before the first data record. In archivo the first five letters of the name
  // give way to module and submodule, FTTNS to KVEXP, and the 01 stays, while arc_envio carries
  // the 02 name ending in XML.
  EXPECT_EQ(copy.substr(0, copy.find("   <c_pais>")),
            "<?xml version=\"1.0\" encoding=\"ISO-8859-1\" standalone=\"yes\" ?>\n"
            "<NewDataSet>\n"
            "   <c_control_transmision>\n      <ano_eje>2007</ano_eje>\n      <sec_ejec>000123</sec_ejec>\n"
            "      <archivo>KVEXP00012301200706201805090V2.00010001</archivo>\n      <ambiente>01</ambiente>\n"
            "      <tipo_unidad>M</tipo_unidad>\n      <modulo>KV</modulo>\n      <submodulo>EXP</submodulo>\n"
            "      <sec_area>0001</sec_area>\n      <fecha>20/06/2007</fecha>\n      <hora>18:05:09</hora>\n"
            "      <estado_envio>0</estado_envio>\n      <arc_envio>" + kCopyBase + ".XML</arc_envio>\n"
            "   </c_control_transmision>\n"
            "   <c_control_transmision>\n      <ano_eje>2007</ano_eje>\n      <sec_ejec>000123</sec_ejec>\n"
            "      <archivo>KVREN00012301200706201805090V2.00010001</archivo>\n      <ambiente>01</ambiente>\n"
            "      <tipo_unidad>M</tipo_unidad>\n      <modulo>KV</modulo>\n      <submodulo>REN</submodulo>\n"
            "      <sec_area>0001</sec_area>\n      <fecha>20/06/2007</fecha>\n      <hora>18:05:09</hora>\n"
            "      <estado_envio>0</estado_envio>\n      <arc_envio>" + kCopyBase + ".XML</arc_envio>\n"
            "   </c_control_transmision>\n");
  EXPECT_TRUE(copy.ends_with("   </c_pais>\n</NewDataSet>\n"));
  expectPythonParses(send(kCopyBase + ".XM2"));
}

TEST_F(WriterTest, StructureRecordsDescribeEachKindAndTheFileGoesToSys) {
  open({"Muestra"});
  fillSamples(*this);
  ASSERT_FALSE(dom_toxml(s, "02", "", 0, true));
  // The writer redirects the session to these relative folders itself; the test sets no send
  // folder here.
  EXPECT_EQ(s.exchange->wcpathsnd, "SYS\\");
  EXPECT_EQ(s.exchange->wcpathcor, "CORREO\\");
  const std::string attr = text((dir.path / "SYS" / (kBase + ".XML")).string());
  EXPECT_NE(attr.find("<NewDataSet>\n   <c_muestra>\n      <codigo type=\"C\" width=\"8\" />\n"
                      "      <nombre type=\"C\" width=\"40\" />\n"
                      "      <monto type=\"N\" width=\"12\" precision=\"2\" />\n"),
            std::string::npos);
  // Integer and double are described by their stored widths, 4 and 8, though razon was declared
  // with width 0. The memo glosa is missing between activo and archivo.
  EXPECT_NE(attr.find("      <veces type=\"I\" width=\"4\" precision=\"0\" />\n"
                      "      <razon type=\"B\" width=\"8\" precision=\"2\" />\n"
                      "      <fecha_doc type=\"D\" />\n      <momento type=\"T\" />\n      <activo type=\"L\" />\n"
                      "      <archivo type=\"C\" width=\"40\" />\n   </c_muestra>\n"),
            std::string::npos);
  // Line breaks and tabs are written as character references, because an XML parser turns raw ones
  // inside an attribute into spaces. Single quotes can stay, as the value is enclosed in double
  // quotes.
  EXPECT_NE(attr.find("      <nombre value=\"&lt;a &amp; &quot;b&quot; 'c'&gt;&#13;&#10;&#9;A\xf1o\" />\n"),
            std::string::npos);
  EXPECT_EQ(attr.find("control_transaccion"), std::string::npos);
  // Writes to the same path as the attribute form, which is why that text was read into attr
  // beforehand.
  ASSERT_FALSE(dom_toxml(s, "01", "", 0, true));
  const std::string element = text((dir.path / "SYS" / (kBase + ".XML")).string());
  // In this form the quotation marks are part of the element's text, around descriptions and
  // values alike.
  EXPECT_NE(element.find("      <codigo>\n         <type>\"C\"</type>\n         <width>\"8\"</width>\n      </codigo>\n"),
            std::string::npos);
  EXPECT_NE(element.find("      <glosa />\n"), std::string::npos);
  EXPECT_NE(element.find("      <monto>\n         <value>\"-1.50\"</value>\n      </monto>\n"), std::string::npos);
}

TEST_F(WriterTest, LargeCursorsAreWrittenWholeDeletedRowsLeftOutAndEmptyCursorsContributeNothing) {
  s.exchange->wcpathsnd = dir.str() + "/XML/Send/";
  open({"Pais", "Banco", "Muestra"});
  xbase::Table& pais = *engine.area("c_Pais")->table;
  // The remainder keeps pais within its three characters, while nombre stays unique so that single
  // rows can be found in the output.
  for (int i = 1; i <= 4003; ++i) add("c_Pais", {{"pais", str(std::to_string(i % 1000))}, {"nombre", str("n" + std::to_string(i))}});
  // Record numbers match i because the cursor started empty. Removing the last row and an early
  // one leaves 4003 - 2 = 4001.
  pais.deleteRecord(4003);
  pais.deleteRecord(2);
  ASSERT_FALSE(dom_toxml(s, "02", "", kSecondCopy, false));
  const std::string out = text(send(kCopyBase + ".XM2"));
  std::size_t n = 0;
  // Stepping p past each match moves the search on; without it the loop would find the same record
  // for ever.
  for (std::size_t p = 0; (p = out.find("<c_pais ", p)) != std::string::npos; ++p) ++n;
  EXPECT_EQ(n, 4001u);
  EXPECT_NE(out.find("nombre=\"n4002\""), std::string::npos);
  EXPECT_EQ(out.find("nombre=\"n4003\""), std::string::npos);
  // The closing quote belongs to the pattern, otherwise n20 or n2000 would match too.
  EXPECT_EQ(out.find("nombre=\"n2\""), std::string::npos);
  EXPECT_EQ(out.find("c_banco"), std::string::npos);
  EXPECT_EQ(out.find("c_muestra"), std::string::npos);
  EXPECT_EQ(out.find("<c_pais ", out.find("n4002")), std::string::npos);  // n4002 is the last record
  // With structure asked for, an empty cursor must not even leave its field descriptions.
  ASSERT_FALSE(dom_toxml(s, "01", "", 0, true));
  EXPECT_EQ(text((dir.path / "SYS" / (kBase + ".XML")).string()).find("c_banco"), std::string::npos);
}

TEST_F(WriterTest, AValueThatCannotBeWrittenLeavesNoFileAndTheOlderTargetUntouched) {
  struct Case {
    const char* what;
    std::vector<std::string> set;
    std::function<void(WriterTest&)> fill;
    const char* message;
  };
  // The three failures are a field type the writer refuses, byte 80, which is the euro sign in
  // Windows-1252 but has no place in ISO-8859-1, and a control character that XML 1.0 forbids.
  const Case cases[] = {
      {"currency", {"Pais", "Banco", "Caja"},
       [](WriterTest& t) { t.add("c_Caja", {{"codigo", str("1")}, {"saldo", xbase::Value::number(100, 0)}}); },
       "Currency"},
      {"euro sign", {"Pais", "Banco", "Muestra"},
       [](WriterTest& t) { t.add("c_Muestra", {{"codigo", str("E")}, {"nombre", str("5 \x80")}}); }, "U+20AC"},
      {"control character", {"Pais", "Banco", "Muestra"},
       [](WriterTest& t) { t.add("c_Muestra", {{"codigo", str("E")}, {"nombre", str("a\x01")}}); }, "U+0001"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    s.exchange->wcpathsnd = dir.str() + "/XML/Send/";
    s.exchange->wcfiletrn = kBase;
    s.exchange->wclogerror = "KV_TEST.LOG";
    s.exchange->wcpathcor = dir.str() + "/Correo/";
    // Stands for an earlier file under the target name; a failed run must leave these bytes alone.
    write(send(kBase + ".XML"), "older");
    open(c.set);
    // Writable rows in two other tables show that one bad value rejects the whole file, not just
    // its own record.
    add("c_Pais", {{"pais", str("1")}});
    add("c_Banco", {{"banco", str("2")}});
    c.fill(*this);
    // The reply has to be queued before the call, since the error box appears inside it. OK lets
    // the handler return; Cancel would end the program.
    boxes.answer(platform::BoxResult::Ok);
    // The result is true on failure and false on success, the reverse of dom_loadxml.
    EXPECT_TRUE(dom_toxml(s, "02", "", 0, false));
    EXPECT_EQ(text(send(kBase + ".XML")), "older");
    EXPECT_FALSE(exists(send(kBase + ".TXT")));
    EXPECT_EQ(boxes.lastBox().title, "Error del Sistema - Se recomienda llamar a Soporte KOVA");
    EXPECT_NE(boxes.lastBox().text.find(c.message), std::string::npos) << boxes.lastBox().text;
    const std::string log = text(dir.str() + "/Correo/KV_TEST.LOG");
    EXPECT_NE(log.find("Error occurred in CATCH block\r\n"), std::string::npos);
    EXPECT_NE(log.find("[  Procedure: ] dbc_toxml"), std::string::npos);
    // Removed so that the next case cannot pass on log text left by this one.
    std::filesystem::remove(dir.str() + "/Correo/KV_TEST.LOG");
    cierra_dbf(s, "01", "");
    cierra_dbf(s, "02", "");
  }
}

TEST_F(WriterTest, OutgoingCursorsTakeTheTablesFieldsAndTheSpecialShapes) {
  // The system settings as their file gives them.
  makeWorkCursor(s, "c_Sys_Cont", {fld("casilla_origen", 'C', 20), fld("tipo_transmision", 'N', 1)});
  // Missing has no table behind it; it must be passed over without stopping the others.
  open({"Control_Transmision", "Pais", "Seguridad_Transferencia", "Tmp_Balance_General", "Sys_Cont", "Missing"});
  // Lists name and type of each field, leaving out the engine's own system fields so that they do
  // not disturb the comparison.
  auto names = [&](const std::string& alias) {
    std::string out;
    for (const auto& f : engine.area(alias)->table->fields())
      if (!f.system) out += (out.empty() ? "" : ",") + f.name + " " + xbase::fieldTypeText(f);
    return out;
  };
  // This cursor is built although the set does not name it.
  EXPECT_EQ(names("control_xml"), "ID_TABLA C(3),TABLA C(60),VERSION C(6),MODULO C(2),SUBMODULO C(3),ANO_EJE C(4),SEC_EJEC C(6)");
  EXPECT_EQ(engine.area("control_xml")->indexes->tags().front().name, "INX01");
  EXPECT_EQ(names("c_Pais"), "PAIS C(3),NOMBRE C(30),ESTADO C(1),ARCHIVO C(40)");
  // Eleven characters reach just past the first field's width, so only the start of this shape is
  // checked.
  EXPECT_EQ(names("c_Control_Transmision").substr(0, 11), "ANO_EJE C(4");
  EXPECT_EQ(names("c_Seguridad_Transferencia"), "ARCHIVO C(40),PK_TIPO C(2),PK_SECUENCIA C(53),TRAMA_TRANSFERENCIA M");
  EXPECT_EQ(names("c_Tmp_Balance_General"), "CUENTA C(10),ARCHIVO C(44)");
  // This table gets a second cursor, with the suffix _AC and the same fields.
  EXPECT_EQ(names("c_Tmp_Balance_General_AC"), names("c_Tmp_Balance_General"));
  const std::string sys = names("c_Sys_Cont");
  // The added fields stand between the settings' own, not after them, so their position is checked
  // as well.
  EXPECT_TRUE(sys.starts_with("CASILLA_ORIGEN C(20),VERSION_KOVA C(")) << sys;
  EXPECT_NE(sys.find("TIPO_TRANSMISION N(1),INDICADOR_SOBREESCRITURA_SAT N(10)"), std::string::npos) << sys;
  EXPECT_TRUE(sys.ends_with("INDICADOR_WEB_SERVICE N(1),FECHA_VERSION T,ARCHIVO C(40)")) << sys;
  EXPECT_EQ(engine.area("c_Missing"), nullptr);
  EXPECT_EQ(engine.area("c_Pais")->table->recordCount(), 0u);
  // The ampersand must be escaped once only: replacing it after the others would turn &lt; into
  // &amp;lt;. The line break is dropped.
  EXPECT_EQ(equivalencia(s, "a<b>&\"c\"\r\n"), "a&lt;b&gt;&amp;&quot;c&quot;");
}

}  // namespace
}  // namespace kova
