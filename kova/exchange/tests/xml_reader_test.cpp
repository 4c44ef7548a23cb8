/*
 * Checks the way from an XML file to work cursors and, for control records, on into
 * Control_Transmision. Values are turned into typed fields by obtienetexto, which knows the table
 * and field they are for; the reader builds a cursor c_ plus the table name and appends a row per
 * record. ReaderTest writes a file into the receive folder, reads it and compares the cursors, and
 * MergeTest adds the rules for rows that reach the installed control table. A file that is not
 * well formed has to leave no cursor at all, and a cursor that is still open is appended to, so
 * tests close it when they need a fresh one.
 */
#include "kova/exchange/xml_reader.h"

#include <gtest/gtest.h>

#include "kova/exchange/xml_class.h"
#include "master_load_fixture.h"

namespace kova {
namespace {

using testing::fld;
using testing::incomingName;
using testing::transmissionOf;

// One conversion: the text read for a field of the target table and the value expected from it.
// sec_act_proy is the code of the same record that decides whether proyecto_snip is kept.
struct TextCase {
  const char* target;
  xbase::FieldDef field;
  const char* text;
  const char* sec_act_proy;
  xbase::Value expected;
};

// Zero filling depends on table and field together: grupo 7 becomes 07 in Maestro but stays 7 in
// MAESTRO_ANEXO_CAB, and orden 7 becomes 007 in Users_Menu but stays 7 in Users_Opcion.
// proyecto_snip 12 is kept for a code starting with 2 and dropped for one starting with 1. Numbers
// take the leading digits, so 12abc gives 12.00; logicals accept TRUE but not yes; a date loses
// its time, and one that does not exist, 31/02/2007, becomes the empty date.
TEST(Obtienetexto, ValueTextsByTypeWithTheZeroFillListsAndTheirExceptions) {
  const xbase::Value s = xbase::Value::string("");
  auto str = [](const char* t) { return xbase::Value::string(t); };
  const TextCase cases[] = {
      {"Ejecutora", fld("sec_ejec", 'C', 6), "5000", "", str("005000")},
      {"Ejecutora", fld("sec_ejec", 'C', 6), "", "", str("000000")},
      {"Padron_Persona_Log", fld("motivo_inactivacion", 'C', 2), "", "", s},
      {"Padron_Persona_Log", fld("motivo_inactivacion", 'C', 2), "3", "", str("03")},
      {"Maestro", fld("grupo", 'C', 2), "7", "", str("07")},
      {"MAESTRO_ANEXO_CAB", fld("grupo", 'C', 2), "7", "", str("7")},
      {"Tmp_Af11", fld("secuencia", 'C', 3), "7", "", str("7")},
      {"Users_Opcion", fld("orden", 'C', 3), "7", "", str("7")},
      {"Users_Menu", fld("orden", 'C', 3), "7", "", str("007")},
      {"Tmp_Act_Proy", fld("proyecto_snip", 'C', 6), "12", "2000001", str("000012")},
      {"Tmp_Act_Proy", fld("proyecto_snip", 'C', 6), "12", "1000001", s},
      {"Meta", fld("nombre", 'C', 10), "Año <b>", "", str("A\xf1o <b>")},
      {"Meta", fld("monto", 'N', 12, 2), "12abc", "", xbase::Value::number(1200, 2)},
      {"Meta", fld("monto", 'N', 12, 2), "", "", xbase::Value::number(0, 2)},
      {"Meta", fld("activo", 'L'), "TRUE", "", xbase::Value::logical(true)},
      {"Meta", fld("activo", 'L'), "yes", "", xbase::Value::logical(false)},
      {"Meta", fld("fecha", 'D'), "20/06/2007 10:00:00", "", xbase::Value::date(xbase::Date::fromYmd(2007, 6, 20))},
      {"Meta", fld("fecha", 'D'), "31/02/2007", "", xbase::Value::date(xbase::Date())},
  };
  for (const TextCase& c : cases)
    EXPECT_EQ(obtienetexto(c.target, c.field, c.text, 0x03, c.sec_act_proy), c.expected)
        << c.target << "." << c.field.name << " <- \"" << c.text << "\"";
}

struct ReaderTest : testing::LoadFixture {
  std::string file = incomingName("005000", "100", 1, 'M');
  void SetUp() override {
    LoadFixture::SetUp();
    openTables({"Control_Transmision", "Pais", "Banco"});
  }
  // Each call overwrites the same incoming file, so a test can read several texts in turn under
  // one transmission name.
  bool read(const std::string& xml, std::string_view form = kAttributeForm, bool structure = false) {
    write(receive(file), xml);
    return kova::xml(s).dom_loadxml(form, receive(file), "", structure);  // as the host calls it
  }
};

TEST_F(ReaderTest, PlainAttributeFormBuildsTheCursorFromTheFirstRecordAndAppendsOnEveryRead) {
  const std::string xml =
      "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><NewDataSet>"
      "<c_pais PAIS=\"1\" nombre=\"Per\xfa &amp; &lt;x&gt;\" extra=\"z\"/>"
      "<c_pais pais=\"2\" nombre=\"Chile\" estado=\"A\" archivo=\"OWN\"/>"
      "<c_other a=\"1\"/></NewDataSet>";
  ASSERT_TRUE(read(xml));
  XbaseEngine::WorkArea* c = engine.area("c_Pais");
  ASSERT_NE(c, nullptr);
  std::vector<std::string> names;
  for (const auto& f : c->table->fields()) names.push_back(f.name);
  // The first record fixes the fields: extra is dropped, and the estado that comes with the second
  // record finds no field. ESTADO_ENVIO_VEX and ARCHIVO are added by the reader.
  EXPECT_EQ(names, (std::vector<std::string>{"PAIS", "NOMBRE", "ESTADO_ENVIO_VEX", "ARCHIVO"}));
  // ARCHIVO is filled with the transmission name where the record gives none; the second record
  // brings OWN and keeps it.
  EXPECT_EQ(rows("c_Pais", {"pais", "nombre", "archivo"}),
            (std::vector<std::string>{"1|Perú & <x>|" + transmissionOf(file), "2|Chile|OWN"}));
  EXPECT_EQ(boxes.statusTexts().back(), "Leyendo Archivo : " + receive(file) + "...");
  // The cursor is still open, so the same two records are appended again and make four.
  ASSERT_TRUE(read(xml));
  EXPECT_EQ(rows("c_Pais", {"pais"}).size(), 4u);
}

TEST_F(ReaderTest, EachRecordsTextsGoToTheirFieldsByNameWithTheFillRulesOfTheTarget) {
  // In the text below the literal is split after \xd1 because a hex escape takes every hex digit
  // that follows, and the a of the next word would be read as part of it.
  openTables({"Control_Transmision", "Banco", "Maestro_Anexo_Det", "Pp_Meta"});
  // Records of one table name their attributes in any order and case.
  ASSERT_TRUE(read("<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><NewDataSet>"
                   "<c_banco banco=\"7\" nombre=\"Per\xfa\" activo=\"true\"/>"
                   "<c_banco NOMBRE=\"\xd1" "and\xfa con un nombre m\xe1s largo que treinta\" Banco=\"12345\"/>"
                   "<c_banco activo=\"false\" nombre=\"\" banco=\"\"/>"
                   "<c_maestro_anexo_det grupo=\"7\" secuencia=\"5\" ano_eje=\"2008\"/>"
                   "<c_pp_meta sec_ejec=\"5000\" sec_meta=\"\" ano_eje=\"2008\"/>"
                   "</NewDataSet>"));
  // Text is cut to the field's width: 12345 keeps its first three characters, and the long name
  // ends after largo. A short number such as 7 is zero-filled to 007.
  EXPECT_EQ(rows("c_Banco", {"banco", "nombre", "activo"}),
            (std::vector<std::string>{"007|Perú|.T.", "123|Ñandú con un nombre más largo|.F.", "000||.F."}));
  // Fields zero-filled for other tables are stored as read for the annex details.
  EXPECT_EQ(rows("c_Maestro_Anexo_Det", {"grupo", "secuencia"}), (std::vector<std::string>{"7|5"}));
  EXPECT_EQ(rows("c_Pp_Meta", {"sec_ejec", "sec_meta"}), (std::vector<std::string>{"005000|0000"}));
}

// In this form a record's values are the texts of its child elements. Leading blanks of a value
// are kept, as in the name. A root other than NewDataSet is not an error: the read succeeds and
// builds nothing.
TEST_F(ReaderTest, ElementFormReadsChildTextsAndAFileOfAnotherRootGivesNothing) {
  ASSERT_TRUE(read("<NewDataSet><c_banco><banco>7</banco><fecha_alta>20/06/2007</fecha_alta>"
                   "<activo>true</activo><nombre>  Nación </nombre></c_banco></NewDataSet>",
                   kElementForm));
  EXPECT_EQ(rows("c_Banco", {"banco", "fecha_alta", "activo", "nombre"}),
            (std::vector<std::string>{"007|2007-06-20|.T.|  Nación"}));
  ASSERT_TRUE(read("<ZEBDataSet><c_pais pais=\"1\"/></ZEBDataSet>"));
  EXPECT_EQ(engine.area("c_Pais"), nullptr);
}

TEST_F(ReaderTest, AnInvalidFileIsShownAndLoggedAndReadsNothing) {
  s.exchange->wclogerror = "DM_TEST.LOG";
  boxes.answer(platform::BoxResult::Ok);
  // The first record is complete, yet it must not show up: the break after it makes the whole file
  // invalid.
  EXPECT_FALSE(read("<NewDataSet><c_pais pais=\"1\"/><c_pais pais="));
  EXPECT_FALSE(verifica_xml(receive(file)));
  const auto box = boxes.lastBox();
  EXPECT_EQ(box.title, "Error del Sistema - Se recomienda llamar a Soporte KOVA");
  EXPECT_EQ(box.icon, platform::BoxIcon::Exclamation);
  EXPECT_NE(box.text.find("XML Inválido, Corrupto ó Incompleto \n[ Archivo: ] " + receive(file)), std::string::npos);
  // The box carries UTF-8 and LF, the log the single-byte code page and CR LF, hence the two
  // spellings of one message.
  EXPECT_NE(readText(dir.path / "Correo" / "DM_TEST.LOG").find("XML Inv\xe1lido, Corrupto \xf3 Incompleto \r\n"),
            std::string::npos);
  EXPECT_EQ(engine.area("c_Pais"), nullptr);
}

TEST_F(ReaderTest, ALongFileIsReadInPartsWithEveryRowInFileOrderAndAFaultAtItsEndReadsNothing) {
  openTables({"Control_Transmision", "Pais", "Fase"});
  // Over a megabyte, so that its records reach the reader in several parts;
  // the two members' records interleave, and two values too wide for their
  // field lie far apart.
  const std::size_t n = 12000;
  std::string xml = "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n<NewDataSet>\n";
  std::vector<std::string> paises, fases;
  for (std::size_t i = 0; i < n; ++i) {
    // Codes run from 100 to 999, three digits each, so zero filling and cutting leave them as
    // written and the rows can be compared with this list.
    const std::string code = std::to_string(100 + i % 900);
    xml += " <c_pais pais=\"" + code + "\" nombre=\"Pa\xeds n\xfamero " + std::to_string(i) + " con un nombre largo\"/>\n";
    paises.push_back(code);
    // Rows 3 and 11997 carry a value of 13 integer digits with the row number after the point,
    // which tells the two rejects apart.
    const bool tooWide = i == 3 || i == n - 3;
    xml += " <c_fase ano_eje=\"2007\" fase=\"" + std::string(1, static_cast<char>('A' + i % 26)) + "\" monto=\"" +
           (tooWide ? "1234567890123." + std::to_string(i) : std::to_string(i)) + "\"/>\n";
    // A record with a rejected value is not stored at all, so it is left out of the expected list.
    if (!tooWide) fases.push_back(std::to_string(i));
  }
  xml += "</NewDataSet>\n";
  // Guards the premise of the test: with a smaller text it would pass without reading in parts.
  ASSERT_GT(xml.size(), std::size_t{1} << 20);
  ASSERT_TRUE(read(xml));
  EXPECT_EQ(rows("c_Pais", {"pais"}), paises);
  std::vector<std::string> montos;
  // The part from the decimal point on is removed, because the expected texts are whole numbers.
  for (const std::string& r : rows("c_Fase", {"monto"})) montos.push_back(r.substr(0, r.find('.')));
  EXPECT_EQ(montos, fases);
  // Rejects are noted in file order even when they come from different parts.
  ASSERT_EQ(s.exchange->rejected.size(), 2u);
  EXPECT_EQ(s.exchange->rejected[0].value, "1234567890123.3");
  EXPECT_EQ(s.exchange->rejected[1].value, "1234567890123." + std::to_string(n - 3));
  EXPECT_EQ(s.exchange->rejected[1].table, "Fase");
  EXPECT_NE(boxes.statusTexts().back().find("Leyendo Archivo"), std::string::npos);

  // Cursors and rejects of the good read are cleared, so that what is found afterwards can only
  // come from the broken file.
  engine.close("c_Pais");
  engine.close("c_Fase");
  s.exchange->rejected.clear();
  boxes.answer(platform::BoxResult::Ok);
  // Eight characters less leave the root's end tag cut to </NewD. Every record is whole and the
  // fault shows only after the last part, but rows and rejects read before it must be gone too.
  EXPECT_FALSE(read(xml.substr(0, xml.size() - 8)));
  EXPECT_NE(boxes.lastBox().text.find("XML Inválido"), std::string::npos);
  EXPECT_EQ(engine.area("c_Pais"), nullptr);
  EXPECT_EQ(engine.area("c_Fase"), nullptr);
  EXPECT_TRUE(s.exchange->rejected.empty());
}

// Here the first record describes the fields and later ones carry values. bad-name is not a usable
// field name and (1) not a usable width, so of five described fields three remain.
TEST_F(ReaderTest, StructureCarryingFilesInBothFormsBuildTheirCursorAndAppendWhenItIsOpen) {
  s.exchange->set("own") = {"Sys_Cont"};
  const std::string attr =
      "<NewDataSet><c_sys_cont><ano_eje type=\"C\" width=\"4\"/><monto type=\"N\" width=\"10\" precision=\"2\"/>"
      "<bad-name type=\"C\" width=\"3\"/><fecha type=\"D\"/><x type=\"C\" width=\"(1)\"/></c_sys_cont>"
      "<c_sys_cont><ano_eje value=\"2007\"/><monto value=\"5.5\"/><bad-name value=\"q\"/><fecha value=\"01/02/2007\"/></c_sys_cont>"
      "</NewDataSet>";
  write(receive("Sys_Cont_A.xml"), attr);
  ASSERT_TRUE(dom_loadxml(s, kAttributeForm, receive("Sys_Cont_A.xml"), "own", true));
  XbaseEngine::WorkArea* c = engine.area("c_Sys_Cont");
  ASSERT_NE(c, nullptr);
  ASSERT_EQ(c->table->fieldCount(), 3);
  EXPECT_EQ(xbase::fieldTypeText(c->table->field(1)), "N(10,2)");
  const std::string element =
      "<NewDataSet><c_sys_cont><ano_eje><type>\"C\"</type><width>\"10\"</width></ano_eje></c_sys_cont>"
      "<c_sys_cont><ano_eje><value>\"2008\"</value></ano_eje><monto><value>\"1+1\"</value></monto></c_sys_cont>"
      "</NewDataSet>";
  write(receive("Sys_Cont_B.xml"), element);
  // The file describes ano_eje with width 10, but the open cursor decides, and only the values are
  // taken. The quotes around a value are removed, and 1+1 is not worked out but gives 0.00.
  ASSERT_TRUE(dom_loadxml(s, kElementForm, receive("Sys_Cont_B.xml"), "own", true));
  EXPECT_EQ(c->table->fieldCount(), 3);  // the open cursor keeps its fields
  EXPECT_EQ(rows("c_Sys_Cont", {"ano_eje", "monto", "fecha"}),
            (std::vector<std::string>{"2007|5.50|2007-02-01", "2008|0.00|{}"}));
  // Closes the cursor, so the next read builds it from the file's own description: one field of
  // width 10, and monto is dropped. The pointer c is no longer good after this, so the area is
  // asked for again.
  cierra_dbf(s, "01", "own");
  write(receive("Sys_Cont_B.xml"), element);
  ASSERT_TRUE(dom_loadxml(s, kElementForm, receive("Sys_Cont_B.xml"), "own", true));
  ASSERT_EQ(engine.area("c_Sys_Cont")->table->fieldCount(), 1);
  EXPECT_EQ(xbase::fieldTypeText(engine.area("c_Sys_Cont")->table->field(0)), "C(10)");
  EXPECT_EQ(rows("c_Sys_Cont", {"ano_eje"}), (std::vector<std::string>{"2008"}));
}

TEST_F(ReaderTest, TheSystemSettingsOfSysAreReadWhenTheirSetOpens) {
  // Has to come before abre_tablas, which calls the reader when it opens Sys_Cont. The value 123
  // is zero-filled to the unit code 000123.
  installSettingsReader(s);
  write((dir.path / "SYS" / "Sys_Cont_000123.XML").string(),
        "<NewDataSet><c_sys_cont><sec_ejec type=\"C\" width=\"6\"/></c_sys_cont>"
        "<c_sys_cont><sec_ejec value=\"123\"/></c_sys_cont></NewDataSet>");
  arma_arreglo(s, "CS");
  abre_tablas(s, "");
  EXPECT_EQ(rows("c_Sys_Cont", {"sec_ejec"}), (std::vector<std::string>{"000123"}));
}

// Control records merged into Control_Transmision.
struct MergeTest : ReaderTest {
  // One control record as a file delivers it. The modulo XX is there to show that the merge stores
  // TM whatever the file says.
  std::string control(const std::string& archivo, const std::string& sub, const std::string& type,
                      const std::string& state = "0", const std::string& sec = "000000") {
    return "<c_control_transmision ano_eje=\"2007\" sec_ejec=\"" + sec + "\" archivo=\"" + archivo +
           "\" ambiente=\"\" modulo=\"XX\" submodulo=\"" + sub + "\" tipo_unidad=\"" + type + "\" estado_envio=\"" + state +
           "\" arc_envio=\"" + file + "\"/>";
  }
  std::vector<std::string> table() {
    return rows("Control_Transmision", {"sec_ejec", "archivo", "ambiente", "modulo", "submodulo", "estado_envio", "arc_envio"});
  }
};

// A1 is for unit type R and is refused: a box is shown, and its cursor row is set to state 1 and
// does not reach the table. B2 keeps its name and gets submodulo VEX. The MAS row is stored under
// the transmission name of the file, with ambiente 07 from characters 12 and 13 of its archivo
// TMDMA00012307.
TEST_F(MergeTest, RowsAreRefusedForAnotherUnitTypeAndPreparedOtherwise) {
  boxes.answer(platform::BoxResult::Ok);
  ASSERT_TRUE(read("<NewDataSet>" + control("A1", "", "R") + control("B2", "", "M") + control("TMDMA00012307" + std::string(27, '9'), "MAS", "M") +
                   "</NewDataSet>"));
  ASSERT_EQ(boxes.boxes().size(), 1u);
  EXPECT_EQ(boxes.boxes()[0].text, "Archivo " + file + " no corresponde al Tipo de Unidad ");
  EXPECT_EQ(boxes.boxes()[0].title, "Mensaje - Consulte con Soporte");
  EXPECT_EQ(rows("c_Control_Transmision", {"archivo", "estado_envio"})[0], "A1|1");
  const std::string tm = transmissionOf(file);
  EXPECT_EQ(table(), (std::vector<std::string>{"000123|B2||TM|VEX|0|" + file, "000123|" + tm + "|07|TM|MAS|0|" + file}));
}

TEST_F(MergeTest, ALoadedTransmissionIsUpdatedOnlyUnderMas) {
  ASSERT_TRUE(read("<NewDataSet>" + control("B2", "", "M") + "</NewDataSet>"));
  RowMerger m(s);
  // Stands in for a finished load by setting row 1 to state 1. The change is buffered until save
  // writes it.
  m.set("Control_Transmision", 1, "estado_envio", xbase::Value::string("1"));
  ASSERT_TRUE(m.save("Control_Transmision", nullptr));
  // Without closing the work cursor the next read would append to it and merge the earlier record
  // once more.
  cierra_dbf(s, "01", "");
  ASSERT_TRUE(read("<NewDataSet>" + control("B2", "", "M", "0", "000123") + "</NewDataSet>"));
  // B2 is already loaded and its record is not MAS, so state 1 stays.
  EXPECT_EQ(rows("Control_Transmision", {"archivo", "estado_envio"}), (std::vector<std::string>{"B2|1"}));
  cierra_dbf(s, "01", "");
  ASSERT_TRUE(read("<NewDataSet>" + control(transmissionOf(file), "MAS", "M") + "</NewDataSet>"));
  // The MAS transmission was appended as row 2; it is marked as loaded, then sent again.
  m.set("Control_Transmision", 2, "estado_envio", xbase::Value::string("1"));
  ASSERT_TRUE(m.save("Control_Transmision", nullptr));
  cierra_dbf(s, "01", "");
  ASSERT_TRUE(read("<NewDataSet>" + control(transmissionOf(file), "MAS", "M") + "</NewDataSet>"));
  // The second MAS delivery puts its row back to 0, ready to be loaded again, and adds no new one.
  EXPECT_EQ(rows("Control_Transmision", {"archivo", "submodulo", "estado_envio"}),
            (std::vector<std::string>{"B2|VEX|1", transmissionOf(file) + "|MAS|0"}));
}

}  // namespace
}  // namespace kova
