// lee_sys as support staff run it from the kova command: the globals it set
// and the work cursors it filled, as JSON lines (one object per line):
//   {"global": "gcano_eje", "value": "2007"}
//   {"cursor": "c_Sys_File", "recno": 1, "fields": {"TABLE_NAME": "KOVA_A.DBF", ...}}
// Texts are UTF-8 without their padding; numbers are plain decimals; dates
// dd/mm/yyyy; logical values true/false. A global counts as set when its
// state or value differs from before the call.
#pragma once

#include <string>
#include <string_view>

#include "kova/runtime/installer_settings.h"

namespace kova {

class Session;

// Runs lee_sys(code) and returns its JSON lines, each ending in "\n".
std::string leeSysJsonLines(Session& session, std::string_view code, const InstallerSettings& settings);

}  // namespace kova
