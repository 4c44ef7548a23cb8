/*
 * Loads a received menu file into the installed menu, user and rights tables. carga_menu finds the
 * file, opens the tables and reads the file into work cursors named "c_" plus the table name;
 * dbc_loadxml_menu then applies the transmissions that Control_Transmision lists as waiting for
 * that file. A TransmissionRun handles one transmission inside one transaction: rows go through a
 * RowMerger into the table buffers, the buffers are saved, and the control row is marked as loaded
 * before the commit. The cursors must be filled before this, because applying a member empties its
 * cursor. The file is then renamed by the result, and the built-in accounts are added if the file
 * brought menus.
 */
#include "kova/exchange/menu_load.h"

#include "kova/exchange/master_load.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <set>

#include "kova/runtime/error_guard.h"
#include "kova/exchange/exchange_context.h"
#include "kova/exchange/exchange_names.h"
#include "kova/exchange/exchange_values.h"
#include "kova/exchange/master_load.h"
#include "kova/exchange/master_load_rows.h"
#include "kova/exchange/xml_reader_cursor.h"
#include "kova/runtime/session.h"
#include "kova/exchange/sys_definitions_reader.h"
#include "kova/runtime/table_access.h"
#include "kova/exchange/table_set_ops.h"
#include "platform/codepage.h"
#include "platform/fs.h"
#include "platform/paths.h"
#include "platform/text.h"

namespace text = kova::platform::text;

namespace kova {

namespace {

constexpr std::array<std::string_view, 8> kMembers = {
    "Control_Transmision", "Users", "Menus", "Users_Menu", "Users_Opcion", "Users_Menu_Tp", "Users_Opcion_Tp",
    "Menu_x_Tipo_Unidad"};
// Compared as text with cmenu_id after its trailing blanks are removed, so "02" matches and "2"
// does not.
constexpr std::array<std::string_view, 7> kSectorOnly = {"02", "07", "14", "17", "19", "22", "29"};
// Members whose rows of the sector-only menus a MAS transmission may leave out.
constexpr std::array<std::string_view, 5> kMenuTables = {"Menus", "Users_Menu", "Users_Menu_Tp", "Users_Opcion_Tp",
                                                         "Users_Opcion"};
// Tables whose administrator rows a MAS transmission of a menu replaces.
constexpr std::array<std::string_view, 4> kRightsTables = {"Users_Opcion", "Users_Menu", "Users_Opcion_Tp",
                                                           "Users_Menu_Tp"};
// Saved, in this order, for the member Menus.
constexpr std::array<std::string_view, 6> kMenusSaveOrder = {"Users_Opcion", "Users_Menu", "Users_Opcion_Tp",
                                                             "Users_Menu_Tp", "Menus", "Users"};
constexpr std::string_view kSetName = "lee_sys_menu";
constexpr std::string_view kMenuErrorTitle = "Error del Sistema - Llamar al Programador";

// An undeclared global reads as empty text, so callers treat it like one that was never filled.
std::string globalText(const Global<std::string>& g) { return g.declared() ? g.get() : std::string(); }
template <std::size_t N>
bool listed(const std::array<std::string_view, N>& names, std::string_view name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

// With several matching files the first by sorted name wins, and the others wait for a later call.
// A missing folder counts as no match, not as an error.
std::optional<std::string> firstMatch(const std::string& folder, const std::string& pattern) {
  if (!platform::isFolder(folder)) return std::nullopt;
  platform::ListOptions sorted;
  sorted.sorted = true;
  const auto files = platform::listFolder(folder, pattern, sorted);
  if (files.empty()) return std::nullopt;
  return folder + "/" + files.front().name;
}

// Values copied out of a Control_Transmision row, so they stay usable while applying the
// transmission changes that row.
struct Transmission {
  std::string archivo;
  std::string submodulo;
};

constexpr std::string_view kControl = "Control_Transmision";

// A character field of a table row by its system name, without its padding.
std::string textOf(RowMerger& m, std::string_view table, const xbase::Table& t, const xbase::RecordBuffer& row,
                   std::string_view name) {
  // A missing field and a non-character value both give "", so a comparison with a non-empty text
  // fails quietly instead of raising an error.
  const int i = m.field(table, name);
  if (i < 0) return {};
  const xbase::Value v = t.getValue(row, i);
  return v.kind() == xbase::Value::Kind::String ? text::rtrim(v.asString()) : std::string();
}

// The transmissions of the file waiting in Control_Transmision.
std::vector<Transmission> pendingTransmissions(Session& s, const std::string& file_name) {
  std::vector<Transmission> out;
  // Without the control table nothing is waiting, and the load ends with result 0.
  if (!tableEngine(s).area(kControl)) return out;
  RowMerger m(s);
  m.select(kControl, [&](const xbase::Table& t, const xbase::RecordBuffer& row) {
    if (textOf(m, kControl, t, row, "estado_envio") == "0" && textOf(m, kControl, t, row, "modulo") == "TM" &&
        text::lowerAscii(textOf(m, kControl, t, row, "arc_envio")) == text::lowerAscii(file_name))
      out.push_back({textOf(m, kControl, t, row, "archivo"), textOf(m, kControl, t, row, "submodulo")});
    // The rows are collected by the side effect above; refusing each one keeps select from
    // building a list of record numbers nobody uses.
    return false;
  });
  return out;
}

// Applies one transmission, and keeps what its error handling needs.
class TransmissionRun {
 public:
  // The set is held by reference and must outlive the run; the transmission is copied. A submodulo
  // that starts with "MAS" turns on the preparation in prepareMas and the filter in leftOut.
  TransmissionRun(Session& s, const TableSet& set, const Transmission& t, std::string file_name)
      : s_(s), e_(tableEngine(s)), m_(s), set_(set), t_(t), file_(std::move(file_name)),
        mas_(t.submodulo.starts_with("MAS")) {}

  // 0 when all went well, 1 for a failed row, 2 when the row's record was in use by another user.
  // A save failure leaves it at 0; applyTransmission returns 1 for that case.
  int result = 0;
  bool failed = false;
  bool reported = false;  // an error block was shown for a failed row
  std::string current;    // the table the messages name
  std::optional<xbase::SaveFailure> saveFailure;

  // Each member goes from cursor to buffer to saved table before the next one starts. A failed
  // save ends the loop at once. After a failed row the loop goes on, but nothing more is saved,
  // and the caller rolls the transaction back.
  void applyMembers() {
    for (const std::string& member : set_) {
      if (member == kControl) continue;
      XbaseEngine::WorkArea* cursor = e_.area("c_" + member);
      if (!cursor) continue;
      const std::vector<std::uint32_t> rows = rowsOfTransmission(*cursor->table);
      if (rows.empty()) continue;
      current = member;
      const bool installed = e_.area(member) != nullptr;
      if (installed) applyRows(member, *cursor->table, rows);
      // Emptied even when the table is not installed. The row numbers taken above are meaningless
      // from here on.
      emptyWorkCursor(s_, "c_" + member);
      if (installed && !failed && !saveMember(member)) return;
    }
  }

  // Runs inside the same transaction as the data, so the mark and the rows are kept or rolled back
  // together. Changing estado_envio from "0" to "1" is what keeps pendingTransmissions from
  // choosing the row again. No control table counts as success.
  bool saveControl() {
    if (!e_.area(kControl)) return true;
    current = std::string(kControl);
    const std::vector<std::uint32_t> hits = m_.select(kControl, [&](const xbase::Table& t, const xbase::RecordBuffer& row) {
      return textOf(m_, kControl, t, row, "archivo") == t_.archivo &&
             text::lowerAscii(textOf(m_, kControl, t, row, "arc_envio")) == text::lowerAscii(file_);
    });
    if (!hits.empty()) {
      const xbase::RowId id = hits.front();
      m_.set(kControl, id, "estado_envio", xbase::Value::string("1"));
      const std::string arc = m_.get(kControl, id, "arc_envio").asString();
      m_.set(kControl, id, "arc_envio", xbase::Value::string(exchange::arcEnvioAfterLoad(arc)));
    }
    return save(kControl);
  }

  // After a rollback: nothing stays pending and the indexes read the files again.
  void undo() {
    // Needs the rollback to have happened already, since the indexes are refreshed from the files.
    // The merger must forget its appended rows too: their negative ids name buffer rows that
    // revertAll has dropped, and a later key search could still return them.
    for (const std::string& member : set_)
      if (XbaseEngine::WorkArea* a = e_.area(member)) {
        if (a->buffer) a->buffer->revertAll();
        if (a->indexes) a->indexes->refresh();
      }
    m_.forgetAllPending();
  }

 private:
  std::vector<std::uint32_t> rowsOfTransmission(xbase::Table& c) {
    std::vector<std::uint32_t> rows;
    c.scan([&](std::uint32_t recno, const xbase::RecordBuffer& row) {
      if (CursorRow{&c, row}.text("archivo") == t_.archivo) rows.push_back(recno);
      return true;
    });
    return rows;
  }

  // Must run before the upserts. A table with a character field estado gets "I" in all its visible
  // rows; a delivered row that carries estado then overwrites it, so rows the transmission does
  // not mention keep "I". Menus without estado is handled by deletion: the delivered menus and
  // their KOVAADMI rights are removed, and the upsert brings a deleted menu row back by its key.
  void prepareMas(const std::string& member, xbase::Table& c, const std::vector<std::uint32_t>& rows) {
    const xbase::Table& t = *e_.area(member)->table;
    const int estado = m_.field(member, "estado");
    if (estado >= 0 && t.field(estado).type == xbase::FieldType::Character) {
      for (std::uint32_t r : m_.select(member, [](const xbase::Table&, const xbase::RecordBuffer&) { return true; }))
        m_.set(member, r, "estado", xbase::Value::string("I"));
      return;
    }
    if (member != "Menus" || estado >= 0) return;
    // A set, so a menu delivered in several rows is cleared once.
    std::set<std::string> menus;
    for (std::uint32_t r : rows) menus.insert(CursorRow{&c, c.readRecord(r)}.text("cmenu_id"));
    for (const std::string& menu : menus) {
      for (std::string_view rights : kRightsTables)
        removeWhere(rights, [&](const xbase::Table& tt, const xbase::RecordBuffer& row) {
          return textOf(m_, rights, tt, row, "cmenu_id") == menu &&
                 text::trim(textOf(m_, rights, tt, row, "cuser_id")) == "KOVAADMI";
        });
      removeWhere("Menus", [&](const xbase::Table& tt, const xbase::RecordBuffer& row) {
        return textOf(m_, "Menus", tt, row, "cmenu_id") == menu;
      });
    }
  }

  template <class Pred>
  void removeWhere(std::string_view table, Pred pred) {
    // A rights table that is not open is passed over. Record numbers are gathered first and
    // removed afterwards, so the scan does not run over rows that are changing.
    if (!e_.area(table)) return;
    current = std::string(table);
    for (std::uint32_t r : m_.select(table, pred)) m_.remove(table, r);
  }

  // Applies to MAS transmissions and the menu tables only. A gcespliego that starts with "S" lets
  // every menu through; otherwise a row with cmenu_id "07", for example, is skipped, while "03" is
  // applied.
  bool leftOut(const std::string& member, const CursorRow& row) const {
    if (!mas_ || !listed(kMenuTables, member)) return false;
    if (globalText(s_.globals.gcespliego).starts_with("S")) return false;
    return listed(kSectorOnly, row.text("cmenu_id"));
  }

  void applyRows(const std::string& member, xbase::Table& c, const std::vector<std::uint32_t>& rows) {
    try {
      if (mas_) prepareMas(member, c, rows);
      // prepareMas may have left the name of a rights table here, and a failing row would then be
      // reported under it.
      current = member;
      // The upsert has to see deleted rows to undelete them instead of inserting a second row with
      // the same key. The setting belongs to the session, so both ways out of this method switch
      // it off again.
      s_.setDeletedVisible(true);
      for (std::uint32_t r : rows) {
        const CursorRow row{&c, c.readRecord(r)};
        if (!leftOut(member, row)) m_.upsert(member, row);
      }
    } catch (...) {
      s_.setDeletedVisible(false);
      rowFailed();
      return;
    }
    s_.setDeletedVisible(false);
  }

  // Inside a catch block: the row's failure ends the member's rows.
  void rowFailed() {
    // The bare rethrow below works only while an exception is being handled, so this may be called
    // only from a catch block. It tells a held record (result 2, short message) from any other
    // failure (result 1, full error block).
    ErrorReport r = reportCurrentException(s_, "dbc_loadxml_menu", "dbc_loadxml_normal", SourcePlace::current());
    r.table = current;
    bool inUse = false;
    try {
      throw;
    } catch (const xbase::XbaseError& e) {
      inUse = e.code() == xbase::ErrorCode::RecordInUse;
    } catch (...) {
    }
    failed = true;
    reported = true;
    result = inUse ? 2 : 1;
    const std::string text = inUse ? "El Registro está en Uso - Tabla " + current : englishErrorBlock(r, "\n");
    s_.ui().messageBox(text, std::string(kMenuErrorTitle), platform::BoxIcon::Stop, platform::BoxButtons::Ok);
  }

  // Menus saves the rights tables as well, because prepareMas may have removed rows in their
  // buffers. The first table that fails stops the sequence, and the rollback takes back those
  // saved before it.
  bool saveMember(const std::string& member) {
    if (member != "Menus") return save(member);
    for (std::string_view table : kMenusSaveOrder)
      if (e_.area(table) && !save(table)) return false;
    return true;
  }

  // Sets the table name before saving, so that a failure is reported under the right table, and
  // keeps the failure for reportSaveFailure.
  bool save(std::string_view table) {
    current = std::string(table);
    xbase::SaveFailure failure;
    if (m_.save(table, &failure)) return true;
    failed = true;
    saveFailure = failure;
    return false;
  }

  Session& s_;
  XbaseEngine& e_;
  RowMerger m_;
  const TableSet& set_;
  Transmission t_;
  std::string file_;
  bool mas_;
};

void reportSaveFailure(Session& s, const TransmissionRun& run) {
  ErrorReport r;
  // The second branch covers a run that failed without leaving any save details.
  if (run.saveFailure) {
    r.number = static_cast<int>(run.saveFailure->code);
    r.message = run.saveFailure->message;
  } else {
    r.number = error_number::kProgramError;
    r.message = "the transmission could not be saved";
  }
  r.procedure = "dbc_loadxml_menu";
  r.lineContents = "TABLEUPDATE";
  r.table = run.current;
  r.stackLevel = s.routineDepth();
  r.when = s.now();
  handleError(s, r);
}

// Returns 0 after a commit, otherwise the code of the failure. Rollback comes before undo on both
// failure paths. An exception from outside the row handling is passed on after the cleanup; a row
// failure already shown is not reported twice.
int applyTransmission(Session& s, const TableSet& set, const Transmission& t, const std::string& file_name) {
  XbaseEngine& e = tableEngine(s);
  TransmissionRun run(s, set, t, file_name);
  e.transaction().begin();
  try {
    run.applyMembers();
    if (!run.failed && run.saveControl()) {
      e.transaction().end();
      return run.result;
    }
  } catch (...) {
    e.transaction().rollback();
    run.undo();
    throw;
  }
  s.ui().showStatus("ERROR AL GRABAR EL ARCHIVO : " + t.archivo + " en la Tabla : " + run.current);
  e.transaction().rollback();
  run.undo();
  if (run.reported) return run.result;
  reportSaveFailure(s, run);  // OK goes on; Cancel ends the program
  return 1;
}

// Whether Users holds a visible row whose user id key is `id`.
bool hasUser(Session& s, RowMerger& m, const std::string& id) {
  XbaseEngine::WorkArea& users = openArea(s, "Users");
  xbase::Table& t = *users.table;
  std::string tag;
  if (users.indexes)
    for (const auto& info : users.indexes->tags())
      if (text::lowerAscii(info.name) == "user_id") tag = info.name;
  // A tag named user_id is preferred, then the primary one; with neither, the table is scanned and
  // the trimmed ids are compared.
  if (tag.empty()) tag = primaryTag(s, "Users");
  if (tag.empty() || !users.indexes)
    return !m.select("Users", [&](const xbase::Table& tt, const xbase::RecordBuffer& row) {
              return text::trim(textOf(m, "Users", tt, row, "cuser_id")) == id;
            }).empty();
  // The key is computed from a blank record holding only the id, so it gets the form the tag's own
  // expression gives it. Deleted rows are excluded: a deleted account counts as absent.
  xbase::RecordBuffer probe = t.blankRecord();
  t.setValue(probe, m.requireField("Users", "cuser_id"), xbase::Value::string(id));
  return m.findKey("Users", tag, users.indexes->key(tag).key(t, probe, 0), false).has_value();
}

// The width is checked on the converted bytes, not on the UTF-8 text: "Versión" takes 8 bytes in
// UTF-8 but 7 in Windows-1252, so it fits a field of 7. The error names the setting and the field,
// not the value, which may be a password.
xbase::Value valueFor(const xbase::FieldDef& f, const std::string& utf8, std::string_view setting) {
  if (f.type == xbase::FieldType::Character) {
    const std::string bytes = platform::fromUtf8(utf8, platform::CodePage::Windows1252);
    if (static_cast<int>(bytes.size()) > f.width)
      throw KovaError(error_number::kInvalidArgument, std::string(setting) + " does not fit field " + f.name +
                                                          " of table Users (" + std::to_string(f.width) + " characters)");
    return xbase::Value::string(bytes);
  }
  return exchange::readValue(utf8, {f.type, f.width, f.decimals});
}

// The password points into the caller's InstallerSettings, which must live as long as the account
// list.
struct Account {
  const char* id;
  const char* lname;
  const char* menu;
  const std::optional<std::string>* password;
  const char* setting;
};

}  // namespace

// Both spans view constant arrays of static lifetime, so callers may keep them.
std::span<const std::string_view> menuMembers() { return kMembers; }
std::span<const std::string_view> sectorOnlyMenus() { return kSectorOnly; }

// With unit type "01" the pattern is "FTDMA005000*01.INI"; an empty type leaves
// "FTDMA005000*.INI", which accepts any ending. The configured folder is tried first, and
// XML\Receive also when that folder has no match.
std::optional<std::string> findMenuFile(Session& s) {
  const std::string pattern = "FTDMA005000*" + text::rtrim(globalText(s.globals.gctipo_unidad)) + ".INI";
  const std::string own = text::trim(globalText(s.globals.gcruta_destino_xml));
  if (!own.empty())
    if (auto found = firstMatch(s.resolve(own), pattern)) return found;
  return firstMatch(s.resolve("XML\\Receive"), pattern);
}

// Needs an exchange context. Each transmission has its own transaction, so one failure does not
// undo or stop the others. The last non-zero code is returned: results 2, 0, 1 give 1.
int dbc_loadxml_menu(Session& s, const std::string& file_name, std::string_view set_name) {
  if (!s.exchange) throw GlobalNotDeclared("oCollectionTable");
  const TableSet set = s.exchange->set(set_name);
  int result = 0;
  for (const Transmission& t : pendingTransmissions(s, file_name)) {
    const int r = applyTransmission(s, set, t, file_name);
    if (r != 0) result = r;
  }
  return result;
}

void addBuiltInAccounts(Session& s, const InstallerSettings& settings) {
  XbaseEngine& e = tableEngine(s);
  XbaseEngine::WorkArea* users = e.area("Users");
  if (!users) return;
  const Account accounts[] = {
      {"KOVAADMI", "Administrador", "00", &settings.adminInitialPassword, "admin_password"},
      {"PROCESOS", "Versión", "03", &settings.processInitialPassword, "process_password"},
  };
  RowMerger m(s);
  e.transaction().begin();
  try {
    for (const Account& a : accounts) {
      // An account without a configured password is not created, and an existing one is left as it
      // is, password included, so repeated loads do not reset it.
      if (!a.password->has_value() || hasUser(s, m, a.id)) continue;
      const std::pair<const char*, std::string> fields[] = {
          {"cuser_id", a.id}, {"cuserlname", a.lname}, {"cpassword", **a.password},
          {"tipo_ue", "01"}, {"sec_ejec", globalText(s.globals.gcsec_ejec)}, {"cmenu_id", a.menu},
          {"cestado", "1"}, {"ambiente", "01"}, {"cpassword_ctb", ""}, {"cpassword_pre", ""},
          {"cpassword_pl", ""}};
      const xbase::RowId id = m.insertBlank("Users");
      // Fields the installed Users table lacks are skipped. For cpassword, an error names the
      // setting the value came from, such as admin_password, rather than the field.
      for (const auto& [name, text] : fields)
        if (const int i = m.field("Users", name); i >= 0)
          m.set("Users", id, name,
                valueFor(users->table->field(i), text, std::string_view(name) == "cpassword" ? a.setting : name));
    }
    xbase::SaveFailure failure;
    if (!m.save("Users", &failure)) throw xbase::XbaseError(failure.code, "Users", failure.message);
    e.transaction().end();
  } catch (...) {
    e.transaction().rollback();
    if (users->buffer) users->buffer->revertAll();
    if (users->indexes) users->indexes->refresh();
    throw;
  }
}

void carga_menu(Session& s, const InstallerSettings& settings) {
  const auto path = findMenuFile(s);
  if (!path) return;
  // A context that already exists is used and left in place; only one made here is destroyed in
  // cleanUp.
  const bool ownContext = !s.exchange;
  if (ownContext) inicia(s, "01");
  const std::string setName(kSetName);
  s.exchange->ownSets[setName] = TableSet(kMembers.begin(), kMembers.end());
  // Runs on every way out once the set is registered, including exceptions. It closes both groups
  // before erasing the set name they are closed by.
  auto cleanUp = [&] {
    if (!s.exchange) return;
    cierra_dbf(s, "01", setName);
    cierra_dbf(s, "02", setName);
    s.exchange->ownSets.erase(setName);
    if (ownContext) destruye(s, "01");
  };
  try {
    ErrorGuard guard(s, "carga_menu");
    // Without the tables nothing could be applied, and the file must stay for the next start.
    if (!guard.step("abre_tablas", [&] { abre_tablas(s, setName); })) {
      cleanUp();
      return;
    }
    bool present = false, read = false;
    const bool readDone = guard.step("dom_loadxml", [&] {
      present = platform::fileExists(*path);
      if (present) read = readExchangeFile(s, "02", *path, s.exchange->set(setName), false);
    });
    const std::string name = platform::winpath::fileName(*path);
    if (read && reportRejectedValues(s, name)) {
      // A value its field cannot hold: nothing of the file is applied, and
      // as a retry cannot succeed, the file is set aside.
      guard.step("rename", [&] { exchange::renameByLoadResult(*path, 1); });
    } else if (read) {
      // Must be asked before the load, which empties c_Menus.
      const XbaseEngine::WorkArea* menus = tableEngine(s).area("c_Menus");
      const bool delivered = menus && menus->table->recordCount() > 0;
      // Starts as a failure, so a load step that ends without assigning a result does not get the
      // file renamed as loaded.
      int result = 1;
      guard.step("dbc_loadxml_menu", [&] { result = dbc_loadxml_menu(s, name, setName); });
      guard.step("rename", [&] { exchange::renameByLoadResult(*path, result); });
      if (delivered) guard.step("usuarios", [&] { addBuiltInAccounts(s, settings); });
    } else if (readDone && present) {
      // An invalid file has been reported; it counts as handled, as an
      // invalid master-data file does, so its box does not return at every start.
      guard.step("rename", [&] { exchange::renameByLoadResult(*path, 0); });
    }
  } catch (...) {
    cleanUp();
    throw;
  }
  cleanUp();
}

}  // namespace kova
