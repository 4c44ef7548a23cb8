/*
 * Applies the rows that the XML reader left in work cursors to the master tables, one transmission
 * at a time. procesarxml opens the tables and locks Control_Transmision, actualiza_maestros walks
 * the received files, and loadFile gives each pending transmission to a TransmissionLoad. That
 * object merges rows through one RowMerger, saves table groups, and marks the transmission loaded,
 * all in one transaction. A failure reverts the buffers and rolls back that transmission only. The
 * file's result, 0 for success, then goes to renameByLoadResult.
 */
#include "kova/exchange/master_load.h"

#include <algorithm>
#include <cctype>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <vector>

#include "kova/runtime/error_guard.h"
#include "kova/exchange/exchange_context.h"
#include "kova/exchange/exchange_log.h"
#include "kova/exchange/exchange_names.h"
#include "kova/exchange/formulation.h"
#include "kova/exchange/formulation_totals.h"
#include "kova/runtime/kova_error.h"
#include "kova/exchange/master_load_rows.h"
#include "kova/runtime/session.h"
#include "kova/runtime/table_access.h"
#include "kova/exchange/table_set_ops.h"
#include "kova/exchange/xml_reader_cursor.h"
#include "kova/exchange/xml_reader.h"
#include "platform/file.h"
#include "platform/fs.h"
#include "xbase/codepage_mark.h"
#include "xbase/error.h"
#include "xbase/index_set.h"
#include "platform/text.h"

namespace text = kova::platform::text;

namespace kova {

namespace {

constexpr std::string_view kControl = "Control_Transmision";
constexpr std::string_view kMaster = "oCollectionMaster";

bool is(std::string_view a, std::string_view b) { return xbase::sameFieldName(a, b); }

std::string globalText(const Global<std::string>& g) { return g.declared() ? g.get() : std::string(); }

// Values that are not character, null among them, come back empty, so comparisons built on this
// make sense for character fields only.
std::string textOf(const xbase::Value& v) { return v.kind() == xbase::Value::Kind::String ? text::rtrim(v.asString()) : ""; }

// Shares its name with the namespace alias above; the two live together because a name in front of
// :: is never looked up as a function.
xbase::Value text(std::string_view bytes) { return xbase::Value::string(std::string(bytes)); }

std::string logPath(Session& s) {
  if (!s.exchange || s.exchange->wclogerror.empty()) return {};
  // The folder and the file name are joined as they are, so wcpathcor must end in a backslash, as
  // procesarxml sets it.
  return s.resolve(s.exchange->wcpathcor + s.exchange->wclogerror);
}

void log(Session& s, std::string_view entry) {
  const std::string path = logPath(s);
  if (!path.empty()) exchange::registralog(entry, path);
}

// A transmission of Control_Transmision waiting to be loaded from a file.
struct Transmission {
  // The record's number in Control_Transmision, by which markLoaded finds the row again.
  std::uint32_t recno;
  std::string archivo;
  std::string submodulo;
};

// Rows of Control_Transmision in state 0, module TM, for the file, in the
// order of the table's tag `archivo`.
std::vector<Transmission> pendingTransmissions(Session& s, std::string_view file_name) {
  XbaseEngine::WorkArea& a = openArea(s, kControl);
  xbase::Table& t = *a.table;
  std::vector<Transmission> out;
  const std::vector<std::string> names = systemFieldNames(s, kControl);
  auto field = [&](std::string_view name) {
    const int i = systemField(names, t, name);
    // A field the table lacks reads as empty text, so without estado_envio no row counts as
    // pending.
    return i < 0 ? std::string() : textOf(t.getValue(i));
  };
  for (t.goTop(); !t.eof(); t.skip()) {
    if (field("estado_envio") != "0" || !field("modulo").starts_with("TM")) continue;
    if (!is(field("arc_envio"), file_name)) continue;
    // Rows are gathered in full before any of them is loaded, because markLoaded changes
    // estado_envio and arc_envio, the very fields tested in this walk.
    out.push_back({t.recno(), field("archivo"), field("submodulo")});
  }
  return out;
}

// Names the tables to save for a target, in saving order. The groups list the other tables that
// prepare or applyRow may change along with it; a target without an entry is saved alone. A new
// side effect on another table in those methods belongs here too.
std::vector<std::string> saveGroup(std::string_view target) {
  static const std::map<std::string, std::vector<std::string>> kGroups = {
      {"MENUS", {"Users_Opcion", "Users_Menu", "Users_Opcion_Tp", "Users_Menu_Tp", "Menus", "Users"}},
      {"MAESTRO_ANEXO_CAB", {"Maestro_Anexo_Det", "Maestro_Anexo_Cab"}},
      {"TIPO_MONTO", {"Tipo_Monto", "Entidad_Estado", "Tipo_Monto_Ejec"}},
      {"ACT_PROY_NOMBRE", {"Act_Proy_Nombre", "Tmp_Act_Proy"}},
      {"ACT_PROY_X_ENTIDAD", {"Act_Proy_Nombre", "Act_Proy_x_Entidad"}},
      {"TIPO_OPERACION", {"Maestro", "Maestro_Detalle", "Tipo_Operacion"}},
      {"PP_FORMULA_TOPE_GTO", {"Pp_Formula_Tope_Gto", "Pp_Formulacion"}},
  };
  // The lookup is by upper-case name, so the keys of the map must be written in capitals.
  auto it = kGroups.find(text::upperAscii(target));
  if (it != kGroups.end()) return it->second;
  return {std::string(target)};
}

// Menus that applyRow lets in only when gcespliego is "S".
constexpr std::string_view kSectorMenus[] = {"02", "07", "14", "17", "19", "22", "29"};

// One transmission being applied.
class TransmissionLoad {
 public:
  // The state f belongs to the file and is shared by its transmissions. keys_ refers into it, so f
  // must outlive this object. m_ must stay declared ahead of formulation_, which is built from it.
  TransmissionLoad(Session& s, std::string_view file_name, const Transmission& t, FormulationFileState& f)
      : s_(s), e_(tableEngine(s)), m_(s), file_(file_name), t_(t), formulation_(s, m_, f, t.archivo, t.submodulo),
        keys_(f.keys) {}

  // 0, or the failure's result (1, 2).
  int run();

 private:
  std::vector<std::uint32_t> rowsOf(xbase::Table& cursor) const;
  void applyMember(const std::string& member, const std::string& target, xbase::Table& cursor,
                   const std::vector<std::uint32_t>& rows);
  void prepare(const std::string& target, xbase::Table& cursor, const std::vector<std::uint32_t>& rows);
  void applyRows(const std::string& target, xbase::Table& cursor, const std::vector<std::uint32_t>& rows);
  void applyRow(const std::string& target, xbase::Table& cursor, std::uint32_t recno, bool first_of_cursor);
  bool savesAlone(const std::string& target) const;
  std::set<std::string> distinct(xbase::Table& cursor, const std::vector<std::uint32_t>& rows, std::string_view f);
  void markInactive(const std::string& table, std::string_view by, const std::set<std::string>* values);
  void deleteWhere(const std::string& table, const std::function<bool(const xbase::Table&, const xbase::RecordBuffer&)>& fn);
  bool saveGroupOf(const std::string& target);
  bool saveTable(const std::string& table);
  bool markLoaded();
  void failApplying(SourcePlace where);
  void revertAll();
  bool sub(std::string_view code) const { return t_.submodulo.starts_with(code); }
  bool open(std::string_view table) const { return e_.area(table) != nullptr; }
  void replaceBeforeGoals();
  void emptyRows(std::string_view cursor);

  Session& s_;
  XbaseEngine& e_;
  RowMerger m_;
  std::string file_;
  Transmission t_;
  std::string table_;  // the current table, as the reports name it
  // Set by a failed merge or a failed save; from then on no member is applied or saved and run()
  // ends in a rollback.
  bool failed_ = false;
  // Tells that failApplying has already shown and logged the failure, so run() does not report it
  // again.
  bool blockFormed_ = false;
  int result_ = 0;
  // Details of a failed save, kept until the rollback is done and reported then.
  std::optional<ErrorReport> engineError_;
  // The one Par_Ope row this transmission writes, fixed by its first row.
  std::optional<xbase::RowId> parOpeRow_;
  CursorRow row_;
  FormulationRules formulation_;
  const FormulationKeys& keys_;
};

// Returns the record numbers of this transmission's live rows, in physical order. A cursor without
// the field archivo gives none, so run() passes it over.
std::vector<std::uint32_t> TransmissionLoad::rowsOf(xbase::Table& cursor) const {
  std::vector<std::uint32_t> out;
  const int archivo = cursor.fieldIndex("archivo");
  if (archivo < 0) return out;
  const xbase::FieldDef& f = cursor.field(archivo);
  // A character field without a null bit is compared as it lies in the record.
  const bool raw = f.type == xbase::FieldType::Character && f.nullBit < 0;
  xbase::RecordBuffer rec;
  for (std::uint32_t r = 1; r <= cursor.recordCount(); ++r) {
    cursor.readRecord(r, rec);
    if (rec.deleted()) continue;
    bool same;
    if (raw) {
      // The name (which ends in no blank) followed by blanks only.
      const std::string_view bytes(reinterpret_cast<const char*>(rec.data()) + f.offset,
                                   static_cast<std::size_t>(f.width));
      // With the name "AB", "AB   " matches and "ABC  " does not. The starts_with test must come
      // first: it proves the field is at least as long as the name before the iterator is moved
      // past it.
      same = bytes.starts_with(t_.archivo) &&
             std::all_of(bytes.begin() + static_cast<std::ptrdiff_t>(t_.archivo.size()), bytes.end(),
                         [](char c) { return c == ' '; });
    } else {
      same = textOf(cursor.getValue(rec, archivo)) == t_.archivo;
    }
    if (same) out.push_back(r);
  }
  return out;
}

// A missing field gives an empty set, which makes the callers mark or delete nothing.
std::set<std::string> TransmissionLoad::distinct(xbase::Table& cursor, const std::vector<std::uint32_t>& rows,
                                                 std::string_view f) {
  std::set<std::string> out;
  const int i = cursor.fieldIndex(f);
  if (i < 0) return out;
  for (std::uint32_t r : rows) out.insert(textOf(cursor.getValue(cursor.readRecord(r), i)));
  return out;
}

// An empty field name with no values means the whole table; otherwise only the rows whose field
// holds one of the values. A field the table lacks leaves the table alone. Values must come with a
// field name, since without one the field number is -1.
void TransmissionLoad::markInactive(const std::string& table, std::string_view by, const std::set<std::string>* values) {
  const int f = by.empty() ? -1 : m_.field(table, by);
  if (!by.empty() && f < 0) return;
  const auto rows = m_.select(table, [&](const xbase::Table& t, const xbase::RecordBuffer& rec) {
    return !values || values->count(textOf(t.getValue(rec, f))) > 0;
  });
  // The rows are selected first and changed afterwards, so the changes cannot disturb the
  // selection.
  for (std::uint32_t r : rows) m_.set(table, r, "estado", text("I"));
}

void TransmissionLoad::deleteWhere(const std::string& table,
                                   const std::function<bool(const xbase::Table&, const xbase::RecordBuffer&)>& fn) {
  if (!open(table)) return;
  for (std::uint32_t r : m_.select(table, fn)) m_.remove(table, r);
}

// Clears the way for a full delivery: old rows of the target are marked inactive or deleted before
// the new ones are merged. It must run before the rows are applied, or it would hit the rows just
// delivered. The scope is mostly limited to the years, units or menus that the transmission
// carries.
void TransmissionLoad::prepare(const std::string& target, xbase::Table& cursor, const std::vector<std::uint32_t>& rows) {
  // Rows of `table` whose field `f` holds one of the values; none when it lacks the field.
  auto fieldIs = [this](const std::string& table, std::string_view f, const std::set<std::string>& values) {
    const int i = open(table) ? m_.field(table, f) : -1;
    // The field number is taken once and -1 makes the test false for each row. The values are held
    // by reference, so the set must live until the deletion is done.
    return [i, &values](const xbase::Table& t, const xbase::RecordBuffer& rec) {
      return i >= 0 && values.count(textOf(t.getValue(rec, i))) > 0;
    };
  };
  if (sub("MAS") && m_.hasField(target, "estado")) {
    // The start of the primary key decides the scope. For a key that begins with ANO_EJE, a
    // delivery holding only 2007 marks the rows of 2007 and leaves those of 2006 active.
    const std::string key = primaryKeyExpression(s_, target);
    // The empty branch keeps Persona away from the marking below: its rows hold their state.
    if (is(target, "Persona")) {
    } else if (key.starts_with("ANO_EJE")) {
      const auto years = distinct(cursor, rows, "ano_eje");
      markInactive(target, "ano_eje", &years);
    } else if (key.starts_with("SEC_EJEC")) {
      const auto units = distinct(cursor, rows, "sec_ejec");
      markInactive(target, "sec_ejec", &units);
    } else if (is(target, "Maestro_Anexo_Cab")) {
      const auto years = distinct(cursor, rows, "ano_eje");
      // For this target the detail rows of the delivered years are deleted, and the header rows
      // are not marked.
      deleteWhere("Maestro_Anexo_Det", fieldIs("Maestro_Anexo_Det", "ano_eje", years));
    } else {
      const xbase::Table& t = *openArea(s_, target).table;
      // The mark is the letter I, so a table whose estado is not a character field is left
      // unmarked.
      if (t.field(m_.requireField(target, "estado")).type == xbase::FieldType::Character)
        markInactive(target, {}, nullptr);
    }
  } else if (sub("MAS")) {
    if (is(target, "Menus")) {
      const auto menus = distinct(cursor, rows, "cmenu_id");
      for (const char* table : {"Users_Opcion", "Users_Menu", "Users_Opcion_Tp", "Users_Menu_Tp"}) {
        if (!open(table)) continue;
        const int m = m_.field(table, "cmenu_id"), u = m_.field(table, "cuser_id");
        deleteWhere(table, [&](const xbase::Table& t, const xbase::RecordBuffer& rec) {
          // Only the KOVAADMI user's rows for the delivered menus go; the other users keep their
          // options.
          return m >= 0 && u >= 0 && menus.count(textOf(t.getValue(rec, m))) > 0 &&
                 text::trim(textOf(t.getValue(rec, u))) == "KOVAADMI";
        });
      }
      deleteWhere("Menus", fieldIs("Menus", "cmenu_id", menus));
    } else if (is(target, "Validacion_Contable") || is(target, "Validacion_Presupuestal")) {
      const auto years = distinct(cursor, rows, "ano_ctb");
      deleteWhere("Validacion_Contable", fieldIs("Validacion_Contable", "ano_ctb", years));
      deleteWhere("Validacion_Presupuestal", fieldIs("Validacion_Presupuestal", "ano_ctb", years));
    }
  }
  // Does not depend on the submodule: one delivered row with TIPO_OPERACION is enough to delete
  // that code from both tables, which the delivered rows then fill again.
  if (is(target, "Maestro") && distinct(cursor, rows, "cod_maestro").count("TIPO_OPERACION")) {
    for (const char* table : {"Maestro", "Maestro_Detalle"}) {
      if (!open(table)) continue;
      const int i = m_.field(table, "cod_maestro");
      deleteWhere(table, [i](const xbase::Table& t, const xbase::RecordBuffer& rec) {
        return i >= 0 && text::trim(textOf(t.getValue(rec, i))) == "TIPO_OPERACION";
      });
    }
  }
}

// Merges one cursor row into its target and into the other tables that follow from it. Most
// targets end in a plain upsert; the branches are for those with a side effect or a condition.
// Changes go through m_ and are saved later by saveTable.
void TransmissionLoad::applyRow(const std::string& target, xbase::Table& cursor, std::uint32_t recno,
                                bool first_of_cursor) {
  // One record's room serves every row of the transmission.
  CursorRow& row = row_;
  // Set anew for each row, since the cursor of the member before may have been emptied and
  // replaced.
  row.cursor = &cursor;
  cursor.readRecord(recno, row.record);
  auto setCursor = [&](std::string_view f, std::string_view bytes) {
    const int i = cursor.fieldIndex(f);
    if (i < 0) return;
    // The value goes into both the record that the merge reads and the cursor's stored row, so
    // later readers of either see the same.
    cursor.setValue(row.record, i, text(bytes));
    cursor.writeRecord(recno, row.record);
  };
  if (is(target, "Par_Ope")) {
    // Par_Ope is kept to one row. An empty table gets an insert; otherwise record 1 is taken,
    // recalled if deleted, and updated. Later rows of the transmission update the same record, so
    // the last one wins.
    if (!parOpeRow_) {
      if (m_.rawCount(target) == 0) {
        parOpeRow_ = m_.insert(target, row);
        return;
      }
      parOpeRow_ = 1;
    }
    if (m_.isDeleted(target, *parOpeRow_)) m_.recall(target, *parOpeRow_);
    m_.update(target, *parOpeRow_, row);
  } else if (is(target, "Tipo_Monto")) {
    // The installation's own unit replaces the delivered one, encoded in the cursor's code page.
    // This has to come before the upserts, because the tables written below take sec_ejec from
    // this row.
    const std::string unit = xbase::encodeText(globalText(s_.globals.gcsec_ejec), cursor.codepageMark());
    setCursor("sec_ejec", unit);
    m_.upsert(target, row);
    // Once per cursor is enough, as each row has just received the same unit. The unit's row is
    // added when it is not found and recalled when it is deleted.
    if (first_of_cursor && open("Entidad_Estado")) {
      const auto id = m_.findValue("Entidad_Estado", "entidad", text(row.text("sec_ejec")));
      if (!id) {
        m_.set("Entidad_Estado", m_.insertBlank("Entidad_Estado"), "sec_ejec", text(row.text("sec_ejec")));
      } else if (m_.isDeleted("Entidad_Estado", *id)) {
        m_.recall("Entidad_Estado", *id);
      }
    }
    if (open("Tipo_Monto_Ejec")) {
      const xbase::RowId id = m_.upsert("Tipo_Monto_Ejec", row, "tipo_monto");
      // Set after the upsert, so it prevails over any estado_envio that the delivered row carried.
      m_.set("Tipo_Monto_Ejec", id, "estado_envio", text("A"));
    }
  } else if (is(target, "Act_Proy_x_Entidad")) {
    // Makes sure a name row exists for the activity before the entity row is written. The new one
    // is active but has a blank name; an existing one is not touched.
    if (open("Act_Proy_Nombre") && !m_.findByRow("Act_Proy_Nombre", row, "act_proy")) {
      const xbase::RowId id = m_.insert("Act_Proy_Nombre", row);
      m_.set("Act_Proy_Nombre", id, "estado", text("A"));
      m_.set("Act_Proy_Nombre", id, "nombre", text(""));
    }
    m_.upsert(target, row);
  } else if (sub("MAS") && (is(target, "Menus") || is(target, "Users_Menu") || is(target, "Users_Opcion") ||
                            is(target, "Users_Menu_Tp") || is(target, "Users_Opcion_Tp"))) {
    const std::string menu = text::trim(row.text("cmenu_id"));
    const bool sectorMenu = std::find(std::begin(kSectorMenus), std::end(kSectorMenus), menu) != std::end(kSectorMenus);
    // With gcespliego "N", a row of menu "07" is passed over silently and one of menu "01" is
    // merged; with "S" both go in.
    if (!sectorMenu || globalText(s_.globals.gcespliego) == "S") m_.upsert(target, row);
  } else if (is(target, "Tipo_Operacion")) {
    m_.upsert(target, row);
  } else if (sub("MAS") || sub("NOV")) {
    const xbase::RowId id = m_.upsert(target, row);
    if (is(target, "Pp_Formula_Tope_Gto") || is(target, "Pp_Formula_Tope_Ing"))
      m_.set(target, id, "ind_proceso", text("1"));
    if (is(target, "Pp_Formula_Tope_Gto") && open("Pp_Formulacion")) {
      // A spending ceiling also writes the unit's budget frame. A monto of 500 gives
      // monto_asignado 500, and the three distributed amounts start again from zero.
      const xbase::RowId f = m_.upsert("Pp_Formulacion", row, "fp_ejec");
      m_.set("Pp_Formulacion", f, "monto_asignado", row.get("monto"));
      for (const char* z : {"monto_distribuido", "monto_distribuido_gasto", "monto_distribuido_ingreso"})
        m_.set("Pp_Formulacion", f, z, xbase::Value::number(0));
    }
  } else if (is(target, "Act_Proy_Nombre") && sub("VEX")) {
    m_.upsert(target, row);
    if (open("Tmp_Act_Proy")) {
      const auto id = m_.findKey("Tmp_Act_Proy", "sec_act_pr", m_.keyOf(target, row), false);
      // The sheet in Tmp_Act_Proy is refreshed only while both its estado and its estado_envio are
      // "A". Fields the delivery does not carry keep their values.
      if (id && textOf(m_.get("Tmp_Act_Proy", *id, "estado")) == "A" &&
          textOf(m_.get("Tmp_Act_Proy", *id, "estado_envio")) == "A")
        for (const char* f : {"tipo_proyecto", "proyecto_snip", "sector_snip", "naturaleza_snip", "intervencion_snip"})
          if (row.has(f)) m_.set("Tmp_Act_Proy", *id, f, row.get(f));
    }
  } else {
    m_.upsert(target, row);
  }
}

// A table saved alone whose rows touch no other table: saving it part way
// leaves no other table's rows waiting on it. The rows of the tables listed
// reach other tables, or keep a row of their own from one row to the next.
bool TransmissionLoad::savesAlone(const std::string& target) const {
  // Belonging to a formulation group or to a save group of several tables rules partial saving
  // out, because the other tables would be saved at a different moment.
  if (!formulationSaveGroup(target, t_.submodulo).empty() || saveGroup(target).size() != 1) return false;
  for (const char* t : {"Par_Ope", "Tipo_Monto", "Act_Proy_x_Entidad", "Menus", "Users_Menu", "Users_Opcion",
                        "Users_Menu_Tp", "Users_Opcion_Tp", "Tipo_Operacion", "Pp_Formula_Tope_Gto",
                        "Pp_Formula_Tope_Ing", "Act_Proy_Nombre"})
    if (is(target, t)) return false;
  const XbaseEngine::WorkArea* a = e_.area(target);
  // Without a buffer there are no pending rows whose number a partial save could hold down.
  return a && a->buffer;
}

void TransmissionLoad::applyRows(const std::string& target, xbase::Table& cursor,
                                 const std::vector<std::uint32_t>& rows) {
  // A long member is saved as it goes, inside the transmission's transaction,
  // so that the buffer holds a part of its rows at a time; a failed save
  // still undoes the whole transmission.
  constexpr std::size_t kRowsPerSave = 20000;
  // With 45,000 rows the loop saves after 20,000 and 40,000, and the last 5,000 wait for
  // saveGroupOf. Exactly 20,000 rows are not split. The counter moves only for a member saved in
  // parts, since the test stops at inParts otherwise.
  const bool inParts = rows.size() > kRowsPerSave && savesAlone(target);
  std::size_t applied = 0;
  for (std::uint32_t r : rows) {
    applyRow(target, cursor, r, r == rows.front());
    if (inParts && ++applied % kRowsPerSave == 0 && !saveTable(target)) {
      // blockFormed_ stays false here, so run() stops the member loop and reports the error kept
      // by saveTable.
      failed_ = true;
      return;
    }
  }
}

// Call it only from inside a catch block, because the report is built from the exception being
// handled. It shows and logs the failure at once, and sets the result to 2 for a record in use and
// to 1 for anything else.
void TransmissionLoad::failApplying(SourcePlace where) {
  ErrorReport r = reportCurrentException(s_, "dbc_loadxml_master", "dbc_loadxml_normal", where);
  r.table = table_;
  failed_ = true;
  blockFormed_ = true;
  s_.countFailureGoneOn();
  const bool inUse = r.number == static_cast<int>(xbase::ErrorCode::RecordInUse);
  result_ = inUse ? 2 : 1;
  if (inUse)
    s_.ui().messageBox("El Registro está en Uso - Tabla " + table_, std::string(kRecordInUseTitle),
                       platform::BoxIcon::Stop);
  else
    s_.ui().messageBox(englishErrorBlock(r, "\n"), std::string(kProgrammerTitle), platform::BoxIcon::Stop);
  log(s_, englishErrorBlock(r));
}

void TransmissionLoad::applyMember(const std::string& member, const std::string& target, xbase::Table& cursor,
                                   const std::vector<std::uint32_t>& rows) {
  // After a failure the merge is skipped, but the code below still takes this transmission's rows
  // out of the cursor.
  if (!failed_) {
    // A failure keeps naming the table it happened in.
    table_ = target;
    s_.setCurrentAlias(target);
    try {
      // Rows for a table that is not open are dropped from the cursor without being applied, and
      // this is not a failure.
      if (open(target)) {
        prepare(target, cursor, rows);
        if (isFormulationTarget(target, t_.submodulo))
          formulation_.apply(target, cursor, rows);
        else
          applyRows(target, cursor, rows);
      }
    } catch (const ProgramEnd&) {
      // The user's choice to end the program must pass through; the handler below would turn it
      // into an ordinary load failure.
      throw;
    } catch (...) {
      failApplying(SourcePlace::current());
    }
  }
  // The transmission's rows leave the cursor; other transmissions' rows stay
  // for their turn. c_Contrato_Ps is kept whole. The spending rows of a RAF
  // transmission read its goal rows: those leave with the spending rows.
  const bool raf = sub("RAF");
  const bool goalsKept = raf && is(member, "Pp_Meta") && e_.area("c_Pp_Formulacion_Gastos");
  if (!is(member, "Contrato_Ps") && !goalsKept) {
    // A cursor that held this transmission's rows alone is emptied whole, so
    // that its memory is free for the save. The budget rules' cursors stay:
    // the rules hold on to them.
    if (rows.size() == cursor.recordCount() && !raf && !isFormulationTarget(target, t_.submodulo)) {
      // The merger must let go of the cursor while the reference is still valid, that is, before
      // the cursor is emptied.
      m_.forgetCursor(cursor);
      emptyWorkCursor(s_, "c_" + member);  // `cursor` is gone from here on
    } else
      for (std::uint32_t r : rows) cursor.deleteRecord(r);
  }
  if (raf && is(member, "Pp_Formulacion_Gastos")) emptyRows("c_Pp_Meta");
  // The save comes after the cursor's rows are gone. Its failure sets failed_ without
  // blockFormed_, which ends the member loop in run().
  if (!failed_ && open(target)) failed_ = !saveGroupOf(target);
}

// Deletes only the rows of the current transmission; those of others in the same cursor stay.
void TransmissionLoad::emptyRows(std::string_view alias) {
  XbaseEngine::WorkArea* a = e_.area(alias);
  if (!a) return;
  for (std::uint32_t r : rowsOf(*a->table)) a->table->deleteRecord(r);
}

// Before anything of a RAF goal transmission is merged, so that rows the
// transmission delivers to the replaced tables ahead of its goals are not
// replaced themselves.
void TransmissionLoad::replaceBeforeGoals() {
  // Applies only to a RAF transmission that has goal rows of its own and finds Pp_Meta open;
  // otherwise nothing is replaced.
  if (!sub("RAF") || !open("Pp_Meta")) return;
  XbaseEngine::WorkArea* goals = e_.area("c_Pp_Meta");
  if (!goals) return;
  const auto rows = rowsOf(*goals->table);
  if (rows.empty()) return;
  table_ = "Pp_Meta";
  s_.setCurrentAlias(table_);
  try {
    formulation_.replaceBeforeGoals(*goals->table, rows);
  } catch (const ProgramEnd&) {
    throw;
  } catch (...) {
    // A failure here counts like one during a merge: run() still goes through the members to clear
    // their cursors, applies none and rolls back.
    failApplying(SourcePlace::current());
  }
}

bool TransmissionLoad::saveTable(const std::string& t) {
  if (!open(t)) return true;
  // Set before the save, so that the status line and the log name the table that was being saved.
  // A table that is not open counts as saved.
  table_ = t;
  xbase::SaveFailure f;
  if (m_.save(t, &f)) return true;
  ErrorReport r;
  r.number = static_cast<int>(f.code);
  r.message = f.message;
  r.procedure = "dbc_loadxml_master";
  r.lineContents = "TABLEUPDATE";
  r.table = t;
  // Kept instead of shown, because run() reports it after the rollback.
  engineError_ = r;
  return false;
}

bool TransmissionLoad::saveGroupOf(const std::string& target) {
  // The group given by the budget rules takes precedence; the general list is asked only when they
  // give none. Saving stops at the first table that fails.
  std::vector<std::string> group = formulationSaveGroup(target, t_.submodulo);
  if (group.empty()) group = saveGroup(target);
  for (const std::string& t : group)
    if (!saveTable(t)) return false;
  return true;
}

bool TransmissionLoad::markLoaded() {
  table_ = std::string(kControl);
  const std::uint32_t recno = t_.recno;
  const std::string arc = textOf(m_.get(kControl, recno, "arc_envio"));
  // The row is read again and must still name this transmission and this file. If not, the result
  // is false and the whole transmission is rolled back, without an engine error to report.
  if (textOf(m_.get(kControl, recno, "archivo")) != t_.archivo || !is(arc, file_)) return false;
  // State 1 takes the row out of what pendingTransmissions collects, so the transmission is not
  // loaded twice.
  m_.set(kControl, recno, "estado_envio", text("1"));
  m_.set(kControl, recno, "arc_envio", text(exchange::arcEnvioAfterLoad(arc)));
  xbase::SaveFailure f;
  if (m_.save(kControl, &f)) return true;
  ErrorReport r;
  r.number = static_cast<int>(f.code);
  r.message = f.message;
  r.procedure = "dbc_loadxml_master";
  r.lineContents = "TABLEUPDATE";
  r.table = std::string(kControl);
  engineError_ = r;
  return false;
}

// Drops the unsaved changes of the master set's tables and the merger's own record of them, so the
// next transmission does not save leftovers of this one.
void TransmissionLoad::revertAll() {
  std::vector<std::string> tables = s_.exchange ? s_.exchange->set(kMaster) : TableSet{};
  for (const std::string& t : tables) {
    XbaseEngine::WorkArea* a = e_.area(t);
    if (!a) continue;
    if (a->buffer) a->buffer->revertAll();
  }
  m_.forgetAllPending();
}

// Applies the whole transmission in one transaction and returns 0 only after the commit. It needs
// the session's exchange context, whose master set gives the members and their order.
int TransmissionLoad::run() {
  e_.transaction().begin();
  const TableSet members = s_.exchange->set(kMaster);
  replaceBeforeGoals();
  for (const std::string& member : members) {
    if (is(member, kControl)) continue;
    XbaseEngine::WorkArea* c = e_.area("c_" + member);
    if (!c) continue;
    const auto rows = rowsOf(*c->table);
    if (rows.empty()) continue;
    // The member names the cursor; the table that receives its rows may have another name.
    applyMember(member, exchange::incomingTargetTable(member), *c->table, rows);
    // After a failed merge the loop goes on instead, so that the later members' rows of this
    // transmission leave their cursors too.
    if (failed_ && !blockFormed_) break;  // a failed save ends the member loop
  }
  // Goal rows whose transmission carried no spending rows leave too.
  if (sub("RAF")) emptyRows("c_Pp_Meta");
  // Changes a preparation made to a table outside the save groups of this
  // transmission (Maestro_Detalle without Tipo_Operacion rows) are saved
  // with it, so nothing stays pending, and locked, past the commit.
  if (!failed_)
    for (const std::string& member : members) {
      XbaseEngine::WorkArea* a = e_.area(member);
      if (!a || !a->buffer || a->buffer->modified().empty() || is(member, kControl)) continue;
      if (!saveTable(member)) {
        failed_ = true;
        break;
      }
    }
  // The mark is saved inside the same transaction as the data, so the rows and the loaded state
  // are committed together or not at all.
  if (!failed_ && markLoaded()) {
    e_.transaction().end();
    // Runs after the end of the transaction because the accumulations open their own; a failure
    // there does not change the result 0.
    runFormulationAccumulations(s_, keys_);
    return 0;
  }
  s_.ui().showStatus("ERROR AL GRABAR EL ARCHIVO : " + t_.archivo + " en la Tabla : " + table_);
  // Pending changes are dropped first, then the saved ones are undone by the rollback. The indexes
  // are refreshed last, since only then do the tables hold their former rows.
  revertAll();
  e_.transaction().rollback();
  for (const std::string& t : s_.exchange->set(kMaster))
    if (XbaseEngine::WorkArea* a = e_.area(t); a && a->indexes) a->indexes->refresh();
  if (!blockFormed_) {
    // Empty when the failure was markLoaded finding another row; the table name is then filled in
    // from table_.
    ErrorReport r = engineError_.value_or(ErrorReport{});
    r.stackLevel = s_.routineDepth();
    r.when = s_.now();
    if (r.table.empty()) r.table = table_;
    log(s_, correoueError(s_, r));
    result_ = 1;
  }
  // Written for both kinds of failure, after the detailed report, so the log ties the error to the
  // transmission.
  log(s_, saveFailureLine(t_.archivo, table_));
  return result_;
}

}  // namespace

// The root must already end in a backslash. Type "1" gives Receive, "2" gives Ftp\Receive, and any
// other type, an empty one included, gives XML\Receive.
std::string receiveFolderFor(std::string_view root, std::string_view tipo) {
  const std::string r(root);
  if (tipo == "1") return r + "Receive\\";
  if (tipo == "2") return r + "Ftp\\Receive\\";
  return r + "XML\\Receive\\";
}

// Passes the report to the error handler first and then returns its Spanish text, which run()
// writes to the log.
std::string correoueError(Session& s, const ErrorReport& report) {
  handleError(s, report);
  return spanishErrorBlock(report);
}

namespace {

// Maps each transmission that had rejected values to the table of its first one. loadFile uses the
// map to skip those transmissions and to name the table.
std::map<std::string, std::string> reportRejected(Session& s, std::string_view file_name) {
  std::map<std::string, std::string> out;
  if (!s.exchange) return out;
  for (const exchange::RejectedValue& v : s.exchange->rejected) {
    if (!is(v.fileName, file_name)) continue;
    ErrorReport r;
    r.number = v.number;
    r.message = v.message + " (field " + v.field + ", value \"" + v.value + "\")";
    r.procedure = "dbc_loadxml_master";
    r.details = v.transmission;
    r.stackLevel = s.routineDepth();
    r.lineContents = "obtienetexto";
    r.table = v.table;
    r.when = s.now();
    // emplace succeeds only for a transmission's first rejected value, so three bad values in one
    // transmission show one box but write three log entries.
    if (out.emplace(v.transmission, v.table).second) {
      s.countFailureGoneOn();
      s.ui().messageBox(englishErrorBlock(r, "\n"), std::string(kProgrammerTitle), platform::BoxIcon::Stop);
    }
    log(s, englishErrorBlock(r));
  }
  // Reported values leave the list, so a second call for the same file finds nothing.
  std::erase_if(s.exchange->rejected, [&](const exchange::RejectedValue& v) { return is(v.fileName, file_name); });
  return out;
}

// One file, with the unique names of the run it belongs to.
int loadFile(Session& s, std::string_view file_name, UniqueNames& names) {
  // A file with a value its fields cannot hold is faulty: a retry cannot
  // succeed, so it is set aside whatever else of it loads.
  const std::map<std::string, std::string> rejected = reportRejected(s, file_name);
  // Rejected values make the result 1 from the start, and a later successful transmission does not
  // bring it back to 0.
  int result = rejected.empty() ? 0 : 1;
  if (!tableEngine(s).area(kControl)) return result;
  // One state for the whole file, so the keys set by one transmission's rows are there for the
  // next ones.
  FormulationFileState formulation(names);
  for (const Transmission& t : pendingTransmissions(s, file_name)) {
    if (const auto it = rejected.find(t.archivo); it != rejected.end()) {
      s.ui().showStatus("ERROR AL GRABAR EL ARCHIVO : " + t.archivo + " en la Tabla : " + it->second);
      log(s, saveFailureLine(t.archivo, it->second));
      // The transmission is passed over whole and its row in Control_Transmision stays in state 0.
      continue;
    }
    TransmissionLoad load(s, file_name, t, formulation);
    // The last failure decides: results 1, 0, 2 give 2, and 1, 0 give 1.
    if (const int r = load.run(); r != 0) result = r;
  }
  return result;
}

}  // namespace

// Takes the file's values off the list as it reports them, so a load of the same file afterwards
// no longer sees them.
bool reportRejectedValues(Session& s, std::string_view file_name) { return !reportRejected(s, file_name).empty(); }

int dbc_loadxml_master(Session& s, std::string_view file_name) {
  UniqueNames names(s.now());
  return loadFile(s, file_name, names);
}

// Loads the files of unit 005000 first and those of the own unit after them, each group in sorted
// order. The result is true when at least one file ended with 0, which includes a file that had no
// pending transmission and no rejected value.
bool actualiza_maestros(Session& s) {
  ErrorGuard guard(s, "actualiza_maestros");
  bool applied = false;
  // One set of unique names serves all the files of the run.
  UniqueNames names(s.now());
  guard.step("cierra_dbf", [&] { cierra_dbf(s, "01", kMaster); });
  const char unitType = globalText(s.globals.gctipo_unidad).empty() ? ' ' : globalText(s.globals.gctipo_unidad)[0];
  const std::string folder = s.resolve(s.exchange->wcpathrec);
  for (const std::string& unit : {std::string("005000"), exchange::unitCode6(globalText(s.globals.gcsec_ejec))}) {
    std::vector<platform::DirEntry> files;
    platform::ListOptions sorted;
    sorted.sorted = true;
    guard.step("ADIR", [&] {
      // A folder that does not exist leaves the list empty instead of failing the step.
      if (platform::isFolder(folder)) files = platform::listFolder(folder, exchange::masterDataPattern(unit, unitType), sorted);
    });
    for (const platform::DirEntry& f : files) {
      const std::string path = s.resolve(s.exchange->wcpathrec + f.name);
      // Each file has its own step, so a failure that the user accepts goes on with the next file.
      guard.step("dbc_loadxml_master", [&] {
        // The list was made before the loads began, so a file may have been renamed or removed
        // since.
        if (!platform::fileExists(path)) return;
        const auto name = exchange::parseIncomingName(incomingFileName(path));
        // A name that cannot be parsed is read in the attribute form.
        const bool element = name && exchange::isElementForm(*name);
        dom_loadxml(s, element ? kElementForm : kAttributeForm, path, kMaster, false);
        const int result = loadFile(s, incomingFileName(path), names);
        // Has to follow the load, since the new name depends on its result.
        exchange::renameByLoadResult(path, result);
        applied = applied || result == 0;
      });
    }
  }
  guard.step("cierra_dbf", [&] { cierra_dbf(s, "01", kMaster); });
  return applied;
}

// Prepares the exchange context, the folders and the tables, and loads only while it holds the
// file lock on Control_Transmision. The return value says whether the lock was obtained, not
// whether anything was loaded. inicia must come first, because the context is used right after it.
bool procesarxml(Session& s) {
  inicia(s, "01");
  installSettingsReader(s);
  ExchangeContext& c = *s.exchange;
  const std::string root = globalText(s.globals.gcrutacli);
  c.wcmodulo = "DM";
  c.wcpathcor = root + "Correo\\";
  c.wcpathrec = receiveFolderFor(root, globalText(s.globals.gctipo_transmision));
  ErrorGuard guard(s, "procesarxml");
  guard.step("abre_tablas", [&] {
    arma_arreglo(s, "DM");
    abre_tablas(s, kMaster);
  });
  XbaseEngine& e = tableEngine(s);
  // If opening the set did not bring the control table, it is opened alone: shared, so the lock
  // below decides who loads, and ordered by archivo, the order pendingTransmissions follows.
  if (!e.area(kControl)) {
    try {
      UseRequest use;
      use.table = std::string(kControl);
      use.alias = std::string(kControl);
      use.exclusive = false;
      use.order = "archivo";
      e.use(use);
      e.setBuffering(kControl, kPessimisticTableBuffering);
      c.c_caracter = exchange::defaultEscapeRows();
    } catch (...) {
      // Without the table nothing is loaded; the message below says so.
    }
  }
  XbaseEngine::WorkArea* control = e.area(kControl);
  bool locked = false;
  // One attempt without waiting; a table that has no lock manager counts as locked.
  if (control) locked = !control->locks || control->locks->tryLockFile(xbase::LockRetry{1, {}});
  if (locked) {
    // The log gets its name only once the lock is held; while the name is empty, log() writes
    // nothing.
    c.wclogerror = exchange::masterDataLogName(s.globals, s.now());
    // A true result from zap_cursor skips the load, though the lock was obtained and the function
    // still returns true.
    if (!zap_cursor(s, "")) actualiza_maestros(s);
    if (control->locks) control->locks->unlockAll();
  } else {
    s.ui().messageBox("Espere un momento por favor", "Transmitir Transacciones", platform::BoxIcon::Exclamation);
  }
  guard.step("cierra_dbf", [&] {
    cierra_dbf(s, "01", kMaster);
    cierra_dbf(s, "02", kMaster);
  });
  destruye(s, "01");
  return locked;
}

// Merges the cursor's current row into the table: "1" inserts it, "2" updates the table's current
// row, and any other action changes nothing. False means only that the two share no field; nothing
// is saved here.
bool dbc_loadxml_normal(Session& s, std::string_view cursor, std::string_view table, std::string_view action) {
  XbaseEngine::WorkArea& c = openArea(s, cursor);
  XbaseEngine::WorkArea& t = openArea(s, table);
  bool shared = false;
  // System fields do not count as shared.
  for (const auto& f : c.table->fields()) shared = shared || (!f.system && t.table->fieldIndex(f.name) >= 0);
  if (!shared) return false;
  RowMerger m(s);
  const CursorRow row{c.table.get(), c.table->currentRecord()};
  if (action == "1") {
    m.insert(table, row);
  } else if (action == "2") {
    // With no current row there is nothing to update, and this still returns true.
    if (t.table->eof() || t.table->recno() == 0) return true;
    m.update(table, t.table->recno(), row);
  }
  return true;
}

// Copies the new value of a field from the source's _old and _new pair to the target's current
// row, but only when it really changed.
void dbc_replace_campo(Session& s, std::string_view source, std::string_view target, std::string_view field) {
  const xbase::Table& src = *openArea(s, source).table;
  const int o = src.fieldIndex(std::string(field) + "_old"), n = src.fieldIndex(std::string(field) + "_new");
  if (o < 0 || n < 0) return;
  const xbase::Value before = src.getValue(o), after = src.getValue(n);
  bool changed;
  // Two numbers are compared as decimals, so the same amount held in different numeric kinds is no
  // change, and a new 0 does replace a 5. Otherwise a blank or null new value is ignored: old "A"
  // with new "" leaves the target as it is.
  if (before.isNumeric() && after.isNumeric())
    changed = before.asDecimal() != after.asDecimal();
  else
    changed = !(before == after) && !(after.kind() == xbase::Value::Kind::String ? text::rtrim(after.asString()).empty()
                                                                                : after.isNull());
  if (!changed) return;
  XbaseEngine::WorkArea& t = openArea(s, target);
  if (t.table->eof() || t.table->recno() == 0) return;
  RowMerger(s).set(target, t.table->recno(), field, after);
}

}  // namespace kova
