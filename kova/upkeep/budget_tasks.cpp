// Budget and accounting tasks of the battery: amounts filled where they hold
// nothing, classifier fixes, goal sums and monthly accumulation rows. Each
// set-wide change is one pass over its table; sums are exact decimals.
#include <algorithm>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "kova/runtime/session.h"
#include "kova/upkeep/battery.h"
#include "kova/upkeep/upkeep_table.h"
#include "xbase/decimal.h"
#include "xbase/value.h"

namespace kova::upkeep {

namespace {

// Gives the two-digit form used in field names and month codes: 3 becomes "03" and 12 stays "12".
std::string twoDigits(int n) { return (n < 10 ? "0" : "") + std::to_string(n); }
// Year and unit are read from the session's globals at the moment of the call, so a task works for
// whatever unit and year are set when it starts.
std::string year(Session& s) { return s.globals.gcano_eje.get(); }
std::string unit(Session& s) { return s.globals.gcsec_ejec.get(); }

// What the platform counts as empty: blank text, zero, false, no date, null.
bool emptyValue(const xbase::Value& v) {
  // Numbers are tested as decimals whatever their storage, so 0 and 0.00 are both empty. Kinds not
  // listed count as filled and are therefore not overwritten by the fills that ask this.
  switch (v.kind()) {
    case xbase::Value::Kind::Null:
      return true;
    case xbase::Value::Kind::String:
      return isBlank(v.asString());
    case xbase::Value::Kind::Number:
    case xbase::Value::Kind::Double:
    case xbase::Value::Kind::Integer:
      return v.asDecimal().isZero();
    case xbase::Value::Kind::Logical:
      return !v.asLogical();
    case xbase::Value::Kind::Date:
      return v.asDate().isEmpty();
    default:
      return false;
  }
}

// Null counts as zero, so one unfilled amount doesn't spoil a sum or a comparison.
xbase::Decimal amount(UpkeepTable& t, const xbase::RecordBuffer& rec, int field) {
  const xbase::Value v = t.table().getValue(rec, field);
  return v.isNull() ? xbase::Decimal(0, 0) : v.asDecimal();
}

void setAmount(UpkeepTable& t, xbase::RecordBuffer& rec, int field, const xbase::Decimal& d) {
  t.table().setValue(rec, field, xbase::Value::number(d));
}

// Covers presupuesto, modificacion and m01 to m12, 14 fields in each table. Each table is a step
// of its own, and its field numbers are looked up once, before the pass over the rows.
void updEjecucionMpp(TaskRun& run) {
  for (const char* name : {"Ingreso", "Gasto"}) {
    run.step(name, [&] {
      UpkeepTable& t = run.table(name);
      std::vector<int> fields = {t.requireField("presupuesto"), t.requireField("modificacion")};
      for (int m = 1; m <= 12; ++m) fields.push_back(t.requireField("m" + twoDigits(m)));
      t.updateEach([&](xbase::RecordBuffer& rec) {
        // Only null is replaced; a stored zero or other amount is left alone, so repeating the
        // task changes no amount.
        for (int f : fields)
          if (t.table().getValue(rec, f).isNull()) setAmount(t, rec, f, xbase::Decimal(0, 0));
      });
    });
  }
}

// Each pair names the field to fill and the field it is filled from.
void updEntidadInversionista(TaskRun& run) {
  UpkeepTable& t = run.table("Entidad_Inversionista");
  const std::pair<const char*, const char*> fills[] = {{"publica_otras", "publica_financiera"},
                                                       {"no_financiero_internacional", "financiero_internacional"}};
  for (const auto& fill : fills)
    run.step(fill.first, [&] {
      const int dst = t.requireField(fill.first), src = t.requireField(fill.second);
      t.updateEach([&](xbase::RecordBuffer& rec) {
        // A filled target is kept. When the source is empty as well, its empty value is copied,
        // which may turn a zero into a null or the reverse.
        if (emptyValue(t.table().getValue(rec, dst))) t.table().setValue(rec, dst, t.table().getValue(rec, src));
      });
    });
}

void updTipoRecurso(TaskRun& run) {
  UpkeepTable& t = run.table("Tipo_Recurso");
  const int type = t.requireField("tipo_recurso");
  // Called for its check alone, before the pass begins; the number is dropped because put below
  // goes by name.
  t.requireField("concepto_transferencia");
  t.updateEach([&](xbase::RecordBuffer& rec) {
    if (textEquals(t.text(rec, type), "0")) t.put(rec, "concepto_transferencia", "0");
  });
}

void updHtEval(TaskRun& run) {
  for (const char* name : {"Tmp_ht_ev_gasto", "Tmp_ht_ev_ingreso", "Tmp_ht_ev_meta", "Tmp_control_evaluacion"})
    run.step(name, [&] {
      UpkeepTable& t = run.table(name);
      // Tables without a text field semestre are passed over quietly, before the other field is
      // asked for.
      if (!t.hasTextField("semestre")) return;
      const int ano = t.requireField("ano_eje"), half = t.field("semestre");
      t.updateEach([&](xbase::RecordBuffer& rec) {
        // Only 2005 rows with no half-year yet are set to "2"; a "1" already there stays.
        if (textEquals(t.text(rec, ano), "2005") && isBlank(t.text(rec, half))) t.put(rec, "semestre", "2");
      });
    });
}

void updElementoGrupoGasto(TaskRun& run) {
  UpkeepTable& grupo = run.table("Elemento_Grupo_Gasto");
  UpkeepTable& elem = run.table("Elemento_Gasto");
  const int ano = elem.requireField("ano_eje");
  // Years are compared as text, which orders four-digit years correctly: "2005" passes, "2004" and
  // a blank year do not.
  for (std::uint32_t r : elem.select([&](const xbase::RecordBuffer& rec) { return elem.text(rec, ano) > "2004"; })) {
    const xbase::RecordBuffer rec = elem.read(r);
    // The four fields of the first list identify the row under the tag elem_grupo; estado is
    // passed apart because it is no part of that identity.
    grupo.ensure("elem_grupo",
                 {{"ano_eje", elem.text(rec, ano)},
                  {"categ_gasto", elem.text(rec, "categ_gasto")},
                  {"grupo_gasto", elem.text(rec, "grupo_gasto")},
                  {"elemento_gasto", elem.text(rec, "elemento_gasto")}},
                 {{"estado", elem.text(rec, "estado")}});
  }
}

// Works in two passes: the first adds up the formulation rows by goal, the second writes those
// sums into the goals. One lookup per goal replaces a scan of the formulation for each.
void updPpMeta(TaskRun& run) {
  Session& s = run.session();
  const std::string y = year(s), u = unit(s);
  UpkeepTable& form = run.table("Pp_Formulacion_Gastos");
  UpkeepTable& meta = run.table("Pp_Meta");
  const char* key[] = {"ano_eje", "sec_ejec", "tipo_presupuesto", "sec_meta"};
  auto keyOf = [&](UpkeepTable& t, const xbase::RecordBuffer& rec) {
    std::string k;
    // The separator keeps neighbouring fields apart: without it "12" followed by "3" and "1"
    // followed by "23" would make the same key and their sums would mix.
    for (const char* f : key) k += t.text(rec, f) + '\x1f';
    return k;
  };
  // One pass over the formulation: each goal's sum, to the cent.
  std::map<std::string, xbase::Decimal> sums;
  const int f_ano = form.requireField("ano_eje"), f_sec = form.requireField("sec_ejec"), f_monto = form.requireField("monto");
  // Checks the key fields before the scan, since keyOf reads them by name for each row.
  for (const char* f : key) form.requireField(f);
  form.table().scan([&](std::uint32_t, const xbase::RecordBuffer& rec) {
    if (!rec.deleted() && textEquals(form.text(rec, f_ano), y) && textEquals(form.text(rec, f_sec), u)) {
      // A goal's first row starts its sum at zero; later rows find the entry and add to it. Rows
      // of 100.10 and 50.05 under one key leave 150.15.
      auto [it, fresh] = sums.try_emplace(keyOf(form, rec), xbase::Decimal(0, 0));
      it->second += amount(form, rec, f_monto);
      (void)fresh;
    }
    return true;
  });
  const int m_ano = meta.requireField("ano_eje"), m_sec = meta.requireField("sec_ejec");
  const int m_dist = meta.requireField("monto_distribuido"), m_monto = meta.requireField("monto");
  for (const char* f : key) meta.requireField(f);
  meta.updateEach([&](xbase::RecordBuffer& rec) {
    // Goals of other years and units are left untouched, matching the filter of the first pass.
    if (!textEquals(meta.text(rec, m_ano), y) || !textEquals(meta.text(rec, m_sec), u)) return;
    const auto it = sums.find(keyOf(meta, rec));
    // For the unit's goals monto is cleared in any case, and monto_distribuido becomes zero when
    // no formulation row has the goal's key. Old figures never survive, so a second run gives the
    // same result.
    setAmount(meta, rec, m_monto, xbase::Decimal(0, 0));
    setAmount(meta, rec, m_dist, it == sums.end() ? xbase::Decimal(0, 0) : it->second);
  });
}

// Collects the pairs of origen and fuente_financ in use, then asks for the accumulation rows of
// each pair.
void updAcumuladoPto(TaskRun& run) {
  Session& s = run.session();
  const std::string y = year(s), u = unit(s);
  std::set<std::pair<std::string, std::string>> pairs;
  // Each source is a step of its own and all add to the same set, so a pair that occurs in several
  // tables is handled once.
  for (const char* source : {"Gasto", "Ingreso", "Gasto_Acumulado", "Ingreso_Acumulado"})
    run.step(source, [&] {
      UpkeepTable& t = run.read(source);
      const int ano = t.requireField("ano_eje"), sec = t.requireField("sec_ejec");
      const int origen = t.requireField("origen"), fuente = t.requireField("fuente_financ");
      t.table().scan([&](std::uint32_t, const xbase::RecordBuffer& rec) {
        if (!rec.deleted() && textEquals(t.text(rec, ano), y) && textEquals(t.text(rec, sec), u))
          pairs.emplace(t.text(rec, origen), t.text(rec, fuente));
        return true;
      });
    });
  UpkeepTable& acc = run.table("Acumulado_Mensual_Presupuesto");
  // Every quarter is combined with every month, 4 times 12 or 48 rows for each pair; three pairs
  // make 144.
  for (const auto& [origen, fuente] : pairs)
    for (int q = 1; q <= 4; ++q)
      for (int m = 1; m <= 12; ++m)
        acc.ensure("trimestre", {{"ano_eje", y}, {"sec_ejec", u}, {"origen", origen}, {"fuente_financ", fuente},
                                 {"trimestre", std::to_string(q)}, {"mes", twoDigits(m)}});
}

// Two separate corrections: the removal of one line, done when the working year is 2005, and the
// filling of monto_03, done for units of type M only.
void updEjecucionPresupuestoDet(TaskRun& run) {
  Session& s = run.session();
  UpkeepTable& t = run.table("Tmp_Ejecucion_Presupuesto_Det");
  const int ano = t.requireField("ano_eje"), codigo = t.requireField("codigo");
  if (year(s) == "2005") {
    const int sec = t.requireField("secuencia");
    for (std::uint32_t r : t.select([&](const xbase::RecordBuffer& rec) {
           return textEquals(t.text(rec, ano), "2005") && textEquals(t.text(rec, codigo), "EP4") &&
                  textEquals(t.text(rec, sec), "0099");
         }))
      t.remove(r);
  }
  // The fields below are asked for only past this point, so units of other types don't need them
  // in the table.
  if (!textEquals(s.globals.gctipo_unidad.get(), "M")) return;
  const int level = t.requireField("tipo_ue"), unit_field = t.requireField("sec_ejec");
  const int m01 = t.requireField("monto_01"), m03 = t.requireField("monto_03");
  using Group = std::tuple<std::string, std::string, std::string>;
  // Rows belong together by year, tipo_ue and sec_ejec; the code of the line is left out, so a
  // decision covers all lines of the group.
  auto groupOf = [&](const xbase::RecordBuffer& rec) {
    return Group{t.text(rec, ano), t.text(rec, level), t.text(rec, unit_field)};
  };
  // The first set holds the groups that could be filled, the second those with an amount already
  // in monto_03. Both come from one scan, and the difference is taken only at the end because a
  // row seen late can still rule out its group.
  std::set<Group> groups, touched;
  t.table().scan([&](std::uint32_t, const xbase::RecordBuffer& rec) {
    if (rec.deleted()) return true;
    // One EP4 row of 2004 or earlier is enough to make its whole group a candidate.
    if (t.text(rec, ano) <= "2004" && textEquals(t.text(rec, codigo), "EP4")) groups.insert(groupOf(rec));
    // Tested on every line whatever its code: a single row with 5.00 in monto_03 keeps the group
    // as it is, its zero rows included.
    if (!amount(t, rec, m03).isZero()) touched.insert(groupOf(rec));
    return true;
  });
  for (const Group& g : touched) groups.erase(g);
  if (groups.empty()) return;
  // All rows of a chosen group take monto_01 into monto_03. Once that has put in an amount other
  // than zero, the group counts as touched and a later run leaves it alone.
  t.updateEach([&](xbase::RecordBuffer& rec) {
    if (groups.count(groupOf(rec))) setAmount(t, rec, m03, amount(t, rec, m01));
  });
}


// ---- sequence counters

// VAL() of a text: the number its leading digits (after blanks, with a
// sign) spell; 0 when none.
long long leadingNumber(std::string_view text) {
  // "  -12ab" gives -12, "+7" gives 7, and "ab" or an empty text gives 0.
  std::size_t i = 0;
  while (i < text.size() && text[i] == ' ') ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
  long long n = 0;
  // Stops taking digits once the number reaches 10^12, so it holds 13 digits at most and the
  // multiplication can't overflow.
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9' && n < 1'000'000'000'000LL; ++i) n = n * 10 + (text[i] - '0');
  return negative ? -n : n;
}

// Pads with zeros to four digits, 12 to "0012"; longer numbers are not cut.
std::string fourDigits(long long n) {
  std::string d = std::to_string(n < 0 ? -n : n);
  if (d.size() < 4) d.insert(0, 4 - d.size(), '0');
  return (n < 0 ? "-" : "") + d;
}

// The credit-note counter: the greatest number when its last four digits
// are already in the credit-note range, else the year and those digits
// moved into it.
std::string creditNoteCounter(const std::string& year_text, const std::string& greatest) {
  const std::string g = trimmed(greatest);
  // Only the last four characters are read, so the year at the front of a number does not count. A
  // text of four or fewer is read whole.
  const long long r = leadingNumber(g.size() > 4 ? std::string_view(g).substr(g.size() - 4) : std::string_view(g));
  // With "20055120" the last four give 5120, already in the range, and the text is returned
  // unchanged.
  if (r >= 5000) return g;
  // For the year 2005, "20051234" gives 1234 and so "20056234"; with no document at all the result
  // is "20055000". The sum stays within four digits, since this point is reached only below 5000.
  return year_text + fourDigits(r + 5000);
}

// Where a counter is recomputed from: the greatest `value` (its first `skip`
// characters left out) among the unit's rows of the year in `table`, with
// `cod_doc` as given when one is; `year_on_number` tests the year on the
// start of `num_doc` instead of on `ano_eje`.
struct CounterSource {
  // The field of the unit's row that receives the result, and also the name of the step.
  const char* counter;
  const char* table;
  const char* value;
  // A skip of 2 turns "05000123" into "000123" before the comparison, so the characters left out
  // don't influence which number is greatest.
  std::size_t skip = 0;
  // Null means that the table is not divided by document code; the field is then not asked for.
  const char* cod_doc = nullptr;
  bool year_on_number = false;
};

// Rebuilds the unit's number counters from the stored documents. The two project counters live in
// Ejecutora_Secuencia, whose row is made when missing; the others live in the unit's row of
// Ejecutora, which must already exist.
void updSecuencia(TaskRun& run) {
  Session& s = run.session();
  const std::string y = year(s), u = unit(s);
  UpkeepTable& seq = run.table("Ejecutora_Secuencia");
  UpkeepTable& ejecutora = run.table("Ejecutora");
  // Deleted rows count here: a deleted document still used its number.
  const auto unit_row = ejecutora.findAny("", {{"ano_eje", y}, {"sec_ejec", u}});
  // Stays empty when the step below does not get as far as finding or adding a row, and the
  // counters kept there are then passed over.
  std::optional<std::uint32_t> seq_row;
  run.step("Ejecutora_Secuencia", [&] {
    // Looks among deleted rows too, so a row is added only when the unit has none of any kind for
    // the year.
    seq_row = seq.findAny("sec_ejec", {{"ano_eje", y}, {"sec_ejec", u}});
    if (seq_row) return;
    xbase::RecordBuffer rec = seq.blank();
    seq.put(rec, "ano_eje", y);
    seq.put(rec, "sec_ejec", u);
    seq_row = seq.append(rec);
  });

  // One scan of the source, deleted rows included; the source is closed
  // again right after. Blank when no row qualifies.
  auto greatest = [&](const CounterSource& c) {
    UpkeepTable& t = run.read(c.table);
    // Closes by alias, also when a field is missing and the function throws. That would be harmful
    // for a table still being written; the sources listed below are all different from the two
    // counter tables.
    struct Close {
      Session& s;
      std::string alias;
      ~Close() {
        if (s.engine().isOpen(alias)) s.engine().close(alias);
      }
    } close{s, t.alias()};
    const int value = t.requireField(c.value), sec = t.requireField("sec_ejec");
    // Only the field that the year test uses is asked for, so tables without ano_eje can serve
    // when the number itself carries the year. The -1 marks a test that is not made.
    const int ano = c.year_on_number ? -1 : t.requireField("ano_eje");
    const int number = c.year_on_number ? t.requireField("num_doc") : -1;
    const int code = c.cod_doc ? t.requireField("cod_doc") : -1;
    const std::string year_prefix = y.substr(0, std::min<std::size_t>(4, y.size()));
    std::optional<std::string> best;
    // The setting belongs to the table, so it is remembered and put back after the scan.
    const bool shown = t.table().showDeleted();
    t.table().setShowDeleted(true);
    t.table().scan([&](std::uint32_t, const xbase::RecordBuffer& rec) {
      if (!textEquals(t.text(rec, sec), u)) return true;
      // With the year 2005, "20050123" passes the test on the number; otherwise ano_eje is
      // compared.
      if (c.year_on_number ? !t.text(rec, number).starts_with(year_prefix) : !textEquals(t.text(rec, ano), y))
        return true;
      if (code >= 0 && !textEquals(t.text(rec, code), c.cod_doc)) return true;
      std::string v = t.text(rec, value);
      // The skip is limited to the length of the text, so a shorter value becomes empty and does
      // not fail.
      v.erase(0, std::min(c.skip, v.size()));
      // The comparison is of text, character by character. It agrees with the numeric order when
      // the numbers have equal width with leading zeros: "0010" is above "0009", but "9" is above
      // "10".
      if (!best || v > *best) best = std::move(v);
      return true;
    });
    t.table().setShowDeleted(shown);
    return best.value_or(std::string());
  };
  // Each counter is overwritten, also when the stored one was greater: the
  // documents stored are what the next number follows. A row's counters
  // are written together once they are all known.
  auto recompute = [&](UpkeepTable& t, xbase::RecordBuffer& rec, const CounterSource& c) {
    run.step(c.counter, [&] {
      const int counter = t.requireField(c.counter);
      // The record changes only in the last line of the step, so when the scan or a field check
      // throws, the counter keeps the value read from the table.
      std::string v = greatest(c);
      // The name is wrapped in a view so that its characters are compared and not two addresses.
      if (std::string_view(c.counter) == "secuencia_abono") v = creditNoteCounter(y, v);
      t.put(rec, counter, v);
    });
  };
  if (seq_row) {
    // Read back after the step above, so a row added a moment ago and one found are treated alike.
    xbase::RecordBuffer rec = seq.read(*seq_row);
    recompute(seq, rec, {"nota_proyecto", "Proyecto_Nota", "nota_proyecto"});
    recompute(seq, rec, {"secuencia_justificacion", "Justificacion_Detalle", "secuencia_justificacion"});
    run.step("Ejecutora_Secuencia", [&] { seq.update(*seq_row, rec); });
  }
  if (!unit_row) return;  // no row of the unit's year to hold its counters
  // Each entry gives the counter, the table, the field, then the skip, the document code and the
  // way of testing the year. The last three share Expediente_Documento and differ in cod_doc, and
  // each one scans the table again.
  const CounterSource counters[] = {
      {"expediente", "Expediente", "expediente"},
      {"rendicion", "Rendicion", "rendicion"},
      {"nota", "Nota_Contable", "nota"},
      {"secuencia_oper", "Operacion_Contable_Ejecutora", "secuencia_oper"},
      {"secuencia_t6", "Expediente_T6", "num_doc", 2, "099"},
      {"reg_multiple", "Expediente_Secuencia", "reg_multiple"},
      {"sec_func", "Meta", "sec_func"},
      {"secuencia_abono", "Expediente_Documento", "num_doc", 0, "084", true},
      {"secuencia_trans", "Expediente_Documento", "num_doc", 0, "081", true},
      {"secuencia_gsc", "Expediente_Documento", "num_doc", 0, "082", true},
  };
  // One record gathers all ten counters and is written once, after the loop.
  xbase::RecordBuffer rec = ejecutora.read(*unit_row);
  for (const CounterSource& c : counters) recompute(ejecutora, rec, c);
  run.step("Ejecutora", [&] { ejecutora.update(*unit_row, rec); });
}

// ---- yearly annexes

void updMaestroAnexo(TaskRun& run) {
  Session& s = run.session();
  const std::string y = year(s), u = unit(s), area = s.globals.gcsec_area.get();
  // The closing month is 14 when gcliquidacion is "S" and 13 otherwise. It goes into the keys of
  // the annex and statement rows and limits the deletion at the end.
  const std::string month = textEquals(s.globals.gcliquidacion.get(), "S") ? "14" : "13";
  // Level "01" is handled in any case and "02" only when gcespliego is "S", so each master line
  // yields one row or two.
  std::vector<std::string> levels = {"01"};
  if (textEquals(s.globals.gcespliego.get(), "S")) levels.push_back("02");
  UpkeepTable& anexo = run.table("Tmp_Anexo_Financiero_Det");
  UpkeepTable& estado = run.table("Tmp_Estado_Financiero_Det");
  UpkeepTable& ejecucion = run.table("Tmp_Ejecucion_Presupuesto_Det");
  UpkeepTable& maestro = run.table("Maestro_Anexo_Det");

  // A master line's row: added with zero amounts, brought back when deleted
  // (its amounts kept), left as it is otherwise. Returns the row.
  auto restore = [](UpkeepTable& t, const char* tag, const FieldTexts& key, const std::vector<std::string>& amounts) {
    // Looks among deleted rows as well. Adding a row without that look would leave the deleted one
    // beside a new one with the same key.
    if (const auto found = t.findAny(tag, key)) {
      t.recall(*found);
      return *found;
    }
    xbase::RecordBuffer rec = t.blank();
    for (const auto& [name, value] : key) t.put(rec, name, value);
    // Amounts are written as the text "0", so a new row holds zeros and not whatever a blank
    // record has.
    for (const std::string& a : amounts) t.put(rec, a, "0");
    return t.append(rec);
  };
  // Builds the names of the amount fields: (true, 4) gives saldo_anterior and monto_01 to
  // monto_04, five names; (false, 5) gives monto_01 to monto_05 alone.
  auto amounts = [](bool saldo, int n) {
    std::vector<std::string> out;
    if (saldo) out.push_back("saldo_anterior");
    for (int i = 1; i <= n; ++i) out.push_back("monto_" + twoDigits(i));
    return out;
  };
  const std::vector<std::string> aaff = amounts(true, 10), eeff = amounts(true, 4), eepp = amounts(false, 5);

  // The closing month's annex rows of the unit are exactly the lines of the
  // year's active master: the row each line finds first (deleted or not)
  // is kept, every other visible row of that month is deleted. Rows that
  // stay as they were are not written, so a second run changes nothing.
  std::set<std::uint32_t> kept;
  const int m_ano = maestro.requireField("ano_eje"), m_estado = maestro.requireField("estado"),
            m_tipo = maestro.requireField("tipo"), m_codigo = maestro.requireField("codigo"),
            m_secuencia = maestro.requireField("secuencia");
  for (std::uint32_t r : maestro.select([&](const xbase::RecordBuffer& rec) {
         // The selected lines are active and of the working year. Their year text is carried
         // unchanged into the rows made from them.
         return trimmed(maestro.text(rec, m_ano)) == y && textEquals(maestro.text(rec, m_estado), "A");
       })) {
    const xbase::RecordBuffer rec = maestro.read(r);
    const std::string tipo = maestro.text(rec, m_tipo), line_year = maestro.text(rec, m_ano);
    const std::string codigo = maestro.text(rec, m_codigo), secuencia = maestro.text(rec, m_secuencia);
    for (const std::string& level : levels) {
      if (textEquals(tipo, "AAFF"))
        run.step("AAFF", [&] {
          // The returned row number is what protects the row from the deletion below. Two levels
          // and 100 lines of type AAFF keep up to 200 rows.
          kept.insert(restore(anexo, "subgrupo",
                              {{"ano_ctb", line_year}, {"tipo_ue", level}, {"sec_ejec", u}, {"sec_area", area},
                               {"mes_ctb", month}, {"codigo", codigo}, {"grupo", maestro.text(rec, "grupo")},
                               {"subgrupo", maestro.text(rec, "subgrupo")}, {"secuencia", secuencia}},
                              aaff));
        });
      else if (textEquals(tipo, "EEFF"))
        run.step("EEFF", [&] {
          // Statement and execution rows are only added or brought back; their row numbers are not
          // noted because nothing is deleted from those two tables.
          restore(estado, "detalle",
                  {{"ano_ctb", line_year}, {"tipo_ue", level}, {"sec_ejec", u}, {"sec_area", area}, {"mes_ctb", month},
                   {"codigo", codigo}, {"secuencia", secuencia}},
                  eeff);
        });
      else if (textEquals(tipo, "EEPP"))
        run.step("EEPP", [&] {
          restore(ejecucion, "detalle",
                  {{"ano_eje", line_year}, {"tipo_ue", level}, {"sec_ejec", u}, {"sec_area", area}, {"codigo", codigo},
                   {"secuencia", secuencia}},
                  eepp);
        });
    }
  }
  // Comes after the whole master has been read, since a row may be kept by its very last line. The
  // test leaves out level and area, so other rows of that unit and month go whichever of these
  // they have.
  run.step("Tmp_Anexo_Financiero_Det", [&] {
    const int ano = anexo.requireField("ano_ctb"), sec = anexo.requireField("sec_ejec"), mes = anexo.requireField("mes_ctb");
    for (std::uint32_t r : anexo.select([&](const xbase::RecordBuffer& rec) {
           return textEquals(anexo.text(rec, ano), y) && textEquals(anexo.text(rec, sec), u) &&
                  textEquals(anexo.text(rec, mes), month);
         }))
      if (!kept.count(r)) anexo.remove(r);
  });
}

// ---- quarterly programming

// The quarter of an accumulated row: its month plus 2, divided by 3.
std::string quarterOfMonth(const std::string& mes) {
  // Whole-number division: "01" gives 1, "07" gives 9 / 3 = 3 and "12" gives 14 / 3 = 4. A blank
  // month counts as 0 and gives "0".
  const long long m = leadingNumber(mes);
  return std::to_string((m + 2) / 3);
}

// Carries the year's accumulated rows of the quarters the expense
// programming lacks into a programming table, adding up rows that meet on
// the same key. The accumulated rows are read in one scan, by quarter.
class QuarterCarrier {
 public:
  // Checks the fields and sorts the year's rows into quarters before anything is written, so a
  // missing field stops the work while the target is still unchanged. The set of quarters is used
  // here only and not kept.
  QuarterCarrier(TaskRun& run, const char* source, const char* target, const char* tag,
                 std::vector<std::string> key_fields, const std::set<std::string>& quarters)
      : source_(run.table(source)), target_(run.table(target)), tag_(tag), key_(std::move(key_fields)) {
    const std::string y = year(run.session());
    const int ano = source_.requireField("ano_eje"), mes = source_.requireField("mes");
    programmed_ = source_.requireField("programacion");
    monto_ = target_.requireField("monto");
    // The quarter is skipped because it is worked out from the month and need not exist in the
    // source.
    for (const std::string& f : key_)
      if (f != "trimestre") source_.requireField(f);
    // Fields the two tables share are copied into a new row.
    for (int i = 0; i < source_.table().fieldCount(); ++i) {
      // System fields are left out, as are those whose type differs in the target; the pairs hold
      // the field number of the source, then of the target.
      if (source_.table().field(i).system) continue;
      const int j = target_.field(source_.fieldName(i));
      if (j >= 0 && source_.table().field(i).type == target_.table().field(j).type) shared_.emplace_back(i, j);
    }
    // Optional fields: they stay at -1 when the target lacks them, and carry then passes over
    // them.
    llave_ = target_.field("llave");
    archivo_ = target_.field("archivo");
    source_.table().scan([&](std::uint32_t recno, const xbase::RecordBuffer& rec) {
      if (!rec.deleted() && textEquals(source_.text(rec, ano), y)) {
        const std::string q = quarterOfMonth(source_.text(rec, mes));
        // Only record numbers are stored; the rows are read again when their quarter is carried.
        if (quarters.count(q)) rows_[q].push_back(recno);
      }
      return true;
    });
  }

  // To be called once for each quarter: a second call would find its own rows and add the amounts
  // again. A quarter with no rows in this source does nothing.
  void carry(const std::string& q) {
    for (std::uint32_t r : rows_[q]) {
      const xbase::RecordBuffer rec = source_.read(r);
      FieldTexts key;
      for (const std::string& f : key_) key.emplace_back(f, f == "trimestre" ? q : source_.text(rec, f));
      const xbase::Decimal programmed = amount(source_, rec, programmed_);
      if (const auto found = target_.find(tag_, key)) {
        xbase::RecordBuffer row = target_.read(*found);
        // Rows that differ only in fields outside the key meet here: 100 and then 50 leave one row
        // with 150. Rows already in the target before the task are added to in the same way.
        setAmount(target_, row, monto_, amount(target_, row, monto_) + programmed);
        target_.update(*found, row);
        continue;
      }
      xbase::RecordBuffer row = target_.blank();
      // The order counts: the shared fields are copied first, and the key, the amount and the
      // blanked archivo then overwrite what came with them.
      for (const auto& [i, j] : shared_) target_.table().setValue(row, j, source_.table().getValue(rec, i));
      for (const auto& [f, v] : key) target_.put(row, f, v);
      setAmount(target_, row, monto_, programmed);
      if (archivo_ >= 0) target_.put(row, archivo_, "");
      // Built from the same key texts that find uses, so the stored llave agrees with the fields
      // of the row.
      if (llave_ >= 0) target_.put(row, llave_, target_.lookupKey(key));
      target_.append(row);
    }
  }

 private:
  // References into the task's tables, so the object must not outlive the run that gave them.
  UpkeepTable& source_;
  UpkeepTable& target_;
  std::string tag_;
  std::vector<std::string> key_;
  int programmed_ = -1, monto_ = -1, llave_ = -1, archivo_ = -1;
  std::vector<std::pair<int, int>> shared_;
  std::map<std::string, std::vector<std::uint32_t>> rows_;
};

// First finds the missing quarters, then prepares a carrier for expense and one for income, and
// last lets them write quarter by quarter. The quarters are chosen by expense alone, and income
// follows the same list.
void updProgramacion(TaskRun& run) {
  const std::string y = year(run.session());
  // Quarters with accumulated expense rows that the year's expense
  // programming (of any unit) does not have yet.
  std::set<std::string> missing;
  const bool listed = run.step("trimestres", [&] {
    UpkeepTable& acc = run.table("Gasto_Acumulado");
    UpkeepTable& prog = run.table("Programacion_Trimestral_Gasto");
    const int a_ano = acc.requireField("ano_eje"), a_mes = acc.requireField("mes");
    const int p_ano = prog.requireField("ano_eje"), p_q = prog.requireField("trimestre");
    // The set is filled completely before the second scan takes quarters out; with the two scans
    // exchanged nothing would be removed.
    acc.table().scan([&](std::uint32_t, const xbase::RecordBuffer& rec) {
      if (!rec.deleted() && textEquals(acc.text(rec, a_ano), y)) missing.insert(quarterOfMonth(acc.text(rec, a_mes)));
      return true;
    });
    prog.table().scan([&](std::uint32_t, const xbase::RecordBuffer& rec) {
      // Trimmed so that a padded text matches the bare digit from quarterOfMonth. One row of any
      // unit is enough to count the quarter as present, which also keeps a second run from adding
      // the expense amounts again.
      if (!rec.deleted() && textEquals(prog.text(rec, p_ano), y)) missing.erase(trimmed(prog.text(rec, p_q)));
      return true;
    });
  });
  // A list that was not completed is not used, because it could still contain quarters that are
  // already programmed.
  if (!listed || missing.empty()) return;
  const std::vector<std::string> common = {"ano_eje", "sec_ejec", "origen", "fuente_financ", "tipo_recurso"};
  // Puts the fields of one kind between the shared ones and the period. Expense gets 5 + 5 + 2 =
  // 12 key fields and income 5 + 4 + 2 = 11.
  auto keyOf = [&](std::initializer_list<const char*> own) {
    std::vector<std::string> k = common;
    k.insert(k.end(), own.begin(), own.end());
    k.push_back("trimestre");
    k.push_back("mes");
    return k;
  };
  // Each stays empty if its step does not complete, and the loop below then carries the other one
  // alone.
  std::optional<QuarterCarrier> expense, income;
  run.step("Gasto_Acumulado", [&] {
    expense.emplace(run, "Gasto_Acumulado", "Programacion_Trimestral_Gasto", "pgasto",
                    keyOf({"sec_func", "categ_gasto", "grupo_gasto", "modalidad_gasto", "elemento_gasto"}), missing);
  });
  run.step("Ingreso_Acumulado", [&] {
    income.emplace(run, "Ingreso_Acumulado", "Programacion_Trimestral_Ingreso", "pingreso",
                   keyOf({"clase_ingreso", "tipo_ingreso", "sub_tipo_ingreso", "elemento_ingreso"}), missing);
  });
  // Quarter by quarter, expense then income, as the programming is built.
  for (const std::string& q : missing) {
    if (expense) run.step("Programacion_Trimestral_Gasto", [&] { expense->carry(q); });
    if (income) run.step("Programacion_Trimestral_Ingreso", [&] { income->carry(q); });
  }
}

}  // namespace

// Each entry is the code, the tables the task takes through run.table with their tags, and the
// function. The order here has no effect on the battery, which runs in the order of its own rows.
// A table newly used through run.table belongs in its entry.
void addBudgetTasks(std::vector<UpkeepTask>& tasks) {
  tasks.push_back({"UPD_EJECUCION_MPP", {{"Gasto", "mp_gasto"}, {"Ingreso", "mp_ingreso"}}, updEjecucionMpp});
  tasks.push_back({"UPD_ENTIDAD_INVERSIONISTA", {{"Entidad_Inversionista", ""}}, updEntidadInversionista});
  // Only the two tables that hold counters are listed; the documents are opened one at a time
  // through run.read and closed after their scan.
  tasks.push_back({"UPD_SECUENCIA", {{"Ejecutora_Secuencia", "sec_ejec"}, {"Ejecutora", ""}}, updSecuencia});
  tasks.push_back({"UPD_MAESTRO_ANEXO",
                   {{"Tmp_Anexo_Financiero_Det", "subgrupo"},
                    {"Tmp_Estado_Financiero_Det", "detalle"},
                    {"Tmp_Ejecucion_Presupuesto_Det", "detalle"},
                    {"Maestro_Anexo_Det", "mae_anexod"}},
                   updMaestroAnexo});
  // The four tables the pairs come from are taken through run.read and so do not appear here.
  tasks.push_back({"UPD_ACUMULADO_PTO", {{"Acumulado_Mensual_Presupuesto", "trimestre"}}, updAcumuladoPto});
  tasks.push_back(
      {"UPD_EJECUCION_PRESUPUESTO_DET", {{"Tmp_Ejecucion_Presupuesto_Det", "detalle"}}, updEjecucionPresupuestoDet});
  tasks.push_back({"UPD_PROGRAMACION",
                   {{"Gasto_Acumulado", ""},
                    {"Ingreso_Acumulado", ""},
                    {"Programacion_Trimestral_Gasto", "pgasto"},
                    {"Programacion_Trimestral_Ingreso", "pingreso"}},
                   updProgramacion});
  tasks.push_back({"UPD_ELEMENTO_GRUPO_GASTO", {{"Elemento_Grupo_Gasto", "elem_grupo"}, {"Elemento_Gasto", "elemento"}},
                   updElementoGrupoGasto});
  tasks.push_back({"UPD_PP_META", {{"Pp_Formulacion_Gastos", "sec_meta"}, {"Pp_Meta", "sec_meta"}}, updPpMeta});
  tasks.push_back({"UPD_TIPO_RECURSO", {{"Tipo_Recurso", ""}}, updTipoRecurso});
  tasks.push_back({"UPD_HT_EVAL",
                   {{"Tmp_ht_ev_gasto", ""}, {"Tmp_ht_ev_ingreso", ""}, {"Tmp_ht_ev_meta", ""}, {"Tmp_control_evaluacion", ""}},
                   updHtEval});
}

}  // namespace kova::upkeep
