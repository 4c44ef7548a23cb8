#include "wizard/post_install.h"

#include <optional>

#include "kova/exchange/lee_sys.h"
#include "kova/exchange/master_load.h"
#include "kova/runtime/error_guard.h"
#include "kova/runtime/globals.h"
#include "kova/runtime/installer_settings.h"
#include "platform/file.h"
#include "platform/fs.h"
#include "platform/paths.h"
#include "kova/runtime/session.h"
#include "kova/runtime/xbase_engine.h"
#include "kova/upgrade/regeneration.h"
#include "kova/upgrade/schema_upgrade.h"
#include "kova/upgrade/version_update.h"
#include "kova/upkeep/catalogue_import.h"
#include "kova/upkeep/battery.h"

namespace kova::wizard {

namespace {

// Bare file names are searched in these sub-folders once the system is in place.
const char* const kSearchPath[] = {"bitmaps", "DATA", "DLL", "FORMS", "INCLUDE", "HELP",
                                   "libs", "labels", "MENUS", "OTHER", "prgs", "reports"};

// The class libraries work in the installation folder, as the installed
// system does.
platform::WorkingFolder installationFolder(const WizardSession& ws) {
  platform::WorkingFolder wf = ws.folder();
  wf.change(ws.globals.gcruta);
  return wf;
}

const TableCounts* find(const std::vector<TableCounts>& v, const std::string& table) {
  for (const auto& t : v)
    if (platform::winpath::equalNoCase(t.table, table)) return &t;
  return nullptr;
}

bool has(const std::vector<std::string>& v, const std::string& s) {
  for (const auto& x : v)
    if (platform::winpath::equalNoCase(x, s)) return true;
  return false;
}

std::string joined(const std::vector<std::string>& v) {
  std::string out;
  for (const auto& s : v) out += (out.empty() ? "" : ", ") + s;
  return out;
}

}  // namespace

std::string processSummary(const std::vector<TableCounts>& before, const std::vector<TableCounts>& after) {
  std::vector<std::string> created, dropped, added, removed, tags, grown, shrunk;
  for (const auto& a : after) {
    const TableCounts* b = find(before, a.table);
    if (!b) created.push_back(a.table);
    const long live = static_cast<long>(a.records) - static_cast<long>(a.deleted);
    const long was = b ? static_cast<long>(b->records) - static_cast<long>(b->deleted) : 0;
    if (live > was) grown.push_back(a.table + " +" + std::to_string(live - was));
    if (live < was) shrunk.push_back(a.table + " -" + std::to_string(was - live));
    if (!b) continue;
    for (const auto& f : a.fields)
      if (!has(b->fields, f)) added.push_back(a.table + "." + f);
    for (const auto& f : b->fields)
      if (!has(a.fields, f)) removed.push_back(a.table + "." + f);
    for (const auto& t : a.tags)
      if (!has(b->tags, t)) tags.push_back(a.table + "." + t);
  }
  for (const auto& b : before)
    if (!find(after, b.table)) dropped.push_back(b.table);
  std::vector<std::pair<const char*, const std::vector<std::string>*>> parts = {
      {"tablas creadas", &created},       {"tablas quitadas", &dropped}, {"columnas agregadas", &added},
      {"columnas quitadas", &removed},    {"índices construidos", &tags}, {"filas agregadas", &grown},
      {"filas quitadas", &shrunk}};
  std::string out;
  for (const auto& [what, names] : parts)
    if (!names->empty()) out += (out.empty() ? "" : "; ") + std::string(what) + ": " + joined(*names);
  return out.empty() ? "sin cambios en las tablas" : out;
}

std::vector<std::string> finishInterruptedChanges(WizardSession& ws) {
  const std::string data = ws.folder().resolve(ws.globals.gcruta + "DATA");
  std::vector<std::string> tables;
  if (!platform::isFolder(data)) return tables;
  for (const auto& e : platform::listFolder(data, "*.kup", {.files = true, .folders = false, .sorted = true}))
    tables.push_back(e.name.substr(0, e.name.size() - 4));
  if (tables.empty()) return tables;
  kova::Session session(installationFolder(ws), ws.ui(), [&ws] {
    const platform::DateTime t = ws.clock();
    return kova::DateTime{t.year, t.month, t.day, t.hour, t.minute, t.second};
  });
  XbaseEngine engine;
  session.setEngine(&engine);
  session.setTransactions(&engine);
  finishPendingChanges(session);
  engine.closeDatabases();
  return tables;
}

struct PostInstall::Impl {
  explicit Impl(WizardSession& ws)
      : wizard(ws),
        session(installationFolder(ws), ws.ui(), [&ws] {
          const platform::DateTime t = ws.clock();
          return kova::DateTime{t.year, t.month, t.day, t.hour, t.minute, t.second};
        }) {
    session.setEngine(&engine);
    session.setTransactions(&engine);
    if (!ws.installerSettingsFile.empty()) {
      const auto bytes = platform::readWholeFile(ws.installerSettingsFile);
      options.settings = parseInstallerSettings(std::string(bytes.begin(), bytes.end()), ws.installerSettingsFile);
    }
    options.closingBox = false;
  }

  // The container's tables as they are now; nothing when they cannot be
  // read. Between two processes nothing is under way: what the last one
  // left open (the container exclusively, its tables) is closed, as each
  // process opens what it needs; but a transaction a failed process left
  // open keeps its tables for the rollback.
  std::optional<std::vector<TableCounts>> counts() {
    try {
      if (engine.level() > 0) return std::nullopt;
      if (engine.databaseOpen()) engine.closeDatabases();
      return countTables(wizard.folder().resolve(wizard.globals.gcruta + "DATA\\KOVA.DBC"));
    } catch (const std::exception&) {
      return std::nullopt;
    }
  }

  // One process as a step of the class error handler, followed by what it
  // changed in the tables (also when it failed and was passed over).
  void guarded(std::string_view routine, const std::function<void()>& body) {
    const auto before = counts();
    const int goneOn = session.failuresGoneOn();
    ErrorGuard guard(session, std::string(routine));
    // A box answered OK deeper inside (a table of the battery, a file of the
    // load) is as much a failure of the process as one at its top.
    if (!guard.step(routine, body) || session.failuresGoneOn() > goneOn) ++failures;
    const auto after = counts();
    wizard.ui().showStatus("Cambios de " + std::string(routine) + ": " +
                           (before && after ? processSummary(*before, *after)
                                            : std::string("no se pudieron contar las tablas")));
  }

  void declaraVariables() {
    wizard.searchPath.assign(std::begin(kSearchPath), std::end(kSearchPath));
    session.searchPath = wizard.searchPath;
    guarded("declaravariables", [this] {
      varmain(session);
      lee_sys(session, "34", options.settings);
    });
  }

  WizardSession& wizard;
  kova::Session session;
  XbaseEngine engine;
  UpgradeOptions options;
  int failures = 0;
};

PostInstall::PostInstall(WizardSession& ws) : impl_(std::make_unique<Impl>(ws)) {}
PostInstall::~PostInstall() = default;

int PostInstall::failures() const { return impl_->failures; }

PostInstallSteps PostInstall::steps() {
  Impl& m = *impl_;
  PostInstallSteps s;
  s.declaraVariables = [&m] { m.declaraVariables(); };
  s.updateVersion = [&m] { m.guarded("updateversion", [&m] { updateversion(m.session, "2", m.options); }); };
  s.regenerateData = [&m] { m.guarded("regeneratedata", [&m] { regeneratedata(m.session, "1", "2", m.options); }); };
  s.procesarXml = [&m] { m.guarded("procesarxml", [&m] { procesarxml(m.session); }); };
  s.catchTxt = [&m] { m.guarded("catch_txt", [&m] { catch_txt(m.session); }); };
  s.upkeep = [&m] {
    // The battery runs for this year whatever year the unit's settings give.
    m.session.globals.gcano_eje = std::string("2008");
    m.guarded("upd_severalprocesses", [&m] { upd_severalprocesses(m.session, "2"); });
  };
  return s;
}

}  // namespace kova::wizard
