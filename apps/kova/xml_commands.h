// The exchange-engine routines of the kova command: procesarxml (the
// master-data load of the installation) and dom_loadxml FILE (reads one
// exchange file into the master set's work cursors and prints what it read),
// for support staff. Wiring only.
#pragma once

#include <string>
#include <vector>

#include "kova/runtime/session.h"
#include "kova/runtime/xbase_engine.h"

namespace kova::app {

// Runs the routine when it is one of these; false when it is not.
// Arguments NAME=VALUE set text globals first (gcsec_ejec=000123
// gctipo_unidad=M), for installations whose unit settings are not loaded.
bool runXmlCommand(Session& session, XbaseEngine& engine, const std::string& routine,
                   const std::vector<std::string>& args, int& rc);

}  // namespace kova::app
