/*
 * Builds small installations on disk, runs kovamnt on them and checks the tables, tags and records
 * left behind, along with the boxes and status texts shown. Order matters in a kovamnt test:
 * tables go into the container, definition files go into SYS, Ok answers are queued if error boxes
 * are expected, open() gives the container to the session, and only then does the upgrade run.
 * Results are read back through the catalogue, through opened members or as a byte snapshot of
 * DATA. SchemaUpgradeTest shares one rich installation, while the SchemaUpgradeEdges tests each
 * build a minimal one for a narrow rule.
 */
#include <gtest/gtest.h>

#include "kova/upgrade/schema_upgrade.h"
#include "kova/upgrade/tests/upgrade_fixture.h"
#include "xbase/dbc.h"

namespace kova {
namespace {

using testing::CursorText;
using testing::col;
namespace fs = std::filesystem;

// Row values are matched to these names by position when the XML is written, so a field added here
// needs a value at the same place in the rows that use the list.
const std::vector<std::string> kFileFields = {"table_name C 30", "estado C 1", "fecha_creacion T"};
const std::vector<std::string> kFldsFields = {"table_name C 30", "field_name C 30", "field_type C 1", "field_len N 3",
                                              "field_dec N 2",   "field_null N 1",  "field_defa C 20"};
const std::vector<std::string> kModiFields = {"tipo C 3",         "table_name C 40", "estado C 1",
                                              "fecha_creacion T", "campo C 30",      "tipo_dato C 12"};
// The day comes first in these texts. Mode "2" filters from 1 January 2007, so a row dated k2007
// passes and one dated k2006 is left out; mode "1" takes both.
constexpr const char* k2007 = "20/06/2007 18:00:00";
constexpr const char* k2006 = "01/06/2006 10:00:00";

struct SchemaUpgradeTest : ::testing::Test {
  testing::UpgradeInstallation inst;
  UpgradeOptions options;

  void SetUp() override {
    // The same text is looked for in two places later: it must be in the new Users row and absent
    // from the recorded lines.
    options.settings.adminInitialPassword = std::string("s3cret");
    // monto starts as text, giving the N(12, 2) change a plain number, a blank and a number with a
    // leading space to convert. Two of the four tags use nombre, one with spaces round the plus
    // sign and one without, and both must go with that column.
    inst.table("cliente", {col("codigo", 'C', 5), col("nombre", 'C', 20), col("monto", 'C', 10), col("fecha", 'D')},
               {{"A1", "Ana", "12.50", "20070101"}, {"B2", "Bea", "", ""}, {"C3", "Cid", " -3", ""}},
               {{"codigo", "codigo"}, {"codnom", "codigo+nombre"}, {"nomcod", "nombre + codigo"}, {"fech", "DTOS(fecha)"}});
    // The third row starts with "*" and is stored deleted, so only the rates of 001 and 002 are
    // expected in Tipo_Cambio_Mep.
    inst.table("tipo_cambio", {col("organismo", 'C', 3), col("fecha", 'D'), col("monto", 'N', 10, 4)},
               {{"001", "20070105", "3.25"}, {"002", "20070105", "3.3"}, {"*", "003", "20070106", "1"}});
    // With the field cod_credito the table is in its old structure, and the drop row removes it
    // whole. DBF field names hold ten characters, so the key uses the cut form cod_credit.
    inst.table("CREDITO", {col("cod_credito", 'C', 4)}, {{"0001"}}, {{"cod", "cod_credit"}});
    inst.table("retirada", {col("a", 'C', 1)}, {{"x"}});
    inst.table("keep", {col("a", 'C', 1)});
    inst.table("Par_Ope", {col("ano_proceso", 'C', 4), col("mes_proceso", 'C', 2)});
    inst.table("Users", {col("cuser_id", 'C', 8), col("cuserlname", 'C', 40), col("cpassword", 'C', 20),
                         col("tipo_ue", 'C', 2), col("sec_ejec", 'C', 8), col("cmenu_id", 'C', 2), col("cestado", 'N', 1)},
               {{"ANA", "Ana", "x", "01", "00000123", "01", "1"}});
    // The error texts count rows from one, and rows that are skipped still count. Row 5 of
    // c_sys_file has a name that climbs out of the folder, and row 10 of c_sys_flds gives a
    // numeric field a text default; both are refused.
    inst.sys("Sys_Dbf_2007M.XML",
             {{"c_sys_file",
               kFileFields,
               {{"Tipo_Cambio_Mep.DBF", "A", k2007},
                {"tipo_cambio.DBF", "A", k2007},
                {"OLD_T.DBF", "A", k2006},
                {"cliente.DBF", "A", k2007},
                {"..\\x.DBF", "A", k2007},
                {"inactiva.DBF", "I", k2007},
                {"BADCOL.DBF", "A", k2007}}},
              {"c_sys_flds",
               kFldsFields,
               {{"Tipo_Cambio_Mep.DBF", "organismo", "C", "3", "0", "0", ""},
                {"Tipo_Cambio_Mep.DBF", "fecha", "D", "8", "0", "0", ""},
                {"Tipo_Cambio_Mep.DBF", "monto", "N", "10", "4", "0", "0"},
                {"Tipo_Cambio_Mep.DBF", "fecha_registro", "T", "8", "0", "1", ""},
                {"tipo_cambio.DBF", "codigo", "C", "3", "0", "0", "'PEN'"},
                {"tipo_cambio.DBF", "fecha", "D", "8", "0", "0", ""},
                {"OLD_T.DBF", "a", "C", "1", "0", "0", ""},
                {"inactiva.DBF", "a", "C", "1", "0", "0", ""},
                {"BADCOL.DBF", "a", "C", "2", "0", "0", ""},
                {"BADCOL.DBF", "b", "N", "5", "0", "0", "'text'"}}}});
    inst.sys("Sys_Modi_2007M.XML",
             {{"c_sys_drop", {"table_name C 30", "estado C 1"},
               {{"retirada.DBF", "A"}, {"CREDITO.DBF", "A"}, {"noexiste.DBF", "A"}, {"keep.DBF", "I"}}},
              {"c_sys_modi",
               kModiFields,
               {{"ADD", "DATA\\cliente.DBF", "A", k2007, "correo_electronico", "C(30)"},
                {"ADD", "cliente.DBF", "A", k2007, "codigo", "C(5)"},
                {"ADD", "cliente.DBF", "A", k2006, "viejo", "C(2)"},
                {"ALT", "cliente.DBF", "A", k2007, "monto", "N(12, 2)"},
                {"ALT", "cliente.DBF", "A", k2007, "nada", "N(3)"},
                {"DRP", "cliente.DBF", "A", k2007, "nombre", ""},
                {"ADD", "cliente.DBF", "A", k2007, "malo", "X(3)"},
                {"ADD", "cliente.DBF", "I", k2007, "inactivo", "C(3)"},
                {"DRP", "cliente.DBF", "A", k2007, "nombre", ""}}}});
    inst.answerOk(20);
    // Comes last, because table() opens the container by itself to add members and here the
    // session takes it exclusively.
    inst.open();
  }

  // A table missing from the catalogue gives an empty list, so a comparison fails with readable
  // output instead of reading through an empty result.
  std::vector<std::string> fieldNames(const std::string& table) {
    std::vector<std::string> out;
    const auto t = inst.db().catalogue().table(table);
    if (t)
      for (const auto& f : t->fields) out.push_back(f.name);
    return out;
  }
  std::vector<std::string> tagNames(const std::string& table) {
    std::vector<std::string> out;
    const auto t = inst.db().catalogue().table(table);
    if (t)
      for (const auto& g : t->tags) out.push_back(g.name);
    return out;
  }
};

TEST_F(SchemaUpgradeTest, ModeTwoCarriesOutTheDefinitionsAndASecondRunChangesNothing) {
  std::vector<std::string> plan;
  // plan is captured by reference and the second run uses the same options, so it has to outlive
  // both calls.
  options.record = [&](const std::string& line) { plan.push_back(line); };
  kovamnt(inst.s, "1", "2", options);

  // Three bad rows, each refused alone with its row named.
  const auto errors = inst.errorTexts();
  // This must be an ASSERT, because the next lines index errors 0 to 2. The message tests for an
  // empty list first, since errors[0] would not exist then.
  ASSERT_EQ(errors.size(), 3u) << (errors.empty() ? "" : errors[0]);
  EXPECT_NE(errors[0].find("c_Sys_File row 5"), std::string::npos) << errors[0];
  EXPECT_NE(errors[1].find("c_Sys_Flds row 10"), std::string::npos) << errors[1];
  EXPECT_NE(errors[2].find("c_Sys_Modi row 7"), std::string::npos) << errors[2];

  xbase::Database& db = inst.db();
  EXPECT_FALSE(db.catalogue().table("retirada"));
  EXPECT_FALSE(fs::exists(inst.data() / "retirada.dbf"));
  EXPECT_FALSE(db.catalogue().table("CREDITO"));  // the old structure
  EXPECT_TRUE(db.catalogue().table("keep"));       // inactive drop row
  EXPECT_FALSE(db.catalogue().table("OLD_T"));     // defined before 2007
  EXPECT_FALSE(db.catalogue().table("inactiva"));
  EXPECT_FALSE(db.catalogue().table("BADCOL"));

  // tipo_cambio in its old structure went and came back new; its rates are in the successor.
  EXPECT_EQ(fieldNames("tipo_cambio"), (std::vector<std::string>{"codigo", "fecha"}));
  EXPECT_EQ(fieldNames("Tipo_Cambio_Mep"), (std::vector<std::string>{"organismo", "fecha", "monto", "fecha_registro"}));
  // No definition row names a tag, so inx1 is made by the upgrade itself.
  EXPECT_EQ(tagNames("Tipo_Cambio_Mep"), (std::vector<std::string>{"inx1"}));
  {
    xbase::Member m = db.openTable("Tipo_Cambio_Mep", false);
    ASSERT_EQ(m.table->recordCount(), 2u);
    m.table->go(2);
    EXPECT_EQ(m.table->getValue("organismo").asString(), "002");
    // Decimal takes the digits and then the scale, so (33, 1) is 3.3, the rate stored for 002.
    EXPECT_EQ(m.table->getValue("monto").asDecimal(), xbase::Decimal(33, 1));
    // Fields are numbered from 0 although records start at 1: field 3 is fecha_registro, whose
    // field_null value is 1.
    EXPECT_TRUE(m.table->field(3).nullable);
  }

  // cliente: a long column added, monto converted, nombre dropped with both tags that use it.
  EXPECT_EQ(fieldNames("cliente"), (std::vector<std::string>{"codigo", "monto", "fecha", "correo_electronico"}));
  EXPECT_EQ(tagNames("cliente"), (std::vector<std::string>{"codigo", "fech"}));
  {
    xbase::Member m = db.openTable("cliente", false);
    EXPECT_EQ(xbase::fieldTypeText(m.table->field(1)), "N(12,2)");
    std::vector<std::string> montos;
    // With nombre gone, monto is field 1. A deleted record would show as "*", so the list proves
    // in one comparison that the three records are still live, that the blank became 0.00 and that
    // " -3" became -3.00.
    for (std::uint32_t r = 1; r <= 3; ++r) montos.push_back(m.table->readRecord(r).deleted() ? "*" : m.table->getValue(m.table->readRecord(r), 1).asDecimal().toString(2));
    EXPECT_EQ(montos, (std::vector<std::string>{"12.50", "0.00", "-3.00"}));
    EXPECT_EQ(m.index->check(), "");
  }
  // The message is built only when the check fails, so element 0 is not asked of an empty result.
  EXPECT_TRUE(db.validate().empty()) << db.validate()[0].message;

  // The parameter record and the administrator, with the settings' password.
  {
    xbase::Member p = db.openTable("Par_Ope", false);
    ASSERT_EQ(p.table->recordCount(), 1u);
    p.table->go(1);
    // The table itself stores the ten-character name, so ano_proceso has to be read as ano_proces.
    EXPECT_EQ(p.table->getValue("ano_proces").asString(), "2006");
    xbase::Member u = db.openTable("Users", false);
    ASSERT_EQ(u.table->recordCount(), 2u);
    u.table->go(2);
    EXPECT_EQ(u.table->getValue("cuser_id").asString(), "KOVAADMI");
    // Character values come back padded with blanks to the field width, here 20, so only the first
    // six characters are compared.
    EXPECT_EQ(u.table->getValue("cpassword").asString().substr(0, 6), "s3cret");
    EXPECT_EQ(u.table->getValue("sec_ejec").asString(), "00000123");
  }
  bool secretShown = false;
  for (const auto& line : plan) secretShown = secretShown || line.find("s3cret") != std::string::npos;
  EXPECT_FALSE(secretShown);
  const auto statuses = inst.boxes.statusTexts();
  EXPECT_NE(std::find(statuses.begin(), statuses.end(), "Creando la tabla Tipo_Cambio_Mep.DBF"), statuses.end());
  const auto shown = inst.boxes.boxes();
  EXPECT_TRUE(std::none_of(shown.begin(), shown.end(), [](const auto& b) { return b.title == "Proceso"; }))
      << "mode \"2\" shows no closing box";

  // Comparing bytes is stricter than comparing rows: a second run that rewrote a file with equal
  // rows but other bytes would fail too.
  const auto before = testing::snapshot(inst.data());
  kovamnt(inst.s, "1", "2", options);
  EXPECT_EQ(inst.errorTexts().size(), 6u);  // the same three bad rows again
  EXPECT_EQ(testing::snapshot(inst.data()), before);
}

// Without the date limit the 2006 rows count as well, so OLD_T is created and viejo is added.
// viejo ends up last because its ADD row follows the one for correo_electronico and new columns go
// to the end.
TEST_F(SchemaUpgradeTest, ModeOneTakesEveryRowAndEndsWithTheBox) {
  kovamnt(inst.s, "1", "1", options);
  EXPECT_TRUE(inst.db().catalogue().table("OLD_T"));
  EXPECT_EQ(fieldNames("cliente").back(), "viejo");
  EXPECT_EQ(inst.boxes.lastBox().text, "La Actualización de la versión ha culminado");
  EXPECT_EQ(inst.boxes.lastBox().title, "Proceso");
}

TEST_F(SchemaUpgradeTest, OtherModesAskTheEvaluationDialog) {
  // The fixture's own installation already has twenty Ok answers queued, which would come ahead of
  // the No and Yes given here.
  testing::UpgradeInstallation other;
  other.boxes.answer(platform::BoxResult::No);
  EXPECT_FALSE(chooseFilter(other.s, "7").all);
  other.boxes.answer(platform::BoxResult::Yes);
  EXPECT_TRUE(chooseFilter(other.s, "").all);
  EXPECT_EQ(other.boxes.lastBox().text.substr(0, 22), "Creando Estructuras...");
  // No answer is queued for this call: mode "2" settles its date limit without asking.
  EXPECT_EQ(chooseFilter(other.s, "2").since, (DateTime{2007, 1, 1, 0, 0, 0}));
}

// One record that cannot be converted refuses the whole change. "12" would fit N(5) but "doce" is
// no number, and "A1" needs two characters where C(1) has one.
TEST(SchemaUpgradeEdges, AValueTheAlteredColumnCannotHoldLeavesTheTableAsItWas) {
  testing::UpgradeInstallation inst;
  inst.table("cliente", {col("codigo", 'C', 5), col("monto", 'C', 10)}, {{"A1", "12"}, {"B2", "doce"}},
             {{"codigo", "codigo"}});
  inst.sys("Sys_Dbf_M.XML", {{"c_sys_file", kFileFields, {{"cliente.DBF", "A", k2007}}}, {"c_sys_flds", kFldsFields, {}}});
  inst.sys("Sys_Modi_M.XML", {{"c_sys_drop", {"table_name C 30", "estado C 1"}, {}},
                              {"c_sys_modi", kModiFields,
                               {{"ALT", "cliente.DBF", "A", k2007, "monto", "N(5)"},
                                {"ALT", "cliente.DBF", "A", k2007, "codigo", "C(1)"}}}});
  inst.answerOk(5);
  inst.open();
  const auto before = testing::snapshot(inst.data());
  kovamnt(inst.s, "1", "2", {});
  const auto errors = inst.errorTexts();
  // The two refusals name the table, the record and the value; loaddataini
  // then finds no Par_Ope and no Users.
  ASSERT_GE(errors.size(), 2u);
  EXPECT_NE(errors[0].find("cliente record 2: value \"doce\" does not fit MONTO N(5)"), std::string::npos) << errors[0];
  EXPECT_NE(errors[1].find("value \"A1\" does not fit CODIGO C(1)"), std::string::npos) << errors[1];
  auto after = testing::snapshot(inst.data());
  EXPECT_EQ(after.at("cliente.dbf"), before.at("cliente.dbf"));
  EXPECT_EQ(after.at("cliente.cdx"), before.at("cliente.cdx"));
}

// What a drop row does to CREDITO depends on the structure found. The main test has cod_credito
// and loses the table; here the field is credito, so the table stays and only its tags go.
TEST(SchemaUpgradeEdges, CreditoInItsNewStructureKeepsItsRowsButLosesItsTags) {
  testing::UpgradeInstallation inst;
  inst.table("CREDITO", {col("credito", 'C', 4)}, {{"0001"}}, {{"credito", "credito"}});
  inst.table("Par_Ope", {col("ano_proceso", 'C', 4), col("mes_proceso", 'C', 2)}, {{"*", "2008", "06"}});
  inst.table("Users", {col("cuser_id", 'C', 8)}, {{"KOVAADMIN"}});
  inst.sys("Sys_Dbf_M.XML", {{"c_sys_file", kFileFields, {}}, {"c_sys_flds", kFldsFields, {}}});
  inst.sys("Sys_Modi_M.XML", {{"c_sys_drop", {"table_name C 30", "estado C 1"}, {{"CREDITO.DBF", "A"}}},
                              {"c_sys_modi", kModiFields, {}}});
  // No answers are queued, since this run must show no error box.
  inst.open();
  kovamnt(inst.s, "1", "2", {});
  EXPECT_TRUE(inst.errorTexts().empty()) << inst.errorTexts()[0];
  auto credito = inst.db().catalogue().table("CREDITO");
  ASSERT_TRUE(credito);
  EXPECT_TRUE(credito->tags.empty());
  xbase::Member p = inst.db().openTable("Par_Ope", false);
  EXPECT_EQ(p.table->recordCount(), 1u);  // only a deleted row: nothing added
  xbase::Member u = inst.db().openTable("Users", false);
  EXPECT_EQ(u.table->recordCount(), 1u);  // KOVAADMIN begins with KOVAADMI
}

// In the main test, tags that join bare fields with a plus sign go together with the dropped
// column. A field inside a function call is treated differently: the DRP row is refused, and both
// the column and the tag remain.
TEST(SchemaUpgradeEdges, ADroppedColumnThatATagUsesInsideAFunctionIsRefusedAndTheTagStays) {
  testing::UpgradeInstallation inst;
  inst.table("cliente", {col("codigo", 'C', 5), col("fecha", 'D')}, {{"A1", "20070101"}},
             {{"codigo", "codigo"}, {"fech", "DTOS(fecha)"}});
  inst.sys("Sys_Dbf_M.XML", {{"c_sys_file", kFileFields, {{"cliente.DBF", "A", k2007}}}, {"c_sys_flds", kFldsFields, {}}});
  inst.sys("Sys_Modi_M.XML", {{"c_sys_drop", {"table_name C 30", "estado C 1"}, {}},
                              {"c_sys_modi", kModiFields, {{"DRP", "cliente.DBF", "A", k2007, "fecha", ""}}}});
  inst.answerOk(5);
  inst.open();
  kovamnt(inst.s, "1", "2", {});
  const auto errors = inst.errorTexts();
  ASSERT_FALSE(errors.empty());
  EXPECT_NE(errors[0].find("tag FECH (DTOS(fecha)) uses field fecha"), std::string::npos) << errors[0];
  auto t = inst.db().catalogue().table("cliente");
  ASSERT_EQ(t->tags.size(), 2u);
  EXPECT_EQ(t->tags[1].name, "fech");
  EXPECT_EQ(t->fields.size(), 2u);
}

}  // namespace
}  // namespace kova
