/*
 * Loads a waiting menu file into the installed tables and adds built-in user accounts that are
 * missing. carga_menu finds the file, opens the tables, reads the file into the work cursors and
 * calls dbc_loadxml_menu, whose result decides how the file is renamed. Each pending transmission
 * gets its own TransmissionRun and engine transaction: rows are merged into table buffers and
 * saved member by member, and Control_Transmision is marked last. A reported failure undoes that
 * transmission's saved and buffered changes, and the next transmission still runs.
 */
#include "kova/menu_load.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <set>

#include "kova/error_guard.h"
#include "kova/exchange_context.h"
#include "kova/exchange_names.h"
#include "kova/exchange_values.h"
#include "kova/menu_load_upsert.h"
#include "kova/session.h"
#include "kova/sys_definitions_reader.h"
#include "kova/table_access.h"
#include "kova/table_set_ops.h"
#include "platform/codepage.h"
#include "platform/fs.h"
#include "platform/paths.h"

namespace kova {

namespace {

constexpr std::array<std::string_view, 8> kMembers = {
    "Control_Transmision", "Users", "Menus", "Users_Menu", "Users_Opcion", "Users_Menu_Tp", "Users_Opcion_Tp",
    "Menu_x_Tipo_Unidad"};
// Compared as text with the stored menu id after its padding is cut, so the leading zero counts:
// "2" would not match "02".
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

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}
std::string rtrim(std::string s) {
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}
std::string trim(std::string s) {
  s = rtrim(std::move(s));
  std::size_t i = 0;
  while (i < s.size() && s[i] == ' ') ++i;
  return s.substr(i);
}
std::string globalText(const Global<std::string>& g) { return g.declared() ? g.get() : std::string(); }
template <std::size_t N>
bool listed(const std::array<std::string_view, N>& names, std::string_view name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

// A character field of a row, without its padding ("" when absent or not text).
std::string fieldText(const xbase::Table& t, const xbase::RecordBuffer& row, std::string_view name) {
  const int i = findField(t, name);
  if (i < 0) return {};
  const xbase::Value v = t.getValue(row, i);
  return v.kind() == xbase::Value::Kind::String ? rtrim(v.asString()) : std::string();
}

std::optional<std::string> firstMatch(const std::string& folder, const std::string& pattern) {
  if (!platform::isFolder(folder)) return std::nullopt;
  platform::ListOptions sorted;
  sorted.sorted = true;
  const auto files = platform::listFolder(folder, pattern, sorted);
  if (files.empty()) return std::nullopt;
  return folder + "/" + files.front().name;
}

// Copied out of Control_Transmision before any work starts, because saveControl later edits the
// rows these values come from. archivo ties cursor rows to their transmission; submodulo decides
// whether the run is a MAS run.
struct Transmission {
  std::string archivo;
  std::string submodulo;
};

// The transmissions of the file waiting in Control_Transmision.
std::vector<Transmission> pendingTransmissions(XbaseEngine& e, const std::string& file_name) {
  std::vector<Transmission> out;
  XbaseEngine::WorkArea* ct = e.area("Control_Transmision");
  if (!ct) return out;
  xbase::Table& t = *ct->table;
  t.scan([&](std::uint32_t, const xbase::RecordBuffer& row) {
    // Once saveControl has set the state to "1" a row no longer passes here, so a loaded
    // transmission is not applied twice. File names are compared without regard to case.
    if (fieldText(t, row, "estado_envio") == "0" && fieldText(t, row, "modulo") == "TM" &&
        lower(fieldText(t, row, "arc_envio")) == lower(file_name))
      out.push_back({fieldText(t, row, "archivo"), fieldText(t, row, "submodulo")});
    return true;
  });
  return out;
}

// Applies one transmission; the state of the run for its error handling.
class TransmissionRun {
 public:
  TransmissionRun(Session& s, XbaseEngine& e, const TableSet& set, const Transmission& t)
      : s_(s), e_(e), set_(set), t_(t), mas_(t.submodulo.starts_with("MAS")) {}

  // Set by row failures only: 2 when the engine reports RecordInUse, 1 otherwise. A failed save
  // leaves it at 0, and applyTransmission then returns 1 itself.
  int result = 0;
  bool failed = false;
  bool reported = false;  // an error block was shown for a failed row
  std::string current;     // the table the messages name
  std::optional<xbase::SaveFailure> saveFailure;

  // Each member's rows are merged and saved before the next member is begun. After a row failure
  // the loop goes on, but failed keeps later members from being saved; a failed save ends it at
  // once.
  void applyMembers() {
    for (const std::string& member : set_) {
      if (member == "Control_Transmision") continue;
      XbaseEngine::WorkArea* cursor = e_.area("c_" + member);
      if (!cursor) continue;
      const std::vector<std::uint32_t> rows = rowsOfTransmission(*cursor->table);
      // A member without rows in this transmission stays untouched; in a MAS run this also means
      // that prepareMas does not mark its existing rows.
      if (rows.empty()) continue;
      current = member;
      XbaseEngine::WorkArea* target = e_.area(member);
      if (target) applyRows(member, *target, *cursor->table, rows);
      cursor->table->zap();
      if (target && !failed && !saveMember(member)) return;
    }
  }

  // Marks the transmission as loaded. It runs after the members and in their transaction, so the
  // state "1" is committed together with the rows. A missing control table or row is not a
  // failure.
  bool saveControl() {
    XbaseEngine::WorkArea* ct = e_.area("Control_Transmision");
    if (!ct) return true;
    current = "Control_Transmision";
    xbase::Table& t = *ct->table;
    xbase::BufferedTable& b = bufferOf(*ct, current);
    const int estado = findField(t, "estado_envio"), arc = findField(t, "arc_envio");
    std::vector<std::uint32_t> found;
    t.scan([&](std::uint32_t recno, const xbase::RecordBuffer& row) {
      if (fieldText(t, row, "archivo") == t_.archivo && lower(fieldText(t, row, "arc_envio")) == lower(fileName))
        found.push_back(recno);
      return found.empty();
    });
    if (!found.empty()) {
      const xbase::RowId id = found.front();
      if (estado >= 0) b.setValue(id, estado, xbase::Value::string("1"));
      if (arc >= 0)
        b.setValue(id, arc, xbase::Value::string(exchange::arcEnvioAfterLoad(b.getValue(id, arc).asString())));
    }
    return save(*ct);
  }

  // Drops the edits still held in the buffers. The transaction's rollback deals with what saveAll
  // already wrote, so a failed run needs both.
  void revertAll() {
    for (const std::string& member : set_)
      if (XbaseEngine::WorkArea* a = e_.area(member); a && a->buffer) a->buffer->revertAll();
  }

  std::string fileName;

 private:
  std::vector<std::uint32_t> rowsOfTransmission(xbase::Table& c) {
    std::vector<std::uint32_t> rows;
    c.scan([&](std::uint32_t recno, const xbase::RecordBuffer& row) {
      if (fieldText(c, row, "archivo") == t_.archivo) rows.push_back(recno);
      return true;
    });
    return rows;
  }

  // Readies the table for a MAS run in one of two ways. With a character field estado, every row
  // the scan shows becomes "I", and the upserts that follow overwrite it where the cursor brings a
  // value. Otherwise, for Menus only, the menus named in the file are deleted along with
  // KOVAADMI's rows for them in the rights tables; rows that come back by key are undeleted by the
  // Upserter.
  void prepareMas(const std::string& member, XbaseEngine::WorkArea& target, xbase::Table& c,
                  const std::vector<std::uint32_t>& rows) {
    xbase::Table& t = *target.table;
    const int estado = findField(t, "estado");
    if (estado >= 0 && t.field(estado).type == xbase::FieldType::Character) {
      std::vector<std::uint32_t> all;
      t.scan([&](std::uint32_t recno, const xbase::RecordBuffer&) {
        all.push_back(recno);
        return true;
      });
      xbase::BufferedTable& b = bufferOf(target, member);
      for (std::uint32_t r : all) b.setValue(r, estado, xbase::Value::string("I"));
      return;
    }
    // estado can still be found at this point when it is not a character field; such a table is
    // left as it is.
    if (member != "Menus" || estado >= 0) return;
    std::set<std::string> menus;
    for (std::uint32_t r : rows) menus.insert(fieldText(c, c.readRecord(r), "cmenu_id"));
    for (const std::string& menu : menus) {
      for (std::string_view rights : kRightsTables)
        deleteWhere(rights, [&](const xbase::Table& tt, const xbase::RecordBuffer& row) {
          return fieldText(tt, row, "cmenu_id") == menu && trim(fieldText(tt, row, "cuser_id")) == "KOVAADMI";
        });
      deleteWhere("Menus", [&](const xbase::Table& tt, const xbase::RecordBuffer& row) {
        return fieldText(tt, row, "cmenu_id") == menu;
      });
    }
  }

  template <class Pred>
  void deleteWhere(std::string_view table, Pred pred) {
    XbaseEngine::WorkArea* a = e_.area(table);
    if (!a) return;
    current = std::string(table);
    // Record numbers are gathered first and deleted afterwards, so the scan does not run over rows
    // that are being changed.
    std::vector<std::uint32_t> hits;
    a->table->scan([&](std::uint32_t recno, const xbase::RecordBuffer& row) {
      if (pred(*a->table, row)) hits.push_back(recno);
      return true;
    });
    xbase::BufferedTable& b = bufferOf(*a, table);
    for (std::uint32_t r : hits) b.deleteRow(r);
  }

  // In a MAS run with gcespliego "N" or undeclared, a Users_Menu row for menu "07" is left out and
  // one for menu "01" is loaded. With a value starting with "S", or outside a MAS run, both are
  // loaded.
  bool leftOut(const std::string& member, const xbase::Table& c, const xbase::RecordBuffer& row) const {
    if (!mas_ || !listed(kMenuTables, member)) return false;
    if (globalText(s_.globals.gcespliego).starts_with("S")) return false;
    return listed(kSectorOnly, fieldText(c, row, "cmenu_id"));
  }

  void applyRows(const std::string& member, XbaseEngine::WorkArea& target, xbase::Table& c,
                 const std::vector<std::uint32_t>& rows) {
    current = member;
    try {
      if (mas_) prepareMas(member, target, c, rows);
      // prepareMas may have moved current to a rights table; messages about the rows below must
      // name the member again.
      current = member;
      // Switched on only after prepareMas, so that its scans run with deleted rows hidden, and
      // switched off again on both ways out.
      s_.setDeletedVisible(true);
      Upserter up(s_, target, member, c);
      for (std::uint32_t r : rows) {
        const xbase::RecordBuffer row = c.readRecord(r);
        if (!leftOut(member, c, row)) up.upsert(row);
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
    const ErrorReport r = [&] {
      ErrorReport rep = reportCurrentException(s_, "dbc_loadxml_menu", "dbc_loadxml_normal", std::source_location::current());
      rep.table = current;
      return rep;
    }();
    bool inUse = false;
    try {
      // Rethrown only to learn its type and code. Without an exception being handled this
      // statement would end the program, so rowFailed may be called only from a handler.
      throw;
    } catch (const xbase::XbaseError& e) {
      inUse = e.code() == xbase::ErrorCode::RecordInUse;
    } catch (...) {
    }
    // failed keeps the member from being saved; reported tells applyTransmission that the user has
    // seen a box, so no second one follows.
    failed = true;
    reported = true;
    result = inUse ? 2 : 1;
    const std::string text = inUse ? "El Registro está en Uso - Tabla " + current : englishErrorBlock(r, "\n");
    s_.ui().messageBox(text, std::string(kMenuErrorTitle), platform::BoxIcon::Stop, platform::BoxButtons::Ok);
  }

  bool saveMember(const std::string& member) {
    // prepareMas, when run for Menus, can also delete rows in the rights tables, so those buffers
    // are saved together with Menus. The first failed save stops the list, and applyTransmission
    // rolls back the saves before it.
    if (member == "Menus") {
      for (std::string_view table : kMenusSaveOrder)
        if (XbaseEngine::WorkArea* a = e_.area(table); a && !save(*a, table)) return false;
      return true;
    }
    return save(*e_.area(member), member);
  }

  bool save(XbaseEngine::WorkArea& a, std::string_view table = {}) {
    if (!table.empty()) current = std::string(table);
    if (!a.buffer) return true;
    if (a.buffer->saveAll()) return true;
    failed = true;
    saveFailure = a.buffer->lastFailure();
    return false;
  }

  Session& s_;
  XbaseEngine& e_;
  const TableSet& set_;
  Transmission t_;
  bool mas_;
};

void reportSaveFailure(Session& s, const TransmissionRun& run) {
  ErrorReport r;
  // saveAll reports failure through its return value, so there is no exception to build the report
  // from and the fields are filled in by hand.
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

int applyTransmission(Session& s, XbaseEngine& e, const TableSet& set, const Transmission& t,
                      const std::string& file_name) {
  TransmissionRun run(s, e, set, t);
  run.fileName = file_name;
  e.transaction().begin();
  try {
    run.applyMembers();
    // The control row is touched only when no member failed; its mark and the merged rows are then
    // committed as one.
    if (!run.failed && run.saveControl()) {
      e.transaction().end();
      return run.result;
    }
  } catch (...) {
    run.revertAll();
    e.transaction().rollback();
    throw;
  }
  s.ui().showStatus("ERROR AL GRABAR EL ARCHIVO : " + t.archivo + " en la Tabla : " + run.current);
  // Undone before handleError runs, because the program may end there and the transaction must not
  // still be open.
  e.transaction().rollback();
  run.revertAll();
  if (run.reported) return run.result;
  reportSaveFailure(s, run);  // OK goes on; Cancel ends the program
  return 1;
}

XbaseEngine::WorkArea* openUsers(XbaseEngine& e) { return e.area("Users"); }

// Whether Users holds a visible row whose user id key is `id`.
bool hasUser(Session& s, XbaseEngine::WorkArea& users, const std::string& id) {
  xbase::Table& t = *users.table;
  const int field = t.requireField("cuser_id");
  std::string tag;
  if (users.indexes)
    for (const auto& info : users.indexes->tags())
      if (lower(info.name) == "user_id") tag = info.name;
  if (tag.empty()) tag = primaryTag(s, "Users");
  if (tag.empty() || !users.indexes) {
    bool found = false;
    t.scan([&](std::uint32_t, const xbase::RecordBuffer& row) {
      found = trim(fieldText(t, row, "cuser_id")) == id;
      return !found;
    });
    return found;
  }
  // The key is computed from a blank record holding only the id, so it gets the padding and form
  // that the tag's own expression gives stored rows. The record is not written to the table.
  xbase::RecordBuffer probe = t.blankRecord();
  t.setValue(probe, field, xbase::Value::string(id));
  const std::string key = users.indexes->key(tag).key(t, probe, 0);
  return users.indexes->find(tag, key) != 0;
}

xbase::Value valueFor(const xbase::FieldDef& f, const std::string& utf8, const std::string& setting) {
  if (f.type == xbase::FieldType::Character) {
    const std::string bytes = platform::fromUtf8(utf8, platform::CodePage::Windows1252);
    // The width is checked on the converted bytes, not on the UTF-8 text: "Versión" is 8 bytes in
    // UTF-8 but 7 in Windows-1252, so it fits a field of 7. Longer text is refused rather than
    // cut, and the message names the setting, not its value.
    if (static_cast<int>(bytes.size()) > f.width)
      throw KovaError(error_number::kInvalidArgument,
                      setting + " does not fit field " + f.name + " of table Users (" + std::to_string(f.width) +
                          " characters)");
    return xbase::Value::string(bytes);
  }
  return exchange::readValue(utf8, {f.type, f.width, f.decimals});
}

// password points into the caller's InstallerSettings, which must outlive the Account; an empty
// optional means that the account is not created. setting is the name an error message uses for
// the password.
struct Account {
  const char* id;
  const char* lname;
  const char* menu;
  const std::optional<std::string>* password;
  const char* setting;
};

}  // namespace

std::span<const std::string_view> menuMembers() { return kMembers; }
std::span<const std::string_view> sectorOnlyMenus() { return kSectorOnly; }

std::optional<std::string> findMenuFile(Session& s) {
  // A unit type of "01 " gives FTDMA005000*01.INI; when the global is undeclared or blank, the
  // pattern accepts any ending before .INI.
  const std::string pattern = "FTDMA005000*" + rtrim(globalText(s.globals.gctipo_unidad)) + ".INI";
  const std::string own = trim(globalText(s.globals.gcruta_destino_xml));
  if (!own.empty())
    if (auto found = firstMatch(s.resolve(own), pattern)) return found;
  return firstMatch(s.resolve("XML\\Receive"), pattern);
}

int dbc_loadxml_menu(Session& s, const std::string& file_name, std::string_view set_name) {
  if (!s.exchange) throw GlobalNotDeclared("oCollectionTable");
  XbaseEngine& e = xbaseEngine(s);
  const TableSet set = s.exchange->set(set_name);
  int result = 0;
  for (const Transmission& t : pendingTransmissions(e, file_name)) {
    const int r = applyTransmission(s, e, set, t, file_name);
    // A failure does not stop the later transmissions, and a later success does not clear it:
    // results 2, 0, 1 give 1, and 2, 0 give 2. With nothing pending the result is 0.
    if (r != 0) result = r;
  }
  return result;
}

void addBuiltInAccounts(Session& s, const InstallerSettings& settings) {
  XbaseEngine& e = xbaseEngine(s);
  XbaseEngine::WorkArea* users = openUsers(e);
  if (!users) return;
  const Account accounts[] = {
      {"KOVAADMI", "Administrador", "00", &settings.adminInitialPassword, "admin_password"},
      {"PROCESOS", "Versión", "03", &settings.processInitialPassword, "process_password"},
  };
  xbase::BufferedTable& b = bufferOf(*users, "Users");
  const xbase::Table& t = *users->table;
  e.transaction().begin();
  try {
    for (const Account& a : accounts) {
      // An account already present keeps its password and other values. The additions share one
      // transaction, so a failure on the second also takes back the first.
      if (!a.password->has_value() || hasUser(s, *users, a.id)) continue;
      const std::pair<const char*, std::string> fields[] = {
          {"cuser_id", a.id}, {"cuserlname", a.lname}, {"cpassword", **a.password},
          {"tipo_ue", "01"}, {"sec_ejec", globalText(s.globals.gcsec_ejec)}, {"cmenu_id", a.menu},
          {"cestado", "1"}, {"ambiente", "01"}, {"cpassword_ctb", ""}, {"cpassword_pre", ""},
          {"cpassword_pl", ""}};
      std::vector<std::pair<int, xbase::Value>> values;
      for (const auto& [name, text] : fields)
        if (const int i = findField(t, name); i >= 0)
          values.emplace_back(i, valueFor(t.field(i), text, std::string(name) == "cpassword" ? a.setting : name));
      // Appended only after the values are converted, so a value that does not fit is refused
      // before a row exists.
      const xbase::RowId id = b.append();
      b.replace(id, values);
    }
    if (!b.saveAll())
      throw xbase::XbaseError(b.lastFailure()->code, "Users", b.lastFailure()->message);
    e.transaction().end();
  } catch (...) {
    b.revertAll();
    e.transaction().rollback();
    throw;
  }
}

void carga_menu(Session& s, const InstallerSettings& settings) {
  const auto path = findMenuFile(s);
  if (!path) return;
  const bool ownContext = !s.exchange;
  if (ownContext) inicia(s, "01");
  const std::string setName(kSetName);
  s.exchange->ownSets[setName] = TableSet(kMembers.begin(), kMembers.end());
  // Called on each way out after the set is registered. The tables are closed by set name, so the
  // set is erased only afterwards, and the context goes last because it holds the set.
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
    // Stays false when the file has vanished meanwhile or the read step fails; then nothing is
    // loaded and the file keeps its name.
    bool read = false;
    guard.step("dom_loadxml", [&] {
      if (platform::fileExists(*path)) read = readExchangeFile(s, "02", *path, s.exchange->set(setName), false);
    });
    if (read) {
      XbaseEngine& e = xbaseEngine(s);
      const XbaseEngine::WorkArea* menus = e.area("c_Menus");
      // Noted before the load, because applyMembers empties the work cursors.
      const bool delivered = menus && menus->table->recordCount() > 0;
      // Starts as a failure, so that a load step that breaks off without a result does not get the
      // file renamed as loaded.
      int result = 1;
      guard.step("dbc_loadxml_menu", [&] { result = dbc_loadxml_menu(s, platform::winpath::fileName(*path), setName); });
      guard.step("rename", [&] { exchange::renameByLoadResult(*path, result); });
      if (delivered) guard.step("usuarios", [&] { addBuiltInAccounts(s, settings); });
    }
  } catch (...) {
    cleanUp();
    throw;
  }
  cleanUp();
}

}  // namespace kova
