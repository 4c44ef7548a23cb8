/*
 * Runs catch_txt() over catalogue text files placed in a Transfer folder, then checks the tables,
 * the report for each file, the messages and whether the file is still there. The fixture builds
 * an installation with the catalogue schema, op() and fase() compose fixed-width lines, write()
 * stores them, and rows() and count() read the outcome. Tables are seeded before the import,
 * because much of what is checked is how a file meets existing, deleted and other years' rows. A
 * loaded file leaves Transfer, while a refused or unrecognised one stays there and can be met
 * again by a later run in the same test.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "kova/upkeep/catalogue_import.h"
#include "kova/upkeep/tests/upkeep_fixture.h"
#include "platform/file.h"

namespace kova::testing {
namespace {

using platform::BoxResult;

struct Catalogue : ::testing::Test, Installation {
  Catalogue() {
    // The schema has to be assigned before build(), and Transfer has to exist before write(),
    // because an ofstream does not create directories and would fail silently.
    schema = upkeep::catalogueSchema();
    build();
    fs::create_directories(dir.path / "Transfer");
    s.globals.gcrutacli = dir.str() + "/";
  }
  fs::path transfer(const std::string& name) const { return dir.path / "Transfer" / name; }
  void write(const std::string& name, const std::string& bytes) const {
    // Binary mode keeps CR and LF exactly as given, which the line-ending cases depend on. Opening
    // truncates, so writing a name again replaces the earlier content, and the temporary stream
    // closes at the end of the statement, before catch_txt() reads the file.
    std::ofstream(transfer(name), std::ios::binary) << bytes;
  }
  bool inTransfer(const std::string& name) const { return fs::exists(transfer(name)); }
};

// "INS" + ano_eje + operacion + ciclo + clasificador(6) + nombre(30).
std::string op(const std::string& action, const std::string& year, const std::string& code, const std::string& cls,
               const std::string& name) {
  // Pads or cuts the name to 30 bytes. The class code is not padded, so it has to be six
  // characters long: with an empty one, the first six bytes of the name fall in the clasificador
  // columns.
  std::string n = name;
  n.resize(30, ' ');
  return action + year + code + "G" + cls + n + "\r\n";
}
// The phase letter and the three-digit sequence follow the cycle directly; they come back as fase
// and secuencia in OPERACION_TEMP.
std::string fase(const std::string& year, const std::string& code, const std::string& f, const std::string& seq) {
  return "INS" + year + code + "G" + f + seq + "FASE                \r\n";
}

// INS and UPD behave alike here: either one replaces a row whose key exists and adds it otherwise.
// INS on 0001 replaces, while UPD on 0002 adds.
TEST_F(Catalogue, ActionsInsertReplaceDeleteAndSkip) {
  insert("OPERACION", {{{"ano_eje", "2008"}, {"operacion", "0001"}, {"ciclo", "G"}, {"nombre", "VIEJA"}},
                       {{"ano_eje", "2008"}, {"operacion", "0003"}, {"ciclo", "G"}, {"nombre", "BORRADA"}},
                       {{"ano_eje", "2008"}, {"operacion", "0005"}, {"ciclo", "G"}, {"nombre", "QUEDA"}}});
  insert("OPERACION", {{{"ano_eje", "2008"}, {"operacion", "0004"}, {"nombre", "MUERTA"}}}, /*deleted=*/true);
  // Eight lines: 0002 and 0006 are inserted, 0001 and 0004 replaced, 0003 deleted. The three
  // ignored ones are the DEL of 0009, which has no row, the lower-case "ins" and the blank action.
  // The last line stops after the operation code and still loads, leaving the other fields blank.
  write("tabla_18_11.txt", op("INS", "2008", "0001", "231511", "NUEVA") + op("UPD", "2008", "0002", "231512", "AGREGADA") +
                               op("DEL", "2008", "0003", "", "") + op("DEL", "2008", "0009", "", "") +
                               op("ins", "2008", "0005", "", "NO") + op("   ", "2008", "0005", "", "NO") +
                               op("UPD", "2008", "0004", "231513", "REVIVIDA") + "INS20080006\r\n");
  const auto reports = catch_txt(s);
  ASSERT_EQ(reports.size(), 1u);
  const auto& r = reports[0];
  EXPECT_TRUE(r.loaded) << r.error;
  EXPECT_EQ(r.lines, 8u);
  EXPECT_EQ(r.inserted, 2u);
  EXPECT_EQ(r.replaced, 2u);
  EXPECT_EQ(r.deleted, 1u);
  EXPECT_EQ(r.ignored, 3u);
  EXPECT_FALSE(inTransfer("tabla_18_11.txt"));
  // Rows come in physical order, which shows that 0004 was brought back in its old record: it
  // stands before 0002 and 0006, which were appended.
  EXPECT_EQ(rows("OPERACION", {"operacion", "clasificador", "nombre"}),
            (std::vector<std::string>{"0001|231511|NUEVA", "0005||QUEDA", "0004|231513|REVIVIDA", "0002|231512|AGREGADA",
                                      "0006||"}));
}

// The first record has a leap day and a negative amount set to the right of its 14 columns. The
// second leaves date and amount blank, which read as an empty date and 0.00, and ends in a bare
// LF, which is accepted.
TEST_F(Catalogue, ValuesAreReadExactlyByTheirType) {
  //            ano  mayor nombre(30)                      t fecha    a saldo(14)
  write("TABLA_19_01.TXT", "INS2008" "9101" + std::string("CUENTA DE ORDEN") + std::string(15, ' ') + "X" +
                               "20080229" "T" + "   -1234567.89" + "\r\n" + "INS2007" "0101" + std::string(30, ' ') +
                               " " + "        " + "F" + "              \n");
  const auto r = catch_txt(s).at(0);
  ASSERT_TRUE(r.loaded) << r.error;
  // tipo_ctb follows the first digit of mayor, whatever the file said.
  EXPECT_EQ(rows("PLAN_CTB_MAYOR", {"ano_eje", "mayor", "tipo_ctb", "fecha_alta", "activo", "saldo"}),
            (std::vector<std::string>{"2008|9101|2|2008-02-29|T|-1234567.89", "2007|0101|3||F|0.00"}));
}

// The file brings just account 0901 of 2008, yet the 2005 row changes from X to 1 because its
// account begins with 1. The new row gets 3, for a first digit of 0.
TEST_F(Catalogue, ALedgerLoadSetsTheKindOfEveryAccountOfEveryYear) {
  insert("PLAN_CTB_MAYOR", {{{"ano_eje", "2005"}, {"mayor", "1101"}, {"tipo_ctb", "X"}}});
  insert("PLAN_CTB_MAYOR", {{{"ano_eje", "2004"}, {"mayor", "9101"}}}, /*deleted=*/true);
  write("TABLA_19_01.TXT", "INS20080901\r\n");
  ASSERT_TRUE(catch_txt(s).at(0).loaded);
  EXPECT_EQ(rows("PLAN_CTB_MAYOR", {"ano_eje", "tipo_ctb"}), (std::vector<std::string>{"2005|1", "2008|3"}));
  open();
  ASSERT_TRUE(opentable(s, "PLAN_CTB_MAYOR", "", "", "", "EXCLUSIVE", 1));
  upkeep::UpkeepTable t(s, "PLAN_CTB_MAYOR");
  // Record 2 is the 2004 row, as both inserts came before the load. It is read by record number
  // because rows() leaves deleted rows out; its account 9101 gives kind 2.
  EXPECT_EQ(t.text(t.read(2), "tipo_ctb"), "2");  // the deleted row too
  engine.close("PLAN_CTB_MAYOR");
}

// Three files work in sequence: 18_01 brings the operations of 2008, 18_02 their phases, and 18_11
// then deletes operation 0008 along with its phase.
TEST_F(Catalogue, TheYearsOperationCatalogueIsRebuiltAndChangeFilesRemoveDependents) {
  auto row = [](std::string op_code, std::string f) {
    return Row{{"ano_eje", "2008"}, {"operacion", op_code}, {"ciclo", "G"}, {"fase", f}};
  };
  // No file names operation 0007, so its 2008 rows can disappear only through the purge of the
  // year. The 2007 row has to survive that purge.
  insert("OPERACION_FASE", {row("0007", "C"), row("0008", "C"), Row{{"ano_eje", "2007"}, {"operacion", "0007"}}});
  insert("OPERACION_CUENTA", {row("0007", "C"), row("0008", "D")});
  insert("OPERACION_CUENTA_UE2", {row("0008", "D")});
  insert("TO", {{{"ano_eje", "2008"}, {"ciclo", "G"}, {"clasificador", "999999"}}});
  insert("OPERACION_TEMP", {{{"ano_eje", "2007"}, {"ciclo", "G"}, {"clasificador", "111111"}}});
  // The four parts join into a classifier: 2, 3, 15 and 12 make 231512. The row made up of zeros
  // must yield no defaults.
  insert("ELEMENTO_GASTO", {{{"ano_eje", "2008"}, {"categ_gasto", "2"}, {"grupo_gasto", "3"}, {"modalidad_gasto", "15"},
                             {"elemento_gasto", "12"}},
                            {{"ano_eje", "2008"}, {"categ_gasto", "2"}, {"grupo_gasto", "3"}, {"modalidad_gasto", "15"},
                             {"elemento_gasto", "11"}},
                            {{"ano_eje", "2008"}, {"categ_gasto", "0"}, {"grupo_gasto", "0"}, {"modalidad_gasto", "00"},
                             {"elemento_gasto", "00"}}});
  insert("ELEMENTO_INGRESO", {{{"ano_eje", "2008"}, {"clase_ingreso", "1"}, {"tipo_ingreso", "2"},
                               {"sub_tipo_ingreso", "01"}, {"elemento_ingreso", "01"}}});
  write("TABLA_18_01.TXT", op("INS", "2008", "0001", "231511", "UNO") + op("INS", "2008", "0002", "231512", "DOS") +
                               op("INS", "2008", "0008", "231599", "OCHO"));
  write("TABLA_18_02.TXT", fase("2008", "0001", "C", "000") + fase("2008", "0001", "D", "000") +
                               fase("2008", "0002", "C", "001") + fase("2008", "0008", "D", "000"));
  write("TABLA_18_11.TXT", op("DEL", "2008", "0008", "", ""));
  const auto reports = catch_txt(s);
  ASSERT_EQ(reports.size(), 3u);
  for (const auto& r : reports) EXPECT_TRUE(r.loaded) << r.file << ": " << r.error;
  EXPECT_EQ(rows("OPERACION", {"operacion"}), (std::vector<std::string>{"0001", "0002"}));
  EXPECT_EQ(rows("OPERACION_FASE", {"ano_eje", "operacion", "fase"}),
            (std::vector<std::string>{"2007|0007|", "2008|0001|C", "2008|0001|D", "2008|0002|C"}));
  EXPECT_EQ(count("OPERACION_CUENTA"), 0u);
  EXPECT_EQ(count("OPERACION_CUENTA_UE2"), 0u);
  EXPECT_EQ(count("TO"), 0u);
  // The phases' combinations, then the defaults of the classifiers not covered with sequence 000.
  EXPECT_EQ(rows("OPERACION_TEMP", {"ano_eje", "ciclo", "clasificador", "secuencia", "fase"}),
            (std::vector<std::string>{"2007|G|111111||", "2008|G|231511|000|C", "2008|G|231511|000|D",
                                      "2008|G|231512|001|C", "2008|G|231599|000|D", "2008|G|231512|999|C",
                                      "2008|G|231512|999|D", "2008|G|231512|999|G", "2008|G|231512|999|P",
                                      "2008|G|231512|999|R", "2008|I|120101|999|D", "2008|I|120101|999|R"}));
}

TEST_F(Catalogue, ADeleteInTheYearsFileRemovesOnlyTheOperation) {
  insert("OPERACION", {{{"ano_eje", "2009"}, {"operacion", "0001"}, {"ciclo", "G"}}});
  insert("OPERACION_FASE", {{{"ano_eje", "2009"}, {"operacion", "0001"}, {"ciclo", "G"}, {"fase", "C"}}});
  write("TABLA_18_01.TXT", op("INS", "2009", "0001", "", "") + op("DEL", "2009", "0001", "", ""));
  ASSERT_TRUE(catch_txt(s).at(0).loaded);
  EXPECT_EQ(count("OPERACION"), 0u);
  EXPECT_EQ(count("OPERACION_FASE"), 0u);  // the purge of the year did that, not the delete
  // The phase loads although operation 0001 no longer exists: the import does not ask for a parent
  // row.
  write("TABLA_18_12.TXT", fase("2009", "0001", "C", "000"));
  write("TABLA_18_13.TXT", "");  // empty: refused, and the one before still loads
  boxes.answer(BoxResult::Ok);
  const auto reports = catch_txt(s);
  EXPECT_TRUE(reports.at(0).loaded);
  EXPECT_FALSE(reports.at(1).loaded);
  EXPECT_EQ(count("OPERACION_FASE"), 1u);
}

// One bad line refuses the file, including good lines after it: the bare CR and UTF-8 cases both
// carry a second record, and the ledger table still has to be empty.
TEST_F(Catalogue, ABadFileIsRefusedWholeAndStays) {
  insert("OPERACION", {{{"ano_eje", "2008"}, {"operacion", "0001"}, {"nombre", "ANTES"}}});
  struct Case {
    const char* name;
    std::string bytes;
    const char* says;
  };
  const std::vector<Case> cases = {
      {"letters in a number", "INS2008" "9101" + std::string(30, ' ') + "1" "20080101" "T" "   12A4567.89\r\n",
       "line 1: field SALDO is not a number"},
      {"a date that does not exist", "INS20089101" + std::string(30, ' ') + "1" "20070230\r\n", "line 1: field FECHA_ALTA"},
      {"a CR without LF", "INS20089101\rINS20089102\r\n", "line 1: a carriage return"},
      {"an empty file", "", "the file is empty"},
      {"UTF-8", "INS20089101Año contable\r\nINS20089102\r\n", "line 1: the file is in UTF-8"},
      {"one huge line", "INS20089101" + std::string(70000, 'x'), "line 1: the line is longer"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    write("TABLA_19_01.TXT", c.bytes);
    // Each refusal shows a box, so its answer is set before the run. The refused file is still in
    // Transfer at the next turn of the loop, where write() overwrites it.
    boxes.answer(BoxResult::Ok);
    const auto r = catch_txt(s).at(0);
    EXPECT_FALSE(r.loaded);
    EXPECT_NE(r.error.find(c.says), std::string::npos) << r.error;
    EXPECT_TRUE(inTransfer("TABLA_19_01.TXT"));
    ASSERT_FALSE(boxes.boxes().empty());
    EXPECT_NE(boxes.lastBox().text.find("TABLA_19_01.TXT"), std::string::npos) << boxes.lastBox().text;
    EXPECT_EQ(count("PLAN_CTB_MAYOR"), 0u);
  }
}

// Uses a plain Installation because the schema has to be changed before build(), which the
// Catalogue fixture has already called in its constructor.
TEST(CatalogueSave, AFailedSaveUndoesTheFileButNotThePurge) {
  Installation in;
  in.schema = upkeep::catalogueSchema();
  for (auto& t : in.schema)
    if (t.name == "OPERACION") t.tags.push_back({"nombre", "nombre", false});
  in.build();
  fs::create_directories(in.dir.path / "Transfer");
  in.insert("OPERACION_FASE", {{{"ano_eje", "2008"}, {"operacion", "0007"}, {"ciclo", "G"}, {"fase", "C"}}});
  in.insert("OPERACION", {{{"ano_eje", "2007"}, {"operacion", "0001"}, {"nombre", "UNO"}}});
  // A second candidate tag refuses a name the file brings twice, at the save.
  in.open();
  in.engine.database()->addTag("OPERACION", [] {
    xbase::TagDef t{"nombre_u", "nombre"};
    t.candidate = true;
    return t;
  }());
  // With an empty class code, DOS and UNO land in the clasificador columns and both lines bring a
  // blank nombre. That is the value the candidate tag meets twice.
  std::ofstream(in.dir.path / "Transfer" / "TABLA_18_01.TXT", std::ios::binary)
      << op("INS", "2008", "0002", "", "DOS") << op("INS", "2008", "0003", "", "UNO");
  in.boxes.answer(BoxResult::Ok);
  const auto r = catch_txt(in.s).at(0);
  EXPECT_FALSE(r.loaded);
  EXPECT_EQ(in.boxes.lastBox().title, "Actualizar Maestros");
  EXPECT_TRUE(fs::exists(in.dir.path / "Transfer" / "TABLA_18_01.TXT"));
  // Neither line of the file remains, and the 2007 row is as it was. The phase of 0007 is gone all
  // the same, so a retry starts from a purged year.
  EXPECT_EQ(in.rows("OPERACION", {"ano_eje", "operacion"}), std::vector<std::string>{"2007|0001"});
  EXPECT_EQ(in.count("OPERACION_FASE"), 0u);  // the purge stays done
}

// Two reasons for a file to stay: prefix 21 belongs to no table, and prefix 22 leads to TO, whose
// tag here is called "otro" instead of TO.
TEST_F(Catalogue, UnknownPrefixesAndMissingTagsKeepTheirFiles) {
  write("TABLA_21_01.TXT", "INS2008\r\n");
  Installation other;
  other.schema = {{"TO", "ano_eje C(4), ciclo C(1), clasificador C(6), nombre C(30)", {{"otro", "ano_eje", true}}}};
  other.build();
  fs::create_directories(other.dir.path / "Transfer");
  std::ofstream(other.dir.path / "Transfer" / "TABLA_22_01.TXT", std::ios::binary) << "INS2008G231511\r\n";
  const auto r = catch_txt(other.s).at(0);
  EXPECT_FALSE(r.loaded);
  EXPECT_EQ(other.boxes.statusTexts().at(3), "No existe indice : TO en la tabla : TO");
  EXPECT_TRUE(fs::exists(other.dir.path / "Transfer" / "TABLA_22_01.TXT"));
  // The second run shows that an unrecognised file is reported again with an empty table name and
  // is not consumed by having been seen once.
  for (int run = 0; run < 2; ++run) {
    const auto reports = catch_txt(s);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].table, "");
    EXPECT_TRUE(inTransfer("TABLA_21_01.TXT"));
  }
}

}  // namespace
}  // namespace kova::testing
