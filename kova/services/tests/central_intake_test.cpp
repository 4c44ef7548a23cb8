/*
 * Builds small source tables in code, turns one record at a time into an intake row, and checks
 * the columns and values that come out. The row tests share one path: source() makes the table,
 * intakeRow maps its current record for a code, and valueOf or columns reads the result. Blank or
 * missing source fields are the main subject, since they decide between a default, a computed
 * state and an error. The last test leaves rows aside and drives muestra_error against a scripted
 * user interface, whose answers are queued before the call.
 */
#include "kova/services/central_intake.h"

#include <gtest/gtest.h>

#include "kova/runtime/kova_error.h"
#include "kova/runtime/tests/test_support.h"
#include "ui/scripted/scripted_ui.h"
#include "xbase/cursor.h"

namespace kova::services {
namespace {

// The table gets exactly one record, and appendBlank leaves it current, so callers can pass
// currentRecord() straight on. Fields not named in values stay blank, which is how the tests
// obtain empty dates and empty text.
std::unique_ptr<xbase::Table> source(const std::vector<xbase::FieldDef>& fields,
                                     const std::vector<std::pair<std::string, xbase::Value>>& values) {
  auto t = xbase::makeCursor("data", fields);
  t->appendBlank();
  for (const auto& [n, v] : values) t->setValue(n, v);
  return t;
}

// Values are compared in debug form, so the type shows too: text comes quoted, as 'T', and a
// number bare, as 2008. A column that is not in the row reads "(absent)", while one holding empty
// text reads ''.
std::string valueOf(const std::vector<IntakeValue>& row, const std::string& column) {
  for (const auto& v : row)
    if (v.column == column) return v.value.debugString();
  return "(absent)";
}

// Keeps the order of the row, because the tests compare positions as well as names.
std::vector<std::string> columns(const std::vector<IntakeValue>& row) {
  std::vector<std::string> out;
  for (const auto& v : row) out.push_back(v.column);
  return out;
}

using xbase::makeField;
using xbase::Value;

// The kind is matched with its case: "EF" gives 24 entries, while "ef" gives none, just as "PP"
// does.
TEST(CentralIntake, TheListHoldsTheFinancialStatementCodesOnly) {
  const auto ef = intakeList("EF");
  ASSERT_EQ(ef.size(), 24u);
  EXPECT_EQ(ef.front().c_id, "01");
  EXPECT_EQ(ef.front().c_tabla, "ZEB_ESTADO_FINANCIERO");
  EXPECT_EQ(ef[22].c_id, "96");
  EXPECT_EQ(ef[22].c_tabla, "ZEB_ANEXO_FINANCIERO_P");
  EXPECT_EQ(ef.back().c_tabla, "ZEB_CONTROL_CONTABLE");
  EXPECT_TRUE(intakeList("PP").empty());
  EXPECT_TRUE(intakeList("ef").empty());
}

// The state depends on gensec_fec: a blank date gives 'T' and a filled one 'N'. Codes 11 and 99
// must produce the same columns in the same order.
TEST(CentralIntake, ControlAccountingStatesAreComputedAndElevenAndNinetyNineFillAlike) {
  // Field names in a DBF file hold ten characters at most, so the source names are cut short and
  // repeated ones end in a digit. ano_ctb is five wide to make room for a leading blank, and
  // ind_asient three wide so that cutting it to one character can be seen.
  const std::vector<xbase::FieldDef> f = {
      makeField("ano_ctb", 'C', 5),    makeField("sec_ejec", 'C', 6),   makeField("mes_ctb", 'C', 2),
      makeField("tipo_ue", 'C', 2),    makeField("gensec_fec", 'D'),    makeField("envio_fech", 'D'),
      makeField("envio_indi", 'C', 1), makeField("indicador_", 'C', 1), makeField("indicador2", 'C', 1),
      makeField("ind_asient", 'C', 3), makeField("ind_estado", 'C', 1), makeField("ind_anexo_", 'C', 1),
      makeField("ind_asien2", 'C', 1), makeField("ind_estad2", 'C', 1), makeField("ind_concil", 'C', 1)};
  // Three conversions are prepared here: " 2008" must become the number 2008, "000123" the number
  // 123, and "SXY" the single letter 'S'.
  auto empty = source(f, {{"ano_ctb", Value::string(" 2008")}, {"sec_ejec", Value::string("000123")},
                          {"ind_asient", Value::string("SXY")}});
  const auto a = intakeRow("11", *empty, empty->currentRecord(), "PKG", "f.dbf");
  EXPECT_EQ(valueOf(a, "estado"), "'T'");
  EXPECT_EQ(valueOf(a, "estado_pre"), "'T'");  // the source has no gensec_fe2
  EXPECT_EQ(valueOf(a, "ano_eje"), "2008");
  EXPECT_EQ(valueOf(a, "sec_ejec"), "123");
  EXPECT_EQ(valueOf(a, "ind_asiento_apertura"), "'S'");
  EXPECT_EQ(valueOf(a, "envio_indicador_pre"), "''");
  EXPECT_EQ(valueOf(a, "archivo"), "'PKG'");
  auto dated = source(f, {{"gensec_fec", Value::date(xbase::Date::fromYmd(2008, 3, 1))}});
  const auto b = intakeRow("99", *dated, dated->currentRecord(), "PKG", "f.dbf");
  EXPECT_EQ(valueOf(b, "estado"), "'N'");
  EXPECT_EQ(columns(a), columns(b));
}

TEST(CentralIntake, OlderDataFilesGetTheDefaultsAndAMissingFieldIsNamed) {
  // Code 07 without ruc, 09 without secuencia: both the number 0.
  auto dj = source({makeField("ano_ctb", 'C', 4), makeField("secuencia", 'C', 4)}, {});
  auto af = source({makeField("ano_eje", 'C', 4)}, {});
  // The source has ano_ctb but not sec_ejec, which has no default. The message has to carry both
  // the missing field and the file name given as the last argument, so that a user can find the
  // data file.
  try {
    intakeRow("07", *dj, dj->currentRecord(), "P", "dj.dbf");
    FAIL() << "a field without a default must be named";
  } catch (const KovaError& e) {
    EXPECT_NE(std::string(e.what()).find("dj.dbf"), std::string::npos);
    EXPECT_NE(std::string(e.what()).find("sec_ejec"), std::string::npos);
  }
  // These are the fields supplied for code 07; ruc and fax are left out to bring out their
  // defaults. All are character fields, so the blank ones also show that prevision_obligaciones
  // becomes the number 0 and not empty text.
  std::vector<xbase::FieldDef> full07;
  for (const char* n : {"ano_ctb", "sec_ejec", "mes_ctb", "codigo", "secuencia", "tipo_ue", "entidad", "direccion",
                        "telefono", "nomb_conta", "director_a", "fecha_libr", "nro_libro_", "fecha_lib2", "fecha_lib3",
                        "nro_libro2", "fecha_lib4", "fecha_lib5", "nro_libro3", "fecha_lib6", "observacio", "prevision_",
                        "observaci2", "prevision2", "arqueo_fon", "arqueo_val", "observaci3", "nuevocpo", "inventario",
                        "inventari2", "inventari3", "inventari4", "calculo_de", "observaci4", "ano_activo"})
    full07.push_back(makeField(n, 'C', 10));
  auto dj2 = source(full07, {{"secuencia", Value::string("  12")}});
  const auto r07 = intakeRow("07", *dj2, dj2->currentRecord(), "P", "dj.dbf");
  EXPECT_EQ(valueOf(r07, "ruc"), "0");
  EXPECT_EQ(valueOf(r07, "secuencia"), "12");
  EXPECT_EQ(valueOf(r07, "fax"), "''");
  EXPECT_EQ(valueOf(r07, "prevision_obligaciones"), "0");
  std::vector<xbase::FieldDef> full09;
  for (const char* n : {"ano_eje", "sec_ejec", "mes_ctb", "tipo_ue", "nombre", "cargo", "documento"})
    full09.push_back(makeField(n, 'C', 10));
  auto af2 = source(full09, {});
  const auto r09 = intakeRow("09", *af2, af2->currentRecord(), "P", "af.dbf");
  EXPECT_EQ(valueOf(r09, "secuencia"), "0");
  EXPECT_EQ(valueOf(r09, "numero_identificacion"), "''");
  (void)af;
  // Code 96 lists a table but fills nothing; unknown codes neither.
  EXPECT_TRUE(intakeRow("96", *af2, af2->currentRecord(), "P", "af.dbf").empty());
  EXPECT_TRUE(intakeRow("55", *af2, af2->currentRecord(), "P", "af.dbf").empty());
}

TEST(CentralIntake, RangesAndRenamesKeepTheirOrder) {
  std::vector<xbase::FieldDef> f = {makeField("ano_ctb", 'C', 4), makeField("ano_oper", 'C', 4),
                                    makeField("sec_ejec", 'C', 6), makeField("mes_ctb", 'C', 2),
                                    makeField("tipo_ue", 'C', 2)};
  // Adds ac1 to ac22 and ah1 to ah22; the next loop adds pc1 to pc14 and ph1 to ph14, 72 amounts
  // in all.
  for (const char* p : {"ac", "ah"})
    for (int i = 1; i <= 22; ++i) f.push_back(makeField(p + std::to_string(i), 'N', 12, 2));
  for (const char* p : {"pc", "ph"})
    for (int i = 1; i <= 14; ++i) f.push_back(makeField(p + std::to_string(i), 'N', 12, 2));
  // The number is given as digits and a count of decimals: 12345 with 2 is 123.45.
  auto t = source(f, {{"ac22", Value::number(12345, 2)}, {"ano_oper", Value::string("x")}});
  const auto row = intakeRow("02", *t, t->currentRecord(), "P", "b.dbf");
  const auto cols = columns(row);
  // Six columns stand before the amounts and three after them, 81 in all. That puts ac1 at index 6
  // and ac22 at 6 + 21 = 27.
  ASSERT_EQ(cols.size(), 6u + 22 + 22 + 14 + 14 + 3);
  EXPECT_EQ(cols[6], "ac1");
  EXPECT_EQ(cols[27], "ac22");
  EXPECT_EQ(valueOf(row, "ac22"), "123.45");
  EXPECT_EQ(valueOf(row, "ano_operacion"), "0");  // not a number
  EXPECT_EQ(cols.back(), "cod_mensa");
}

TEST(CentralIntake, ErrorBoxesShowTheStatementInEightLinesOfItsFirst600Characters) {
  testing::TempFolder dir;
  ui::ScriptedUi ui;
  for (int i = 0; i < 3; ++i) ui.answer(platform::BoxResult::Ok);
  Session session(platform::WorkingFolder(dir.str()), ui, testing::fixedNow);
  // Eight lines of 75 characters show 600 of these 700, so the last 100 must not appear. A
  // carriage return ends each line, the eighth included.
  const std::string sql(700, 'x');
  muestra_error(session, "02", sql, {"1526", "Connectivity error", "23505", "duplicate key", "23505", "42"});
  const auto boxes = ui.boxes();
  ASSERT_EQ(boxes.size(), 3u);
  EXPECT_EQ(boxes[0].text, "Error al Ejecutar la sentencia SQL.");
  EXPECT_EQ(boxes[0].title, "Error SQL");
  EXPECT_NE(boxes[1].text.find("Número de error ODBC........ : 23505\r"), std::string::npos);
  EXPECT_EQ(boxes[2].text, std::string(75, 'x') + "\r" + std::string(75, 'x') + "\r" + std::string(75, 'x') + "\r" +
                               std::string(75, 'x') + "\r" + std::string(75, 'x') + "\r" + std::string(75, 'x') +
                               "\r" + std::string(75, 'x') + "\r" + std::string(75, 'x') + "\r");
  // A fresh interface starts its box count at zero. Code "01" needs one answer only and works with
  // an empty list of error details.
  ui::ScriptedUi ui2;
  ui2.answer(platform::BoxResult::Ok);
  Session other(platform::WorkingFolder(dir.str()), ui2, testing::fixedNow);
  muestra_error(other, "01", "SELECT", {});
  ASSERT_EQ(ui2.boxes().size(), 1u);
  EXPECT_EQ(ui2.boxes()[0].text, "Error al Preparar la sentencia SQL.");
  // Code "04" shows nothing: the count stays at the one box from before.
  muestra_error(other, "04", "SELECT", {});
  EXPECT_EQ(ui2.boxes().size(), 1u);
}

}  // namespace
}  // namespace kova::services
