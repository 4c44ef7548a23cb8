

/*
 * Rebuilds the distributed spending and income totals of a unit's formulation from its detail
 * rows, and copies its sheet rows to the budget type ten above. Both jobs hand their work to
 * inTransaction, which gives them a Uses object for opening tables, building index keys and
 * changing rows through a RowMerger. Changes stay in the table buffers until the job's saves at
 * the end, so a job takes effect as a whole or is rolled back. The body keeps the name of the
 * table it is working on in a string that the failure message shows. runFormulationAccumulations
 * starts the jobs one after another from the keys of a transmission.
 */
#include "kova/exchange/formulation_totals.h"

#include <initializer_list>
#include <memory>
#include <optional>
#include <vector>

#include "kova/runtime/error_guard.h"
#include "kova/runtime/globals.h"
#include "kova/runtime/kova_error.h"
#include "kova/exchange/master_load_rows.h"
#include "kova/runtime/session.h"
#include "kova/runtime/table_access.h"
#include "kova/exchange/table_set_ops.h"
#include "xbase/error.h"
#include "xbase/index_set.h"
#include "platform/text.h"

namespace text = kova::platform::text;

namespace kova {

namespace {

std::string globalText(const Global<std::string>& g) { return g.declared() ? g.get() : std::string(); }

// Sets the text to exactly the field width, because an index key is made of fixed-width parts:
// "01" at width 4 becomes "01" and two blanks. A longer text is cut, and a negative width counts
// as zero.
std::string pad(std::string bytes, int width) {
  bytes.resize(static_cast<std::size_t>(width < 0 ? 0 : width), ' ');
  return bytes;
}

// A value that is not numeric counts as zero, so it leaves a sum unchanged.
xbase::Decimal amount(const xbase::Value& v) { return v.isNumeric() ? v.asDecimal() : xbase::Decimal(0); }

// Carries a refused save out of the accumulation body to inTransaction, with the table to name in
// the message.
struct SaveFailed {
  std::string table;
};

// The tables one accumulation works on: those the load holds open are used
// as they are, the others are opened here (shared, buffered) and closed
// again. Pending changes are dropped when the accumulation fails.
class Uses {
 public:
  explicit Uses(Session& s) : s_(s), e_(tableEngine(s)), m_(s) {}
  // Runs on success as well as on failure, so a caller that holds one of these tables open must
  // have saved its own changes before the accumulation starts. After an exception it runs before
  // the handler, so the buffers are reverted before the transaction is rolled back. Only tables
  // opened here are closed.
  ~Uses() {
    for (const std::string& t : used_)
      if (XbaseEngine::WorkArea* a = e_.area(t); a && a->buffer) a->buffer->revertAll();
    for (const std::string& t : opened_) e_.close(t);
  }
  // A copy would revert and close the same tables a second time.
  Uses(const Uses&) = delete;
  Uses& operator=(const Uses&) = delete;

  // False when the container has no such table.
  bool use(const std::string& table, const std::string& order) {
    // A table that is already open keeps its present order and buffering; `order` applies only to
    // a table opened here.
    if (!e_.area(table)) {
      if (!e_.databaseOpen() || !e_.isMember(table)) return false;
      UseRequest u;
      u.table = table;
      u.alias = table;
      u.exclusive = false;
      u.order = order;
      e_.use(u);
      e_.setBuffering(table, kPessimisticTableBuffering);
      opened_.push_back(table);
    }
    used_.push_back(table);
    return true;
  }
  bool has(std::string_view table) const { return e_.area(table) != nullptr; }
  RowMerger& m() { return m_; }

  // Text of a character field of a saved row, trimmed.
  std::string text(const std::string& table, std::uint32_t recno, std::string_view f) {
    const xbase::Value v = m_.get(table, recno, f);
    // The prefix text:: names the namespace although this method is also called text, since the
    // lookup of a name before :: ignores functions. A value that is not a string reads as empty.
    return v.kind() == xbase::Value::Kind::String ? text::trim(v.asString()) : std::string();
  }
  // The parts must come in the field order of the index the key is meant for; each is padded to
  // the width its field has in `table`.
  std::string key(const std::string& table, std::initializer_list<std::pair<std::string_view, std::string>> parts) {
    const xbase::Table& t = *openArea(s_, table).table;
    std::string k;
    for (const auto& [f, v] : parts) k += pad(v, t.field(m_.requireField(table, f)).width);
    return k;
  }
  // Saved rows whose year, unit and type (and level, when given) are these.
  std::vector<std::uint32_t> rowsOf(const std::string& table, std::string_view ano, std::string_view sec,
                                    std::string_view tipo, std::string_view level = {}) {
    // The field positions are looked up once, before the scan. An empty level leaves fl at -1,
    // which switches the level test off.
    const int fa = m_.requireField(table, "ano_eje"), fs = m_.requireField(table, "sec_ejec"),
              ft = m_.requireField(table, "tipo_presupuesto"),
              fl = level.empty() ? -1 : m_.requireField(table, "tipo_ue");
    auto txt = [](const xbase::Table& t, const xbase::RecordBuffer& rec, int f) {
      const xbase::Value v = t.getValue(rec, f);
      return v.kind() == xbase::Value::Kind::String ? text::trim(v.asString()) : std::string();
    };
    // The row numbers are collected before the caller changes anything, so rows inserted while
    // walking the list are not visited. Fields are trimmed but the arguments are compared as
    // given.
    return m_.select(table, [&](const xbase::Table& t, const xbase::RecordBuffer& rec) {
      return txt(t, rec, fa) == ano && txt(t, rec, fs) == sec && txt(t, rec, ft) == tipo &&
             (fl < 0 || txt(t, rec, fl) == level);
    });
  }
  // Adds to what the field already holds, so a total must be set to zero before its first add: 0,
  // then 100, then 250 more gives 350.
  void add(const std::string& table, xbase::RowId id, std::string_view f, const xbase::Value& v) {
    m_.set(table, id, f, xbase::Value::number(amount(m_.get(table, id, f)) + amount(v)));
  }
  void save(const std::string& table) {
    if (!has(table)) return;
    xbase::SaveFailure failure;
    if (!m_.save(table, &failure)) throw SaveFailed{table};
  }

 private:
  Session& s_;
  XbaseEngine& e_;
  RowMerger m_;
  std::vector<std::string> opened_, used_;
};

// Runs one accumulation in its own transaction.
template <typename Fn>
bool inTransaction(Session& s, Fn&& fn) {
  XbaseEngine& e = tableEngine(s);
  // The caller may already be inside a transaction. With a starting level of 1, begin makes it 2,
  // and a failure rolls back only until the level is 1 again, leaving the outer transaction open.
  const int level = e.transaction().level();
  // Declared outside the try block so that the name set by the body is still there for the message
  // after the exception.
  std::string table;
  try {
    Uses uses(s);
    e.transaction().begin();
    fn(uses, table);
    e.transaction().end();
    return true;
  } catch (const ProgramEnd&) {
    // The end of the program is not a failed accumulation, so it passes on to the caller instead
    // of becoming a status message and false.
    throw;
  } catch (const SaveFailed& f) {
    table = f.table;
  } catch (...) {
    // An amount too wide or a locked record: the same as a failed save of
    // the table being worked on.
  }
  s.ui().showStatus("ERROR AL GRABAR en la Tabla : " + table);
  while (e.transaction().level() > level) e.transaction().rollback();
  return false;
}

}  // namespace

// Sets the totals of one year, unit and budget type to zero, then adds up the spending and income
// rows again, so a repeated run gives the same result. Amounts go only to total rows that exist;
// none is created here. Without Pp_Formulacion there is nothing to do and the result is still
// true.
bool acumula_mfp(Session& s, std::string_view ano, std::string_view sec, std::string_view tipo) {
  return inTransaction(s, [&](Uses& u, std::string& current) {
    const std::string inc = "Pp_Formulacion_Ingresos", gas = "Pp_Formulacion_Gastos", frm = "Pp_Formulacion",
                      tap = "Pp_Formulacion_Tap", meta = "Pp_Meta";
    if (!u.use(frm, "fp_ejec")) return;
    // Spending needs both tables, because the goal row supplies the act_proy that the Tap key ends
    // with.
    const bool hasGas = u.use(gas, "fp_gasto") && u.use(meta, "sec_meta");
    const bool hasInc = u.use(inc, "fp_ingreso");
    const bool hasTap = u.use(tap, "fp_ejec");
    RowMerger& m = u.m();
    // The rows the sums go to start from zero: those of the key itself, so
    // that the sums never add to an earlier run's.
    for (const std::string& t : {frm, tap}) {
      if (!u.has(t)) continue;
      current = t;
      for (std::uint32_t r : u.rowsOf(t, ano, sec, tipo))
        for (const char* f : {"monto_distribuido_gasto", "monto_distribuido_ingreso"})
          if (m.hasField(t, f)) m.set(t, r, f, xbase::Value::number(0));
    }
    if (hasGas)
      for (std::uint32_t r : u.rowsOf(gas, ano, sec, tipo)) {
        current = gas;
        const std::string a = u.text(gas, r, "ano_eje"), se = u.text(gas, r, "sec_ejec"),
                          ti = u.text(gas, r, "tipo_presupuesto"), ori = u.text(gas, r, "origen"),
                          fue = u.text(gas, r, "fuente_financ"), rec = u.text(gas, r, "tipo_recurso");
        const auto goal = m.findKey(
            meta, "sec_meta",
            u.key(
                meta,
                {{"ano_eje", a}, {"sec_ejec", se}, {"tipo_presupuesto", ti}, {"sec_meta", u.text(gas, r, "sec_meta")}}),
            false);
        // A spending row whose goal is not found counts in neither total.
        if (!goal) continue;
        const xbase::Value monto = m.get(gas, r, "monto");
        const xbase::Value act = m.get(meta, *goal, "act_proy");
        // The Tap totals are split by the first character of act_proy, so "2001234" goes to the
        // row for "2". An empty value gives a blank, which keeps the key at its full length.
        const std::string kind =
            act.kind() == xbase::Value::Kind::String && !act.asString().empty() ? act.asString().substr(0, 1) : " ";
        if (hasTap) {
          current = tap;
          const std::string k = u.key(tap, {{"ano_eje", a},
                                            {"sec_ejec", se},
                                            {"tipo_presupuesto", ti},
                                            {"origen", ori},
                                            {"fuente_financ", fue},
                                            {"tipo_recurso", rec}}) +
                                kind;
          if (auto row = m.findKey(tap, "fp_ejec", k, false)) u.add(tap, *row, "monto_distribuido_gasto", monto);
        }
        current = frm;
        // This key stops at fuente_financ, so tipo_recurso plays no part in choosing the row for
        // spending; the income key below includes it.
        const std::string k = u.key(
            frm, {{"ano_eje", a}, {"sec_ejec", se}, {"tipo_presupuesto", ti}, {"origen", ori}, {"fuente_financ", fue}});
        if (auto row = m.findKey(frm, "fp_ejec", k, false)) u.add(frm, *row, "monto_distribuido_gasto", monto);
      }
    if (hasInc)
      for (std::uint32_t r : u.rowsOf(inc, ano, sec, tipo)) {
        current = frm;
        const std::string k = u.key(frm, {{"ano_eje", u.text(inc, r, "ano_eje")},
                                          {"sec_ejec", u.text(inc, r, "sec_ejec")},
                                          {"tipo_presupuesto", u.text(inc, r, "tipo_presupuesto")},
                                          {"origen", u.text(inc, r, "origen")},
                                          {"fuente_financ", u.text(inc, r, "fuente_financ")},
                                          {"tipo_recurso", u.text(inc, r, "tipo_recurso")}});
        if (auto row = m.findKey(frm, "fp_ejec", k, false))
          u.add(frm, *row, "monto_distribuido_ingreso", m.get(inc, r, "monto"));
      }
    // Both saves belong to one transaction, so a refusal of the second also undoes the first.
    current = frm;
    u.save(frm);
    current = tap;
    u.save(tap);
  });
}

namespace {

// A sheet table, the index order it is opened with, and whether its rows are copied only when a
// matching goal exists under the new budget type.
struct Sheet {
  const char* table;
  const char* order;
  bool needsGoal;
};

constexpr Sheet kSheets[] = {
    {"Pp_Proy_Comp_Cab", "comp_secca", true}, {"Pp_Proy_Comp_Fte", "comp_fte", true},
    {"Pp_Proy_Comp_Det", "comp_det", true},   {"Pp_Proy_Entidad_Cab", "ent_cab", true},
    {"Pp_Proy_Entidad_Det", "ent_det", true}, {"Pp_Resultado_Cab", "resul_cab", false},
    {"Pp_Resultado_Obj", "resul_onj", false}, {"Pp_Resultado_Ind", "resul_ind", false},
};

}  // namespace

// Copies the sheet rows of one year, level, unit and budget type to the type ten above. A repeated
// run finds its earlier copies by key and adds no duplicates.
bool carga_fichas(Session& s, std::string_view ano, std::string_view level, std::string_view sec,
                  std::string_view tipo) {
  // Type "01" gives "11"; the result keeps two digits for types up to "89". This runs before
  // inTransaction, so a type that is not a number throws to the caller instead of returning false.
  const std::string next = [&] {
    const int t = std::stoi(std::string(tipo)) + 10;
    return t < 10 ? "0" + std::to_string(t) : std::to_string(t);
  }();
  return inTransaction(s, [&](Uses& u, std::string& current) {
    const std::string meta = "Pp_Meta";
    const bool hasMeta = u.use(meta, "act_proy");
    RowMerger& m = u.m();
    std::vector<std::string> used;
    for (const Sheet& sheet : kSheets) {
      const std::string t = sheet.table;
      current = t;
      if (!u.use(t, sheet.order)) continue;
      used.push_back(t);
      xbase::Table& table = *openArea(s, t).table;
      const int ft = m.requireField(t, "tipo_presupuesto");
      for (std::uint32_t r : u.rowsOf(t, ano, sec, tipo, level)) {
        if (sheet.needsGoal) {
          // Without the goal table no goal can be confirmed, so these sheets get no copies, while
          // the Pp_Resultado sheets are still copied.
          if (!hasMeta) continue;
          const std::string k = u.key(meta, {{"ano_eje", u.text(t, r, "ano_eje")},
                                             {"sec_ejec", u.text(t, r, "sec_ejec")},
                                             {"tipo_presupuesto", next},
                                             {"funcion", u.text(t, r, "funcion")},
                                             {"programa", u.text(t, r, "programa")},
                                             {"sub_programa", u.text(t, r, "sub_programa")},
                                             {"act_proy", u.text(t, r, "act_proy")}});
          if (!m.findKey(meta, "act_proy", k, false)) continue;
        }
        // The type is changed in a record held in memory, so the source row keeps its own type.
        CursorRow copy{&table, table.readRecord(r)};
        table.setValue(copy.record, ft, xbase::Value::string(next));
        // An earlier copy that was deleted comes back; a live one stays.
        if (auto old = m.findByRow(t, copy)) {
          if (!m.isDeleted(t, *old)) continue;
          m.recall(t, *old);
          m.update(t, *old, copy);
        } else {
          m.insert(t, copy);
        }
      }
    }
    // Saving starts only after all sheets are worked through, and one refused save undoes the
    // copies in every sheet.
    for (const std::string& t : used) {
      current = t;
      u.save(t);
    }
  });
}

// The results are not looked at: each call has its own transaction, so a failed one shows its
// message and the next still runs. The totals use the unit in the keys, the sheets the unit in the
// session global.
void runFormulationAccumulations(Session& s, const FormulationKeys& k) {
  if (!k.set) return;
  const std::string own = globalText(s.globals.gcsec_ejec);
  acumula_mfp(s, k.ano, k.sec, k.tipo);
  carga_fichas(s, k.ano, "01", own, k.sheetTipo);
  if (k.sectorToo) carga_fichas(s, k.ano, "02", own, k.sheetTipo);
}

}  // namespace kova
