/*
 * Works out an update's effects as JSON lines without touching the installation. The files in
 * transfer are sorted by the same name tests as in updateversion, so a change to those tests has
 * to be made in both places. For the schema part nothing is simulated: the real kovamnt runs on a
 * temporary copy of DATA and SYS, through a session and engine of its own, and its record callback
 * appends to the same text.
 */
#include "kova/upgrade/upgrade_plan.h"

#include <algorithm>
#include <cctype>

#include "kova/exchange/lee_sys.h"
#include "kova/runtime/globals.h"
#include "kova/runtime/session.h"
#include "kova/runtime/table_access.h"
#include "kova/runtime/xbase_engine.h"
#include "kova/upgrade/update_package.h"
#include "kova/upgrade/version_update.h"
#include "platform/file.h"
#include "platform/fs.h"
#include "platform/json_text.h"
#include "platform/paths.h"

namespace kova {

namespace wp = platform::winpath;

namespace {

std::string upper(std::string s) {
  // The cast to unsigned char is needed because toupper is undefined for negative values, which
  // accented bytes are where char is signed.
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

bool contains(const std::string& s, std::string_view part) { return s.find(part) != std::string::npos; }

std::string j(std::string_view s) { return platform::jsonQuoted(s); }

void copyTree(const std::string& from, const std::string& to) {
  // The target must not lie inside the source: it is created before the source is listed, so the
  // copy would then descend into itself.
  platform::makeFolders(to);
  for (const auto& e : platform::listFolder(from, "*", {true, true, true})) {
    const std::string src = platform::childPath(from, e.name), dst = platform::childPath(to, e.name);
    if (platform::isFolder(src))
      copyTree(src, dst);
    else
      platform::copyFile(src, dst, platform::CopySync::Deferred);
  }
}

struct Scratch {
  std::string path = platform::makeTempDir("kova-plan");
  ~Scratch() {
    try {
      platform::removeTree(path);
    } catch (...) {
    }
  }
};

std::string packageLine(const std::string& transfer, const std::string& name) {
  // Cuts the list at blanks; the blank added at the end flushes the last word, and empty words
  // from doubled blanks are dropped. kUpdatePatterns gives 13 patterns.
  const std::vector<std::string> patterns = [] {
    std::vector<std::string> p;
    std::string w;
    for (char c : std::string(kUpdatePatterns) + " ") {
      if (c == ' ') {
        if (!w.empty()) p.push_back(w);
        w.clear();
      } else {
        w += c;
      }
    }
    return p;
  }();
  std::string line = "{\"action\": \"run_package\", \"package\": " + j("transfer\\" + name);
  // The members are gathered apart and joined to the line only once all are read, so a package
  // that can't be read yields a whole JSON object with "problem" and no half-written "extracts".
  try {
    std::string members;
    for (const auto& m : packageMembers(platform::childPath(transfer, name))) {
      const std::string file = wp::fileName(m);
      // The marker is left out although the patterns name it, just as extractUpdatePackage does.
      const bool taken = !wp::equalNoCase(file, kPackageMarker) &&
                         std::any_of(patterns.begin(), patterns.end(),
                                     [&](const std::string& p) { return wp::matchWildcard(p, file); });
      if (taken) members += (members.empty() ? "" : ", ") + j(m);
    }
    line += ", \"extracts\": [" + members + "]}";
  } catch (const std::exception& e) {
    line += ", \"problem\": " + j(e.what()) + "}";
  }
  return line;
}

}  // namespace

void loadUnitSettings(Session& s) {
  lee_sys(s, "35");
  // With c_Sys_Cont not open after lee_sys there is nothing to assign, and this function leaves
  // the globals as they are.
  if (s.engine().isOpen("c_Sys_Cont")) {
    asigna_variables(s);
    s.engine().close("c_Sys_Cont");
  }
  s.setCurrentAlias({});
}

std::string upgradePlanJsonLines(Session& s, std::string_view mode, const UpgradeOptions& options) {
  std::string out;
  const std::string transfer = s.resolve("transfer");
  if (platform::isFolder(transfer)) {
    std::vector<std::string> names;
    for (const auto& e : platform::listFolder(transfer, "KOVA*.EX*", {true, false, true})) names.push_back(e.name);
    // Listed ahead of the others because updateversion runs KOVADATA.EXE first.
    if (std::any_of(names.begin(), names.end(), [](const std::string& n) { return wp::equalNoCase(n, "KOVADATA.EXE"); }))
      out += packageLine(transfer, wp::fileName(s.resolve("transfer\\KOVADATA.EXE"))) + "\n";
    for (const auto& name : names) {
      const std::string up = upper(name);
      // KOVADATA2.EXE is a package here, while KOVADATA.EXE itself fits none of the branches and
      // so is not listed twice.
      if (contains(up, "KOVADATA") && contains(up, ".EXE") && !contains(up, "KOVADATA.EXE")) {
        out += packageLine(transfer, name) + "\n";
      } else if (contains(up, ".EXE") && !contains(up, "KOVAMAIN.EXE") && !contains(up, "KOVADATA") &&
                 !contains(up, "KOVAEXE")) {
        out += "{\"action\": \"move_executable\", \"from\": " + j("transfer\\" + name) + ", \"to\": " + j(up) + "}\n";
      } else if (contains(up, ".EX_")) {
        // The last four characters give way to .EXE: kova2.ex_ is shown as going to KOVA2.EXE.
        out += "{\"action\": \"move_executable\", \"from\": " + j("transfer\\" + name) + ", \"to\": " +
               j(up.substr(0, up.size() - 4) + ".EXE") + "}\n";
      }
    }
  }

  // Declared before the engine and the session, so it is destroyed after them and the folder goes
  // when both are gone.
  Scratch scratch;
  for (const char* folder : {"DATA", "SYS"}) {
    const std::string from = s.resolve(folder);
    if (platform::isFolder(from)) copyTree(from, platform::childPath(scratch.path, folder));
  }
  XbaseEngine engine;
  Session copy(platform::WorkingFolder(scratch.path), s.ui(), [&s] { return s.now(); });
  copy.setEngine(&engine);
  copy.setTransactions(&engine);
  // The upgrade sees the caller's unit settings, while what it assigns stays in the copy.
  copy.globals = s.globals;
  UpgradeOptions o = options;
  o.closingBox = false;
  // Replaces a recorder the caller may have set, in the copied options only.
  o.record = [&](const std::string& line) { out += line + "\n"; };
  opendbc(copy, "1");
  kovamnt(copy, "1", mode, o);
  // Tables and databases are closed before the scratch folder is deleted, since open files can
  // keep a folder from being removed.
  engine.closeAll();
  engine.closeDatabases();
  return out;
}

}  // namespace kova
