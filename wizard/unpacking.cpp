#include "wizard/unpacking.h"

#include <algorithm>

#include "platform/fs.h"
#include "platform/paths.h"
#include "platform/zip.h"
#include "wizard/text_rules.h"

namespace kova::wizard {
namespace wp = platform::winpath;
namespace {

// A folder of the installation that is about to be emptied or written into,
// native; refused when it, or a folder on the way to it, is a link out of the
// installation, so nothing elsewhere is deleted or overwritten through it.
std::string ownFolder(const platform::WorkingFolder& wf, const std::string& install, const std::string& sub) {
  std::string native = wf.resolve(wp::join(install, sub));
  platform::refuseLinkOut(wf.resolve(install), native);
  return native;
}

std::string tempOf(const platform::WorkingFolder& wf, const std::string& install) {
  return ownFolder(wf, install, "Temp");
}

std::vector<platform::DirEntry> filesIn(const std::string& folder, std::string_view pattern) {
  if (!platform::isFolder(folder)) return {};
  return platform::listFolder(folder, pattern);
}

void removeFiles(const std::string& folder, std::string_view pattern) {
  for (const auto& f : filesIn(folder, pattern)) platform::removeFile(platform::resolvePath(folder, f.name));
}

void writeInto(const std::string& folder, const std::string& name, const std::vector<std::uint8_t>& bytes) {
  // The name was checked to be a plain file name when the payload was read.
  platform::writeWholeFileAtomic(platform::resolvePath(folder, trim(name)), bytes.data(), bytes.size());
}

}  // namespace

const std::vector<std::string>& installationTree() {
  static const std::vector<std::string> kTree = {"Temp",     "Correo", "Dll", "Reports",    "Bitmaps",
                                                 "Transfer", "XmlSetup", "Xml", "Xml\\Receive"};
  return kTree;
}

void arbol(const platform::WorkingFolder& wf, const std::string& install) {
  // Only the folders emptied here are held to the installation; the others
  // are judged by the placement when a rule writes into them.
  for (const auto& f : installationTree()) {
    std::string native = wf.resolve(wp::join(install, f));
    if (!platform::isFolder(native)) platform::makeFolders(native);
  }
  removeFiles(tempOf(wf, install), "*.*");
  removeFiles(ownFolder(wf, install, "Xml\\Receive"), "*.xml");
  removeFiles(ownFolder(wf, install, "Transfer"), "*.*");
}

void copia_archivos(const platform::WorkingFolder& wf, const std::string& install,
                    const Payload& payload, const std::string& unit, const std::string& letter) {
  std::string temp = tempOf(wf, install);
  for (const auto& r : payload.sys_archivos_comunes)
    if (beginsWith(r.tipo_ue, "T") || beginsWith(r.tipo_ue, letter)) writeInto(temp, r.nombre, r.archivo);
  for (const auto& r : payload.sys_xue)
    if (beginsWith(r.tipo_ue, "T") || beginsWith(r.sec_ejec, unit)) writeInto(temp, r.nombre, r.archivo);
}

void descomprime_archivos(const platform::WorkingFolder& wf, const std::string& install) {
  std::string temp = tempOf(wf, install);
  for (const auto& z : filesIn(temp, "*.zip"))
    platform::extractZip(platform::resolvePath(temp, z.name), temp, platform::ZipLayout::KeepFolders,
                         platform::ZipNames::IgnoreCase);
}

void mueve_x_ue(const platform::WorkingFolder& wf, const std::string& install, const std::string& unit) {
  std::string temp = tempOf(wf, install);
  std::string code = rtrim(unit);
  platform::ListOptions folders;
  folders.files = false;
  folders.folders = true;
  for (const auto& d : platform::listFolder(temp, "*", folders)) {
    if (!beginsWith(d.name, code)) continue;
    std::string sub = platform::resolvePath(temp, d.name);
    if (filesIn(sub, "*.xml").empty()) continue;
    for (const auto& f : filesIn(sub, "*.*"))
      platform::copyFile(platform::resolvePath(sub, f.name), platform::resolvePath(temp, f.name));
  }
}

RulePlan planRule(const PlacementRule& rule, const std::string& unit, const std::string& letter) {
  // Patterns are file names: the unit code and letter go in without the
  // blanks a fixed-width field pads them with.
  const std::string ext = trim(rule.extension);
  const std::string u = rtrim(unit), l = rtrim(letter);
  RulePlan p;
  p.active = true;
  p.destino = trim(rule.destino);
  if (beginsWith(ext, "*.exe")) {
    p.countPattern = ext;
    if (beginsWith(rule.tipo_arch, "InstMsiA")) {
      p.copyPattern = "InstMsiA" + ext;
    } else {
      p.copyPattern = "kova" + ext;
      p.destino.clear();
      p.statusNameOnly = true;
    }
  } else if (beginsWith(ext, "*.xml")) {
    const std::string tail = ext.substr(1);  // ".xml" and whatever follows
    if (beginsWith(rule.flag_xml, "1")) {
      p.copyPattern = "sys_cont_" + u + "_" + l + ext;
      p.countPattern = "sys_cont_" + u + "_" + l + tail;
    } else if (beginsWith(rule.flag_xml, "2")) {
      p.copyPattern = "sys_" + ext;
      p.mustContain = "005000";
      p.countPattern = "sys*5000" + ext;
    } else if (beginsWith(rule.flag_xml, "3")) {
      p.copyPattern = p.countPattern = "ftdma005000" + ext;
    } else if (beginsWith(rule.flag_xml, "4")) {
      p.copyPattern = p.countPattern = "ftdma" + u + ext;
    } else {
      return RulePlan{};
    }
  } else {
    p.copyPattern = p.countPattern = ext;
  }
  return p;
}

namespace {

// One copy of the placement: a file of Temp, the folder it goes to, and its
// destination's spelling in the status line.
struct Placement {
  std::string source, folder, name, shown;
};

// Where a new file waits beside the one it replaces until every file of the
// placement is written; a dot name, so backups and listings pass it by.
std::string stagedName(const std::string& target) {
  auto slash = target.find_last_of('/');
  return target.substr(0, slash + 1) + "." + target.substr(slash + 1) + ".kstage~";
}

void discardStaged(const std::vector<std::pair<std::string, std::string>>& staged) noexcept {
  for (const auto& s : staged) {
    try {
      platform::removeFile(s.first);
    } catch (const std::exception&) {
      // A dot name no later step looks at; the first error is the one to report.
    }
  }
}

}  // namespace

void mueve_archivos(const platform::WorkingFolder& wf, const std::string& install,
                    const std::vector<PlacementRule>& rules, const std::string& unit,
                    const std::string& letter, const PlacementEvents& ev) {
  std::string temp = tempOf(wf, install);
  std::vector<RulePlan> plans;
  long long total = 0;
  for (const auto& r : rules) {
    plans.push_back(planRule(r, unit, letter));
    if (plans.back().active) total += static_cast<long long>(filesIn(temp, plans.back().countPattern).size());
  }
  // Every rule's files are listed before anything is written, so a rule
  // whose destination is Temp itself cannot feed the next one its copies.
  std::vector<Placement> copies;
  for (const auto& p : plans) {
    if (!p.active) continue;
    std::string dest = ownFolder(wf, install, p.destino);
    for (const auto& f : filesIn(temp, p.copyPattern)) {
      if (!p.mustContain.empty() && f.name.find(p.mustContain) == std::string::npos) continue;
      copies.push_back({platform::resolvePath(temp, f.name), dest, f.name,
                        p.statusNameOnly ? f.name : p.destino + f.name});
    }
  }
  // New files are written beside their targets first and take their places
  // only when all are written: a placement that fails half way leaves the
  // old program files whole instead of a mix of old and new.
  std::vector<std::pair<std::string, std::string>> staged;  // staged file, target
  std::vector<std::string> folders;
  long long counter = 0;
  try {
    for (const auto& c : copies) {
      if (!platform::isFolder(c.folder)) platform::makeFolders(c.folder);
      std::string target = platform::resolvePath(c.folder, c.name);
      if (platform::isFolder(target))
        throw platform::IoError(platform::IoError::Kind::Exists, target,
                                "cannot place " + c.source + " as " + target + ": a folder of that name exists");
      std::string stage = stagedName(target);
      platform::copyFile(c.source, stage, platform::CopySync::Deferred);
      bool known = false;
      for (const auto& s : staged) known = known || s.first == stage;
      if (!known) staged.emplace_back(stage, target);
      if (std::find(folders.begin(), folders.end(), c.folder) == folders.end()) folders.push_back(c.folder);
      if (ev.status) ev.status("Extrayendo archivo : ...\\" + c.shown);
      ++counter;
      int pct = percentOf(counter, total);
      if (ev.progress) ev.progress(pct, percentLabel(pct, " %"));
    }
    for (const auto& f : folders) platform::syncVolume(f);
  } catch (...) {
    discardStaged(staged);
    throw;
  }
  for (const auto& [stage, target] : staged) platform::renamePath(stage, target, true);
  for (const auto& f : folders) platform::syncVolume(f);
}

}  // namespace kova::wizard
