#include "wizard/post_install.h"

#include "kova/exchange/lee_sys.h"
#include "kova/exchange/master_load.h"
#include "kova/runtime/error_guard.h"
#include "kova/runtime/globals.h"
#include "kova/runtime/installer_settings.h"
#include "platform/file.h"
#include "kova/runtime/session.h"
#include "kova/runtime/xbase_engine.h"
#include "kova/upgrade/regeneration.h"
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

}  // namespace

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

  // One process as a step of the class error handler.
  void guarded(std::string_view routine, const std::function<void()>& body) {
    ErrorGuard guard(session, std::string(routine));
    if (!guard.step(routine, body)) ++failures;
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
