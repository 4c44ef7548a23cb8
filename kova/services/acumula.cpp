/*
 * Posts one amount into the accumulated budget tables, and separately rebuilds the committed
 * totals of contracts. acumula takes the given or current voucher, phase and goal rows, joins
 * their field texts into index keys, finds the matching total rows through a RowMerger and adds to
 * them; calendar notes branch off to noteToCalendar. acumula_contrato opens its tables a second
 * time under aliases of its own, groups vouchers and sequences in memory, then writes the contract
 * totals inside one transaction.
 */
#include "kova/services/acumula.h"

#include "kova/services/value_text.h"

#include <map>
#include <vector>

#include "kova/runtime/kova_error.h"
#include "kova/runtime/session.h"
#include "kova/runtime/table_access.h"
#include "platform/text.h"
#include "xbase/dbc.h"
#include "xbase/field.h"

namespace kova {

namespace {

using platform::text::rtrim;
using xbase::Decimal;
using xbase::RowId;
using xbase::Value;

// The bytes of a field as the platform concatenates them into a key:
// character values with their padding.
// `a = b` of the platform: a (its trailing blanks ignored) begins with b.
bool is(std::string_view a, std::string_view b) { return rtrim(a).starts_with(b); }

// Reads an undeclared global as empty text, where get() would throw GlobalNotDeclared.
std::string globalText(const Global<std::string>& g) { return g.declared() ? g.get() : std::string(); }

// A null amount counts as zero, so a column not yet filled can be added to.
Decimal amount(const Value& v) { return v.isNull() ? Decimal() : v.asDecimal(); }

// Reads the positioned rows of the tables acumula takes its values from.
class Positioned {
 public:
  Positioned(Session& s, RowMerger& m) : s_(s), m_(m) {}

  // A row passed by the caller wins; otherwise the current record of the table's own work area is
  // used.
  RowId row(std::string_view table, const std::optional<RowId>& given) {
    if (given) return *given;
    XbaseEngine::WorkArea& a = openArea(s_, table);
    const std::uint32_t recno = a.table->recno();
    // Record number 0 and end of file both mean that no row is current. Stopping here keeps a key
    // from being built out of values that belong to no row.
    if (recno == 0 || a.table->eof())
      throw KovaError(error_number::kProgramError, "no current row in " + std::string(table), std::string(table));
    return recno;
  }
  std::string text(std::string_view table, RowId id, std::string_view field) { return valueText(m_.get(table, id, field)); }

 private:
  Session& s_;
  RowMerger& m_;
};

// Adds to what the field holds; a negative amount lowers it.
void add(RowMerger& m, std::string_view table, RowId id, std::string_view field, const Decimal& by) {
  m.set(table, id, field, Value::number(amount(m.get(table, id, field)) + by));
}

// The visible row whose key on the tag is `key`.
std::optional<RowId> find(RowMerger& m, std::string_view table, std::string_view tag, const std::string& key) {
  return m.findKey(table, tag, key, false);
}

struct GastoKey {
  // These ten fields identify one spending line in both Gasto and Gasto_Acumulado.
  std::string ano_eje, sec_ejec, origen, fuente_financ, tipo_recurso, sec_func, categ_gasto, grupo_gasto,
      modalidad_gasto, elemento_gasto;
  std::string key() const {
    // The order must agree with the tags mp_gasto and mp_gtoacum; the second also needs the month
    // appended by the caller. Nothing separates the parts, so a field trimmed of its padding would
    // shift all that follow and the search would miss.
    return ano_eje + sec_ejec + origen + fuente_financ + tipo_recurso + sec_func + categ_gasto + grupo_gasto +
           modalidad_gasto + elemento_gasto;
  }
  void store(RowMerger& m, std::string_view table, RowId id) const {
    const std::pair<const char*, const std::string*> fields[] = {
        {"ano_eje", &ano_eje},         {"sec_ejec", &sec_ejec},         {"origen", &origen},
        {"fuente_financ", &fuente_financ}, {"tipo_recurso", &tipo_recurso}, {"sec_func", &sec_func},
        {"categ_gasto", &categ_gasto}, {"grupo_gasto", &grupo_gasto},   {"modalidad_gasto", &modalidad_gasto},
        {"elemento_gasto", &elemento_gasto}};
    // The same ten values that key() joins are written here, so a row inserted now is found by the
    // same key next time.
    for (const auto& [name, value] : fields) m.set(table, id, name, Value::string(*value));
  }
};

// Moves the amount of one calendar note line into the month's row of Gasto_Acumulado, creating
// that row when it is missing. No ceiling applies on this path, so the result is always true.
bool noteToCalendar(Session& s, RowMerger& m, std::string_view lsestado, const AcumulaRows& at) {
  Positioned p(s, m);
  const RowId note = p.row("Nota_Calendario_Gl", at.nota);
  const RowId line = p.row("Nota_Calendario_Detalle_Gl", at.nota_detalle);
  auto n = [&](std::string_view f) { return p.text("Nota_Calendario_Gl", note, f); };
  auto d = [&](std::string_view f) { return p.text("Nota_Calendario_Detalle_Gl", line, f); };
  // The resource type is fixed at "0" here; acumula works it out from Tipo_Recurso instead. The
  // note's header supplies the year, unit, origin and financing source, its detail line the rest.
  const GastoKey k{n("ano_eje"),     n("sec_ejec"),    n("origen"),      n("fuente_financ"),
                   "0",              d("sec_func"),    d("categ_gasto"), d("grupo_gasto"),
                   d("modalidad_gasto"), d("elemento_gasto")};
  const std::string mes = n("mes_eje");
  std::optional<RowId> row = find(m, "Gasto_Acumulado", "mp_gtoacum", k.key() + mes);
  if (!row) {
    row = m.insertBlank("Gasto_Acumulado");
    k.store(m, "Gasto_Acumulado", *row);
    m.set("Gasto_Acumulado", *row, "mes", Value::string(mes));
  }
  Decimal by = amount(m.get("Nota_Calendario_Detalle_Gl", line, "monto"));
  // State A adds the line's amount and any other state takes it away again: a line of 500 changes
  // the row by 500 or by -500.
  if (!is(lsestado, "A")) by = -by;
  add(m, "Gasto_Acumulado", *row, is(n("flg_calend"), "I") ? "calendario" : "calendario_ampliacion", by);
  return true;
}

}  // namespace

// Returns false only when a commitment would exceed its ceiling, and that test comes before the
// first write, so a refusal leaves the merger's rows unchanged. A missing accumulated row is no
// refusal: that update is skipped and the Gasto part still runs.
bool acumula(Session& s, RowMerger& m, std::string_view lsestado, const Decimal& lnmonto, std::string_view lstabla,
             const AcumulaRows& at, const CeilingMessage& ceiling) {
  // This path takes its amount from the note line, so lnmonto and ceiling are not used.
  if (platform::text::iequals(rtrim(lstabla), "NOTA_CALENDARIO_GL")) return noteToCalendar(s, m, lsestado, at);

  Positioned p(s, m);
  // All three rows are resolved before anything is written, so a missing current row throws with
  // no partial posting.
  const RowId exp = p.row("Expediente", at.expediente);
  const RowId fase = p.row("Expediente_Fase", at.fase);
  const RowId mrow = p.row("Expediente_Meta", at.meta_row);
  auto e = [&](std::string_view f) { return p.text("Expediente", exp, f); };
  auto f = [&](std::string_view n) { return p.text("Expediente_Fase", fase, n); };
  auto r = [&](std::string_view n) { return p.text("Expediente_Meta", mrow, n); };
  // The year and unit in the keys come from the session's globals, not from the voucher.
  const std::string ano = globalText(s.globals.gcano_eje), sec = globalText(s.globals.gcsec_ejec);

  // The resource type under which Gasto keeps the amount.
  std::string resource = "0";
  // A type other than 0 is kept only if its Tipo_Recurso row is marked S. An unlisted or unmarked
  // type falls back to "0", so its amounts share one Gasto line.
  if (!is(f("tipo_recurso"), "0")) {
    const auto t = find(m, "Tipo_Recurso", "tipo", ano + f("origen") + f("fuente_financ") + f("tipo_recurso"));
    if (t && is(valueText(m.get("Tipo_Recurso", *t, "es_presupuestal")), "S")) resource = f("tipo_recurso");
  }

  // Trimming lets the two fields be compared as one code: cycle G and phase C give "GC" whatever
  // their padding.
  const std::string kind = rtrim(f("ciclo")) + rtrim(f("fase"));
  const std::string estado = r("estado"), edicion = r("edicion");
  const bool own = is(lsestado, "N");
  // Rows in state H or T, or in edition E or I, skip the accumulated tables only; the Gasto
  // posting further down does not look at either field.
  if (!is(estado, "H") && !is(estado, "T") && !is(edicion, "E") && !is(edicion, "I")) {
    std::string table, key;
    // Both tables end their key with this part, in the order their tag acumulado expects.
    const std::string tail = f("origen") + f("fuente_financ") + r("categ_gasto") + r("grupo_gasto") + f("tipo_pago") +
                             f("tipo_recurso") + f("tipo_compromiso");
    if (own) {
      // The first two characters are compared with their padding, so "E " matches the single
      // letter E but not EO, which is listed separately. These operations are posted under the
      // fixed unit 005000, others under the voucher's own sec_ejec2.
      const std::string op = e("tipo_operacion").substr(0, 2);
      const std::string unit = op == "EO" || op == "E " || op == "A " ? std::string("005000") : e("sec_ejec2");
      const RowId goal = p.row("Meta", at.meta);
      table = "Acumulado";
      key = ano + sec + unit + e("mes_eje") + p.text("Meta", goal, "funcion") + p.text("Meta", goal, "programa") + tail;
    } else {
      // For a state other than N the goal comes from Meta_Encargo, and the key carries the
      // expediente_encargante and sec_func in place of the month.
      const RowId goal = p.row("Meta_Encargo", at.meta_encargo);
      auto g = [&](std::string_view n) { return p.text("Meta_Encargo", goal, n); };
      table = "Acumulado_Encargo";
      key = ano + sec + e("sec_ejec2") + e("expediente_encargante") + g("sec_func") + g("funcion") + g("programa") +
            tail;
    }
    // Accumulated rows are not created here: without a match nothing is added and the ceiling is
    // not tested.
    if (const auto row = find(m, table, "acumulado", key)) {
      if (kind == "GC") {
        const Decimal committed = amount(m.get(table, *row, "monto_comprometido")) + lnmonto;
        // Reaching the ceiling exactly is allowed. With a calendar of 1000 and 900 committed, 100
        // more passes, while 101 shows the box and returns false.
        if (committed > amount(m.get(table, *row, "monto_calendario"))) {
          s.ui().messageBox(ceiling.text, ceiling.title, ceiling.icon, platform::BoxButtons::Ok);
          return false;
        }
        m.set(table, *row, "monto_comprometido", Value::number(committed));
      } else if (kind == "GD") {
        // GD, GG and GP each add to a column of their own with no comparison against the calendar;
        // other kinds add nothing.
        add(m, table, *row, "monto_devengado", lnmonto);
      } else if (kind == "GG") {
        add(m, table, *row, "monto_girado", lnmonto);
      } else if (kind == "GP") {
        add(m, table, *row, "monto_pagado", lnmonto);
      }
    }
  }

  const std::string group = rtrim(r("categ_gasto")) + rtrim(r("grupo_gasto"));
  // Only commitments of type 11 reach Gasto. The group joins category and group after trimming, so
  // category 3 with group 1 gives "31" and is left out, as are "00" and financing source 88.
  const bool plain = kind == "GC" && rtrim(f("tipo_compromiso")) == "11" && group != "00" && group != "31" &&
                     rtrim(f("fuente_financ")) != "88";
  if (own && plain) {
    // The key uses the resource type resolved above, not the phase's raw one, so the search and a
    // newly stored row agree.
    const GastoKey k{ano,        sec,          f("origen"),      f("fuente_financ"), resource,
                     r("sec_func"), r("categ_gasto"), r("grupo_gasto"), r("modalidad_gasto"), r("elemento_gasto")};
    if (const auto row = find(m, "Gasto", "mp_gasto", k.key())) {
      add(m, "Gasto", *row, "ejecucion", lnmonto);
    } else {
      // A first posting to a line creates it with the budget and the twelve months m01 to m12 at
      // explicit zeros; the whole amount then becomes its execution.
      const RowId id = m.insertBlank("Gasto");
      k.store(m, "Gasto", id);
      m.set("Gasto", id, "presupuesto", Value::number(Decimal()));
      for (int month = 1; month <= 12; ++month)
        m.set("Gasto", id, (month < 10 ? "m0" : "m") + std::to_string(month), Value::number(Decimal()));
      m.set("Gasto", id, "ejecucion", Value::number(lnmonto));
    }
    const std::string mes = e("mes_eje");
    // The same line is kept once more per month, with the voucher's month added to the key.
    if (const auto row = find(m, "Gasto_Acumulado", "mp_gtoacum", k.key() + mes)) {
      add(m, "Gasto_Acumulado", *row, "ejecucion", lnmonto);
    } else {
      const RowId id = m.insertBlank("Gasto_Acumulado");
      k.store(m, "Gasto_Acumulado", id);
      m.set("Gasto_Acumulado", id, "mes", Value::string(mes));
      int month = 0;
      // Only digits are taken, so "05" gives 5 and text without digits leaves 0.
      for (char c : rtrim(mes))
        if (c >= '0' && c <= '9') month = month * 10 + (c - '0');
      // Integer division maps months to quarters: month 3 gives 5 / 3 = 1, month 4 gives 6 / 3 = 2
      // and month 12 gives 14 / 3 = 4.
      m.set("Gasto_Acumulado", id, "trimestre", Value::string(std::to_string((month + 2) / 3)));
      m.set("Gasto_Acumulado", id, "ejecucion", Value::number(lnmonto));
    }
  }
  return true;
}

// Uses a merger that lives for this one call and takes every row from the current records of the
// open tables.
bool acumula(Session& s, std::string_view lsestado, const Decimal& lnmonto, std::string_view lstabla) {
  RowMerger m(s);
  return acumula(s, m, lsestado, lnmonto, lstabla);
}

namespace {

// A table opened a second time for the contract totals: its rows by index.
struct Handle {
  Session& s;
  std::string alias;
  // Borrowed from the work area, which owns the table, so it is valid only until the alias is
  // closed.
  xbase::Table* t = nullptr;
  std::vector<std::string> names;

  Handle(Session& session, const std::string& table, const std::string& order, int buffering)
      : s(session), alias("acum_" + table) {
    EnginePort& e = s.engine();
    UseRequest use;
    use.table = table;
    use.alias = alias;
    // Shared use with AGAIN lets this opening stand beside a work area that already holds the
    // table, and the acum_ alias keeps it from replacing that area.
    use.exclusive = false;
    use.again = true;
    use.order = order;
    e.use(use);
    if (buffering) e.setBuffering(alias, buffering);
    t = openArea(s, alias).table.get();
    // The container's long names, found by the table's name: the alias is ours.
    for (int i = 0; i < t->fieldCount(); ++i) names.push_back(t->field(i).name);
    const auto member = tableEngine(s).database()->catalogue().table(table);
    // j walks the catalogue's fields and i the table's. System fields are passed over without
    // advancing j, because counting them would pair every later field with the wrong long name.
    std::size_t j = 0;
    for (int i = 0; member && i < t->fieldCount() && j < member->fields.size(); ++i)
      if (!t->field(i).system) {
        const std::string& long_name = member->fields[j++].name;
        // The long name is accepted only if its start equals the table's own name: a stored
        // MONTO_COMP matches the first ten characters of monto_comprometido. Otherwise the stored
        // name stays.
        if (xbase::sameFieldName(std::string_view(long_name).substr(0, t->field(i).name.size()), t->field(i).name))
          names[static_cast<std::size_t>(i)] = platform::text::upperAscii(long_name);
      }
  }
  int field(std::string_view name) const {
    // A missing field throws here, so callers can use the returned position unchecked.
    const int i = systemField(names, *t, name);
    if (i < 0) throw xbase::XbaseError(xbase::ErrorCode::FieldNotFound, alias, "field " + std::string(name) + " not found");
    return i;
  }
  // Visible rows, in record order.
  template <typename F>
  void each(F&& fn) const {
    // One buffer serves all rows, so fn must copy what it wants to keep beyond its call.
    xbase::RecordBuffer rec;
    for (std::uint32_t r = 1; r <= t->recordCount(); ++r) {
      t->readRecord(r, rec);
      // Deleted rows follow the table's own showDeleted setting and are not skipped
      // unconditionally.
      if (rec.deleted() && !t->showDeleted()) continue;
      fn(r, rec);
    }
  }
  std::string text(const xbase::RecordBuffer& rec, std::string_view name) const {
    return valueText(t->getValue(rec, field(name)));
  }
  Decimal number(const xbase::RecordBuffer& rec, std::string_view name) const {
    return amount(t->getValue(rec, field(name)));
  }
};

// Removes blanks inside the text as well as around it, so "S /. " compares equal to "S/.".
std::string noBlanks(std::string_view s) {
  std::string out;
  for (char c : s)
    if (c != ' ') out += c;
  return out;
}

}  // namespace

// Recomputes monto_comprometido from the vouchers, replacing the old value rather than adding to
// it, so a repeated run over the same data gives the same result. A failed save is reported in a
// box and the routine then returns normally; other errors are thrown on after the tables are
// closed.
void acumula_contrato(Session& s) {
  EnginePort& e = s.engine();
  XbaseEngine& engine = tableEngine(s);
  const std::string current = s.currentAlias();
  std::vector<std::string> opened;
  bool began = false;
  // Serves both the normal and the error exit. It closes only the aliases noted in opened and then
  // gives the caller its former work area back.
  auto closeAll = [&] {
    for (const std::string& a : opened)
      if (e.isOpen(a)) e.close(a);
    if (!current.empty() && e.isOpen(current)) e.select(current);
    s.setCurrentAlias(current);
  };
  try {
    // Contracts are opened with buffering because they alone are written; the three voucher tables
    // are only read.
    Handle contracts(s, "Contrato_Ps", "contrato", 5);
    opened.push_back(contracts.alias);
    Handle vouchers(s, "Expediente", "contrato", 0);
    opened.push_back(vouchers.alias);
    Handle phases(s, "Expediente_Fase", "exp_fase", 0);
    opened.push_back(phases.alias);
    Handle sequences(s, "Expediente_Secuencia", "exp_sec", 0);
    opened.push_back(sequences.alias);

    // One pass over each voucher table, grouped by the keys that relate them.
    std::map<std::string, std::vector<std::pair<std::string, std::string>>> byContract;  // -> voucher key, stage
    vouchers.each([&](std::uint32_t, const xbase::RecordBuffer& r) {
      // The voucher names its contract's unit in sec_ejec_contrato, which has to come first to
      // match the contract's sec_ejec in the lookup below.
      byContract[vouchers.text(r, "sec_ejec_contrato") + vouchers.text(r, "id_proceso") + vouchers.text(r, "id_contrato")]
          .emplace_back(vouchers.text(r, "ano_eje") + vouchers.text(r, "sec_ejec") + vouchers.text(r, "expediente"),
                        vouchers.text(r, "fase_contractual"));
    });
    std::map<std::string, std::string> supplierOfPhase;  // phase key -> tipo_id + ruc
    phases.each([&](std::uint32_t, const xbase::RecordBuffer& r) {
      // emplace keeps the first entry, so if a phase key occurs twice the earlier record decides
      // the supplier.
      supplierOfPhase.emplace(phases.text(r, "ano_eje") + phases.text(r, "sec_ejec") + phases.text(r, "expediente") +
                                  phases.text(r, "ciclo") + phases.text(r, "fase") + phases.text(r, "secuencia"),
                              phases.text(r, "tipo_id") + phases.text(r, "ruc"));
    });
    struct Sequence {
      std::string phase, ciclo, fase, moneda;
      Decimal monto, nacional, cambio;
    };
    std::map<std::string, std::vector<Sequence>> byVoucher;
    sequences.each([&](std::uint32_t, const xbase::RecordBuffer& r) {
      const std::string voucher = sequences.text(r, "ano_eje") + sequences.text(r, "sec_ejec") + sequences.text(r, "expediente");
      // The phase key keeps the fields' padding so that it equals the keys built from
      // Expediente_Fase; the separate trimmed copies serve the comparisons with G and C.
      byVoucher[voucher].push_back({voucher + sequences.text(r, "ciclo") + sequences.text(r, "fase") + sequences.text(r, "secuencia"),
                                    rtrim(sequences.text(r, "ciclo")), rtrim(sequences.text(r, "fase")),
                                    noBlanks(sequences.text(r, "moneda")), sequences.number(r, "monto"),
                                    sequences.number(r, "monto_nacional"), sequences.number(r, "tipo_cambio_ps")});
    });

    xbase::BufferedTable& buffer = *openArea(s, contracts.alias).buffer;
    const int committed = contracts.field("monto_comprometido");
    const int scale = contracts.t->field(committed).decimals;
    engine.transaction().begin();
    // Tells the handler below whether there is a transaction to undo. An error while the tables
    // are being loaded must not roll back one the caller has open.
    began = true;
    std::vector<std::pair<std::uint32_t, Decimal>> totals;
    contracts.each([&](std::uint32_t recno, const xbase::RecordBuffer& c) {
      const auto it = byContract.find(contracts.text(c, "sec_ejec") + contracts.text(c, "id_proceso") +
                                      contracts.text(c, "id_contrato"));
      if (it == byContract.end()) return;  // a contract without vouchers keeps its amount
      const std::string supplier = contracts.text(c, "tipo_id") + contracts.text(c, "ruc");
      const std::string currency = noBlanks(contracts.text(c, "moneda"));
      Decimal advances, payments, settlement;
      for (const auto& [voucher, stage] : it->second) {
        const auto seqs = byVoucher.find(voucher);
        if (seqs == byVoucher.end()) continue;
        for (const Sequence& q : seqs->second) {
          const auto ph = supplierOfPhase.find(q.phase);
          // A sequence counts only when its phase exists and names the contract's own supplier by
          // both tipo_id and ruc.
          if (ph == supplierOfPhase.end() || ph->second != supplier) continue;
          // A zero rate drops the sequence even where no conversion is needed, and keeps the
          // division below from meeting a zero divisor.
          if (q.cambio.isZero()) continue;
          Decimal taken;
          // In the contract's own currency no conversion is needed: S/. uses the national amount,
          // another currency the original one. A sequence of S/. 350 at rate 3.5 under a contract
          // in another currency counts as 350 / 3.5 = 100.
          if (q.moneda == currency)
            taken = q.moneda == "S/." ? q.nacional : q.monto;
          else
            taken = q.moneda != "S/." ? q.nacional : q.nacional.divide(q.cambio, 10);
          if (q.ciclo != "G" || q.fase != "C") continue;
          // The voucher's stage picks the sum; a stage other than A, P or L contributes nothing.
          if (is(stage, "A"))
            advances += taken;
          else if (is(stage, "P"))
            payments += taken;
          else if (is(stage, "L"))
            settlement += taken;
        }
      }
      // Brought to the column's decimals once, after summing, so fractions are not lost item by
      // item. A contract whose vouchers all fail the tests above gets a total of zero, unlike one
      // without vouchers. Totals are collected first so that no row changes while the table is
      // still being read.
      totals.emplace_back(recno, (advances + payments + settlement).rescaled(scale));
    });
    for (const auto& [recno, total] : totals) buffer.setValue(recno, committed, Value::number(total));
    began = false;
    if (buffer.saveAll(true)) {
      engine.transaction().end();
    } else {
      // Pending changes are dropped from the buffer before the transaction is undone, so no
      // contract keeps a new total when the save fails.
      buffer.revertAll();
      engine.transaction().rollback();
      s.ui().messageBox("ERROR AL GRABAR en la Tabla : " + contracts.alias, "KOVA", platform::BoxIcon::Stop,
                        platform::BoxButtons::Ok);
    }
  } catch (...) {
    if (began) engine.transaction().rollback();
    closeAll();
    throw;
  }
  closeAll();
}

}  // namespace kova
