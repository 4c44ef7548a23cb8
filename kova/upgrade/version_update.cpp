/*
 * Carries out a version update on the installation folder. updateversion closes the data, runs the
 * packages found in transfer through packageRun, moves delivered executables with upd_files, and
 * then opens the container and starts the schema upgrade. The order matters: packages deliver
 * files that the later stages pick up, and the upgrade needs the container opened first. The
 * marker file is the only sign of a package's success, so it must be gone before each package
 * starts.
 */
#include "kova/upgrade/version_update.h"

#include <algorithm>
#include <cctype>
#include <sstream>
#include <thread>

#include "kova/runtime/error_guard.h"
#include "kova/runtime/session.h"
#include "kova/runtime/table_access.h"
#include "kova/upgrade/update_package.h"
#include "platform/file.h"
#include "platform/fs.h"
#include "platform/paths.h"
#include "platform/process.h"

namespace kova {

namespace wp = platform::winpath;

namespace {

constexpr const char* kTransfer = "transfer";
constexpr const char* kInProcess = "Actualización en proceso... ";

std::string upper(std::string s) {
  // toupper is undefined for negative values, hence the cast to unsigned char first.
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

bool contains(const std::string& s, std::string_view part) { return s.find(part) != std::string::npos; }

// Makes a folder the session's working folder for a scope.
class WorkingFolderScope {
 public:
  // The old folder is taken in the initialiser list, before the body changes it. The session must
  // outlive this object, which keeps a reference.
  WorkingFolderScope(Session& s, const std::string& native) : s_(s), old_(s.workingFolder()) { s_.folder().change(native); }
  ~WorkingFolderScope() {
    // Errors are swallowed because a throw from a destructor during unwinding would end the
    // program.
    try {
      s_.folder().change(old_);
    } catch (...) {
    }
  }
  WorkingFolderScope(const WorkingFolderScope&) = delete;
  WorkingFolderScope& operator=(const WorkingFolderScope&) = delete;

 private:
  Session& s_;
  std::string old_;
};

std::vector<std::string> words(std::string_view text) {
  std::istringstream in{std::string(text)};
  std::vector<std::string> out;
  // Runs of blanks count as one separator, so no empty argument reaches the package.
  for (std::string w; in >> w;) out.push_back(w);
  return out;
}

// Uses the largest unit that divides evenly: 600000 gives "10 minutos", 90000 "90 segundos" and
// 1500 "1500 ms".
std::string minutesText(std::chrono::milliseconds ms) {
  const auto n = ms.count();
  if (n % 60000 == 0) return std::to_string(n / 60000) + " minutos";
  if (n % 1000 == 0) return std::to_string(n / 1000) + " segundos";
  return std::to_string(n) + " ms";
}

}  // namespace

std::string packageDoneName(Session& s) {
  // One reading of the clock serves both parts; two could fall on either side of midnight and pair
  // a date with the wrong time.
  const DateTime now = s.now();
  return formatCompactDate(now) + formatCompactTime(now) + ".SSP";
}

bool packageRun(Session& s, const std::string& package, std::string_view patterns, const UpdateSettings& settings) {
  // All three paths are resolved before the working folder changes, because they are spelled
  // relative to the installation folder and would otherwise be looked for in transfer\transfer.
  const std::string transfer = s.resolve(kTransfer);
  const std::string program = s.resolve(std::string(kTransfer) + "\\" + package);
  const std::string marker = s.resolve(std::string(kTransfer) + "\\" + kPackageMarker);
  WorkingFolderScope in(s, transfer);
  std::vector<std::string> args = {"-o"};
  for (auto& w : words(patterns)) args.push_back(w);
  if (platform::fileExists(program)) platform::makeRunnable(program);
  platform::Process p = platform::Process::start(program, args, transfer);
  // A steady clock keeps the bound right when the system time is set during the wait.
  const auto start = std::chrono::steady_clock::now();
  std::optional<int> ended;
  for (;;) {
    // Looked at before the exit code, so a package that wrote the marker and ended between two
    // looks still counts as complete: the loop comes round once more after waitFor reports the
    // end.
    if (platform::fileExists(marker)) break;
    if (ended) {
      s.ui().messageBox("El paquete " + package + " terminó (código " + std::to_string(*ended) +
                            ") sin completar la extracción; conserva su nombre.",
                        "Advertencia", platform::BoxIcon::Exclamation);
      return false;
    }
    // With the default settings, a look about every 200 ms for 10 minutes makes some 3000 looks
    // before giving up.
    if (std::chrono::steady_clock::now() - start >= settings.markerWait) {
      s.ui().messageBox("El paquete " + package + " no terminó en " + minutesText(settings.markerWait) +
                            "; conserva su nombre y la actualización continúa.",
                        "Advertencia", platform::BoxIcon::Exclamation);
      return false;
    }
    // Waiting on the child doubles as the pause between looks.
    ended = p.waitFor(settings.poll);
  }
  s.ui().pause(std::chrono::seconds(5));
  // Left in place, the marker would make the next package look finished at its first look.
  platform::removeFile(marker);
  if (wp::equalNoCase(package, "KOVADATA.EXE")) s.ui().showStatusFor(kInProcess, std::chrono::seconds(10));
  // Reap the child when it has ended meanwhile; it may still be closing.
  if (!ended) (void)p.waitFor(std::chrono::milliseconds(0));
  // The working folder is transfer itself now.
  platform::renamePath(program, platform::childPath(transfer, packageDoneName(s)), false);
  return true;
}

void upd_files(Session& s, std::string_view kind, const std::string& name, const std::string& source_folder,
               const std::string& target_folder) {
  // The folder and the name are simply joined, so source_folder must end with a backslash.
  const std::string source = s.resolve(source_folder + name);
  std::string target_name = upper(name);
  // kovarep.ex_ becomes KOVAREP.EX_ and then KOVAREP.EXE; the size test asks for at least one
  // character before the extension.
  if (kind == "EX_" && target_name.size() > 4 && target_name.ends_with(".EX_"))
    target_name = target_name.substr(0, target_name.size() - 4) + ".EXE";
  const std::string folder = target_folder.empty() ? s.workingFolder() : s.resolve(target_folder);
  // An existing target of any case is the one replaced.
  const std::string existing = platform::resolvePath(folder, target_name);
  // Where file names are case-sensitive, an old kovarep.exe would otherwise remain beside the new
  // KOVAREP.EXE.
  if (platform::fileExists(existing)) platform::removeFile(existing);
  const std::string target = platform::childPath(folder, target_name);
  platform::copyFile(source, target);
  // The delivered file is deleted only once the target is seen to exist; otherwise it stays in
  // transfer.
  if (platform::fileExists(target)) {
    platform::removeFile(source);
  } else {
    s.ui().showStatusFor("Error al grabar el archivo : " + upper(source_folder + name), std::chrono::seconds(2));
  }
}

void updateversion(Session& s, std::string_view mode, const UpgradeOptions& options, const UpdateSettings& settings) {
  ErrorGuard guard(s, "updateversion");
  // Everything is closed first because the container is opened again, exclusively, near the end.
  guard.step("close databases all", [&] {
    closetable(s);
    s.engine().closeDatabases();
  });
  const std::string transfer = s.resolve(kTransfer);
  const bool haveTransfer = platform::isFolder(transfer);
  guard.step("delete zcontrol.zzz", [&] {
    // A marker left by an earlier run would make packageRun report success before its package had
    // done anything.
    if (haveTransfer) platform::removeFile(s.resolve(std::string(kTransfer) + "\\" + kPackageMarker));
    s.ui().showStatus(kInProcess);
  });
  guard.step("KOVADATA.EXE", [&] {
    // Runs before the listing below, so executables this package extracts into transfer are found
    // by it. The path is resolved to get the name as spelled on disk.
    if (haveTransfer && platform::fileExists(s.resolve(std::string(kTransfer) + "\\KOVADATA.EXE")))
      packageRun(s, wp::fileName(s.resolve(std::string(kTransfer) + "\\KOVADATA.EXE")), kUpdatePatterns, settings);
  });
  s.ui().showStatus(kInProcess);
  std::vector<std::string> names;
  guard.step("adir KOVA*.EX*", [&] {
    if (!haveTransfer) return;
    // The names are collected before any is handled, because the loop renames and moves the files
    // it goes through. Without a transfer folder the list stays empty and the loop does nothing.
    for (const auto& e : platform::listFolder(transfer, "KOVA*.EX*", {true, false, true})) names.push_back(e.name);
  });
  for (const std::string& name : names) {
    const std::string up = upper(name);
    guard.step(up, [&] {
      // Numbered packages such as KOVADATA2.EXE come here; KOVADATA.EXE, still present if its run
      // failed, falls to the next branch and is left alone there.
      if (contains(up, "KOVADATA") && contains(up, ".EXE") && !contains(up, "KOVADATA.EXE")) {
        packageRun(s, name, kUpdatePatterns, settings);
      } else if (contains(up, ".EXE")) {
        // These stay in transfer. The exclusion covers .EXE names only: KOVAMAIN.EX_ goes through
        // the branch below and arrives as KOVAMAIN.EXE.
        if (contains(up, "KOVAMAIN.EXE") || contains(up, "KOVADATA") || contains(up, "KOVAEXE")) return;
        s.ui().showStatus("Actualizando archivo " + up + " ... ");
        // The empty target means the working folder, which is the installation folder again
        // because packageRun restores it on every return.
        upd_files(s, "EXE", name, std::string(kTransfer) + "\\", "");
      } else if (contains(up, ".EX_")) {
        s.ui().showStatus("Actualizando archivo " + up + " ... ");
        upd_files(s, "EX_", name, std::string(kTransfer) + "\\", "");
      }
    });
  }
  guard.step("opendbc", [&] { opendbc(s, "1"); });
  guard.step("kovamnt", [&] { kovamnt(s, "1", mode, options); });
}

}  // namespace kova
