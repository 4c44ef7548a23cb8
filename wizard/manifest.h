// The payload manifest kovapack builds a wizard from: a UTF-8 text file that
// lists the records of the four payload tables in order.
//
//   # a comment line
//   [sys_install]                 starts a new record of that table
//   appname = KOVA                sets a field of the current record
//   flg_actual = 1
//   [sys_archivos_comunes]
//   nombre = unzip32.dll
//   archivo = files/unzip32.dll   byte memo: a file, relative to the manifest
//   extension = dll
//   tipo_ue = T
//
// Field names are those of the tables (case does not matter); a value is
// the text after '=', without surrounding blanks, or a "double-quoted" text
// kept as it is. Fields not given are blank (numbers 0). Numbers are whole.
//
// parseManifest throws PayloadError naming the manifest, the line and what
// is wrong: an unknown table or field, a field before any table, a number
// that is not one, a memo file that cannot be read. The result is validated
// as every payload is (payload.h).
#pragma once

#include <string>

#include "wizard/payload.h"

namespace kova::wizard {

// `text` is the manifest's content; `name` names it in messages; memo files
// are read relative to the native folder `base`.
Payload parseManifest(const std::string& text, const std::string& name, const std::string& base);
// Reads and parses a manifest file (native path).
Payload readManifest(const std::string& path);

}  // namespace kova::wizard
