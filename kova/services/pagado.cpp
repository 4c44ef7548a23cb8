/*
 * Carries payment notices into the voucher tables by copying rows. For state "A" the rows under
 * the notice's key are copied table by table, from the phase down to the goals, with fase set to
 * "P"; newly added goal rows also post their amount into Acumulado. For state "E" the notice's own
 * rows are removed, accounting entries first, and their amounts taken back. Reads and writes go
 * through one RowMerger, so a step sees what earlier steps left in the buffers, and checks for
 * existing rows let a notice come twice without doubling amounts.
 */
#include "kova/services/pagado.h"

#include "kova/services/value_text.h"

#include <cstdio>
#include <vector>

#include "kova/runtime/session.h"
#include "platform/text.h"

namespace kova {

namespace {

using platform::text::iequals;
using platform::text::rtrim;
using xbase::RowId;
using xbase::Value;

// One row's values by the system's field names.
struct Copy {
  std::vector<std::pair<std::string, Value>> values;
  Value get(std::string_view field) const {
    for (const auto& [n, v] : values)
      if (iequals(n, field)) return v;
    return Value::null();
  }
  std::string text(std::string_view field) const { return valueText(get(field)); }
  // A name the row lacks is ignored without an error, so one list of settings can serve tables
  // with different fields.
  void set(std::string_view field, const Value& v) {
    for (auto& [n, value] : values)
      if (iequals(n, field)) value = v;
  }
  // A null amount stays null rather than becoming zero; 150.00 becomes -150.00.
  void negate(std::string_view field) {
    const Value v = get(field);
    if (!v.isNull()) set(field, Value::number(-v.asDecimal()));
  }
};

class Tables {
 public:
  Tables(Session& s, RowMerger& m, ThrowawayKeys& k) : s_(s), m_(m), keys_(k) {}

  Copy read(std::string_view table, RowId row) {
    Copy c;
    const xbase::Table& t = *openArea(s_, table).table;
    const std::vector<std::string> names = systemFieldNames(s_, table);
    for (int i = 0; i < t.fieldCount(); ++i)
      if (!t.field(i).system) c.values.emplace_back(names[static_cast<std::size_t>(i)], m_.get(table, row, names[static_cast<std::size_t>(i)]));
    return c;
  }
  // Joins the field texts with no separator. A value compared with it must hold the same fields in
  // the same order, written as valueText renders them.
  std::string key(std::string_view table, RowId row, const std::vector<const char*>& fields) {
    std::string out;
    for (const char* f : fields) out += valueText(m_.get(table, row, f));
    return out;
  }
  // The visible rows whose key fields make `key`: saved rows in record
  // order, then the rows appended in the buffer.
  std::vector<RowId> under(std::string_view table, const std::vector<const char*>& fields, const std::string& k) {
    // The list is complete before the caller acts on it, so callers can insert into or remove from
    // the same table while walking it without meeting their own new rows.
    std::vector<RowId> out;
    for (std::uint32_t r : m_.select(table, [](const xbase::Table&, const xbase::RecordBuffer&) { return true; }))
      if (!m_.isDeleted(table, r) && key(table, r, fields) == k) out.push_back(r);
    // Rows appended in the buffer and not saved yet (negative ids).
    if (const auto& buffer = openArea(s_, table).buffer)
      for (RowId id : buffer->modified())
        if (id < 0 && !m_.isDeleted(table, id) && key(table, id, fields) == k) out.push_back(id);
    return out;
  }
  std::optional<RowId> first(std::string_view table, const std::vector<const char*>& fields, const std::string& k) {
    const auto rows = under(table, fields, k);
    if (rows.empty()) return std::nullopt;
    return rows.front();
  }
  RowId insert(std::string_view table, const Copy& c) {
    const RowId id = m_.insertBlank(table);
    for (const auto& [n, v] : c.values)
      if (!v.isNull()) m_.set(table, id, n, v);
    return id;
  }
  // Marked deleted, two key fields scrambled so that no key finds it again.
  void remove(std::string_view table, RowId row, const char* first_key, const char* second_key) {
    m_.set(table, row, first_key, Value::string(keys_.next()));
    m_.set(table, row, second_key, Value::string(keys_.next()));
    m_.remove(table, row);
  }
  RowMerger& rows() { return m_; }

 private:
  Session& s_;
  RowMerger& m_;
  ThrowawayKeys& keys_;
};

// The order of these names matters: pagado builds phaseKey and sequenceKey by joining the notice's
// strings in this same order.
const std::vector<const char*> kPhaseKey = {"ano_eje", "sec_ejec", "expediente", "ciclo", "fase", "secuencia"};
const std::vector<const char*> kSequenceKey = {"ano_eje", "sec_ejec", "expediente", "ciclo",
                                               "fase",    "secuencia", "correlativo"};

std::vector<const char*> plus(std::vector<const char*> a, std::initializer_list<const char*> b) {
  a.insert(a.end(), b);
  return a;
}

// "0001" gives "0002", blank gives "0001" and "9999" wraps to "0000"; characters other than digits
// are passed over. The result has four digits.
std::string nextCorrelative(const std::string& c) {
  int n = 0;
  for (char ch : rtrim(c))
    if (ch >= '0' && ch <= '9') n = n * 10 + (ch - '0');
  char out[16];
  std::snprintf(out, sizeof out, "%04d", (n + 1) % 10000);
  return out;
}

// A closed table, one without indexes or an unknown tag is passed over, leaving the order as it
// was.
void setOrder(Session& s, std::string_view table, std::string_view tag) {
  XbaseEngine::WorkArea* a = tableEngine(s).area(table);
  if (!a || !a->indexes) return;
  for (const auto& t : a->indexes->tags())
    if (iequals(t.name, tag)) a->indexes->setOrder(t.name);
}

// The Acumulado row a paid goal row posts into; nullopt when there is none.
std::optional<RowId> accumulatorOf(Session& s, Tables& t, const Copy& voucher, const Copy& phase, const Copy& goalRow) {
  // The goal supplies funcion and programa, so without a Meta row there is no accumulator and the
  // caller posts nothing.
  RowMerger& m = t.rows();
  const auto goal = t.first("Meta", {"ano_eje", "sec_ejec", "sec_func"},
                            goalRow.text("ano_eje") + goalRow.text("sec_ejec") + goalRow.text("sec_func"));
  if (!goal) return std::nullopt;
  // The parts must follow the key of tag `acumulado`. The month is the voucher's mes_eje, not the
  // month of the payment date.
  const std::string key = goalRow.text("ano_eje") + goalRow.text("sec_ejec") + voucher.text("sec_ejec2") +
                          voucher.text("mes_eje") + valueText(m.get("Meta", *goal, "funcion")) +
                          valueText(m.get("Meta", *goal, "programa")) + phase.text("origen") + phase.text("fuente_financ") +
                          goalRow.text("categ_gasto") + goalRow.text("grupo_gasto") + phase.text("tipo_pago") +
                          phase.text("tipo_recurso") + phase.text("tipo_compromiso");
  (void)s;
  return m.findKey("Acumulado", "acumulado", key, false);
}

// A null monto_pagado counts as zero: null plus 250.00 gives 250.00, and a later -250.00 brings it
// to 0.
void addPaid(RowMerger& m, RowId row, const xbase::Decimal& amount) {
  const Value v = m.get("Acumulado", row, "monto_pagado");
  m.set("Acumulado", row, "monto_pagado", Value::number((v.isNull() ? xbase::Decimal() : v.asDecimal()) + amount));
}

}  // namespace

bool pagado(Session& s, RowMerger& m, ThrowawayKeys& keys, const PaymentNotice& n) {
  // The searches through Tables::under read whole tables and do not depend on these orders, which
  // stay set after the call.
  static constexpr std::pair<const char*, const char*> kOrders[] = {
      {"Acumulado", "acumulado"},       {"Meta", "meta"},
      {"Asiento", "asiento"},           {"Asiento_Cuenta", "asto_cta"},
      {"Asiento_Cuenta_Banco", "asto_bco"}, {"Operacion_Contable_Ejecutora", "oper_div1"},
      {"Expediente_Fase", "exp_fase"},  {"Expediente_Secuencia", "exp_sec"},
      {"Expediente_Documento", "exp_doc"}, {"Expediente_Clasif", "exp_clasif"},
      {"Expediente_Meta", "exp_meta"}};
  for (const auto& [table, tag] : kOrders) setOrder(s, table, tag);

  Tables t(s, m, keys);
  // Joined without padding: each string of the notice must read just as valueText renders its
  // field, or no row matches.
  const std::string phaseKey = n.ano_eje + n.sec_ejec + n.expediente + n.ciclo + n.fase + n.secuencia;
  const std::string sequenceKey = phaseKey + n.correlativo;
  const bool reversal = n.pcid == "19";
  const Value paidState = Value::string(s.exchange ? s.exchange->wcflagapr : std::string("A"));
  platform::UiPort& ui = s.ui();

  if (n.pcestado == "A") {
    const auto voucherRow = t.first("Expediente", {"ano_eje", "sec_ejec", "expediente"}, n.ano_eje + n.sec_ejec + n.expediente);
    if (!voucherRow) return true;
    const Copy voucher = t.read("Expediente", *voucherRow);

    ui.showStatus("Procesando archivo Expediente_fase...");
    std::vector<Copy> phases;
    // Collected for reversals too, though only payments insert them: the first copy supplies
    // origen, fuente_financ and the tipo_ fields of the accumulator key below.
    for (RowId r : t.under("Expediente_Fase", kPhaseKey, phaseKey)) {
      Copy c = t.read("Expediente_Fase", r);
      c.set("fase", Value::string("P"));
      c.set("estado_envio", paidState);
      phases.push_back(c);
    }
    if (!reversal)
      for (const Copy& c : phases) {
        std::string k;
        for (const char* f : kPhaseKey) k += c.text(f);
        // A phase already paid is left as it stands; its key has no correlativo, so several
        // sequences can share it.
        if (!t.first("Expediente_Fase", kPhaseKey, k)) t.insert("Expediente_Fase", c);
      }

    ui.showStatus("Procesando archivo Expediente_secuencia...");
    // Stands before the first change a reversal makes, so true still means that nothing was
    // written. The paid row is sought under phase "P" with the notice's own correlativo.
    if (reversal && !t.first("Expediente_Secuencia", kSequenceKey,
                             n.ano_eje + n.sec_ejec + n.expediente + n.ciclo + "P" + n.secuencia + n.correlativo))
      return true;
    for (RowId r : t.under("Expediente_Secuencia", kSequenceKey, sequenceKey)) {
      Copy c = t.read("Expediente_Secuencia", r);
      const bool interface = !rtrim(c.text("flg_interfase")).empty();
      c.set("fase", Value::string("P"));
      c.set("estado_envio", paidState);
      if (reversal) {
        // A reversal becomes a row of its own beside the payment: 250.00 under correlativo "0001"
        // gives -250.00 under "0002".
        c.set("estado", Value::string("O"));
        c.negate("monto");
        c.negate("monto_nacional");
        c.negate("monto_extranjero");
        c.set("correlativo", Value::string(nextCorrelative(c.text("correlativo"))));
      }
      c.set("estado_ctb", Value::string("N"));
      c.set("cod_doc", Value::string("069"));
      for (const char* f : {"grupo", "ano_proceso", "mes_proceso", "dia_proceso"}) c.set(f, Value::string(""));
      c.set("fecha_doc", Value::date(n.pdfecha));
      c.set("flg_interfase", Value::string(interface ? "1" : ""));
      // Built after fase and correlativo were changed: the source row's own key would find the row
      // being copied, and nothing would be inserted.
      std::string k;
      for (const char* f : kSequenceKey) k += c.text(f);
      if (const auto existing = t.first("Expediente_Secuencia", kSequenceKey, k)) {
        // A repeated notice only refreshes the date and the interface flag; the amounts stay as
        // first posted.
        m.set("Expediente_Secuencia", *existing, "fecha_doc", c.get("fecha_doc"));
        m.set("Expediente_Secuencia", *existing, "flg_interfase", c.get("flg_interfase"));
      } else {
        t.insert("Expediente_Secuencia", c);
      }
    }

    if (!reversal) {
      ui.showStatus("Procesando archivo Expediente_documento...");
      for (RowId r : t.under("Expediente_Documento", kSequenceKey, sequenceKey)) {
        Copy c = t.read("Expediente_Documento", r);
        c.set("fase", Value::string("P"));
        c.set("estado_envio", paidState);
        c.set("fecha_doc", Value::date(n.pdfecha));
        std::string k;
        for (const char* f : kSequenceKey) k += c.text(f);
        // One sequence can hold several documents, so code and number join the key; otherwise the
        // second would be taken for the first.
        const auto docKey = plus(kSequenceKey, {"cod_doc", "num_doc"});
        if (const auto existing = t.first("Expediente_Documento", docKey, k + c.text("cod_doc") + c.text("num_doc")))
          m.set("Expediente_Documento", *existing, "fecha_doc", c.get("fecha_doc"));
        else
          t.insert("Expediente_Documento", c);
      }
    }

    ui.showStatus("Procesando archivo Expediente_clasif...");
    const auto classKey = plus(kSequenceKey, {"categ_gasto", "grupo_gasto", "modalidad_gasto", "elemento_gasto"});
    for (RowId r : t.under("Expediente_Clasif", kSequenceKey, sequenceKey)) {
      Copy c = t.read("Expediente_Clasif", r);
      c.set("fase", Value::string("P"));
      c.set("estado_ctb", Value::string("N"));
      c.set("estado_envio", paidState);
      if (reversal) {
        c.negate("monto");
        c.negate("monto_nacional");
        c.set("correlativo", Value::string(nextCorrelative(c.text("correlativo"))));
      }
      std::string k;
      for (const char* f : classKey) k += c.text(f);
      if (!t.first("Expediente_Clasif", classKey, k)) t.insert("Expediente_Clasif", c);
    }

    ui.showStatus("Procesando archivo Expediente_meta...");
    const auto goalKey = plus(classKey, {"sec_func"});
    const Copy phase = phases.empty() ? Copy{} : phases.front();
    for (RowId r : t.under("Expediente_Meta", kSequenceKey, sequenceKey)) {
      Copy c = t.read("Expediente_Meta", r);
      c.set("fase", Value::string("P"));
      c.set("estado_envio", paidState);
      if (reversal) {
        c.negate("monto");
        c.negate("monto_nacional");
        c.set("correlativo", Value::string(nextCorrelative(c.text("correlativo"))));
      }
      std::string k;
      for (const char* f : goalKey) k += c.text(f);
      if (t.first("Expediente_Meta", goalKey, k)) continue;  // posted before: not again
      t.insert("Expediente_Meta", c);
      // Posting is tied to the insert above, so a goal row counts once. A reversal's amount is
      // already negative here, and adding it lowers monto_pagado.
      if (const auto acc = accumulatorOf(s, t, voucher, phase, c)) {
        const Value amount = c.get("monto");
        addPaid(m, *acc, amount.isNull() ? xbase::Decimal() : amount.asDecimal());
      }
    }
    return false;
  }

  // State "A" names the phase to copy from; state "E" must name the payment itself, ciclo "G" and
  // fase "P".
  if (n.pcestado != "E" || rtrim(n.ciclo) + rtrim(n.fase) != "GP") return true;
  const auto voucherRow = t.first("Expediente", {"ano_eje", "sec_ejec", "expediente"}, n.ano_eje + n.sec_ejec + n.expediente);
  const auto phaseRow = t.first("Expediente_Fase", kPhaseKey, phaseKey);
  // Both are read before any row goes: the accumulator key needs them, and the phase row is
  // scrambled and removed at the end. If either is missing, the removals still run.
  const Copy voucher = voucherRow ? t.read("Expediente", *voucherRow) : Copy{};
  const Copy phase = phaseRow ? t.read("Expediente_Fase", *phaseRow) : Copy{};

  ui.showStatus("Eliminando Registros Contabilizados...");
  const std::vector<const char*> entryKey = {"ano_eje", "sec_ejec", "secuencia_oper"};
  for (RowId op : t.under("Operacion_Contable_Ejecutora", kSequenceKey, sequenceKey)) {
    // Taken before the operation is removed, since remove overwrites sec_ejec, a part of this key.
    // The rows of the three entry tables go first.
    const std::string k = t.key("Operacion_Contable_Ejecutora", op, entryKey);
    for (const char* table : {"Asiento_Cuenta_Banco", "Asiento_Cuenta", "Asiento"})
      for (RowId r : t.under(table, entryKey, k)) t.remove(table, r, "sec_ejec", "secuencia_oper");
    t.remove("Operacion_Contable_Ejecutora", op, "sec_ejec", "expediente");
  }
  setOrder(s, "Operacion_Contable_Ejecutora", "oper_ctb");

  ui.showStatus("Eliminando Pagados del archivo Expediente_meta...");
  for (RowId r : t.under("Expediente_Meta", kSequenceKey, sequenceKey)) {
    // Copied before remove scrambles the row, whose sec_ejec is needed to find the goal and the
    // accumulator.
    const Copy goalRow = t.read("Expediente_Meta", r);
    if (const auto acc = accumulatorOf(s, t, voucher, phase, goalRow)) {
      // Withdrawing a payment of 250.00 posts -250.00; withdrawing a reversal row of -250.00 posts
      // 250.00 back.
      const Value amount = goalRow.get("monto");
      addPaid(m, *acc, amount.isNull() ? xbase::Decimal() : -amount.asDecimal());
    }
    t.remove("Expediente_Meta", r, "sec_ejec", "expediente");
  }
  for (const auto& [table, status] :
       {std::pair{"Expediente_Clasif", "Eliminando Pagados del archivo Expediente_clasif..."},
        {"Expediente_Documento", "Eliminando Pagados del archivo Expediente_documento..."},
        {"Expediente_Secuencia", "Eliminando Pagados del archivo Expediente_secuencia..."}}) {
    ui.showStatus(status);
    for (RowId r : t.under(table, kSequenceKey, sequenceKey)) t.remove(table, r, "sec_ejec", "expediente");
  }
  ui.showStatus("Eliminando Pagados del archivo Expediente_Fase...");
  for (RowId r : t.under("Expediente_Fase", kPhaseKey, phaseKey)) t.remove("Expediente_Fase", r, "sec_ejec", "expediente");
  return false;
}

}  // namespace kova
