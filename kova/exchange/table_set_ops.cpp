/*
 * Opens, closes and empties the tables a named set lists, walking the set and asking the engine
 * about one alias at a time. An installed table has its member name as alias and its work cursor
 * the same name with c_ in front, so the two are handled apart. Opening and closing let exceptions
 * through, while emptying turns them into a true result.
 */
#include "kova/exchange/table_set_ops.h"

#include <algorithm>
#include <cctype>

#include "kova/runtime/error_guard.h"
#include "kova/exchange/exchange_log.h"
#include "kova/exchange/exchange_names.h"
#include "kova/runtime/session.h"
#include "kova/runtime/table_access.h"
#include "platform/fs.h"

namespace kova {

namespace {

// The exception names oCollectionTable whichever set was asked for.
ExchangeContext& context(Session& s) {
  if (!s.exchange) throw GlobalNotDeclared("oCollectionTable");
  return *s.exchange;
}

// The set is copied: opening a table must not be disturbed by a set that
// grows meanwhile.
TableSet members(Session& s, std::string_view set_name) { return context(s).set(set_name); }

bool isMasterSet(std::string_view set_name) { return set_name == "oCollectionMaster"; }

void loadSystemSettings(Session& s) {
  if (s.globals.glindicador_ovr.declared() && s.globals.glindicador_ovr.get()) return;
  const std::string sys = s.resolve("SYS");
  if (!platform::isFolder(sys)) return;
  platform::ListOptions sorted;
  sorted.sorted = true;
  const auto files = platform::listFolder(sys, exchange::systemSettingsPattern(), sorted);
  if (files.empty()) return;
  ExchangeContext& c = context(s);
  if (!c.readSystemSettings)
    throw KovaError(error_number::kProgramError, "no reader for the system settings file",
                    files.front().name);
  c.readSystemSettings(s, s.resolve("SYS\\" + files.front().name));
}

}  // namespace

std::string orderTagFor(Session& s, std::string_view table) {
  // The four-iterator form of equal compares lengths too, so Expediente does not match
  // Expediente_Enlace. The casts keep tolower defined for negative char values.
  auto is = [&](std::string_view name) {
    return std::equal(table.begin(), table.end(), name.begin(), name.end(), [](char a, char b) {
      return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
    });
  };
  if (is("Expediente_Enlace")) return "exp_enlace";
  if (is("Tmp_Ht_Ev_Ingreso") || is("Tmp_Ht_Ev_Gasto") || is("Tmp_Ht_Ev_Meta")) return "semestre";
  return primaryTag(s, table);
}

void abre_tablas(Session& s, std::string_view set_name) {
  EnginePort& e = s.engine();
  if (!e.databaseOpen()) e.openDatabase(s.resolve(kDatabasePath), false);  // shared, as inicia opens it
  for (const std::string& member : members(s, set_name)) {
    // armaArreglo also puts this table first in the non-master set, and it is opened for that set
    // only.
    if (isMasterSet(set_name) && member == "Control_Transmision") continue;
    // This stands before the membership test, so the settings are read even where Sys_Cont is no
    // table of the database.
    if (member == "Sys_Cont") loadSystemSettings(s);
    if (!e.isMember(member)) continue;
    UseRequest use;
    use.table = member;
    use.alias = member;
    use.exclusive = false;
    use.again = member == "Ejecutora";
    use.order = orderTagFor(s, member);
    e.use(use);
    e.setBuffering(member, kPessimisticTableBuffering);
  }
}

void cierra_dbf(Session& s, std::string_view action, std::string_view set_name) {
  EnginePort& e = s.engine();
  auto closeIfOpen = [&](std::string_view alias) {
    if (e.isOpen(alias)) e.close(alias);
  };
  const TableSet set = members(s, set_name);
  if (action == "01") {
    for (const std::string& member : set) closeIfOpen("c_" + member);
    for (std::string_view scratch : kScratchCursors) closeIfOpen(scratch);
  } else {
    for (const std::string& member : set) closeIfOpen(member);
  }
}

// The first failure ends the loop: cursors before it are empty and later ones keep their rows, so
// after a true result the set may be half emptied.
bool zap_cursor(Session& s, std::string_view set_name) {
  try {
    EnginePort& e = s.engine();
    if (e.isOpen("control_xml")) e.zap("control_xml");
    for (const std::string& member : members(s, set_name)) {
      const std::string cursor = "c_" + member;
      if (e.isOpen(cursor)) {
        // The cursor emptied last stays the current alias after the call.
        s.setCurrentAlias(cursor);
        e.zap(cursor);
      }
    }
    return false;
  } catch (...) {
    const ErrorReport r = reportCurrentException(s, "zap_cursor", "ZAP", SourcePlace::current());
    s.ui().messageBox(englishErrorBlock(r, "\n"), std::string(kErrorBoxTitle), platform::BoxIcon::Stop,
                      platform::BoxButtons::Ok);
    // Without a context or a log name, the message box alone tells of the failure. That includes
    // the exception context() throws when no exchange is started.
    if (s.exchange && !s.exchange->wclogerror.empty())
      exchange::registralog(englishErrorBlock(r), s.resolve(s.exchange->wcpathcor + s.exchange->wclogerror));
    return true;
  }
}

}  // namespace kova
