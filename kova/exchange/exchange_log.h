// The exchange engine's log files: the names a run gives its log file and
// `registralog`, which appends one entry. Entries are UTF-8 texts that carry
// their own line breaks (carriage return and line feed); they are stored in
// the installation's code page (Windows-1252), characters it lacks as '?'.
//
// registralog never throws: a log that cannot be written must not stop the
// run it records. It says whether the entry was stored.
#pragma once

#include <string>
#include <string_view>

#include "kova/runtime/datetime.h"
#include "kova/runtime/globals.h"

namespace kova::exchange {

// "DM_" + unit code (six digits) + gctipo_ue + "_" + yyyymmdd + hhmmss + "_"
// + gcversion_correo + ".LOG"
std::string masterDataLogName(const Globals& g, const DateTime& now);
// module + "_" + unit code + gctipo_ue + "_" + yyyymmdd + hhmmss + "_V" +
// gcversion_correo + ".LOG"
std::string sendLogName(std::string_view module, const Globals& g, const DateTime& now);
// "KOVA_" + (unit code + gctipo_ue + "_", left out while gcsec_ejec is empty)
// + yyyymmdd + hhmmss + "_.LOG"
std::string readerLogName(const Globals& g, const DateTime& now);

// A unit code in six digits: blanks trimmed, zero-filled on the left.
std::string unitCode6(std::string_view sec_ejec);

// Appends the entry to the file, creating it when absent.
bool registralog(std::string_view text, const std::string& native_path);

}  // namespace kova::exchange
