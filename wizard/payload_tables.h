// The payload as four DBF tables (sys_install, sys_archivos_comunes,
// sys_xue, sys_empaquetados; the two with file contents have an FPT memo
// file), in Windows-1252 as the installations' own tables are. This is the
// form the payload travels in inside the program (payload_archive.h).
//
// writePayloadTables creates the tables in a folder (replacing tables of the
// same names); readPayloadTables reads them back in record order, leaving
// out rows marked deleted, and validates the result (payload.h). Texts the
// code page cannot hold are refused when writing, so that what is read back
// is what was meant. Both throw PayloadError naming the table at fault.
#pragma once

#include <string>
#include <vector>

#include "wizard/payload.h"

namespace kova::wizard {

// File names of the tables, as they are stored in the archive.
const std::vector<std::string>& payloadTableFiles();

void writePayloadTables(const Payload& payload, const std::string& native_folder);
Payload readPayloadTables(const std::string& native_folder);

}  // namespace kova::wizard
