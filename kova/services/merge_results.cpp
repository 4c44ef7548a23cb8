/*
 * Carries the rows received in an exchange file into the local tables, one transaction for each
 * pending transmission. dbc_loadxml_kv picks the matching rows of Control_Transmision, then walks
 * the received cursors ("c_" plus the table name) and hands their rows to Merge::apply, which
 * looks up the local row and chooses the rule for its table. The rules write through one shared
 * RowMerger, so their changes stay pending until the table, and then the tables its rules touch,
 * are saved. The control row is marked last, within the same transaction. When a rule throws or a
 * save fails, the buffers are reverted and the transaction is rolled back, and the next
 * transmission is tried. The session must have its exchange context set beforehand.
 */
#include "kova/services/merge_results.h"

#include "kova/services/value_text.h"

#include <set>
#include <vector>

#include "kova/exchange/exchange_log.h"
#include "kova/exchange/exchange_names.h"
#include "kova/exchange/master_load_rows.h"
#include "kova/runtime/error_guard.h"
#include "kova/runtime/error_report.h"
#include "kova/runtime/kova_error.h"
#include "kova/runtime/session.h"
#include "kova/runtime/table_access.h"
#include "kova/services/acumula.h"
#include "platform/text.h"
#include "xbase/error.h"

namespace kova {

namespace {

using platform::text::iequals;
using platform::text::rtrim;
using xbase::RowId;
using xbase::Value;

// Null, a blank string and an empty date count as empty. Numbers and logicals do not, so a zero is
// a real value here.
bool emptyValue(const Value& v) {
  switch (v.kind()) {
    case Value::Kind::Null: return true;
    case Value::Kind::String: return rtrim(v.asString()).empty();
    case Value::Kind::Date: return v.asDate().isEmpty();
    default: return false;
  }
}

// The tables a table's rules touch, committed after it.
std::vector<std::string_view> touchedBy(std::string_view table) {
  // A rule that starts writing to a further table needs it listed here: dbc_loadxml_kv saves by
  // table name, and pending rows of an unlisted table would stay unsaved unless that table takes
  // its own turn later.
  if (iequals(table, "Expediente_Documento")) return {"Expediente_Adjunto"};
  if (iequals(table, "Expediente_Meta")) return {"Acumulado", "Acumulado_Encargo", "Gasto", "Gasto_Acumulado"};
  if (iequals(table, "Expediente_Encargo")) return {"Acumulado_Encargo"};
  if (iequals(table, "Persona_Cci_Ejec")) return {"Persona"};
  if (iequals(table, "Expediente_Modificacion"))
    return {"Expediente", "Expediente_Fase", "Expediente_Secuencia", "Expediente_Documento", "Expediente_T6"};
  return {};
}

// Applies the rules for one transmission. It is built anew for each one, so no pending change
// passes from one to the next; only the diagnostic text is handed on by the caller.
class Merge {
 public:
  Merge(Session& s, std::string submodulo) : s_(s), x_(*s.exchange), e_(tableEngine(s)), m_(s), sub_(std::move(submodulo)) {}

  // The caller must save through this same object, because the changes the rules made are pending
  // in it.
  RowMerger& rows() { return m_; }
  std::string diagnostic;

  // One received row C of `table` (a cursor row); `tag` gives the key.
  void apply(std::string_view table, std::string_view tag, CursorRow& c) {
    // The rules may change the received row itself. They do so in c.record, a copy that the caller
    // writes back to the cursor only after apply() returns without an error.
    xbase::Table& cursor = const_cast<xbase::Table&>(*c.cursor);
    if (iequals(table, "Expediente_T6") && rtrim(c.text("cod_doc")) == "099") {
      const int f = cursor.fieldIndex("num_doc");
      if (f >= 0) {
        const std::size_t width = static_cast<std::size_t>(cursor.field(f).width);
        // The number gets a leading zero and is cut to the field width: "123" becomes "0123",
        // while "1234" in a field four wide becomes "0123" and loses its last digit. This happens
        // before the lookup below, so key and rules see the changed number.
        cursor.setValue(c.record, f, Value::string(("0" + rtrim(c.text("num_doc"))).substr(0, width)));
      }
    }
    bool found = false;
    RowId lid = 0;
    // A local row already marked deleted counts as not found, so no rule can write into it.
    if (const auto hit = m_.findByRow(table, c, tag); hit && !m_.isDeleted(table, *hit)) {
      found = true;
      lid = *hit;
    }
    const std::string key = m_.keyOf(table, c, tag);
    const std::string cs = rtrim(c.text("estado_envio"));

    // These tables have rules of their own and return before the general state rule. Expediente_T6
    // takes its special path only for submodule "RBN"; otherwise it falls through to stateRule.
    if (iequals(table, "Expediente_Encargo")) return encargo(c, found, lid);
    if (iequals(table, "Expediente_T6") && sub_ == "RBN") return deposit(c, found, lid);
    if (iequals(table, "Seguridad")) return frames(c);
    if (iequals(table, "Meta_Encargo")) {
      if (!found) m_.insert(table, c);
      return;
    }
    // The received state is turned into estado in the received row first, because insert and
    // update both take their values from that row. Any state other than the three tested leaves
    // estado as received.
    if (iequals(table, "Persona")) {
      const int f = cursor.fieldIndex("estado");
      if (f >= 0 && cs == x_.wcflagapr) cursor.setValue(c.record, f, Value::string("A"));
      if (f >= 0 && (cs == x_.wcflagrec || cs == x_.wcflaganu)) cursor.setValue(c.record, f, Value::string("I"));
      const RowId id = found ? lid : m_.insert(table, c);
      m_.update(table, id, c);
      return;
    }
    // From here on a row must already exist locally: nothing is inserted, and the miss is only
    // noted. The text replaces an earlier diagnostic, so the last one stands.
    if (!found) {
      diagnostic = "no encontro " + std::string(table) + " = " + key + " Estado_envio ====> " + cs + "\r\n";
      return;
    }
    stateRule(table, c, lid, key, cs);
  }

 private:
  std::string text(std::string_view table, RowId id, std::string_view f) { return rtrim(valueText(m_.get(table, id, f))); }

  void stateRule(std::string_view table, CursorRow& c, RowId l, const std::string& key, const std::string& cs) {
    const std::string ls = text(table, l, "estado_envio");
    const bool secuencia = iequals(table, "Expediente_Secuencia");
    // This case comes before the comparison of states, so it applies whatever the local state is.
    // The local row takes wcflagrec, not the received wcflaganu, and its other fields stay as they
    // are, except for the sequence fields set below.
    if (cs == x_.wcflaganu) {
      m_.set(table, l, "estado_envio", Value::string(x_.wcflagrec));
      if (secuencia) {
        m_.set(table, l, "cod_mensa", c.get("cod_mensa"));
        if (text(table, l, "flg_interfase") == "0") m_.set(table, l, "flg_interfase", Value::string("1"));
        m_.set(table, l, "fecha_autorizacion", Value::date(xbase::Date()));
      }
      return;
    }
    // A row received again with the state it already has changes nothing, which keeps a repeated
    // load from running the rules below twice.
    if (ls == cs) return;
    const std::string unitType = s_.globals.gctipo_unidad.declared() ? s_.globals.gctipo_unidad.get() : "";
    // Outside unit type "M" a row already in wcflagapr is left alone without a message. An
    // undeclared gctipo_unidad reads as empty and so counts as not "M".
    if (ls == x_.wcflagapr && unitType != "M") return;
    // wcflagapr is accepted from any state that gets this far, so the two longer conditions matter
    // for the others: wcflagrec may follow wcflagver or wcflagtra, and wcflagver may follow
    // wcflagtra only. Any other step leaves the row unchanged and sets the diagnostic.
    const bool verdict = (cs == x_.wcflagapr) ||
                         (ls == x_.wcflagver && (cs == x_.wcflagapr || cs == x_.wcflagrec)) ||
                         (ls == x_.wcflagtra && (cs == x_.wcflagapr || cs == x_.wcflagrec || cs == x_.wcflagver));
    if (!verdict) {
      diagnostic = "Error en " + std::string(table) + " = " + key + " Estado_envio ====> " + ls + "," + cs + "\r\n";
      return;
    }
    const Value state = Value::string(cs);
    if (iequals(table, "Expediente_Documento")) {
      m_.set(table, l, "estado_envio", state);
      // For document kind "084" the approval is passed on to the attachments with the same seven
      // key fields. They are found by reading through the whole attachment table, not by an index.
      if (cs == x_.wcflagapr && text(table, l, "cod_doc") == "084" && e_.area("Expediente_Adjunto")) {
        const std::string k = c.text("ano_eje") + c.text("sec_ejec") + c.text("expediente") + c.text("ciclo") +
                              c.text("fase") + c.text("secuencia") + c.text("correlativo");
        for (std::uint32_t r : m_.select("Expediente_Adjunto", [](const xbase::Table&, const xbase::RecordBuffer&) { return true; })) {
          std::string rk;
          for (const char* f : {"ano_eje", "sec_ejec", "expediente", "ciclo", "fase", "secuencia", "correlativo"})
            rk += valueText(m_.get("Expediente_Adjunto", r, f));
          if (rk == k) m_.set("Expediente_Adjunto", r, "estado_envio", state);
        }
      }
      return;
    }
    if (iequals(table, "Expediente_Meta")) return goalRow(l, cs);
    if (iequals(table, "Expediente_T6")) {
      // The two dates follow different rules: a received deposit date replaces the local one
      // unless it is empty, while the document date only fills a local gap.
      if (cs == x_.wcflagapr) {
        if (!emptyValue(c.get("fecha_deposito"))) m_.set(table, l, "fecha_deposito", c.get("fecha_deposito"));
        if (emptyValue(m_.get(table, l, "fecha_doc"))) m_.set(table, l, "fecha_doc", c.get("fecha_doc"));
      }
      m_.set(table, l, "estado_envio", state);
      return;
    }
    // The remaining tables take over the received row as a whole. The corrections below must
    // follow this update, since they read the updated row and would otherwise be judged on old
    // values.
    m_.update(table, l, c);
    if (secuencia) {
      if (text(table, l, "flg_interfase") == "0") m_.set(table, l, "flg_interfase", Value::string("1"));
      if (cs != x_.wcflagapr) m_.set(table, l, "fecha_autorizacion", Value::date(xbase::Date()));
    } else if (iequals(table, "Persona_Cci_Ejec")) {
      // A row whose estado is "I" stays so even when approved, and its cci is then not copied to
      // the person either. A person not found by tipo_id and ruc is passed over.
      if (cs == x_.wcflagapr && text(table, l, "estado") != "I") {
        m_.set(table, l, "estado", Value::string("A"));
        if (e_.area("Persona"))
          if (const auto p = m_.findKey("Persona", "ruc", valueText(m_.get(table, l, "tipo_id")) + valueText(m_.get(table, l, "ruc")), false))
            m_.set("Persona", *p, "cci", m_.get(table, l, "cci"));
      }
    } else if (iequals(table, "Expediente_Modificacion") && cs == x_.wcflagapr) {
      modification(l);
    }
  }

  // One change of a modification row: the pair field_old/field_new moves
  // the target's field when they differ (for other than numbers, only to a
  // value that is not empty). A pair the row lacks changes nothing.
  void change(RowId mod, std::string_view table, RowId target, const std::string& field) {
    static constexpr std::string_view t = "Expediente_Modificacion";
    if (m_.field(t, field + "_old") < 0 || m_.field(t, field + "_new") < 0) return;
    const Value before = m_.get(t, mod, field + "_old"), after = m_.get(t, mod, field + "_new");
    bool changed;
    // Numbers are compared by value and may change to zero: 5 to 0 moves the field. For other
    // kinds a blank new value means no correction.
    if (before.isNumeric() && after.isNumeric())
      changed = before.asDecimal() != after.asDecimal();
    else
      changed = !(before == after) && !emptyValue(after);
    // The target's present value is not compared with the old one of the pair; it is overwritten
    // even if it differs from both.
    if (changed) m_.set(table, target, field, after);
  }
  // Joins several fields of one side into a single text for comparison. Fields the row lacks add
  // nothing, so a pair missing on both sides gives two equal empty texts and moves nothing.
  std::string pair(RowId mod, std::initializer_list<const char*> fields, const char* suffix) {
    std::string out;
    for (const char* f : fields) {
      const std::string name = std::string(f) + suffix;
      if (m_.field("Expediente_Modificacion", name) >= 0) out += valueText(m_.get("Expediente_Modificacion", mod, name));
    }
    return out;
  }

  // An approved modification carries the central office's corrections of
  // the voucher, its phases, the sequence and its deposit into them.
  void modification(RowId l) {
    static constexpr std::string_view t = "Expediente_Modificacion";
    auto f = [&](const char* n) { return valueText(m_.get(t, l, n)); };
    // The keys build on each other: three fields name the voucher, three more the phase, and
    // correlativo completes the sequence, which also finds the deposit. The order of the parts
    // must match the index tags searched below.
    const std::string voucher = f("ano_eje") + f("sec_ejec") + f("expediente");
    const std::string phase = f("ciclo") + f("fase") + f("secuencia");
    const std::string sequence = voucher + phase + f("correlativo");
    auto open = [&](std::string_view table) { return e_.area(table) != nullptr; };
    if (open("Expediente"))
      if (const auto v = m_.findKey("Expediente", "expediente", voucher, false)) {
        for (const char* field : {"tipo_operacion", "modalidad_compra", "sec_area", "tipo_proceso"})
          change(l, "Expediente", *v, field);
        // For these values of modalidad_compra_new the process type is set outright, after
        // change() has had its turn. The new value therefore lands even when it is blank, which
        // change() would have held back.
        static constexpr std::string_view kSetsProcess[] = {"BP", "PN", "CI", "CC", "NA", "OM"};
        const std::string modalidad = m_.field(t, "modalidad_compra_new") >= 0 ? rtrim(f("modalidad_compra_new")) : "";
        for (std::string_view m : kSetsProcess)
          if (modalidad == m) m_.set("Expediente", *v, "tipo_proceso", m_.get(t, l, "tipo_proceso_new"));
      }
    if (open("Expediente_Fase")) {
      const std::string supplierOld = pair(l, {"tipo_id", "ruc"}, "_old"), supplierNew = pair(l, {"tipo_id", "ruc"}, "_new");
      const std::string projectOld = pair(l, {"organismo", "proyecto"}, "_old"),
                        projectNew = pair(l, {"organismo", "proyecto"}, "_new");
      // All phases of the voucher are visited, not just the one the modification names, because
      // supplier and project may be repeated in several of them.
      for (std::uint32_t r : phasesOf(voucher)) {
        auto moves = [&](const std::string& before, const std::string& after, std::initializer_list<const char*> fields) {
          if (before == after || rtrim(after).empty()) return;
          std::string current;
          for (const char* n : fields) current += valueText(m_.get("Expediente_Fase", r, n));
          // Only a phase that still holds the old pair is corrected. If the modification moves
          // supplier A to B, a phase with supplier C keeps C. The fields are compared together, so
          // a match on one of them is not enough.
          if (current != before) return;
          for (const char* n : fields) m_.set("Expediente_Fase", r, n, m_.get(t, l, (std::string(n) + "_new").c_str()));
        };
        moves(supplierOld, supplierNew, {"tipo_id", "ruc"});
        moves(projectOld, projectNew, {"organismo", "proyecto"});
      }
      if (const auto p = m_.findKey("Expediente_Fase", "exp_fase", voucher + phase, false))
        change(l, "Expediente_Fase", *p, "tipo_giro");
    }
    if (open("Expediente_Secuencia"))
      if (const auto q = m_.findKey("Expediente_Secuencia", "exp_sec", sequence, false)) {
        static constexpr std::string_view s = "Expediente_Secuencia";
        change(l, s, *q, "cod_doc");
        change(l, s, *q, "serie_doc");
        // This must follow the change of serie_doc above: when the new document kind has no "S" in
        // ind_serie, the series just written is blanked again.
        if (open("Maestro_Documento") && m_.field(t, "cod_doc_new") >= 0)
          if (const auto d = m_.findKey("Maestro_Documento", "cod_doc", f("cod_doc_new"), false))
            if (rtrim(valueText(m_.get("Maestro_Documento", *d, "ind_serie"))) != "S") m_.set(s, *q, "serie_doc", Value::string(""));
        change(l, s, *q, "num_doc");
        if (m_.field(t, "fecha_doc_old") >= 0 && m_.field(t, "fecha_doc_new") >= 0) {
          const Value before = m_.get(t, l, "fecha_doc_old"), after = m_.get(t, l, "fecha_doc_new");
          // 1 January 1901 is treated like an empty date, so it never replaces the document date.
          if (!(before == after) && !emptyValue(after) && after.kind() == Value::Kind::Date &&
              !(after.asDate() == xbase::Date::fromYmd(1901, 1, 1)))
            newDocumentDate(l, *q, after);
        }
        change(l, s, *q, "ano_cta_cte");
        change(l, s, *q, "cta_cte");
      }
    if (open("Expediente_T6"))
      if (const auto d = m_.findKey("Expediente_T6", "exp_t6", sequence, false)) change(l, "Expediente_T6", *d, "concepto_deposito");
  }

  // Sets the document date and the process year, month and day derived from it, so that they
  // cannot drift apart: 15 March 2024 gives "20240315", cut into "2024", "03" and "15". For some
  // "GG" rows the date also goes to the document row.
  void newDocumentDate(RowId l, RowId q, const Value& date) {
    static constexpr std::string_view t = "Expediente_Modificacion", s = "Expediente_Secuencia";
    m_.set(s, q, "fecha_doc", date);
    const std::string ymd = date.asDate().dtos();
    m_.set(s, q, "ano_proceso", Value::string(ymd.substr(0, 4)));
    m_.set(s, q, "mes_proceso", Value::string(ymd.substr(4, 2)));
    m_.set(s, q, "dia_proceso", Value::string(ymd.substr(6, 2)));
    auto f = [&](const char* n) { return valueText(m_.get(t, l, n)); };
    // The document row follows only if the whole chain holds: ciclo and fase give "GG", the phase
    // exists, and its resource type has "N" in viaja_banco. A missing link ends quietly, with the
    // sequence already dated.
    if (rtrim(f("ciclo")) + rtrim(f("fase")) != "GG" || !e_.area("Tipo_Recurso")) return;
    const auto p = m_.findKey("Expediente_Fase", "exp_fase",
                              f("ano_eje") + f("sec_ejec") + f("expediente") + f("ciclo") + f("fase") + f("secuencia"), false);
    if (!p) return;
    auto pf = [&](const char* n) { return valueText(m_.get("Expediente_Fase", *p, n)); };
    const auto kind = m_.findKey("Tipo_Recurso", "tipo", f("ano_eje") + pf("origen") + pf("fuente_financ") + pf("tipo_recurso"), false);
    if (!kind || rtrim(valueText(m_.get("Tipo_Recurso", *kind, "viaja_banco"))) != "N" || !e_.area("Expediente_Documento")) return;
    const std::string key = f("ano_eje") + f("sec_ejec") + f("expediente") + f("ciclo") + f("fase") + f("secuencia") + f("correlativo");
    if (const auto doc = m_.findKey("Expediente_Documento", "exp_doc", key, false)) m_.set("Expediente_Documento", *doc, "fecha_doc", date);
  }

  // The record numbers of a voucher's phases (saved rows).
  std::vector<std::uint32_t> phasesOf(const std::string& voucher) {
    // The numbers are gathered first, so the caller changes phases only after the scan has ended.
    std::vector<std::uint32_t> out;
    for (std::uint32_t r : m_.select("Expediente_Fase", [](const xbase::Table&, const xbase::RecordBuffer&) { return true; })) {
      std::string k;
      for (const char* n : {"ano_eje", "sec_ejec", "expediente"}) k += valueText(m_.get("Expediente_Fase", r, n));
      if (k == voucher) out.push_back(r);
    }
    return out;
  }

  // An approved goal row of a released (negative) amount gives it back to the accumulators.
  void goalRow(RowId l, const std::string& cs) {
    static constexpr std::string_view t = "Expediente_Meta";
    m_.set(t, l, "estado_envio", Value::string(cs));
    const Value amount = m_.get(t, l, "monto");
    // The state is stored in any case, but only an approved row with a negative amount and
    // ind_proceso "1" goes on to the accumulators.
    if (cs != x_.wcflagapr || amount.isNull() || !amount.asDecimal().isNegative() || text(t, l, "ind_proceso") != "1")
      return;
    // Taking the mark away keeps the same row from being given back a second time.
    m_.set(t, l, "ind_proceso", Value::string("0"));
    auto f = [&](const char* n) { return valueText(m_.get(t, l, n)); };
    auto need = [&](std::string_view table, std::string_view tag, const std::string& key) {
      const auto id = m_.findKey(table, tag, key, false);
      // Unlike the lookups of a modification, a missing row here is an error. The exception makes
      // dbc_loadxml_kv undo the whole transmission, including the mark just cleared, so no
      // half-made posting remains.
      if (!id) throw KovaError(error_number::kProgramError, "no row " + key + " in " + std::string(table), std::string(table));
      return *id;
    };
    AcumulaRows at;
    at.expediente = need("Expediente", "expediente", f("ano_eje") + f("sec_ejec") + f("expediente"));
    at.fase = need("Expediente_Fase", "exp_fase",
                   f("ano_eje") + f("sec_ejec") + f("expediente") + f("ciclo") + f("fase") + f("secuencia"));
    at.meta_row = l;
    const std::string encargante = rtrim(valueText(m_.get("Expediente", *at.expediente, "expediente_encargante")));
    const Value nacional = m_.get(t, l, "monto_nacional");
    // The sign test uses monto, but the sum posted is monto_nacional, with its sign kept: monto
    // -100 with monto_nacional -370 posts -370. A null counts as zero.
    const xbase::Decimal released = nacional.isNull() ? xbase::Decimal() : nacional.asDecimal();
    // A voucher without expediente_encargante posts as "N" against the unit's own goal. Otherwise
    // it posts as "E", and the goal is looked up under sec_ejec2 of the voucher instead of
    // sec_ejec.
    if (encargante.empty()) {
      at.meta = need("Meta", "meta", f("ano_eje") + f("sec_ejec") + f("sec_func"));
      acumula(s_, m_, "N", released, "", at);
    } else {
      at.meta_encargo = need("Meta_Encargo", "meta",
                             f("ano_eje") + valueText(m_.get("Expediente", *at.expediente, "sec_ejec2")) + f("sec_func"));
      acumula(s_, m_, "E", released, "", at);
    }
  }

  void encargo(CursorRow& c, bool found, RowId local) {
    static constexpr std::string_view t = "Expediente_Encargo";
    if (found)
      m_.update(t, local, c);
    else
      m_.insert(t, c);
    // The accumulator is found by fourteen fields of the received row, joined in the order of its
    // index tag.
    std::string key;
    for (const char* f : {"ano_eje", "sec_ejec", "sec_ejec2", "expediente", "sec_func", "funcion", "programa", "origen",
                          "fuente_financ", "categ_gasto", "grupo_gasto", "tipo_pago", "tipo_recurso", "tipo_compromiso"})
      key += valueText(c.get(f));
    std::optional<RowId> acc = m_.findKey("Acumulado_Encargo", "acumulado", key, false);
    const bool created = !acc;
    if (!acc) acc = m_.insert("Acumulado_Encargo", c);
    // The amount is added only for a new row or a new accumulator. A row of 500 received twice
    // therefore adds 500 once; the second time both exist and the sum stays.
    if (!found || created) {
      const Value had = m_.get("Acumulado_Encargo", *acc, "monto_calendario");
      const Value add = c.get("monto");
      m_.set("Acumulado_Encargo", *acc, "monto_calendario",
             Value::number((had.isNull() ? xbase::Decimal() : had.asDecimal()) +
                           (add.isNull() ? xbase::Decimal() : add.asDecimal())));
    }
  }

  void deposit(CursorRow& c, bool found, RowId local) {
    static constexpr std::string_view t = "Expediente_T6";
    // The deposit data is taken only when both sides are already in wcflagapr. This path changes
    // no state and inserts nothing.
    if (!found || text(t, local, "estado_envio") != x_.wcflagapr || rtrim(c.text("estado_envio")) != x_.wcflagapr) return;
    m_.set(t, local, "fecha_deposito", c.get("fecha_deposito"));
    if (emptyValue(m_.get(t, local, "fecha_doc"))) m_.set(t, local, "fecha_doc", c.get("fecha_doc"));
    if (!rtrim(c.text("num_doc")).empty()) m_.set(t, local, "conciliado_deposito", c.get("conciliado_deposito"));
  }

  void frames(CursorRow& c) {
    static constexpr std::string_view t = "Seguridad";
    const Value received = c.get("trama");
    if (emptyValue(received)) {
      diagnostic = "Error en la Trama del Correo ====> \" \" \r\n";
      return;
    }
    const std::string frame = valueText(received);
    const SecurityFrameCompare compare = x_.compareFrames ? x_.compareFrames : SecurityFrameCompare(compareSecurityFrames);
    // Frames added earlier in this run are not saved yet and have negative ids. They are included
    // so that frames of the same transmission are compared with each other too.
    std::vector<RowId> stored;
    for (std::uint32_t r : m_.select(t, [](const xbase::Table&, const xbase::RecordBuffer&) { return true; })) stored.push_back(r);
    if (const auto& buffer = openArea(s_, t).buffer)
      for (RowId id : buffer->modified())
        if (id < 0) stored.push_back(id);
    bool refused = false;
    for (RowId id : stored) {
      if (m_.isDeleted(t, id)) continue;
      const int r = compare(rtrim(valueText(m_.get(t, id, "trama"))), frame);
      // A match replaces the stored frame and ends the search, even if an earlier frame gave a
      // negative result; that result only prevents adding a new row.
      if (r == 0) {
        m_.set(t, id, "trama", received);
        return;
      }
      if (r < 0) refused = true;
    }
    if (!refused) m_.set(t, m_.insertBlank(t), "trama", received);
  }

  Session& s_;
  ExchangeContext& x_;
  XbaseEngine& e_;
  RowMerger m_;
  std::string sub_;
};

// An empty wclogerror or wcpathcor falls back to the reader's log name and to the CORREO folder.
// The two are simply joined, so wcpathcor must end with a separator.
std::string logPath(Session& s) {
  const ExchangeContext& x = *s.exchange;
  const std::string name = x.wclogerror.empty() ? exchange::readerLogName(s.globals, s.now()) : x.wclogerror;
  return s.resolve((x.wcpathcor.empty() ? std::string("CORREO\\") : x.wcpathcor) + name);
}

// The English block without its date line.
std::string blockWithoutDate(const ErrorReport& r) {
  std::string block = englishErrorBlock(r);
  const auto at = block.find("[  Fecha : ]");
  // Removes the text from the label through the line's CR LF: a label at 10 with its line end at
  // 40 gives 40 + 2 - 10 = 32 characters. The date line must therefore end with CR LF.
  if (at != std::string::npos) block.erase(at, block.find("\r\n", at) + 2 - at);
  return block;
}

// Call it only inside a catch block: it rethrows the current exception to look at its type, and
// without one the program would terminate.
bool isRecordInUse() {
  try {
    throw;
  } catch (const xbase::XbaseError& e) {
    return e.code() == xbase::ErrorCode::RecordInUse;
  } catch (...) {
    return false;
  }
}

}  // namespace

// Loads the transmissions that came with lpfile. The result is 0 unless a row rule throws: 2 for a
// record in use, 1 for any other exception. If several transmissions throw, the last one decides.
int dbc_loadxml_kv(Session& s, const std::string& lpfile) {
  if (!s.exchange) throw GlobalNotDeclared("oCollectionTable");
  ExchangeContext& x = *s.exchange;
  XbaseEngine& e = tableEngine(s);
  static constexpr std::string_view kControl = "Control_Transmision";
  int result = 0;
  std::string diagnostic;

  RowMerger probe(s);
  std::vector<std::uint32_t> pending;
  // The list is completed before any work starts, because the loop below changes the very state it
  // selects by. State, module and file name must all match, the file name without regard to case.
  for (std::uint32_t r : probe.select(kControl, [](const xbase::Table&, const xbase::RecordBuffer&) { return true; }))
    if (rtrim(valueText(probe.get(kControl, r, "estado_envio"))) == x.wcflagpnd &&
        rtrim(valueText(probe.get(kControl, r, "modulo"))) == x.wcmodulo &&
        iequals(rtrim(valueText(probe.get(kControl, r, "arc_envio"))), rtrim(lpfile)))
      pending.push_back(r);

  const TableSet members = x.oCollectionTable;
  for (std::uint32_t control : pending) {
    const std::string transmission = rtrim(valueText(probe.get(kControl, control, "archivo")));
    Merge merge(s, rtrim(valueText(probe.get(kControl, control, "submodulo"))));
    merge.diagnostic = diagnostic;
    RowMerger& m = merge.rows();
    // Collects the tables whose buffers must be reverted and whose indexes must be refreshed on
    // failure. Tables are entered before their rows are handled, so a failure halfway still covers
    // them.
    std::set<std::string> involved{std::string(kControl)};
    e.transaction().begin();
    bool error = false;
    std::string alias;
    for (const std::string& member : members) {
      if (iequals(member, kControl)) continue;
      const std::string cursorName = "c_" + member;
      XbaseEngine::WorkArea* cursorArea = e.area(cursorName);
      // A table takes part only if both its cursor of received rows and the local table are open.
      if (!cursorArea || !e.area(member)) continue;
      involved.insert(member);
      for (std::string_view touched : touchedBy(member)) involved.insert(std::string(touched));
      involved.insert("Acumulado");  // acumula may post into any accumulator
      involved.insert("Acumulado_Encargo");
      involved.insert("Gasto");
      involved.insert("Gasto_Acumulado");
      alias = member;
      s.setCurrentAlias(member);
      const std::string tag = iequals(member, "Expediente_Enlace") ? std::string("exp_enlace") : primaryTag(s, member);
      xbase::Table& cursor = *cursorArea->table;
      const int archivo = cursor.fieldIndex("archivo");
      for (std::uint32_t r = 1; r <= cursor.recordCount() && !error; ++r) {
        CursorRow row{&cursor, cursor.readRecord(r)};
        // A cursor can hold rows of several transmissions; only those naming this one in archivo
        // are applied. Without that field no row of the cursor is.
        if (row.record.deleted() || archivo < 0 || rtrim(valueText(cursor.getValue(row.record, archivo))) != transmission)
          continue;
        try {
          merge.apply(member, tag, row);
          cursor.writeRecord(r, row.record);  // the cursor keeps what the rules changed in it
        } catch (...) {
          error = true;
          // The check must stay in this handler, where the exception is still the current one.
          const bool locked = isRecordInUse();
          ErrorReport report = reportCurrentException(s, "dbc_loadxml_kv", "dbc_loadxml_kv", SourcePlace::current());
          report.table = member;
          result = locked ? 2 : 1;
          s.ui().messageBox(locked ? "El Registro estó en Uso - Tabla " + member : englishErrorBlock(report, "\n"),
                            std::string(kErrorBoxTitle), platform::BoxIcon::Stop, platform::BoxButtons::Ok);
          exchange::registralog(blockWithoutDate(report), logPath(s));
        }
      }
      if (!error && e.isMember(member)) {
        // The table's own rows are saved before those its rules touched, and the first failed save
        // stops the rest. alias follows along so that the message names the table that failed.
        if (!m.save(member, nullptr)) {
          error = true;
        } else {
          for (std::string_view touched : touchedBy(member)) {
            if (!e.area(touched)) continue;
            involved.insert(std::string(touched));
            alias = std::string(touched);
            if (!m.save(touched, nullptr)) {
              error = true;
              break;
            }
          }
        }
      }
      if (error) break;
    }
    diagnostic = merge.diagnostic;
    if (!error) {
      alias = std::string(kControl);
      // The row of the transmission is the one this pass began with.
      const RowId id = control;
      // Done only after all tables are saved, and in the same transaction. If anything fails, the
      // row keeps wcflagpnd and a later call picks the transmission up again.
      m.set(kControl, id, "estado_envio", Value::string(x.wcflagpro));
      m.set(kControl, id, "arc_envio", Value::string(exchange::arcEnvioAfterLoad(valueText(m.get(kControl, id, "arc_envio")))));
      if (!m.save(kControl, nullptr)) error = true;
    }
    if (!error) {
      e.transaction().end();
      continue;
    }
    const std::string line = "ERROR AL GRABAR EL ARCHIVO : " + transmission + " en la Tabla : " + alias;
    s.ui().messageBox(line, std::string(kErrorBoxTitle), platform::BoxIcon::Stop, platform::BoxButtons::Ok);
    diagnostic += line + "\r\n\r\n";
    exchange::registralog(diagnostic, logPath(s));
    // The order matters: buffered and pending changes are dropped first so that no later save can
    // write them, then the rollback restores what was already saved, and only then are the indexes
    // refreshed from the restored records.
    for (const std::string& t : involved)
      if (XbaseEngine::WorkArea* a = e.area(t); a && a->buffer) a->buffer->revertAll();
    m.forgetAllPending();
    e.transaction().rollback();
    for (const std::string& t : involved)
      if (XbaseEngine::WorkArea* a = e.area(t); a && a->indexes) a->indexes->refresh();
  }
  return result;
}

}  // namespace kova
