// The version update: update packages left in `transfer` are run, the
// executables delivered there are moved into the installation folder, and
// then the container is opened exclusively for the schema upgrade
// (kovamnt "1").
//
// The package run starts the package program directly (no shell) with `-o`
// and the patterns, in `transfer`, and waits for the marker ZCONTROL.ZZZ it
// writes last. The wait has a bound (UpdateSettings::markerWait): when it
// runs out, or when the package ends without writing the marker, a box
// names the package, the package keeps its name and the update goes on.
// After the marker: a 5-second pause (a key ends it), the marker deleted,
// for KOVADATA.EXE itself the status "Actualización en proceso... " for 10
// seconds, and the package renamed to the date and time of that moment
// with the extension .SSP.
//
// Paths are Windows-spelled, relative to the session's working folder (the
// installation folder), and resolved without regard to case.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "kova/upgrade/schema_upgrade.h"

namespace kova {

class Session;

// The pattern list updateversion passes after -o.
inline constexpr std::string_view kUpdatePatterns =
    "*.DLL *.EXE *.bmp *.XML *.dcx *.dct *.DBC *.ovr *.dat *.txt *.F* sys_*.* zcontrol.zzz";

struct UpdateSettings {
  std::chrono::milliseconds markerWait = std::chrono::minutes(10);
  std::chrono::milliseconds poll = std::chrono::milliseconds(200);
};

// Runs one package of `transfer` (its file name) with the patterns (blank
// separated). True when it completed and was renamed.
bool packageRun(Session& session, const std::string& package, std::string_view patterns,
                const UpdateSettings& settings = {});

// kind "EXE" or "EX_": moves transfer's `name` into the target folder (""
// for the installation folder), an .EX_ arriving as .EXE.
void upd_files(Session& session, std::string_view kind, const std::string& name, const std::string& source_folder,
               const std::string& target_folder);

void updateversion(Session& session, std::string_view mode, const UpgradeOptions& options = {},
                   const UpdateSettings& settings = {});

// The dated name a package gets after its run: yyyymmddhhmmss.SSP.
std::string packageDoneName(Session& session);

}  // namespace kova
