/*
 * Sets up the state that the screens of one run share and supplies their pictures and the clock.
 * The constructor installs the default services, which a caller may replace; startUp() must then
 * fill the globals before a screen reads them.
 */
#include "wizard/wizard_session.h"

#include <cstdio>
#include <stdexcept>

#include "platform/paths.h"
#include "wizard/art.h"
#include "wizard/text_rules.h"

namespace kova::wizard {

// start_ is copied from the member folder_, as the parameter has been moved from by then. This
// relies on folder_ being declared before start_.
WizardSession::WizardSession(Payload payload, platform::UiPort& ui, platform::WorkingFolder folder)
    : clock(localNow),
      freeSpace([](const std::string& p) { return platform::freeSpace(p); }),
      blockSize([](const std::string& p) { return platform::blockSize(p); }),
      payload_(std::move(payload)),
      ui_(&ui),
      folder_(std::move(folder)),
      start_(folder_.folder()) {}

void WizardSession::startUp() {
  // Checked before any global is assigned, because front() on an empty list is undefined.
  if (payload_.sys_install.empty()) throw PayloadError("payload table sys_install has no record");
  const InstallRecord& r = payload_.sys_install.front();
  globals.gcappname = trim(r.appname);
  globals.gcappvername = trim(r.appvername);
  globals.gcdefaultdir = trim(r.defaultdir);
  globals.gnactualiza = r.flg_actual;
  globals.gngenera = r.flg_genera;
  globals.gnxml = r.flg_xml;
  globals.gntxt = r.flg_txt;
  globals.gnuepliego = r.flg_uepli;
  globals.gcnombre = " ";
}

// An empty payload file does not count as a match, so the built-in picture is used instead.
// Payload bytes are copied and owned by the result.
std::shared_ptr<const std::vector<std::uint8_t>> WizardSession::picture(std::string_view name) const {
  for (const auto& r : payload_.sys_archivos_comunes)
    if (platform::winpath::equalNoCase(trim(r.nombre), name) && !r.archivo.empty())
      return std::make_shared<const std::vector<std::uint8_t>>(r.archivo);
  // The deleter does nothing, as the built-in bytes are not the pointer's to free.
  if (platform::winpath::equalNoCase(name, "kova.bmp"))
    return std::shared_ptr<const std::vector<std::uint8_t>>(&builtInPicture(), [](const auto*) {});
  if (platform::winpath::equalNoCase(name, "kovaprog.ico"))
    return std::shared_ptr<const std::vector<std::uint8_t>>(&builtInIcon(), [](const auto*) {});
  return nullptr;
}

platform::DateTime localNow() {
  // "YYYY-MM-DD HH:MM:SS" from the platform layer's clock.
  std::string s = platform::localTimestamp();
  // All six numbers must be read: "2024-03-05 07:08:09" gives month 3 and hour 7, while a date
  // alone yields three and throws.
  platform::DateTime t;
  if (std::sscanf(s.c_str(), "%d-%d-%d %d:%d:%d", &t.year, &t.month, &t.day, &t.hour, &t.minute,
                  &t.second) != 6)
    throw std::runtime_error("cannot read the clock: " + s);
  return t;
}

}  // namespace kova::wizard
