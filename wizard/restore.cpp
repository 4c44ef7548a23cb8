/*
 * Plans, stages and swaps whole folders, then copies loose files and clears what is left over.
 * planSwaps turns the backup into a list of Swap entries, stage builds their copies and writes the
 * journal, and swapIn puts each one in place. The journal decides how a run starts: when it exists
 * its list replaces the plan and staging is skipped. It must therefore be written after all the
 * copies and removed after everything else. The file copies and the final removal are not recorded
 * in it, so a resumed run does them again from the start.
 */
#include "wizard/restore.h"

#include <algorithm>

#include "platform/file.h"
#include "platform/fs.h"
#include "platform/paths.h"
#include "wizard/backup.h"

namespace kova::wizard {
namespace wp = platform::winpath;
namespace {

// Written only once every staged copy is complete, so its presence alone means that the swaps can
// go ahead.
constexpr const char* kJournal = ".kova-restore~";

// One folder of the installation replaced as a whole: the backup's folders
// that make it up, the name it takes and the name of the one it replaces
// ("" when there is none).
struct Swap {
  // Left empty in entries read from the journal, because their copies are already staged.
  std::vector<std::string> sources;
  std::string name;
  // Spelled as the installation has it, which may differ from `name` in case.
  std::string old;
};

// For "Datos" these give ".Datos.krestore~" and ".Datos.krestore-old~". Both lie in the
// installation folder itself, so a swap only renames within one folder.
std::string staged(const std::string& name) { return "." + name + ".krestore~"; }
std::string aside(const std::string& name) { return "." + name + ".krestore-old~"; }

// A folder that does not exist reads as an empty one, so callers need no check of their own for a
// backup without Otros.
std::vector<platform::DirEntry> entries(const std::string& folder, bool files, bool folders) {
  if (!platform::isFolder(folder)) return {};
  return platform::listFolder(folder, "*", {.files = files, .folders = folders, .sorted = true});
}

// The entry of `folder` spelled as `name` without regard to case; "" when none.
std::string spelled(const std::string& folder, const std::string& name, bool folders) {
  for (const auto& e : entries(folder, !folders, folders))
    if (wp::equalNoCase(e.name, name)) return e.name;
  return "";
}

// The separator is tested as well: "/srv/kova2/b" begins with "/srv/kova" but is not under it.
// Both paths must be canonical, with no slash at the end of `folder`.
bool isUnder(const std::string& path, const std::string& folder) {
  return path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 && path[folder.size()] == '/';
}

// Copies a backup folder's tree into `to`, files with their dates and attributes.
void copyInto(const std::string& from, const std::string& to) {
  // The target may already exist: a Swap with two sources copies both into the same staged folder.
  platform::makeFolders(to);
  for (const auto& e : entries(from, true, true)) {
    const std::string src = platform::childPath(from, e.name);
    const std::string dst = platform::childPath(to, e.name);
    if (e.attributes.directory)
      copyInto(src, dst);
    else
      platform::copyFile(src, dst, platform::CopySync::Deferred);
  }
}

std::vector<Swap> planSwaps(const std::string& backup, const std::string& install, RestoreOutcome& out) {
  const std::string others = platform::childPath(backup, otherFilesFolder());
  std::vector<Swap> swaps;
  std::vector<std::string> dataNames;
  for (const auto& sub : backupSubfolders()) {
    // Exes is not a folder of the installation; topFiles returns its files to the top level.
    if (sub == "Exes") continue;
    dataNames.push_back(sub);
    const std::string from = platform::childPath(backup, sub);
    if (!platform::isFolder(from)) {
      out.notHeld.push_back(sub);
      continue;
    }
    Swap s;
    s.sources.push_back(from);
    // Otros may hold a folder with a data folder's name. It joins that folder's swap as a second
    // source, because a separate swap would replace the first.
    if (std::string o = spelled(others, sub, true); !o.empty()) s.sources.push_back(platform::childPath(others, o));
    s.old = spelled(install, sub, true);
    // A data folder keeps the installation's spelling: if the backup has "Datos" and the
    // installation "DATOS", the result is "DATOS". The folders of Otros below take the backup's
    // spelling instead.
    s.name = s.old.empty() ? sub : s.old;
    swaps.push_back(std::move(s));
  }
  for (const auto& e : entries(others, false, true)) {
    if (std::any_of(dataNames.begin(), dataNames.end(), [&](const auto& d) { return wp::equalNoCase(d, e.name); }))
      continue;
    swaps.push_back({{platform::childPath(others, e.name)}, e.name, spelled(install, e.name, true)});
  }
  return swaps;
}

// One line for each swap, the new name, a tab and the old name. A folder the installation lacks
// gives "Datos", a tab and nothing after it.
std::string journalText(const std::vector<Swap>& swaps) {
  std::string text;
  for (const auto& s : swaps) text += s.name + "\t" + s.old + "\n";
  return text;
}

std::vector<Swap> readJournal(const std::string& path) {
  const auto bytes = platform::readWholeFile(path);
  const std::string text(bytes.begin(), bytes.end());
  std::vector<Swap> swaps;
  for (std::size_t at = 0; at < text.size();) {
    const auto end = text.find('\n', at);
    // Every line ends with a newline, so a last line without one means a cut journal, and it is
    // refused rather than half followed.
    if (end == std::string::npos) throw RestoreError(path + ": el diario de la restauración está incompleto");
    const std::string line = text.substr(at, end - at);
    const auto tab = line.find('\t');
    if (tab == std::string::npos) throw RestoreError(path + ": línea sin separador en el diario de la restauración");
    swaps.push_back({{}, line.substr(0, tab), line.substr(tab + 1)});
    at = end + 1;
  }
  return swaps;
}

// Tab and newline separate the journal's fields and lines, so a name holding either could not be
// read back.
void checkName(const std::string& name) {
  if (name.find_first_of("\t\n") != std::string::npos)
    throw RestoreError("La copia de respaldo contiene un nombre que no se puede restaurar: " + name);
}

// Builds every replacement beside its folder, then records them.
void stage(const std::vector<Swap>& swaps, const std::string& install, const RestoreEvents& ev) {
  for (const auto& s : swaps) {
    checkName(s.name);
    if (ev.status) ev.status("Preparando carpeta : ...\\" + s.name);
    const std::string to = platform::childPath(install, staged(s.name));
    // Must come before the removal and the copying, which both work on this path.
    platform::refuseLinkOut(install, to);
    platform::removeTree(to);  // left by an interrupted restore
    platform::makeFolders(to);
    for (const auto& from : s.sources) copyInto(from, to);
  }
  // The copies are flushed before the journal is written; the other way round, a power cut could
  // leave a journal that vouches for unfinished copies.
  platform::syncVolume(install);
  platform::writeWholeFileAtomic(platform::childPath(install, kJournal), journalText(swaps).data(),
                                 journalText(swaps).size());
}

void swapIn(const Swap& s, const std::string& install, RestoreOutcome& out) {
  const std::string from = platform::childPath(install, staged(s.name));
  const std::string old = platform::childPath(install, aside(s.name));
  // With no staged copy, an earlier run has already renamed it into place, and only the removal of
  // the old folder remains.
  if (platform::isFolder(from)) {
    // The folder's current copy goes aside first; a run stopped between the
    // two renames finds it there and the copy still staged.
    if (!s.old.empty() && platform::isFolder(platform::childPath(install, s.old))) {
      platform::removeTree(old);
      platform::renamePath(platform::childPath(install, s.old), old, false);
    }
    platform::renamePath(from, platform::childPath(install, s.name), false);
  }
  // The old folder goes only after the new one has its name, so one of the two exists at every
  // moment.
  platform::removeTree(old);
  out.replaced.push_back(s.name);
}

// Files directly in the installation folder that the backup holds; name -> source.
std::vector<std::pair<std::string, std::string>> topFiles(const std::string& backup) {
  std::vector<std::pair<std::string, std::string>> files;
  // A name found in both folders is listed twice and copied twice, the one from Otros last.
  for (const char* folder : {"Exes", otherFilesFolder()}) {
    const std::string from = platform::childPath(backup, folder);
    for (const auto& e : entries(from, true, false)) files.emplace_back(e.name, platform::childPath(from, e.name));
  }
  return files;
}

}  // namespace

RestoreOutcome restoreBackup(const std::string& native_backup, const std::string& native_install,
                             const RestoreEvents& ev) {
  const std::string backup = platform::canonicalPath(native_backup);
  const std::string install = platform::canonicalPath(native_install);
  if (!platform::isFolder(install)) throw RestoreError("El directorio seleccionado no existe: " + native_install);
  const std::string base = backup.substr(backup.find_last_of('/') + 1);
  if (!platform::isFolder(backup) || !platform::isFolder(platform::childPath(backup, "Exes")))
    throw RestoreError("La carpeta " + native_backup + " no es una copia de respaldo.");
  if (wp::equalNoCase(base.substr(0, std::min<std::size_t>(base.size(), 11)), "INCOMPLETO_"))
    throw RestoreError("La copia de respaldo " + native_backup + " está incompleta; no se restauró nada.");
  // A top-level folder of the installation that leads to the backup, or
  // holds backups, is never replaced nor removed.
  std::string protectedName;
  // With the installation at "/srv/kova" and the backup at "/srv/kova/copias/BACKUP_1", the
  // protected name is "copias".
  if (isUnder(backup, install)) {
    const std::string rest = backup.substr(install.size() + 1);
    protectedName = rest.substr(0, rest.find('/'));
  }
  // Used twice: to refuse the plan before this run changes anything, and to spare entries in the
  // final removal.
  auto guarded = [&](const std::string& name) {
    return (!protectedName.empty() && wp::equalNoCase(name, protectedName)) ||
           holdsBackups(platform::childPath(install, name)) || isRestoreLeftover(name) ||
           wp::equalNoCase(name.substr(0, std::min<std::size_t>(name.size(), 7)), "BACKUP_") ||
           wp::equalNoCase(name.substr(0, std::min<std::size_t>(name.size(), 18)), "INCOMPLETO_BACKUP_");
  };

  RestoreOutcome out;
  out.whole = platform::isFolder(platform::childPath(backup, otherFilesFolder()));
  // Planned even when a journal exists, because planning also fills out.notHeld.
  std::vector<Swap> swaps = planSwaps(backup, install, out);
  for (const auto& s : swaps)
    if (guarded(s.name) || (!s.old.empty() && guarded(s.old)))
      throw RestoreError("La carpeta " + platform::childPath(install, s.name) +
                         " guarda copias de respaldo; no se restauró nada.");

  const std::string journal = platform::childPath(install, kJournal);
  if (platform::fileExists(journal))
    swaps = readJournal(journal);  // an interrupted restore: its copies are complete
  else
    stage(swaps, install, ev);
  for (const auto& s : swaps) {
    if (ev.status) ev.status("Restaurando carpeta : ...\\" + s.name);
    swapIn(s, install, out);
  }

  const auto files = topFiles(backup);
  for (const auto& [name, from] : files) {
    checkName(name);
    if (ev.status) ev.status("Restaurando archivo : ...\\" + name);
    // Another spelling of the same name would stay beside it on this system.
    if (std::string other = spelled(install, name, false); !other.empty() && other != name)
      platform::removeFile(platform::childPath(install, other));
    platform::copyFile(from, platform::childPath(install, name), platform::CopySync::Deferred);
    out.copied.push_back(name);
  }

  if (out.whole) {
    // The listing is taken whole beforehand, so removing entries does not disturb the loop.
    for (const auto& e : entries(install, true, true)) {
      // The journal has to survive this pass; if the run stops here, the next one still needs it
      // to resume.
      if (guarded(e.name) || e.name == kJournal) continue;
      // Folders are matched against the swaps and files against the copied names, with exact case,
      // since both were just written under those spellings.
      const bool kept = e.attributes.directory
                            ? std::any_of(swaps.begin(), swaps.end(), [&](const Swap& s) { return s.name == e.name; })
                            : std::any_of(files.begin(), files.end(), [&](const auto& f) { return f.first == e.name; });
      if (kept) continue;
      const std::string path = platform::childPath(install, e.name);
      if (e.attributes.directory)
        platform::removeTree(path);  // a link is removed, never followed
      else
        platform::removeFile(path);
      out.removed.push_back(e.name);
    }
  }
  // All changes are flushed before the journal goes. Without it a new run would plan and stage
  // everything again.
  platform::syncVolume(install);
  platform::removeFile(journal);
  platform::syncParentDir(journal);
  return out;
}

std::vector<std::string> restoreLines(const RestoreOutcome& o) {
  // Joins names with commas, {"A", "B"} giving "A, B"; an empty list reads "ninguno".
  auto list = [](const std::vector<std::string>& names) {
    std::string s;
    for (const auto& n : names) s += (s.empty() ? "" : ", ") + n;
    return s.empty() ? std::string("ninguno") : s;
  };
  std::vector<std::string> lines;
  lines.push_back("Carpetas restauradas: " + list(o.replaced));
  lines.push_back("Archivos restaurados: " + list(o.copied));
  if (o.whole)
    lines.push_back("Quitado lo que agregó la actualización: " + list(o.removed));
  else
    lines.push_back("La copia de respaldo no guarda el resto de la instalación; no se quitó nada.");
  if (!o.notHeld.empty())
    lines.push_back("La copia de respaldo no guarda estas carpetas; quedaron como estaban: " + list(o.notHeld));
  return lines;
}

}  // namespace kova::wizard
