/*
 * Rewrites the formulation rows of one transmission while merging them into the installed tables;
 * in RAF submodules a row with a budget type is applied under two types, the delivered one and a
 * derived one. For goals, `replaceBeforeGoals` must run first: it deletes and re-keys the rows
 * being replaced and saves them. `apply` then takes the work-cursor rows of one target table in
 * order and hands each to the rule for that table and submodule. The rules write through the
 * RowMerger and share sets and counters that `apply` clears at its start.
 */
#include "kova/exchange/formulation.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <initializer_list>
#include <optional>

#include "kova/runtime/kova_error.h"
#include "kova/runtime/session.h"
#include "kova/runtime/table_access.h"
#include "xbase/codepage_mark.h"
#include "xbase/error.h"
#include "xbase/index_set.h"
#include "platform/text.h"

namespace text = kova::platform::text;

namespace kova {

namespace {

bool is(std::string_view a, std::string_view b) { return xbase::sameFieldName(a, b); }

std::string globalText(const Global<std::string>& g) { return g.declared() ? g.get() : std::string(); }

xbase::Value text(std::string_view bytes) { return xbase::Value::string(std::string(bytes)); }

std::string twoDigits(int n) { return n < 10 ? "0" + std::to_string(n) : std::to_string(n); }

std::string fourDigits(int n) {
  std::string s = std::to_string(n);
  return s.size() < 4 ? std::string(4 - s.size(), '0') + s : s;
}

std::string pad(std::string bytes, int width) {
  bytes.resize(static_cast<std::size_t>(std::max(width, 0)), ' ');
  return bytes;
}

// Accepts one or two digits after trimming and nothing else, which also keeps `stoi` from
// throwing; an empty type is refused.
int parseType(std::string_view tipo) {
  const std::string t = text::trim(std::string(tipo));
  if (t.empty() || t.size() > 2 || !std::all_of(t.begin(), t.end(), [](char c) { return c >= '0' && c <= '9'; }))
    throw KovaError(error_number::kProgramError, "El tipo de presupuesto '" + t + "' no es un número de dos cifras",
                    "tipo_presupuesto");
  return std::stoi(t);
}

// The 17 tables of the replacement, in order; the pliego's detail follows.
constexpr std::string_view kReplaced[] = {"Pp_Formula_Acumulado_Act_Proy",
                                          "Pp_Formula_Modificacion_Gto",
                                          "Pp_Formula_Modificacion_Ing",
                                          "Pp_Formulacion_Gastos",
                                          "Pp_Formula_Generica_Gto",
                                          "Pp_Meta",
                                          "Tmp_Componente_Ejec",
                                          "Tmp_Componente",
                                          "Tmp_Act_Proy",
                                          "Tmp_Act_Proy_x_Entidad",
                                          "Tmp_Finalidad",
                                          "Pp_Formulacion_Ingresos_Det",
                                          "Pp_Formulacion_Ingresos",
                                          "Pp_Formulacion_Personal_Detalle",
                                          "Pp_Formulacion_Personal",
                                          "Pp_Formulacion_Tap",
                                          "Pp_Formulacion"};
constexpr std::string_view kPliegoDetail = "Pp_Formulacion_Pliego_Det_Tap";

}  // namespace

// Every table of a RAF submodule follows these rules; outside RAF only two tables do, and CFF
// concerns the chains but not the finalities.
bool isFormulationTarget(std::string_view target, std::string_view sub) {
  if (sub.starts_with("RAF")) return true;
  const bool cfp = sub.starts_with("CFP"), nov = sub.starts_with("NOV"), cff = sub.starts_with("CFF");
  if (is(target, "Tmp_Finalidad")) return cfp || nov;
  if (is(target, "Tmp_Componente_Ejec")) return cff || nov || cfp;
  return false;
}

// The lists for spending and chains are the tables `spendingRow` and `chainRow` write; the list
// for goals holds what `goalRow` writes plus further tables from kReplaced. An empty list means
// the target has no group here.
std::vector<std::string> formulationSaveGroup(std::string_view target, std::string_view sub) {
  const bool raf = sub.starts_with("RAF");
  if (raf && is(target, "Pp_Meta"))
    return {"Tmp_Act_Proy",
            "Tmp_Componente",
            "Tmp_Finalidad",
            "Tmp_Componente_Ejec",
            "Pp_Meta",
            "Pp_Formulacion",
            "Pp_Formulacion_Gastos",
            "Pp_Formulacion_Ingresos",
            "Pp_Formulacion_Ingresos_Det",
            "Pp_Formulacion_Personal",
            "Pp_Formulacion_Personal_Detalle",
            "Pp_Formula_Modificacion_Gto",
            "Pp_Formula_Modificacion_Ing",
            "Pp_Formula_Acumulado_Act_Proy"};
  if (raf && is(target, "Pp_Formulacion_Gastos"))
    return {"Pp_Formula_Generica_Gto", "Pp_Formulacion_Gastos", "Pp_Formula_Acumulado_Act_Proy"};
  if (is(target, "Tmp_Componente_Ejec")) return {"Tmp_Act_Proy", "Tmp_Componente", "Tmp_Componente_Ejec"};
  return {};
}

std::vector<std::string> budgetTypesOf(std::string_view tipo, std::string_view unit_type) {
  const int t = parseType(tipo);
  // The second type is the first plus 9, so 12 gives 12 and 21, and 13 gives 13 and 22; only type
  // 12 in a unit type starting with E gives 31.
  const int d = unit_type.starts_with("E") && t == 12 ? 19 : 9;
  if (t + d > 99)
    throw KovaError(error_number::kProgramError,
                    "El tipo de presupuesto " + twoDigits(t) + " no tiene tipo de formulación", "tipo_presupuesto");
  return {twoDigits(t), twoDigits(t + d)};
}

// One work-cursor row being applied; rewrites go to the cursor at once, so
// that later rows compare with what this one holds.
struct FormulationRules::Row {
  xbase::Table* cursor;
  std::uint32_t recno;
  CursorRow row;

  std::string text(std::string_view f) const { return row.text(f); }
  void set(std::string_view f, const xbase::Value& v) {
    const int i = cursor->fieldIndex(f);
    // A field the cursor lacks is passed over, so a rule that needs the value in the table sets it
    // there as well.
    if (i < 0) return;
    cursor->setValue(row.record, i, v);
    cursor->writeRecord(recno, row.record);
  }
  void set(std::string_view f, std::string_view bytes) { set(f, kova::text(bytes)); }
  // The group key of the row as it is now: archivo first, so that groups
  // never span transmissions.
  std::string group(char name, std::initializer_list<std::string_view> fields) const {
    // The letter keeps the kinds of group apart in the one `seen_` set, and the separator keeps
    // "1" with "23" from matching "12" with "3".
    std::string k(1, name);
    k += '\x1f' + text("archivo");
    for (std::string_view f : fields) k += '\x1f' + text(f);
    return k;
  }
};

FormulationRules::FormulationRules(Session& s, RowMerger& m, FormulationFileState& file, std::string archivo,
                                   std::string submodulo)
    : s_(s), m_(m), file_(file), archivo_(std::move(archivo)), sub_(std::move(submodulo)) {}

bool FormulationRules::open(std::string_view table) const { return tableEngine(s_).area(table) != nullptr; }

namespace {

// The bytes a tag's key starts with for these field values, padded to the
// widths the table gives the fields (the formulation keys join character
// fields).
std::string keyText(Session& s, RowMerger& m, std::string_view table,
                    std::initializer_list<std::pair<std::string_view, std::string>> parts) {
  const xbase::Table& t = *openArea(s, table).table;
  std::string key;
  // Each part must have its full field width, or the parts after it would stand at the wrong place
  // in the key and could not match.
  for (const auto& [f, v] : parts) key += pad(v, t.field(m.requireField(table, f)).width);
  return key;
}

int widthOf(Session& s, RowMerger& m, std::string_view table, std::string_view f) {
  return openArea(s, table).table->field(m.requireField(table, f)).width;
}

void setIf(RowMerger& m, std::string_view table, xbase::RowId id, std::string_view f, const xbase::Value& v) {
  if (m.hasField(table, f)) m.set(table, id, f, v);
}

void copyFields(RowMerger& m, std::string_view from, xbase::RowId src, std::string_view to, xbase::RowId dst,
                std::initializer_list<std::string_view> fields) {
  // A field missing from either table is left out, so tables of different layouts can share one
  // list.
  for (std::string_view f : fields)
    if (m.hasField(from, f)) setIf(m, to, dst, f, m.get(from, src, f));
}

bool hasTag(Session& s, std::string_view table, std::string_view tag) {
  XbaseEngine::WorkArea& a = openArea(s, table);
  if (!a.indexes) return false;
  for (const xbase::CdxTagInfo& t : a.indexes->tags())
    if (is(t.name, tag)) return true;
  return false;
}

xbase::Decimal amount(const xbase::Value& v) { return v.isNumeric() ? v.asDecimal() : xbase::Decimal(0); }

}  // namespace

// Types 21 and 31 are what type 12 turns into; where the rule applies they are kept for the
// session's own unit and left out for other units.
bool FormulationRules::allowed(const Row& r, const std::string& x, bool rule_21_31) const {
  if (!rule_21_31 || (x != "21" && x != "31")) return true;
  return text::trim(r.text("sec_ejec")) == text::trim(globalText(s_.globals.gcsec_ejec));
}

// Clears the way for the delivered goals: for each year, unit and type they name, and for both
// budget types that follow from it, the stored rows are marked deleted and get filler keys. Call
// it before the goal rows are applied, since `goalRow` changes the type in the cursor and would
// make the combinations read here wrong.
void FormulationRules::replaceBeforeGoals(xbase::Table& goals, const std::vector<std::uint32_t>& rows) {
  // Distinct year, unit and type among the goal rows, in first-seen order.
  std::vector<std::array<std::string, 3>> combos;
  for (std::uint32_t recno : rows) {
    const CursorRow row{&goals, goals.readRecord(recno)};
    (void)typesOf(Row{&goals, recno, row});  // a goal without a sound type refuses the transmission first
    std::array<std::string, 3> c{row.text("ano_eje"), row.text("sec_ejec"), row.text("tipo_presupuesto")};
    if (std::find(combos.begin(), combos.end(), c) == combos.end()) combos.push_back(c);
  }
  const std::string unit_type = globalText(s_.globals.gctipo_unidad);
  const std::string own = globalText(s_.globals.gcsec_ejec);
  std::vector<std::string> tables;
  for (std::string_view t : kReplaced)
    if (open(t)) tables.emplace_back(t);
  const bool pliego = open(kPliegoDetail);
  std::vector<std::string> all = tables;
  if (pliego) all.emplace_back(kPliegoDetail);

  // A year filler no row of these tables starts its key with: the fillers
  // of earlier runs stay in the tables as deleted rows.
  auto freeFillers = [&]() {
    for (;;) {
      std::array<std::string, 3> f{file_.names.filler(4), file_.names.filler(6), file_.names.filler(2)};
      bool taken = false;
      for (const std::string& t : all) {
        const std::string tag = primaryTag(s_, t);
        // Only the year filler is tested: it is the start of the primary key, so if no key begins
        // with it the whole filler key is free.
        if (!tag.empty() && openArea(s_, t).indexes) taken = taken || m_.findKey(t, tag, f[0], true).has_value();
      }
      if (!taken) return f;
    }
  };
  auto replace = [&](const std::string& table, const std::string& prefix, const std::array<std::string, 3>& f) {
    XbaseEngine::WorkArea& a = openArea(s_, table);
    const std::string tag = primaryTag(s_, table);
    // Rows are chosen by their primary key, so a table without an index or a primary tag is left
    // as it is.
    if (!a.indexes || tag.empty()) return;
    const xbase::IndexKey& ik = a.indexes->key(tag);
    // All matches are collected before the first change, because the loop below alters the fields
    // the key is made of.
    const auto found = m_.select(table, [&](const xbase::Table& t, const xbase::RecordBuffer& rec) {
      return ik.key(t, rec, 0).compare(0, prefix.size(), prefix) == 0;
    });
    for (std::uint32_t recno : found) {
      m_.remove(table, recno);
      setIf(m_, table, recno, "ano_eje", text(f[0]));
      setIf(m_, table, recno, "sec_ejec", text(f[1]));
      setIf(m_, table, recno, "tipo_presupuesto", text(f[2]));
    }
  };
  for (const auto& [ano, sec, tipo] : combos)
    for (const std::string& x : budgetTypesOf(tipo, unit_type)) {
      const auto f = freeFillers();
      for (const std::string& t : tables)
        replace(t, keyText(s_, m_, t, {{"ano_eje", ano}, {"sec_ejec", sec}, {"tipo_presupuesto", x}}), f);
      // The detail table's key has the session's unit in second place and the goals' unit after
      // the type, so it needs a prefix of its own; the repeated name `sec_ejec` there only
      // supplies the width.
      if (pliego)
        replace(std::string(kPliegoDetail),
                keyText(s_, m_, kPliegoDetail,
                        {{"ano_eje", ano}, {"sec_ejec", own}, {"tipo_presupuesto", x}, {"sec_ejec", sec}}),
                f);
    }
  // Saved at once, so that the index no longer finds the replaced rows by
  // their old keys when the transmission's rows are merged.
  for (const std::string& t : all) {
    xbase::SaveFailure failure;
    if (!m_.save(t, &failure)) throw xbase::XbaseError(failure.code, t, failure.message);
  }
}

// Applies the rows of one target table in the order given. The sets and counters are cleared at
// each call, so numbering starts again and "first of its group" means first among these rows.
void FormulationRules::apply(std::string_view target, xbase::Table& cursor, const std::vector<std::uint32_t>& rows) {
  seen_.clear();
  counter_ = 0;
  chainNumbers_.clear();
  countersByType_.clear();
  const bool raf = sub_.starts_with("RAF");
  // The goal rows of the transmission, by year, unit and goal, for the
  // programme chain of the spending rows.
  GoalIndex goals;
  if (raf && is(target, "Pp_Formulacion_Gastos"))
    if (XbaseEngine::WorkArea* a = tableEngine(s_).area("c_Pp_Meta")) {
      goals.cursor = a->table.get();
      for (std::uint32_t g = 1; g <= goals.cursor->recordCount(); ++g) {
        const CursorRow goal{goals.cursor, goals.cursor->readRecord(g)};
        // Deleted goals and those of other transmissions are left out; where a key repeats,
        // `emplace` keeps the first goal.
        if (!goal.record.deleted() && goal.text("archivo") == archivo_)
          goals.rows.emplace(goal.text("ano_eje") + '\x1f' + goal.text("sec_ejec") + '\x1f' + goal.text("sec_meta"), g);
      }
    }
  for (std::uint32_t recno : rows) {
    Row r{&cursor, recno, CursorRow{&cursor, cursor.readRecord(recno)}};
    // The order of the tests matters: RAF is decided first, so a RAF finality goes to
    // `incomeOrOtherRow` and not to `finalityRow`.
    if (raf && is(target, "Pp_Meta"))
      goalRow(r);
    else if (raf && is(target, "Pp_Formulacion_Gastos"))
      spendingRow(r, goals);
    else if (raf)
      incomeOrOtherRow(target, r, is(target, "Pp_Formulacion_Ingresos"));
    else if (is(target, "Tmp_Finalidad"))
      finalityRow(r);
    else
      chainRow(r);
  }
}

// Does the work of `budgetTypesOf` but names the row when the type is unusable: the error keeps
// its number and gains the row number, the cursor and the row's non-empty fields.
std::vector<std::string> FormulationRules::typesOf(const Row& r) const {
  try {
    return budgetTypesOf(r.text("tipo_presupuesto"), globalText(s_.globals.gctipo_unidad));
  } catch (const KovaError& e) {
    std::string row;
    for (int i = 0; i < r.cursor->fieldCount(); ++i) {
      const xbase::FieldDef& f = r.cursor->field(i);
      if (f.system || is(f.name, "archivo")) continue;
      const std::string v = xbase::decodeText(r.text(f.name), r.cursor->codepageMark());
      if (!v.empty()) row += (row.empty() ? "" : ", ") + text::lowerAscii(f.name) + " " + v;
    }
    throw KovaError(e.number(),
                    std::string(e.what()) + " (campo tipo_presupuesto de la fila " + std::to_string(r.recno) + " de " +
                        r.cursor->name() + ": " + row + ")",
                    "tipo_presupuesto");
  }
}

// Applies one goal under its two budget types: the activity, component and finality heads and the
// chain for the first row of each group, then the goal itself. The types are worked out before the
// loop, because the loop overwrites `tipo_presupuesto` in the row.
void FormulationRules::goalRow(Row& r) {
  const std::string unit_type = globalText(s_.globals.gctipo_unidad);
  const std::string t = r.text("tipo_presupuesto");
  const std::vector<std::string> types = typesOf(r);
  // Only the first goal to get here fills these keys, and none does for a unit type starting with
  // M. For type 12 `tipo` is 21, or 31 in an E unit, and `sheetTipo` is 11; type 00 is refused
  // because it has no type below it.
  if (!file_.keys.set && !unit_type.starts_with("M")) {
    FormulationKeys& k = file_.keys;
    const int type = parseType(t);
    if (type < 1) throw KovaError(error_number::kProgramError, "El tipo de presupuesto 00 no tiene fichas", "Pp_Meta");
    k.set = true;
    k.ano = r.text("ano_eje");
    k.sec = r.text("sec_ejec");
    k.tipo = types[1];
    k.sheetTipo = twoDigits(type - 1);
    k.sectorToo = globalText(s_.globals.gcespliego) == "S";
  }
  // The groups leave out the budget type and are marked as seen before the loop, so both types of
  // a first row count as first. Marked inside the loop, the second type would get no heads.
  const std::string gAct = r.group('A', {"ano_eje", "sec_ejec", "sec_act_proy"});
  const std::string gComp = r.group('B', {"ano_eje", "sec_ejec", "sec_componente"});
  const std::string gFin = r.group('C', {"ano_eje", "sec_ejec", "sec_finalidad"});
  const std::string gChain =
      r.group('D', {"ano_eje", "sec_ejec", "funcion", "programa", "sub_programa", "sec_act_proy", "sec_componente"});
  const bool firstAct = seen_.insert(gAct).second, firstComp = seen_.insert(gComp).second,
             firstFin = seen_.insert(gFin).second, firstChain = seen_.insert(gChain).second;
  for (const std::string& x : types) {
    if (!allowed(r, x, true)) continue;
    r.set("tipo_presupuesto", x);
    if (firstAct && open("Tmp_Act_Proy")) {
      const xbase::RowId id = m_.upsert("Tmp_Act_Proy", r.row, "sec_act_pr");
      // The name is blanked first, so that a head without an entry in the names table does not
      // keep an older or delivered name.
      setIf(m_, "Tmp_Act_Proy", id, "nombre", text(""));
      setIf(m_, "Tmp_Act_Proy", id, "tipo_act_proy", text(r.text("act_proy").substr(0, 1)));
      setIf(m_, "Tmp_Act_Proy", id, "estado", text("A"));
      setIf(m_, "Tmp_Act_Proy", id, "estado_envio", text("A"));
      if (open("Act_Proy_Nombre"))
        if (auto n = m_.findKey("Act_Proy_Nombre", "act_proy", m_.keyOf("Act_Proy_Nombre", r.row, "act_proy"), false))
          copyFields(m_, "Act_Proy_Nombre", *n, "Tmp_Act_Proy", id,
                     {"nombre", "sector_snip", "naturaleza_snip", "intervencion_snip"});
    }
    if (firstComp && open("Tmp_Componente")) {
      const xbase::RowId id = m_.upsert("Tmp_Componente", r.row, "sec_comp");
      setIf(m_, "Tmp_Componente", id, "nombre", text(""));
      setIf(m_, "Tmp_Componente", id, "tipo_componente", text(r.text("componente").substr(0, 1)));
      setIf(m_, "Tmp_Componente", id, "estado", text("A"));
      setIf(m_, "Tmp_Componente", id, "estado_envio", text("A"));
      if (open("Componente_Nombre"))
        if (auto n = m_.findKey("Componente_Nombre", "componente", m_.keyOf("Componente_Nombre", r.row, "componente"),
                                false))
          copyFields(m_, "Componente_Nombre", *n, "Tmp_Componente", id, {"nombre"});
    }
    if (firstFin && open("Tmp_Finalidad")) {
      const xbase::RowId id = m_.upsert("Tmp_Finalidad", r.row, "sec_finali");
      setIf(m_, "Tmp_Finalidad", id, "nombre", text(""));
      setIf(m_, "Tmp_Finalidad", id, "estado", text("A"));
      setIf(m_, "Tmp_Finalidad", id, "estado_envio", text("A"));
      if (open("Finalidad"))
        if (auto n = m_.findKey("Finalidad", "finalidad", m_.keyOf("Finalidad", r.row, "finalidad"), false))
          copyFields(m_, "Finalidad", *n, "Tmp_Finalidad", id, {"nombre"});
    }
    // A repeated chain keeps the number its first row got.
    if (firstChain && (x == "12" || x == "22")) chainNumbers_[gChain] = ++counter_;
    const auto known = chainNumbers_.find(gChain);
    // For type 12 the counter moves in the first pass and the second pass, under 21 or 31, reads
    // it unchanged, so both types of a chain share a number such as "0001".
    const std::string number = fourDigits(firstChain || known == chainNumbers_.end() ? counter_ : known->second);
    r.set("sec_componente_ejec", number);
    if (firstChain && open("Tmp_Componente_Ejec")) {
      const std::string table = "Tmp_Componente_Ejec";
      int width = 0;
      for (std::string_view f : {"ano_eje", "sec_ejec", "tipo_presupuesto", "funcion", "programa", "sub_programa",
                                 "sec_act_proy", "sec_componente"})
        if (m_.hasField(table, f)) width += widthOf(s_, m_, table, f);
      // The search key is cut after the eight fields added up above, so a stored chain that
      // differs only in what follows them is updated instead of doubled.
      const std::string prefix = m_.keyOf(table, r.row, "cadena_eje").substr(0, static_cast<std::size_t>(width));
      xbase::RowId id;
      if (auto found = m_.findKey(table, "cadena_eje", prefix, true)) {
        id = *found;
        if (m_.isDeleted(table, id)) m_.recall(table, id);
        m_.update(table, id, r.row);
      } else {
        id = m_.insert(table, r.row);
      }
      setIf(m_, table, id, "estado", text("A"));
      setIf(m_, table, id, "estado_envio", text("A"));
      setIf(m_, table, id, "sec_componente_ejec", text(number));
    }
    // Also when the delivered goals carry no chain number of their own.
    setIf(m_, "Pp_Meta", m_.upsert("Pp_Meta", r.row), "sec_componente_ejec", text(number));
  }
}

// Applies one spending row under each permitted type: adds it to the two totals tables, then
// stores the row itself. The generic total is grouped without the programme chain, so it can come
// before the chain is taken from the goal; the accumulated total cannot, because its group uses
// those fields.
void FormulationRules::spendingRow(Row& r, const GoalIndex& goals) {
  const std::vector<std::string> types = typesOf(r);
  // Adds the row's amount to the target of its group; the first application
  // of a group under a budget type sets the target from the row.
  auto addUp = [&](const std::string& table, const std::string& tag, const std::string& group) {
    if (!open(table)) return;
    // The first row of a group replaces what the table held from earlier, so that loading a file
    // again does not add to old totals.
    if (seen_.insert(group).second) {
      m_.upsert(table, r.row, tag);
      return;
    }
    const auto found = m_.findByRow(table, r.row, tag);
    if (!found) return;
    // Read before the update, which overwrites `monto` with the row's own amount: 100 stored and
    // 50 delivered would leave 50, and the last line sets 150.
    const xbase::Decimal before = amount(m_.get(table, *found, "monto"));
    if (m_.isDeleted(table, *found)) m_.recall(table, *found);
    m_.update(table, *found, r.row);
    m_.set(table, *found, "monto", xbase::Value::number(before + amount(r.row.get("monto"))));
  };
  for (const std::string& x : types) {
    r.set("tipo_presupuesto", x);
    if (!allowed(r, x, true)) continue;
    addUp("Pp_Formula_Generica_Gto", "fp_gasto",
          r.group('G', {"ano_eje", "sec_ejec", "tipo_presupuesto", "origen", "fuente_financ", "tipo_recurso",
                        "categ_gasto", "grupo_gasto"}));
    if (auto g = goals.rows.find(r.text("ano_eje") + '\x1f' + r.text("sec_ejec") + '\x1f' + r.text("sec_meta"));
        g != goals.rows.end()) {
      const CursorRow goal{goals.cursor, goals.cursor->readRecord(g->second)};
      for (std::string_view f : {"funcion", "programa", "sub_programa", "act_proy"})
        if (goal.has(f)) r.set(f, goal.get(f));
    }
    // The group leaves the type out but its target holds it: the amounts
    // add up per type.
    addUp("Pp_Formula_Acumulado_Act_Proy", "fp_acum",
          r.group('H', {"ano_eje", "sec_ejec", "origen", "fuente_financ", "tipo_recurso", "funcion", "programa",
                        "sub_programa", "act_proy", "categ_gasto", "grupo_gasto", "tipo_presupuesto"}));
    const xbase::RowId id = m_.upsert("Pp_Formulacion_Gastos", r.row);
    setIf(m_, "Pp_Formulacion_Gastos", id, "monto_inicial", r.row.get("monto"));
  }
}

// A row without a budget type is merged once. Otherwise it goes in once per permitted type, and
// `rule_21_31` is true only for Pp_Formulacion_Ingresos, so other tables take both types for every
// unit.
void FormulationRules::incomeOrOtherRow(std::string_view target, Row& r, bool rule_21_31) {
  if (!r.row.has("tipo_presupuesto")) {
    m_.upsert(target, r.row);
    return;
  }
  for (const std::string& x : typesOf(r)) {
    r.set("tipo_presupuesto", x);
    if (allowed(r, x, rule_21_31)) m_.upsert(target, r.row);
  }
}

void FormulationRules::finalityRow(Row& r) {
  const std::string table = "Tmp_Finalidad";
  // The finality's code serves as its key, so it must be in place before the group and the search
  // key are built.
  r.set("sec_finalidad", r.row.get("finalidad"));
  r.set("estado_envio", "A");
  const bool first = seen_.insert(r.group('C', {"ano_eje", "sec_ejec", "sec_finalidad"})).second;
  // A live finality is left as it is, name included. A match further down can therefore only be a
  // deleted row, which is why it is recalled without a test.
  if (m_.findKey(table, "sec_finali", m_.keyOf(table, r.row, "sec_finali"), false)) return;
  if (!first) return;
  xbase::RowId id;
  if (auto found = m_.findByRow(table, r.row, "sec_finali")) {
    id = *found;
    m_.recall(table, id);
    m_.update(table, id, r.row);
  } else {
    id = m_.insert(table, r.row);
  }
  setIf(m_, table, id, "nombre", text(""));
  setIf(m_, table, id, "estado", text("A"));
  setIf(m_, table, id, "estado_envio", text("A"));
  if (open("Finalidad"))
    if (auto n = m_.findKey("Finalidad", "finalidad", m_.keyOf("Finalidad", r.row, "finalidad"), false))
      copyFields(m_, "Finalidad", *n, table, id, {"nombre", "ambito_en"});
}

// Makes or revives one head row of a chain, an activity or a component as `is_act_proy` says, with
// the name taken from `name_row`. The names are copied after the insert or update so they win over
// what the row delivered.
void FormulationRules::chainHeads(Row& r, const std::string& table, const std::string& tag,
                                  const std::string& names_table, xbase::RowId name_row, bool is_act_proy) {
  if (!open(table)) return;
  xbase::RowId id;
  if (auto found = m_.findByRow(table, r.row, tag)) {
    if (!m_.isDeleted(table, *found)) return;  // a live row stays as it is
    id = *found;
    m_.recall(table, id);
    m_.update(table, id, r.row);
  } else {
    id = m_.insert(table, r.row);
  }
  if (is_act_proy) {
    copyFields(m_, names_table, name_row, table, id,
               {"nombre", "sector_snip", "naturaleza_snip", "intervencion_snip", "ambito_en"});
    setIf(m_, table, id, "tipo_act_proy", text(r.text("act_proy").substr(0, 1)));
  } else {
    copyFields(m_, names_table, name_row, table, id, {"nombre", "ambito_en"});
    setIf(m_, table, id, "tipo_componente", text(r.text("componente").substr(0, 1)));
  }
}

// Gives the next number for the row's year, unit and type. The table is scanned once per
// combination and call of `apply`; after that the counter is raised in memory, so a stored highest
// of 0041 gives "0042", then "0043".
std::string FormulationRules::chainNumber(const Row& r) {
  const std::string table = "Tmp_Componente_Ejec";
  const std::string ano = r.text("ano_eje"), sec = r.text("sec_ejec"), tipo = r.text("tipo_presupuesto");
  const std::string combo = ano + '\x1f' + sec + '\x1f' + tipo;
  auto it = countersByType_.find(combo);
  if (it == countersByType_.end()) {
    // The highest number the unit's live chains of this year and type hold.
    int highest = 0;
    const int fa = m_.requireField(table, "ano_eje"), fs = m_.requireField(table, "sec_ejec"),
              ft = m_.requireField(table, "tipo_presupuesto"), fn = m_.requireField(table, "sec_componente_ejec");
    auto txt = [](const xbase::Table& t, const xbase::RecordBuffer& rec, int f) {
      const xbase::Value v = t.getValue(rec, f);
      return v.kind() == xbase::Value::Kind::String ? text::trim(v.asString()) : std::string();
    };
    // Used as a scan only: the test returns false for every row, so nothing is selected, and the
    // work is done on `highest`.
    m_.select(table, [&](const xbase::Table& t, const xbase::RecordBuffer& rec) {
      if (txt(t, rec, fa) == ano && txt(t, rec, fs) == sec && txt(t, rec, ft) == tipo) {
        const std::string n = txt(t, rec, fn);
        // At most nine digits keep `stoi` inside an int; numbers that are not all digits are
        // passed over.
        if (!n.empty() && n.size() <= 9 && std::all_of(n.begin(), n.end(), [](char c) { return c >= '0' && c <= '9'; }))
          highest = std::max(highest, std::stoi(n));
      }
      return false;
    });
    it = countersByType_.emplace(combo, highest).first;
  }
  const std::string number = fourDigits(++it->second);
  // A deleted chain holding the number gives it up for a filler.
  auto key = [&](const std::string& n) {
    return keyText(s_, m_, table,
                   {{"ano_eje", ano}, {"sec_ejec", sec}, {"tipo_presupuesto", tipo}, {"sec_componente_ejec", n}});
  };
  if (!hasTag(s_, table, "comp_ejec")) return number;
  if (auto old = m_.findKey(table, "comp_ejec", key(number), true); old && m_.isDeleted(table, *old)) {
    // The filler must not form a key already in use, deleted rows included, so new ones are drawn
    // until the search finds none.
    std::string filler = file_.names.filler(4);
    while (m_.findKey(table, "comp_ejec", key(filler), true)) filler = file_.names.filler(4);
    m_.set(table, *old, "sec_componente_ejec", text(filler));
  }
  return number;
}

// Adds a chain that is not yet live, along with its activity and component heads. It is numbered
// last, so rows that end early use up no number.
void FormulationRules::chainRow(Row& r) {
  const std::string table = "Tmp_Componente_Ejec";
  r.set("sec_act_proy", r.row.get("act_proy"));
  r.set("sec_componente", r.row.get("componente"));
  r.set("estado_envio", "A");
  const bool firstAct = seen_.insert(r.group('A', {"ano_eje", "sec_ejec", "sec_act_proy"})).second;
  const bool firstComp = seen_.insert(r.group('B', {"ano_eje", "sec_ejec", "sec_componente"})).second;
  const bool firstChain = seen_
                              .insert(r.group('D', {"ano_eje", "sec_ejec", "funcion", "programa", "sub_programa",
                                                    "sec_act_proy", "sec_componente", "estrategia_nacional"}))
                              .second;
  const std::string chainKey = m_.keyOf(table, r.row, "cadena_eje");
  // A chain that is already live keeps its number and fields; its heads are not touched either.
  if (m_.findKey(table, "cadena_eje", chainKey, false)) return;
  const auto actName = open("Act_Proy_Nombre") ? m_.findByRow("Act_Proy_Nombre", r.row, "act_proy") : std::nullopt;
  const auto compName =
      open("Componente_Nombre") ? m_.findByRow("Componente_Nombre", r.row, "componente") : std::nullopt;
  if (!actName || !compName) return;
  if (firstAct) chainHeads(r, "Tmp_Act_Proy", "sec_act_pr", "Act_Proy_Nombre", *actName, true);
  if (firstComp) chainHeads(r, "Tmp_Componente", "sec_comp", "Componente_Nombre", *compName, false);
  if (!firstChain || m_.findKey(table, "cadena_eje", chainKey, false)) return;
  const std::string number = chainNumber(r);
  r.set("sec_componente_ejec", number);
  // A deleted chain of the same key comes back instead of a second row of it.
  xbase::RowId id;
  if (auto old = m_.findKey(table, "cadena_eje", chainKey, true)) {
    id = *old;
    m_.recall(table, id);
    m_.update(table, id, r.row);
  } else {
    id = m_.insert(table, r.row);
  }
  // Set on the table row directly, since `Row::set` passes over a field the cursor lacks.
  m_.set(table, id, "sec_componente_ejec", text(number));
}

}  // namespace kova
