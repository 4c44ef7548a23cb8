// kova: runs routines of the system's class libraries on an installation
// folder, for support staff and tests. Argument parsing and wiring only.
#include <chrono>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "kova/error_guard.h"
#include "kova/globals.h"
#include "kova/session.h"

namespace {

constexpr const char* kUsage =
    "usage: kova --folder DIR [--json] ROUTINE [ARGS...]\n"
    "\n"
    "Runs one routine of the system on the installation in DIR, after setting\n"
    "up the session as the wizard does (working folder DIR, varmain).\n"
    "\n"
    "Routines:\n"
    "  varmain           declare the run-time globals and print them\n"
    "  releasevarmain    varmain, then release the globals, print what stays\n"
    "\n"
    "Options:\n"
    "  --folder DIR      installation folder (the one holding DATA)\n"
    "  --json            print globals as JSON (the default for these routines)\n"
    "  --help            this text\n";

// Boxes go to the terminal; an error box is answered Cancel, so a failing
// routine ends the run instead of going on unattended.
class TerminalBoxes : public kova::BoxPort {
 public:
  kova::BoxResult messageBox(const std::string& text, const std::string& title, kova::BoxIcon,
                             kova::BoxButtons buttons) override {
    std::cerr << "[" << title << "]\n" << text << "\n";
    switch (buttons) {
      case kova::BoxButtons::Ok: return kova::BoxResult::Ok;
      case kova::BoxButtons::OkCancel: return kova::BoxResult::Cancel;
      case kova::BoxButtons::YesNo: return kova::BoxResult::No;
    }
    return kova::BoxResult::Cancel;
  }
};

kova::DateTime systemNow() {
  using namespace std::chrono;
  const auto now = system_clock::now();
  const auto day = floor<days>(now);
  const year_month_day ymd{day};
  const hh_mm_ss hms{floor<seconds>(now - day)};
  return {static_cast<int>(ymd.year()), static_cast<int>(static_cast<unsigned>(ymd.month())),
          static_cast<int>(static_cast<unsigned>(ymd.day())), static_cast<int>(hms.hours().count()),
          static_cast<int>(hms.minutes().count()), static_cast<int>(hms.seconds().count())};
}

}  // namespace

int main(int argc, char** argv) {
  std::string folder, routine;
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--help" || a == "-h") {
      std::cout << kUsage;
      return 0;
    } else if (a == "--folder" && i + 1 < argc) {
      folder = argv[++i];
    } else if (a == "--json") {
      // the only output form so far
    } else if (routine.empty() && !a.starts_with("--")) {
      routine = a;
    } else if (!routine.empty()) {
      args.push_back(a);
    } else {
      std::cerr << "kova: unknown option " << a << "\n" << kUsage;
      return 2;
    }
  }
  if (folder.empty() || routine.empty()) {
    std::cerr << kUsage;
    return 2;
  }
  TerminalBoxes boxes;
  kova::Session session(folder, boxes, systemNow);
  try {
    kova::varmain(session);
    if (routine == "varmain") {
      std::cout << kova::globalsToJson(session.globals) << "\n";
    } else if (routine == "releasevarmain") {
      kova::releasevarmain(session.globals);
      std::cout << kova::globalsToJson(session.globals) << "\n";
    } else {
      std::cerr << "kova: unknown routine " << routine << "\n" << kUsage;
      return 2;
    }
  } catch (const kova::ProgramEnd& end) {
    std::cerr << "kova: program ended: " << end.reason << "\n";
    return end.exitCode;
  } catch (const std::exception& e) {
    std::cerr << "kova: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
