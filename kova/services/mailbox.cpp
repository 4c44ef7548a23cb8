/*
 * Keeps the exchange folders in order: it files messages and packages into backup or dated
 * folders, unpacks received archives, applies the folder rules of a table and purges finished
 * registrations. `organiza_sede` is the main round; it passes each file to `act_files` with a
 * target folder made beforehand and ends with the purge. `extrae_zip` renames each unpacked
 * archive to ZIQ, one of the kinds that round files from the Receive folder. `act_files` and
 * `lee_sys_path` move by copying and delete the source only once the copy has landed, while
 * `organiza_archivo` renames directly. Paths are built in Windows form and turned into native ones
 * by `s.resolve`.
 */
#include "kova/services/mailbox.h"

#include <algorithm>
#include <chrono>

#include "kova/exchange/master_load_rows.h"
#include "kova/runtime/file_routines.h"
#include "kova/runtime/kova_error.h"
#include "kova/runtime/xbase_engine.h"
#include "kova/services/staging.h"
#include "platform/file.h"
#include "platform/fs.h"
#include "platform/paths.h"
#include "platform/text.h"
#include "xbase/table.h"

namespace kova::services {

namespace text = platform::text;
namespace wp = platform::winpath;
using std::chrono::milliseconds;

namespace {

constexpr int kUnknownMember = 1734;  // the platform's "property or member is not found"
constexpr const char* kRegistrations = "control_archivo";
constexpr const char* kRegistrationItems = "control_archivo_items";

// An undeclared global reads as empty text here, so callers test for blank instead of handling an
// error.
std::string globalText(const Global<std::string>& g) { return g.declared() ? g.get() : std::string(); }

// Characters `from`-`to` (1-based, inclusive) of a name; shorter names give
// what they have, as the platform's SUBSTR does.
std::string chars(std::string_view name, std::size_t from, std::size_t to) {
  if (name.size() < from) return {};
  return std::string(name.substr(from - 1, to - from + 1));
}

// The files of a native folder matching a pattern, in name order; none when
// the folder does not exist.
std::vector<platform::DirEntry> filesOf(const std::string& folder, std::string_view pattern) {
  if (!platform::isFolder(folder)) return {};
  platform::ListOptions lo;
  lo.sorted = true;
  return platform::listFolder(folder, pattern, lo);
}

// A native file name may contain a backslash, but once joined to a Windows-form path it would be
// read as a folder separator and lead to a different place. Such files are left where they are.
bool usableName(std::string_view name) { return name.find('\\') == std::string_view::npos; }

// Copies `from` to `to` and reports whether this copy landed (an older file
// already at `to` does not count); a copy that fails leaves the source
// where it was.
bool copied(const std::string& from, const std::string& to) {
  if (!platform::fileExists(from)) return false;
  try {
    platform::copyFile(from, to);
  } catch (const platform::IoError&) {
    return false;
  }
  return platform::fileExists(to);
}

void copyFailed(Session& s, const std::string& shown) {
  s.ui().showStatusFor("Error al grabar el archivo : " + shown, milliseconds(2000));
}

// Native paths inside the installation folder: below the working folder,
// and not through a link that leads out of it.
bool insideInstallation(Session& s, const std::string& native) {
  const std::string& root = s.workingFolder();
  // The separator is part of the comparison so that a sibling does not pass as a subfolder: with
  // root `/srv/kova`, the path `/srv/kova2` is refused and `/srv/kova/x` is accepted.
  if (native != root && native.rfind(root + "/", 0) != 0) return false;
  try {
    platform::refuseLinkOut(root, native);
  } catch (const platform::LinkedFolderError&) {
    return false;
  }
  return true;
}

std::string fieldText(const xbase::Table& t, const xbase::RecordBuffer& rec, int field) {
  if (field < 0) return {};
  const xbase::Value v = t.getValue(rec, field);
  return v.kind() == xbase::Value::Kind::String ? v.asString() : std::string();
}

XbaseEngine::WorkArea& openShared(Session& s, const char* table) {
  XbaseEngine& e = tableEngine(s);
  if (!e.area(table)) {
    UseRequest use;
    use.table = table;
    use.alias = table;
    use.exclusive = false;
    e.use(use);
  }
  return *e.area(table);
}

// Purges the registrations in state "T" or "1" that can be locked, and
// their items, in one transaction; the rows get a throwaway name first so
// that a later registration of the same package never meets them.
void purgeRegistrations(Session& s) {
  // Returns without changes when the registrations table is not in the database; the items table
  // is optional and is skipped when missing. A registration and its items get the same new name,
  // so they still belong together after the purge.
  XbaseEngine& e = tableEngine(s);
  if (!e.databaseOpen()) e.openDatabase(s.resolve("DATA\\KOVA.DBC"), false);
  if (!e.isMember(kRegistrations)) return;
  XbaseEngine::WorkArea& reg = openShared(s, kRegistrations);
  XbaseEngine::WorkArea* items = e.isMember(kRegistrationItems) ? &openShared(s, kRegistrationItems) : nullptr;
  xbase::Table& t = *reg.table;
  t.refresh();
  const std::vector<std::string> names = systemFieldNames(s, kRegistrations);
  const int state = systemField(names, t, "estado_envio");
  const int archivo = systemField(names, t, "archivo");
  if (state < 0 || archivo < 0)
    throw KovaError(error_number::kVariableNotFound, std::string(kRegistrations) + " has no estado_envio or archivo field");
  // Cuts a value to the width of the field it goes into, as the joined keys may be longer than
  // `archivo`.
  const auto sized = [](const xbase::Table& tab, int f, const std::string& v) {
    return v.substr(0, std::min<std::size_t>(v.size(), tab.field(f).width));
  };
  // Collected first, because the rows are rewritten and deleted below and that should not happen
  // in the middle of the scan.
  std::vector<std::uint32_t> processed;
  t.scan([&](std::uint32_t recno, const xbase::RecordBuffer& rec) {
    const std::string st = text::trim(fieldText(t, rec, state));
    if (!rec.deleted() && (st == "T" || st == "1")) processed.push_back(recno);
    return true;
  });
  // Releases every lock held on the two areas, not just those taken by this purge, so it should
  // not be called while other work relies on such locks.
  const auto releaseLocks = [&] {
    if (reg.locks) reg.locks->unlockAll();
    if (items && items->locks) items->locks->unlockAll();
  };
  ThrowawayKeys keys(s);
  xbase::Transaction& tx = e.transaction();
  tx.begin();
  try {
    for (std::uint32_t recno : processed) {
      if (reg.locks && !reg.locks->tryLockRecord(recno)) continue;  // another user has it: next run
      xbase::RecordBuffer rec = t.readRecord(recno);
      // The old name has to be read before it is overwritten: it is the only link to the items,
      // which are searched by it below.
      const std::string old = text::rtrim(fieldText(t, rec, archivo));
      const std::string fresh = keys.next() + keys.next() + keys.next() + keys.next();
      t.setValue(rec, archivo, xbase::Value::string(sized(t, archivo, fresh)));
      t.writeRecord(recno, rec);
      t.deleteRecord(recno);
      if (!items) continue;
      xbase::Table& it = *items->table;
      const int itemArchivo = systemField(systemFieldNames(s, kRegistrationItems), it, "archivo");
      if (itemArchivo < 0) continue;
      // Item rows are matched on the name without trailing blanks, and again gathered before being
      // changed.
      std::vector<std::uint32_t> mine;
      it.scan([&](std::uint32_t r, const xbase::RecordBuffer& row) {
        if (!row.deleted() && text::rtrim(fieldText(it, row, itemArchivo)) == old) mine.push_back(r);
        return true;
      });
      for (std::uint32_t r : mine) {
        xbase::RecordBuffer row = it.readRecord(r);
        it.setValue(row, itemArchivo, xbase::Value::string(sized(it, itemArchivo, fresh)));
        it.writeRecord(r, row);
        it.deleteRecord(r);
      }
    }
    tx.end();
  } catch (...) {
    tx.rollback();
    // Locks are released after the rollback, and on the normal path after the transaction ends, so
    // another user cannot lock a row whose change is still undecided.
    releaseLocks();
    throw;
  }
  releaseLocks();
}

}  // namespace

void chk_espacio(Session& s, std::string_view, const std::function<void()>& salir) {
  chk_espacio(s, platform::freeSpace(s.workingFolder()), salir);
}

void chk_espacio(Session& s, std::uint64_t free_bytes, const std::function<void()>& salir) {
  // Exactly the minimum is enough; only less than that goes on to the message and `salir`.
  if (free_bytes >= kMinimumFreeSpace) return;
  // Checked before the message is shown: without a way to leave, the call fails with an error and
  // no box appears.
  if (!salir) throw KovaError(kUnknownMember, "Property SALIR is not found.");
  s.ui().messageBox("Espacio Insuficiente", "Sistema no se puede ejecutar...", platform::BoxIcon::Question,
                    platform::BoxButtons::Ok);
  salir();
}

// Strips blanks, line feeds and tabs from both ends and shrinks runs of blanks to one; line feeds
// and tabs inside the text stay. For example, "\n A\r  B\t" first becomes "\n A   B\t", loses its
// ends to give "A   B", then shrinks to "A  B" and "A B". Each round shortens the text, so the
// loop ends.
std::string remover(std::string_view in) {
  std::string t(in);
  std::replace(t.begin(), t.end(), '\r', ' ');
  t = text::trim(t);
  t.erase(std::remove(t.begin(), t.end(), '\0'), t.end());
  // Trimmed a second time because removing NUL characters can expose blanks at either end.
  t = text::trim(t);
  for (;;) {
    if (!t.empty() && (t.back() == '\n' || t.back() == '\t')) {
      t.pop_back();
      t = text::trim(t);
    } else if (!t.empty() && (t.front() == '\n' || t.front() == '\t')) {
      t.erase(0, 1);
      t = text::trim(t);
    } else if (t.find("  ") != std::string::npos) {
      std::string one;
      for (std::size_t i = 0; i < t.size(); ++i) {
        if (t[i] == ' ' && i + 1 < t.size() && t[i + 1] == ' ') {
          one += ' ';
          ++i;  // a pair becomes one blank; longer runs shrink on the next rounds
        } else {
          one += t[i];
        }
      }
      t = std::move(one);
    } else {
      break;
    }
  }
  return text::trim(t);
}

void chk_dir(Session& s, const std::string& pcsubdir) {
  const std::string path = s.resolve(pcsubdir);
  if (!platform::isFolder(path)) platform::makeFolders(path);
}

// For these kinds the file already in the backup folder wins and a newcomer is treated as a
// duplicate. For other kinds, such as CDX, DU1, MW2 and IW2, the newcomer replaces the filed one.
bool keepsFirst(std::string_view kind) {
  const std::string k = text::upperAscii(kind);
  return k == "DSP" || k == "DUP" || k == "DPP" || k == "PAQ" || k == "ZIQ";
}

// Builds the folder from fixed positions of the name. For kind "ZIQ" and the name
// "AB123456202403XXXXXXXXXXXXXXPA.ZIQ", positions 29-30 are "PA", 9-14 are "202403" and 3-8 are
// "123456", which gives `Backup_ziq_pa_202403\KV123456\` below `folder`. A shorter name leaves the
// missing parts empty.
std::string backupFolder(const std::string& folder, std::string_view kind, std::string_view name) {
  const std::string backup =
      "Backup_" + text::lowerAscii(std::string(kind) + "_" + chars(name, 29, 30)) + "_" + chars(name, 9, 14);
  return wp::withTrailingSeparator(wp::join(wp::join(folder, backup), "KV" + chars(name, 3, 8)));
}

// Both paths are joined to the name as plain text, so each must end with a separator. The folder
// `pcpath2` is not created here; `organiza_sede` makes it before calling.
void act_files(Session& s, std::string_view pctipo, std::string_view pcfile, const std::string& pcpath1,
               const std::string& pcpath2) {
  const std::string name = text::upperAscii(pcfile);
  const std::string shown = pcpath1 + name;
  const std::string source = s.resolve(shown);
  const std::string target = s.resolve(pcpath2 + name);
  if (keepsFirst(pctipo) && platform::fileExists(target)) {
    s.ui().showStatusFor("Ya existe el archivo : " + shown, milliseconds(1000));
    const std::string duplicates = pcpath1 + "Duplicados";
    chk_dir(s, duplicates);
    if (platform::fileExists(source)) {
      const std::string copy = s.resolve(wp::join(duplicates, name));
      // The source is removed only when its copy reached the duplicates folder; otherwise it stays
      // and is met again on the next round.
      if (copied(source, copy)) platform::removeFile(source);
    }
    return;
  }
  if (keepsFirst(pctipo)) s.ui().showStatus("Organizando archivo : " + shown);
  // The copy replaces an older filed one whole, so the older one is not
  // deleted first: a copy that fails leaves it as it was.
  if (copied(source, target))
    platform::removeFile(source);
  else
    copyFailed(s, shown);
}

// Each undeleted row of the table is one rule: an origin folder, a destination folder and a file
// pattern. A refused rule is shown, counted as a failure and reported with its reason, and the
// next rule still runs.
std::vector<PathRuleReport> lee_sys_path(Session& s, const std::string& wcpathsys) {
  const std::string rulesPath = s.resolve(wp::join(wcpathsys, "sys_path.ovr"));
  xbase::OpenOptions ro;
  ro.readOnly = true;
  ro.exclusive = false;
  auto rules = xbase::Table::open(rulesPath, ro);
  const int fOld = rules->requireField("ruta_old");
  const int fNew = rules->requireField("ruta_new");
  const int fName = rules->requireField("name_file");
  std::vector<PathRuleReport> out;
  for (std::uint32_t recno = 1; recno <= rules->recordCount(); ++recno) {
    const xbase::RecordBuffer rec = rules->readRecord(recno);
    if (rec.deleted()) continue;
    PathRuleReport report;
    report.row = static_cast<int>(recno);
    const std::string oldFolder = text::trim(fieldText(*rules, rec, fOld));
    const std::string newFolder = text::trim(fieldText(*rules, rec, fNew));
    const std::string pattern = text::trim(fieldText(*rules, rec, fName));
    const std::string from = s.resolve(oldFolder);
    const std::string to = s.resolve(newFolder);
    // Only records the refusal; each caller must follow it with `continue`, or the report would be
    // added twice and the rule carried out.
    const auto refuse = [&](const std::string& why) {
      report.refused = why;
      s.ui().messageBox("Regla " + std::to_string(recno) + " de " + rulesPath + " rechazada: " + why,
                        "Advertencia", platform::BoxIcon::Exclamation, platform::BoxButtons::Ok);
      s.countFailureGoneOn();
      out.push_back(report);
    };
    if (!insideInstallation(s, from)) {
      refuse("la carpeta de origen \"" + oldFolder + "\" está fuera de la instalación");
      continue;
    }
    if (!insideInstallation(s, to)) {
      refuse("la carpeta de destino \"" + newFolder + "\" está fuera de la instalación");
      continue;
    }
    // Needed because of the steps below: with a single folder, `a.txt` would be copied to
    // `a.txt.OK`, renamed back over `a.txt`, and then deleted as the source, losing the file.
    // Canonical paths are compared so that two spellings of one folder are recognised.
    if (platform::canonicalPath(from) == platform::canonicalPath(to)) {
      refuse("las carpetas de origen y destino son la misma (\"" + oldFolder + "\")");
      continue;
    }
    const std::vector<platform::DirEntry> files = filesOf(from, pattern);
    try {
      // The destination is created only when there is something to deliver, so a rule with no
      // matching files leaves no empty folder.
      if (!files.empty() && !platform::isFolder(to)) platform::makeFolders(to);
    } catch (const platform::IoError& e) {
      refuse("la carpeta de destino \"" + newFolder + "\" no se puede crear (" + e.what() + ")");
      continue;
    }
    for (const platform::DirEntry& f : files) {
      if (!usableName(f.name)) continue;
      const std::string source = platform::childPath(from, f.name);
      // The copy is made under a temporary name, so an incomplete file never carries the final
      // name in the destination folder.
      const std::string staged = platform::childPath(to, f.name + ".OK");
      if (!copied(source, staged)) {
        copyFailed(s, wp::join(oldFolder, f.name));
        continue;
      }
      // A file of the final name already there is replaced: the rule
      // delivers the newer one.
      platform::renamePath(staged, platform::resolvePath(to, f.name), true);
      // Last step on purpose: until the rename has succeeded, the source is still the file to fall
      // back on.
      platform::removeFile(source);
      report.moved.push_back(f.name);
    }
    out.push_back(report);
  }
  rules->close();
  return out;
}

void organiza_sede(Session& s, std::string_view pcparm) {
  s.ui().showStatus("Mantenimiento de archivos en proceso...");
  const std::string messages = globalText(s.globals.gcpathmsg);
  if (!text::trim(messages).empty()) {
    const std::string msg = wp::withTrailingSeparator(messages);
    chk_dir(s, msg + "MW2");
    chk_dir(s, msg + "IW2");
    for (const platform::DirEntry& f : filesOf(s.resolve(msg), "*")) {
      const std::string name = text::upperAscii(f.name);
      s.ui().showStatus("Organizando archivo " + name + "...");
      if (!usableName(name)) continue;
      // The text is searched anywhere in the name, so `A.MW2.TXT` is filed as MW2 too. A name
      // containing both is taken as MW2, which is tested first.
      if (name.find(".MW2") != std::string::npos)
        act_files(s, "MW2", name, msg, msg + "MW2\\");
      else if (name.find(".IW2") != std::string::npos)
        act_files(s, "IW2", name, msg, msg + "IW2\\");
    }
  }
  // The folder name is appended directly, so the global has to end with a separator already.
  const std::string root = globalText(s.globals.gcrutacli);
  // Each pair is a folder and an extension. DSP appears for both folders, and each of the two is
  // backed up below its own folder.
  static const std::pair<const char*, const char*> kFiling[] = {
      {"Send", "DSP"},     {"Receive", "DUP"}, {"Receive", "DU1"}, {"Receive", "CDX"},
      {"Receive", "DSP"},  {"Receive", "DPP"}, {"Receive", "PAQ"}, {"Receive", "ZIQ"},
  };
  for (const auto& [folder, kind] : kFiling) {
    const std::string box = wp::withTrailingSeparator(root + folder);
    for (const platform::DirEntry& f : filesOf(s.resolve(box), std::string("*.") + kind)) {
      const std::string name = text::upperAscii(f.name);
      s.ui().showStatus("Organizando archivo " + name + "...");
      if (!usableName(name)) continue;
      const std::string backup = backupFolder(box, kind, name);
      try {
        chk_dir(s, backup);
      } catch (const platform::IoError&) {
        copyFailed(s, box + name);  // a file in the way of the backup folder: the file stays
        continue;
      }
      act_files(s, kind, name, box, backup);
    }
  }
  purgeRegistrations(s);
  // Only these two values wait for a key; with any other the round ends without the closing
  // message.
  if (pcparm == "0" || pcparm == "1") s.ui().showStatusUntilKey("Mantenimiento de archivos terminado...");
}

std::vector<std::string> extrae_zip(Session& s, const std::string& wcpathadjue) {
  if (!s.exchange) throw GlobalNotDeclared("wcpathrec");
  if (!s.zip) throw GlobalNotDeclared("ounzip");
  const std::string receive = s.resolve(s.exchange->wcpathrec);
  const std::string attachments = s.resolve(wcpathadjue);
  std::vector<std::string> unpacked;
  // The list is complete before the first archive is opened, so a ZIP that comes out of another
  // archive is left for the next call.
  for (const platform::DirEntry& f : filesOf(receive, "*.ZIP")) {
    const std::string upper = text::upperAscii(f.name);
    if (upper.rfind("PS", 0) == 0) continue;
    const std::string archive = platform::childPath(receive, f.name);
    // Positions 29-30 of the name choose the destination: "PA" goes to the attachments folder,
    // anything else is unpacked into the receive folder itself.
    const bool attachment = chars(upper, 29, 30) == "PA";
    if (attachment && !platform::isFolder(attachments)) platform::makeFolders(attachments);
    // A non-zero result leaves the archive under its ZIP name, so the next call tries it again,
    // and the loop goes on with the other files.
    if (s.zip->extract(archive, attachment ? attachments : receive, true) != 0) {
      s.ui().messageBox(s.zip->lastMessage(), "Error", platform::BoxIcon::Stop, platform::BoxButtons::Ok);
      s.countFailureGoneOn();
      continue;
    }
    const std::string ziq = platform::resolvePath(receive, wp::forceExtension(f.name, "ZIQ"));
    // Renaming marks the archive as done, since the next call lists only ZIP names. It happens
    // after extraction so that a failed archive is not taken for an unpacked one.
    platform::renamePath(archive, ziq, true);
    unpacked.push_back(f.name);
  }
  return unpacked;
}

// Files by modification date: with extension "MW2", a file changed on 5 March 2024 goes to
// `202403\05\MW2\` below the folder. A blank extension takes every file and leaves out the last
// level. A file of the same name already there is replaced.
void organiza_archivo(Session& s, const std::string& lporigen, std::string_view lpextension) {
  const std::string folder = s.resolve(lporigen);
  if (!platform::isFolder(folder)) return;
  const std::string ext = text::upperAscii(text::trim(lpextension));
  for (const platform::DirEntry& f : filesOf(folder, ext.empty() ? std::string("*") : "*." + ext)) {
    if (!usableName(f.name)) continue;
    // Pads to two digits, so folder names have a fixed length and sort by date.
    const auto two = [](int v) { return std::string(v < 10 ? "0" : "") + std::to_string(v); };
    const platform::DateTime& d = f.modified;
    std::string sub = std::to_string(d.year) + two(d.month) + "\\" + two(d.day) + "\\";
    if (!ext.empty()) sub += ext + "\\";
    const std::string target = s.resolve(wp::join(wp::withTrailingSeparator(lporigen), sub));
    platform::makeFolders(target);
    platform::renamePath(platform::childPath(folder, f.name), platform::resolvePath(target, f.name), true);
  }
}

// The type is compared exactly, in capitals; any value other than these two does nothing.
void organiza_ue(Session& s, std::string_view lptipo) {
  if (lptipo == "MAILBOX") {
    const std::string messages = globalText(s.globals.gcpathmsg);
    if (text::trim(messages).empty()) return;
    organiza_archivo(s, messages, "MW2");
    organiza_archivo(s, messages, "IW2");
    return;
  }
  if (lptipo == "XML") {
    const std::string root = globalText(s.globals.gcrutacli);
    // Both folder globals are taken relative to `gcrutacli`, and in each folder the XMQ and ERR
    // files are sorted separately.
    for (const Global<std::string>* g : {&s.globals.gcruta_origen_xml, &s.globals.gcruta_destino_xml}) {
      const std::string folder = root + globalText(*g);
      organiza_archivo(s, folder, "XMQ");
      organiza_archivo(s, folder, "ERR");
    }
  }
}

bool install_xml(Session&) { return true; }

}  // namespace kova::services
