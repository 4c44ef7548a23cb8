#include <gtest/gtest.h>

#include "kova/upgrade/regeneration.h"
#include "kova/upgrade/tests/upgrade_fixture.h"
#include "xbase/dbc.h"

namespace kova {
namespace {

using testing::col;
namespace fs = std::filesystem;

constexpr const char* k2007 = "20/06/2007 18:00:00";
constexpr const char* k2006 = "01/06/2006 10:00:00";
const std::vector<std::string> kFile = {"table_name C 40", "estado C 1", "fecha_creacion T", "ind_insert N 1",
                                        "ind_update N 1", "ind_delete N 1"};
const std::vector<std::string> kIndi = {"table_name C 40", "tag_name C 30", "key_flds C 120", "tag_orden C 1",
                                        "tag_tipo C 1",    "estado C 1",    "fecha_creacion T"};

struct RegenerationTest : ::testing::Test {
  testing::UpgradeInstallation inst;
  void SetUp() override {
    inst.table("PAGO", {col("codigo", 'C', 4), col("tipo_pago_largo", 'C', 2), col("fecha", 'D')},
               {{"0001", "01", "20070101"}, {"0002", "02", "20070102"}}, {{"viejo", "codigo"}});
    inst.table("PAGO_SERVICIO", {col("codigo", 'C', 4), col("pago", 'C', 4)}, {{"0001", "0001"}, {"0002", "0001"}});
    inst.sys("Sys_Dbf_M.XML",
             {{"c_sys_file", kFile, {{"PAGO.DBF", "A", k2007, "1", "1", "0"}, {"PAGO_SERVICIO.DBF", "A", k2007, "0", "0", "0"}}},
              {"c_sys_flds", {"table_name C 40", "field_name C 30"}, {}},
              {"c_sys_indi", kIndi,
               {{"PAGO.DBF", "pago", "codigo", "A", "P", "A", k2007},
                {"PAGO.DBF", "tipo", "tipo_pago_largo+DTOS(fecha)", "D", "", "A", k2007},
                {"PAGO.DBF", "antiguo", "codigo", "A", "", "A", k2006},
                {"PAGO.DBF", "malo", "codigo+SUBSTR(codigo,1,2)", "A", "", "A", k2007},
                {"PAGO.DBF", "viejo", "codigo", "A", "", "I", k2007},
                {"PAGO_SERVICIO.DBF", "pk", "codigo", "A", "P", "A", k2007},
                {"PAGO_SERVICIO.DBF", "pago", "pago", "A", "", "A", k2007}}}});
    inst.sys("Sys_Rela_M.XML", {{"c_sys_rela", {"table_name C 40", "table_refe C 40", "tag_name C 30", "estado C 1", "fecha_creacion T"},
                                 {{"PAGO_SERVICIO.DBF", "PAGO.DBF", "pago", "A", k2007},
                                  {"PAGO_SERVICIO.DBF", "PAGO.DBF", "sintag", "A", k2007}}}});
    // The insert procedure of PAGO first occurs as the start of PAGO_SERVICIO's.
    std::string trg(86, 'H');
    trg += "PROCEDURE __RI_INSERT_PAGO_SERVICIO\r\nENDPROC\r\nPROCEDURE __RI_insert_pago\r\nENDPROC\r\n"
           "PROCEDURE __RI_UPDATE_PAGO\r\nENDPROC\r\nPROCEDURE __RI_DELETE_PAGO_SERVICIO\r\n";
    testing::writeFile(inst.dir.path / "Correo" / "kova.trg", trg);
    inst.answerOk(10);
    inst.open();
  }
  std::vector<std::string> tags(const std::string& t) {
    std::vector<std::string> out;
    const auto e = inst.db().catalogue().table(t);
    for (const auto& g : e->tags) out.push_back(g.name + (g.kind == xbase::TagKind::Primary ? "*" : ""));
    return out;
  }
};

TEST_F(RegenerationTest, TagsRelationsTriggersAndTheStoredProceduresFromTheDefinitions) {
  regeneratedata(inst.s, "1", "2");
  const auto errors = inst.errorTexts();
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_NE(errors[0].find("c_Sys_Indi row 4: key codigo+SUBSTR(codigo,1,2)"), std::string::npos) << errors[0];
  // Mode 2: the 2006 definition is left out, the I one removes its tag.
  EXPECT_EQ(tags("PAGO"), (std::vector<std::string>{"pago*", "tipo"}));
  EXPECT_EQ(tags("PAGO_SERVICIO"), (std::vector<std::string>{"pk*", "pago"}));
  xbase::Database& db = inst.db();
  {
    xbase::Member m = db.openTable("PAGO", false);
    EXPECT_EQ(m.index->check(), "");
    const auto infos = m.index->tags();
    EXPECT_EQ(infos[1].expression, "TIPO_PAGO_+DTOS(FECHA)");  // the long name as the table file keeps it
    EXPECT_TRUE(infos[1].descending);
  }
  const auto rel = db.catalogue().table("PAGO_SERVICIO")->relations;
  ASSERT_EQ(rel.size(), 1u);  // the one without its tag definition is skipped
  EXPECT_EQ(rel[0].parentTable, "pago");
  EXPECT_EQ(rel[0].riinfo.encode(), "RRR   ");
  // PAGO: no insert trigger (its name first occurs inside PAGO_SERVICIO's), an update one.
  const auto pago = db.catalogue().table("PAGO");
  EXPECT_FALSE(pago->insertTrigger);
  EXPECT_EQ(pago->updateTrigger.value_or(""), "__RI_UPDATE_PAGO()");
  EXPECT_FALSE(pago->deleteTrigger);
  const auto serv = db.catalogue().table("PAGO_SERVICIO");
  EXPECT_EQ(serv->insertTrigger.value_or(""), "__RI_INSERT_PAGO_SERVICIO()");
  EXPECT_EQ(serv->deleteTrigger.value_or(""), "__RI_DELETE_PAGO_SERVICIO()");
  // kova.trg is consumed: shorter than the source area, its compiled form is empty.
  EXPECT_FALSE(fs::exists(inst.dir.path / "Correo" / "kova.trg"));
  EXPECT_EQ(db.storedProceduresSource().substr(0, 35), "PROCEDURE __RI_INSERT_PAGO_SERVICIO");
  EXPECT_TRUE(db.storedProceduresObject().empty());
  EXPECT_TRUE(db.validate().empty()) << db.validate()[0].message;
}

TEST_F(RegenerationTest, ModeOneReplacesEveryTagAndADuplicatePrimaryKeyIsReported) {
  {
    xbase::Member m = inst.db().openTable("PAGO_SERVICIO", true);
  }
  regeneratedata(inst.s, "1", "1");
  EXPECT_EQ(tags("PAGO"), (std::vector<std::string>{"pago*", "tipo", "antiguo"}));
  EXPECT_EQ(inst.boxes.lastBox().text, "La Generación de Indices de las tablas ha culminado");

  // A primary key over duplicate values: the table keeps its other tags.
  testing::UpgradeInstallation dup;
  dup.table("T", {col("a", 'C', 2), col("b", 'C', 2)}, {{"x", "1"}, {"x", "2"}});
  dup.sys("Sys_Dbf_M.XML", {{"c_sys_file", kFile, {{"T.DBF", "A", k2007, "0", "0", "0"}}},
                            {"c_sys_indi", kIndi, {{"T.DBF", "b", "b", "A", "", "A", k2007}, {"T.DBF", "a", "a", "A", "P", "A", k2007}}}});
  dup.answerOk(10);
  dup.open();
  regeneratedata(dup.s, "5", "2");
  const auto errors = dup.errorTexts();
  ASSERT_FALSE(errors.empty());
  EXPECT_NE(errors[0].find("T, tag a:"), std::string::npos) << errors[0];
  // The duplicated key and its records are named.
  EXPECT_NE(errors[0].find("key 'x' of records 1 and 2"), std::string::npos) << errors[0];
  const auto t = dup.db().catalogue().table("T");
  ASSERT_EQ(t->tags.size(), 1u);
  EXPECT_EQ(t->tags[0].name, "b");
}

TEST(ValidateDbc, CatalogueRowsOfMissingTablesGoAndStrayTablesMoveToTemp) {
  testing::UpgradeInstallation inst;
  inst.table("keep", {col("a", 'C', 1)});
  inst.table("gone", {col("a", 'C', 1)}, {}, {{"a", "a"}});
  fs::remove(inst.data() / "gone.dbf");
  xbase::Table::create((inst.data() / "stray.dbf").string(), {col("a", 'C', 1)})->close();
  testing::writeFile(inst.data() / "stray.cdx", "index");
  inst.answerOk(3);
  inst.open();
  validatedbc(inst.s);
  EXPECT_TRUE(inst.errorTexts().empty()) << inst.errorTexts()[0];
  EXPECT_FALSE(inst.db().catalogue().table("gone"));
  EXPECT_TRUE(inst.db().catalogue().table("keep"));
  EXPECT_TRUE(fs::exists(inst.dir.path / "TEMP" / "stray.dbf"));
  EXPECT_FALSE(fs::exists(inst.data() / "stray.dbf"));
  EXPECT_TRUE(fs::exists(inst.data() / "stray.cdx"));  // its index stays
  EXPECT_EQ(inst.boxes.lastBox().text, "Validación de la Base de Datos culminado");
}

}  // namespace
}  // namespace kova
