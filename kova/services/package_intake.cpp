/*
 * Registers complete packages of the receive folder in their control tables, and files or forwards
 * one unit's package by copying and renaming files. Registration takes the control files in name
 * order, checks that the data files their rows name exist, and skips names already registered.
 * Forwarding takes its unit and file name from the current rows of open cursors. The extension
 * records how far a package has come, so the order of copies and renames matters.
 */
#include "kova/services/package_intake.h"

#include <algorithm>

#include "kova/exchange/exchange_context.h"
#include "kova/exchange/master_load_rows.h"
#include "kova/runtime/globals.h"
#include "kova/runtime/kova_error.h"
#include "kova/runtime/xbase_engine.h"
#include "platform/file.h"
#include "platform/fs.h"
#include "platform/paths.h"
#include "platform/text.h"
#include "xbase/error.h"

namespace kova::services {

namespace text = platform::text;

namespace {

constexpr std::size_t kControlNameLength = 30;  // the name up to the "00" of the control file
constexpr int kAliasNotFound = 13;

ExchangeContext& context(Session& s) {
  if (!s.exchange) throw GlobalNotDeclared("oCollectionTable");
  return *s.exchange;
}

std::string globalText(const Global<std::string>& g) { return g.declared() ? g.get() : std::string(); }

bool isControlExtension(std::string_view name) {
  const std::string ext = text::upperAscii(platform::winpath::extension(name));
  return ext == "DUE" || ext == "DPE" || ext == "DSE";
}

// A field by its name, or by the first ten characters a table file keeps
// of a longer one.
int fieldOf(const xbase::Table& t, std::string_view name) {
  const int i = t.fieldIndex(name);
  return i >= 0 || name.size() <= 10 ? i : t.fieldIndex(name.substr(0, 10));
}

std::string field(const xbase::Table& t, const xbase::RecordBuffer& rec, std::string_view name) {
  const int i = fieldOf(t, name);
  if (i < 0) return {};
  const xbase::Value v = t.getValue(rec, i);
  return v.kind() == xbase::Value::Kind::String ? v.asString() : std::string();
}

std::string currentField(XbaseEngine& e, std::string_view alias, std::string_view name) {
  XbaseEngine::WorkArea* a = e.area(alias);
  if (!a) throw KovaError(kAliasNotFound, "Alias '" + std::string(alias) + "' is not found");
  const xbase::Table& t = *a->table;
  if (fieldOf(t, name) < 0)
    throw KovaError(error_number::kVariableNotFound, "Variable '" + std::string(name) + "' is not found");
  return field(t, t.currentRecord(), name);
}

// Changes the extension of a native path, keeping the folder and base name.
std::string withExtension(const std::string& path, std::string_view ext) {
  // The dot starts an extension only after the last slash: "in.box/FT01" becomes
  // "in.box/FT01.DUP", not "in.DUP".
  const std::size_t dot = path.find_last_of('.');
  const std::size_t slash = path.find_last_of('/');
  const std::string base = (dot != std::string::npos && (slash == std::string::npos || dot > slash)) ? path.substr(0, dot) : path;
  return base + "." + std::string(ext);
}

// The package of one control file: complete when every data file is there.
bool packageComplete(const std::string& folder, const std::string& control_name) {
  xbase::OpenOptions o;
  o.readOnly = true;
  o.exclusive = false;
  auto t = xbase::Table::open(platform::childPath(folder, control_name), o);
  const int code = t->requireField("c_archivo");
  // Starts true, so a control file without undeleted rows counts as complete.
  bool complete = true;
  t->scan([&](std::uint32_t, const xbase::RecordBuffer& rec) {
    if (rec.deleted()) return true;
    const xbase::Value v = t->getValue(rec, code);
    const std::string c = v.kind() == xbase::Value::Kind::String ? v.asString() : std::string();
    // packageDataFileName takes codes of exactly two characters, hence the padding; an empty
    // result counts as a missing file.
    const std::string data = packageDataFileName(control_name, text::padRight(c, 2));
    complete = !data.empty() && platform::fileExists(platform::childPath(folder, data));
    // False stops the scan at the first missing file, so that a later row cannot turn the result
    // back to true.
    return complete;
  });
  return complete;
}

}  // namespace

std::string packageControlTable(std::string_view name) {
  const std::string family = text::upperAscii(name.substr(0, std::min<std::size_t>(2, name.size())));
  if (family == "PM" || family == "PN") return "pp_control_archivo";
  if (family == "PS" || family == "PT") return "pt_control_archivo";
  return "control_archivo";
}

std::string packageDataFileName(std::string_view control_name, std::string_view code) {
  if (control_name.size() < kControlNameLength + 2 || code.size() != 2) return {};
  std::string out(control_name);
  // The offset counts from zero: with code "07", a name whose first thirty characters are followed
  // by "00.DUE" keeps them and ends in "07.DUE".
  out.replace(kControlNameLength, 2, code);
  return out;
}

// Each package has its own transaction. An error ends the run and passes to the caller, but
// packages registered before it stay registered.
std::vector<std::string> lee_due_dpe(Session& s) {
  ExchangeContext& c = context(s);
  XbaseEngine& e = tableEngine(s);
  const std::string folder = s.resolve(c.wcpathrec);
  std::vector<std::string> registered;
  if (!platform::isFolder(folder)) return registered;
  platform::ListOptions lo;
  lo.sorted = true;
  const std::string pattern = std::string(kControlNameLength, '?') + "00*";
  for (const platform::DirEntry& entry : platform::listFolder(folder, pattern, lo)) {
    const std::string& name = entry.name;
    if (!isControlExtension(name)) continue;
    const bool complete = packageComplete(folder, name);
    s.ui().showStatusFor("Procesando Archivo " + name + "...", std::chrono::milliseconds(300));
    if (!complete) continue;
    const std::string table = packageControlTable(name);
    // Opened at the first complete package of its family and kept open for later ones; `archivo`
    // is the tag searched below.
    if (!e.area(table)) {
      UseRequest use;
      use.table = table;
      use.alias = table;
      use.exclusive = false;
      use.order = "archivo";
      e.use(use);
    }
    XbaseEngine::WorkArea& area = *e.area(table);
    const std::string ano = globalText(s.globals.gcano_eje);
    const std::string sec = globalText(s.globals.gcsec_ejec);
    // Year, unit and the name padded to 40 characters must line up with the key of tag `archivo`;
    // a hit means the package was registered before.
    const std::string key = ano + sec + text::padRight(name, 40);
    if (area.indexes && area.indexes->find("archivo", key) != 0) continue;
    xbase::Transaction& tx = e.transaction();
    tx.begin();
    try {
      xbase::Table& t = *area.table;
      const std::vector<std::string> names = systemFieldNames(s, table);
      auto put = [&](std::string_view f, xbase::Value v) {
        const int i = systemField(names, t, f);
        if (i >= 0) t.setValue(i, v);
      };
      t.appendBlank();
      const DateTime now = s.now();
      put("ano_eje", xbase::Value::string(ano));
      put("sec_ejec", xbase::Value::string(sec));
      put("archivo", xbase::Value::string(name));
      put("arc_envio", xbase::Value::string(name));
      put("tipo_ue", xbase::Value::string(globalText(s.globals.gctipo_ue)));
      put("sec_area", xbase::Value::string(globalText(s.globals.gcsec_area)));
      put("fecha", xbase::Value::date(xbase::Date::fromYmd(now.year, now.month, now.day)));
      put("hora", xbase::Value::string(formatTime24(now)));
      put("estado_envio", xbase::Value::string(c.wcflagpnd));
      tx.end();
    } catch (...) {
      tx.rollback();
      throw;
    }
    registered.push_back(name);
  }
  return registered;
}

bool procesa_du1(Session& s) {
  ExchangeContext& c = context(s);
  XbaseEngine& e = tableEngine(s);
  const std::string sec = text::trim(currentField(e, "c_casilla_ejec", "sec_ejec"));
  const std::string pliego = text::trim(currentField(e, "c_casilla_ejec", "sec_ejec_pliego"));
  if (pliego.empty()) return false;
  bool sends = false;
  if (XbaseEngine::WorkArea* m = e.area("c_casilla_modulo"); m && m->indexes) {
    const std::uint32_t rec = m->indexes->find("ejecutora", text::zeroFill(text::padLeft(sec, 6, '0'), 6));
    if (rec != 0) sends = text::trim(field(*m->table, m->table->readRecord(rec), "modulo")) == "EF";
  }
  // Padding to 36 characters keeps both substr calls below within the string; std::string::substr
  // throws when the start lies past the end.
  const std::string archivo = text::padRight(currentField(e, "cursor_control", "archivo"), 36);
  const std::string r1 = s.resolve(c.wcpathrec + "FT" + archivo.substr(2, 34) + ".DU1");
  const std::string r2 = withExtension(r1, "DUP");
  // A unit that is its own budget entity, and whose module lookup does not give "EF", keeps the
  // package: it is only renamed to DUP. True is returned even when the DU1 file is gone, as after
  // an earlier call.
  if (sec == pliego && !sends) {
    if (platform::fileExists(r1)) platform::renamePath(r1, r2, true);
    return true;
  }
  // Characters 3 to 8 of the name give way to the budget entity: with entity "45", "FT000123..."
  // is sent as "FT000045...".
  const std::string s1 = s.resolve(c.wcpathsnd + "FT" + text::padLeft(pliego, 6, '0') + archivo.substr(8, 28) + ".DST");
  // The copy comes before the rename: if copying fails, the DU1 file is still there for another
  // call. A DST file already in the send folder is not overwritten.
  if (platform::fileExists(r1)) {
    if (!platform::fileExists(s1)) platform::copyFile(r1, s1);
    platform::renamePath(r1, r2, true);
  }
  // Tested apart from the DU1 file, so a call interrupted after the first rename is finished by
  // the next one, which finds the DST file alone.
  if (platform::fileExists(s1)) {
    platform::renamePath(s1, withExtension(s1, "DSE"), true);
    return true;
  }
  return false;
}

}  // namespace kova::services
