/*
 * Runs payment notices through pagado against a small installation holding one voucher in its G
 * phase. SetUp builds the tables, opens them through the session and stores one linked row per
 * table, plus an accumulator that starts at 1000.00. Each test sends notices with run(), which
 * passes the same RowMerger and key source every time, so a later notice sees the rows an earlier
 * one appended. Results are read back through that merger as text, and the accumulator shows
 * whether the amount was added or taken back.
 */
#include "kova/services/pagado.h"

#include <gtest/gtest.h>

#include "kova/exchange/tests/master_load_fixture.h"

namespace kova {
namespace {

using testing::fld;
using xbase::Value;
using Row = std::vector<std::pair<std::string, Value>>;

// Puts the seven key columns first and the table's own columns after them. The order matters to
// paidTables, which removes one key column by position.
std::vector<xbase::FieldDef> key7(std::initializer_list<xbase::FieldDef> more) {
  std::vector<xbase::FieldDef> f = {fld("ano_eje", 'C', 4), fld("sec_ejec", 'C', 6),  fld("expediente", 'C', 10),
                                    fld("ciclo", 'C', 1),   fld("fase", 'C', 1),      fld("secuencia", 'C', 4),
                                    fld("correlativo", 'C', 4)};
  f.insert(f.end(), more);
  return f;
}

std::vector<testing::TableDef> paidTables() {
  const auto money = [](const char* n) { return fld(n, 'N', 15, 2); };
  // Braces with auto make an initializer_list, which is the type key7 accepts; a vector would not
  // fit there.
  const auto goal = {fld("categ_gasto", 'C', 1), fld("grupo_gasto", 'C', 1), fld("modalidad_gasto", 'C', 2),
                     fld("elemento_gasto", 'C', 2)};
  auto phase = key7({fld("estado_envio", 'C', 1), fld("origen", 'C', 2), fld("fuente_financ", 'C', 2),
                     fld("tipo_pago", 'C', 2), fld("tipo_recurso", 'C', 1), fld("tipo_compromiso", 'C', 2)});
  // Position 6 is correlativo, counted from zero in the order key7 lays down; moving a key column
  // there would drop the wrong one here.
  phase.erase(phase.begin() + 6);  // a phase has no correlative
  std::vector<xbase::FieldDef> clasif = key7(goal);
  for (auto f : {fld("estado_ctb", 'C', 1), fld("estado_envio", 'C', 1), money("monto"), money("monto_nacional")})
    clasif.push_back(f);
  // Copied after the state and amount columns were added, so meta has all of clasif plus sec_func.
  std::vector<xbase::FieldDef> meta = clasif;
  meta.push_back(fld("sec_func", 'C', 4));
  // The three entry tables have no voucher columns. Their rows are tied to a payment through
  // secuencia_oper, which Operacion_Contable_Ejecutora holds next to the full seven-part key.
  auto entry = [](const char* name) {
    return testing::TableDef{name, {fld("ano_eje", 'C', 4), fld("sec_ejec", 'C', 6), fld("secuencia_oper", 'C', 10),
                                    fld("cuenta", 'C', 6)}, {}};
  };
  return {
      {"Expediente", {fld("ano_eje", 'C', 4), fld("sec_ejec", 'C', 6), fld("expediente", 'C', 10),
                      fld("sec_ejec2", 'C', 6), fld("mes_eje", 'C', 2)}, {}},
      {"Expediente_Fase", phase, {}},
      {"Expediente_Secuencia",
       key7({fld("estado_envio", 'C', 1), fld("estado", 'C', 1), money("monto"), money("monto_nacional"),
             money("monto_extranjero"), fld("estado_ctb", 'C', 1), fld("cod_doc", 'C', 3), fld("grupo", 'C', 2),
             fld("ano_proceso", 'C', 4), fld("mes_proceso", 'C', 2), fld("dia_proceso", 'C', 2), fld("fecha_doc", 'D'),
             fld("flg_interfase", 'C', 1)}),
       {}},
      {"Expediente_Documento",
       key7({fld("cod_doc", 'C', 3), fld("num_doc", 'C', 10), fld("estado_envio", 'C', 1), fld("fecha_doc", 'D')}), {}},
      {"Expediente_Clasif", clasif, {}},
      {"Expediente_Meta", meta, {}},
      {"Meta", {fld("ano_eje", 'C', 4), fld("sec_ejec", 'C', 6), fld("sec_func", 'C', 4), fld("funcion", 'C', 2),
                fld("programa", 'C', 3)}, {}},
      {"Acumulado",
       {fld("clave", 'C', 60), money("monto_pagado")},
       {{"acumulado", "clave", true}}},
      {"Operacion_Contable_Ejecutora", key7({fld("secuencia_oper", 'C', 10)}), {}},
      entry("Asiento"),
      entry("Asiento_Cuenta"),
      entry("Asiento_Cuenta_Banco"),
  };
}

struct PagadoTest : ::testing::Test {
  testing::TempFolder dir;
  ui::ScriptedUi boxes;
  XbaseEngine engine;
  Session s{platform::WorkingFolder(dir.str()), boxes, testing::fixedNow};
  // The accumulator key: unit, sec_ejec2, month, function, programme, source, group and phase kinds.
  const std::string accKey = "2007000123000456" "05" "03" "006" "01" "00" "5" "3" "01" "0" "11";
  // Record number of the accumulator row, kept from SetUp so that paid() can read that row
  // directly.
  std::uint32_t acc = 0;

  void SetUp() override {
    // The order of the steps counts: the tables must exist on disk before they are opened, the
    // session needs its engine before the start-up calls, and put() needs the work areas that are
    // open after abre_tablas.
    testing::buildInstallation(dir.path, paidTables());
    s.setEngine(&engine);
    s.setTransactions(&engine);
    varmain(s);
    s.globals.gcrutacli = dir.str() + "/";
    inicia(s, "01");
    s.exchange->oCollectionTable = {"Expediente",    "Expediente_Fase", "Expediente_Secuencia", "Expediente_Documento",
                                    "Expediente_Clasif", "Expediente_Meta", "Meta",                "Acumulado",
                                    "Operacion_Contable_Ejecutora", "Asiento", "Asiento_Cuenta",
                                    "Asiento_Cuenta_Banco"};
    abre_tablas(s, "");
    const Row v = {{"ano_eje", str("2007")}, {"sec_ejec", str("000123")}, {"expediente", str("0000000001")}};
    // Takes the base row by value, so v, seq and goal stay unchanged and can be extended again for
    // the next table.
    auto with = [&](Row r, const Row& more) {
      r.insert(r.end(), more.begin(), more.end());
      return r;
    };
    const Row seq = with(v, {{"ciclo", str("G")}, {"fase", str("G")}, {"secuencia", str("0001")}, {"correlativo", str("0001")}});
    const Row goal = {{"categ_gasto", str("5")}, {"grupo_gasto", str("3")}, {"modalidad_gasto", str("11")},
                      {"elemento_gasto", str("30")}};
    put("Expediente", with(v, {{"sec_ejec2", str("000456")}, {"mes_eje", str("05")}}));
    put("Expediente_Fase", with(v, {{"ciclo", str("G")}, {"fase", str("G")}, {"secuencia", str("0001")},
                                    {"estado_envio", str("A")}, {"origen", str("01")}, {"fuente_financ", str("00")},
                                    {"tipo_pago", str("01")}, {"tipo_recurso", str("0")}, {"tipo_compromiso", str("11")}}));
    // The source sequence carries document 031, interface flag 0 and no fecha_doc; the paid row is
    // expected to differ in all three. The amount 12345 is in cents, so 123.45.
    put("Expediente_Secuencia", with(seq, {{"estado_envio", str("A")}, {"estado", str("A")}, {"monto", money(12345)},
                                           {"monto_nacional", money(12345)}, {"cod_doc", str("031")},
                                           {"flg_interfase", str("0")}}));
    put("Expediente_Documento", with(seq, {{"cod_doc", str("031")}, {"num_doc", str("77")}, {"estado_envio", str("A")}}));
    put("Expediente_Clasif", with(with(seq, goal), {{"monto", money(12345)}, {"monto_nacional", money(12345)}}));
    // sec_func 0007 leads to the Meta row below, which supplies function 03 and programme 006 for
    // the accumulator key.
    put("Expediente_Meta", with(with(with(seq, goal), {{"sec_func", str("0007")}}),
                                {{"monto", money(12345)}, {"monto_nacional", money(12345)}}));
    put("Meta", {{"ano_eje", str("2007")}, {"sec_ejec", str("000123")}, {"sec_func", str("0007")},
                 {"funcion", str("03")}, {"programa", str("006")}});
    // The key must match the rows above piece by piece: 2007, 000123, 000456 and 05 from the
    // voucher, 03 and 006 from Meta, 01 and 00 from the phase's origen and fuente_financ, 5 and 3
    // from the goal, then 01, 0 and 11 from tipo_pago, tipo_recurso and tipo_compromiso. Changing
    // one of these values in SetUp means changing accKey too.
    acc = put("Acumulado", {{"clave", Value::string(accKey)}, {"monto_pagado", money(100000)}});
  }

  // Writes straight to the table instead of through the merger, so the row counts as saved and has
  // a positive record number, which is returned. The indexes are refreshed afterwards because the
  // append bypasses the code under test.
  std::uint32_t put(const std::string& table, const Row& values) {
    XbaseEngine::WorkArea& a = *engine.area(table);
    const auto names = systemFieldNames(s, table);
    xbase::RecordBuffer rec = a.table->blankRecord();
    for (const auto& [name, v] : values) {
      const int f = systemField(names, *a.table, name);
      EXPECT_GE(f, 0) << table << "." << name;
      a.table->setValue(rec, f, v);
    }
    const std::uint32_t r = a.table->appendRecord(rec);
    if (a.indexes) a.indexes->refresh();
    return r;
  }
  static Value str(const char* t) { return Value::string(t); }
  // Takes whole cents with a scale of 2, so 100000 stands for 1000.00 and no binary rounding
  // enters the comparison.
  static Value money(std::int64_t cents) { return Value::number(cents, 2); }

  // Every notice names the same voucher, sequence and date; a test varies the id, the state and
  // the phase. With the default phase G the notice points at the row the payment is derived from,
  // with P at the paid row itself.
  PaymentNotice notice(const char* id, const char* estado, const char* fase = "G") {
    return {id, estado, xbase::Date::fromYmd(2007, 7, 2), "2007", "000123", "0000000001", "G", fase, "0001", "0001"};
  }
  // Mind the sense of the result: the tests expect false when the notice was applied and true when
  // it changed nothing.
  bool run(const PaymentNotice& n) { return pagado(s, rows, keys, n); }

  // Visible rows (saved and appended) as "f1|f2" texts.
  std::vector<std::string> texts(const std::string& table, std::initializer_list<const char*> fields) {
    std::vector<std::string> out;
    XbaseEngine::WorkArea& a = *engine.area(table);
    std::vector<xbase::RowId> ids;
    for (std::uint32_t r = 1; r <= a.table->recordCount(); ++r) ids.push_back(r);
    // Rows appended through the merger have negative ids and are not covered by recordCount, so
    // they are gathered from the buffer. They come after the saved rows, which is why the G row
    // stands before the P rows in the expected lists.
    for (xbase::RowId id : a.buffer->modified())
      if (id < 0) ids.push_back(id);
    for (xbase::RowId id : ids) {
      if (rows.isDeleted(table, id)) continue;
      std::string line;
      for (const char* f : fields) {
        const Value v = rows.get(table, id, f);
        // Fixed-width text is stripped of its trailing blanks; other kinds use their debug form,
        // in which an empty date reads "{}".
        std::string t = v.kind() == Value::Kind::String ? v.asString() : v.debugString();
        while (!t.empty() && t.back() == ' ') t.pop_back();
        // The bar is left out while the line is still empty, so an empty first field leaves no
        // trace, whereas a later one does: "G", "031", "" and "{}" give "G|031||{}". List a field
        // first that is filled in every row.
        line += (line.empty() ? "" : "|") + t;
      }
      out.push_back(line);
    }
    return out;
  }
  // Reads through the merger, so an amount that is changed but not yet saved is included.
  std::string paid() { return rows.get("Acumulado", acc, "monto_pagado").asDecimal().toString(); }

  // Declared after s because both are built from it and members are initialised in the order of
  // declaration.
  RowMerger rows{s};
  ThrowawayKeys keys{s};
};

TEST_F(PagadoTest, APaymentAddsThePaidPhaseOnceAndPostsThePaidAmountOnce) {
  ASSERT_FALSE(run(notice("18", "A")));
  EXPECT_EQ(texts("Expediente_Fase", {"fase", "estado_envio"}), (std::vector<std::string>{"G|A", "P|A"}));
  // The paid row keeps the amount of the G row but has its own document code 069, state N, flag 1
  // and the date of the notice.
  EXPECT_EQ(texts("Expediente_Secuencia", {"fase", "cod_doc", "estado_ctb", "fecha_doc", "flg_interfase", "monto"}),
            (std::vector<std::string>{"G|031||{}|0|123.45", "P|069|N|2007-07-02|1|123.45"}));
  EXPECT_EQ(texts("Expediente_Documento", {"fase", "fecha_doc"}), (std::vector<std::string>{"G|{}", "P|2007-07-02"}));
  EXPECT_EQ(texts("Expediente_Clasif", {"fase", "estado_ctb"}), (std::vector<std::string>{"G|", "P|N"}));
  EXPECT_EQ(texts("Expediente_Meta", {"fase", "estado_envio"}), (std::vector<std::string>{"G|", "P|A"}));
  // 1000.00 plus 123.45: the amount goes in once, although the sequence, classification and goal
  // rows each carry it.
  EXPECT_EQ(paid(), "1123.45");
  EXPECT_EQ(boxes.statusTexts().front(), "Procesando archivo Expediente_fase...");

  // Again: nothing is doubled, the amount is not posted twice.
  ASSERT_FALSE(run(notice("18", "A")));
  EXPECT_EQ(texts("Expediente_Fase", {"fase"}).size(), 2u);
  EXPECT_EQ(texts("Expediente_Secuencia", {"fase"}).size(), 2u);
  EXPECT_EQ(texts("Expediente_Meta", {"fase"}).size(), 2u);
  EXPECT_EQ(paid(), "1123.45");
}

TEST_F(PagadoTest, AReversalAddsNegativeRowsAndTakesThePaidAmountBackExactly) {
  // A reversal needs a paid sequence to reverse, so before the payment it is turned down and adds
  // no row.
  EXPECT_TRUE(run(notice("19", "A")));  // no paid sequence yet: nothing
  EXPECT_EQ(texts("Expediente_Secuencia", {"fase"}).size(), 1u);
  ASSERT_FALSE(run(notice("18", "A")));
  ASSERT_FALSE(run(notice("19", "A")));
  // The reversal is a new row under the next correlative, 0002, with state O and both amounts
  // negated; the paid row 0001 stays as it was.
  EXPECT_EQ(texts("Expediente_Secuencia", {"fase", "correlativo", "estado", "monto", "monto_nacional"}),
            (std::vector<std::string>{"G|0001|A|123.45|123.45", "P|0001|A|123.45|123.45", "P|0002|O|-123.45|-123.45"}));
  EXPECT_EQ(texts("Expediente_Meta", {"fase", "correlativo", "monto"}),
            (std::vector<std::string>{"G|0001|123.45", "P|0001|123.45", "P|0002|-123.45"}));
  EXPECT_EQ(texts("Expediente_Fase", {"fase"}).size(), 2u);  // a reversal adds no phase
  // 1123.45 less 123.45 gives back the starting amount to the cent.
  EXPECT_EQ(paid(), "1000.00");
  EXPECT_TRUE(run(notice("18", "X")));
}

TEST_F(PagadoTest, AWithdrawalRemovesThePaymentWithEveryAccountingEntry) {
  ASSERT_FALSE(run(notice("18", "A")));
  // Three operations with two accounts each give six rows per entry table, so a removal that
  // stopped at the first match would leave rows behind.
  for (const char* op : {"OP1", "OP2", "OP3"}) {
    put("Operacion_Contable_Ejecutora", {{"ano_eje", str("2007")}, {"sec_ejec", str("000123")},
                                         {"expediente", str("0000000001")}, {"ciclo", str("G")}, {"fase", str("P")},
                                         {"secuencia", str("0001")}, {"correlativo", str("0001")},
                                         {"secuencia_oper", str(op)}});
    for (const char* table : {"Asiento", "Asiento_Cuenta", "Asiento_Cuenta_Banco"})
      for (const char* cuenta : {"1", "2"})
        put(table, {{"ano_eje", str("2007")}, {"sec_ejec", str("000123")}, {"secuencia_oper", str(op)},
                    {"cuenta", str(cuenta)}});
  }
  // No operation row refers to OTHER, so this entry does not belong to the payment and must
  // survive the withdrawal.
  put("Asiento", {{"ano_eje", str("2007")}, {"sec_ejec", str("000123")}, {"secuencia_oper", str("OTHER")}});
  EXPECT_TRUE(run(notice("18", "E")));  // a phase that is not G+P: nothing
  // The refused notice must leave the operations in place; otherwise the next call would have
  // nothing to prove.
  EXPECT_EQ(texts("Operacion_Contable_Ejecutora", {"secuencia_oper"}).size(), 3u);
  ASSERT_FALSE(run(notice("18", "E", "P")));
  EXPECT_TRUE(texts("Operacion_Contable_Ejecutora", {"secuencia_oper"}).empty());
  EXPECT_TRUE(texts("Asiento_Cuenta_Banco", {"cuenta"}).empty());
  EXPECT_TRUE(texts("Asiento_Cuenta", {"cuenta"}).empty());
  EXPECT_EQ(texts("Asiento", {"secuencia_oper"}), (std::vector<std::string>{"OTHER"}));
  // Only the original G row may remain in each voucher table, which shows that the withdrawal
  // removes the paid rows and spares their source.
  for (const char* table : {"Expediente_Fase", "Expediente_Secuencia", "Expediente_Documento", "Expediente_Clasif",
                            "Expediente_Meta"})
    EXPECT_EQ(texts(table, {"fase"}), (std::vector<std::string>{"G"})) << table;
  EXPECT_EQ(paid(), "1000.00");
}

}  // namespace
}  // namespace kova
