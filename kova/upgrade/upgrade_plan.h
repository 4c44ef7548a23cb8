// The upgrade plan: what `updateversion MODE` would do to an installation,
// as JSON lines, changing no byte of it. A support person runs it before an
// update.
//
// The packages and executables of `transfer` are listed with what each
// would do (the members a package's patterns select, where an executable
// goes); the schema upgrade itself runs on a scratch copy of DATA and SYS,
// recording each drop, creation, added, altered (with its conversion) and
// dropped column, dropped tag and inserted row, and each row the error
// handler would refuse. The copy is removed afterwards. The plan reads the
// definitions present now: definition files that a package would deliver
// are not in it.
#pragma once

#include <string>
#include <string_view>

#include "kova/upgrade/schema_upgrade.h"

namespace kova {

class Session;

std::string upgradePlanJsonLines(Session& session, std::string_view mode, const UpgradeOptions& options = {});

// Loads the unit settings (lee_sys "35") into the globals, as the process
// screen's start-up does before the upgrade, without the menu file.
void loadUnitSettings(Session& session);

}  // namespace kova
