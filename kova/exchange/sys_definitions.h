// The system definition files in the SYS\ folder of an installation and the
// work cursors they fill, by the two-digit code of lee_sys:
//   31  Sys_Dbf*<T>.XML   c_Sys_File, c_Sys_Flds, c_Sys_Indi
//   32  Sys_Rela*<T>.XML  c_Sys_Rela
//   33  Sys_Modi*<T>.XML  c_Sys_Drop, c_Sys_Modi
//   34  Sys_Cont*.XML     c_Sys_Cont (then the globals and the menu file)
//   35  Sys_Cont*.XML     c_Sys_Cont
// <T> is the unit-type letter gctipo_unidad right before ".XML"; names match
// without regard to case. Of several matching files only the first in
// ascending name order is read, as a structure-carrying attribute-form file.
// A cursor that is still open receives the file's rows a second time.
//
// Nothing here fails for a missing folder or file: nothing is loaded. An
// invalid file is reported by the reader and fills no cursor.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "kova/exchange/table_sets.h"

namespace kova {

class Session;
struct ExchangeContext;

struct SysDefinitionCode {
  std::string_view code;
  std::string_view prefix;   // Sys_Dbf, Sys_Rela, Sys_Modi, Sys_Cont
  bool byUnitType;           // the unit-type letter precedes ".XML"
  std::span<const std::string_view> members;
};

// nullptr for a code that loads nothing.
const SysDefinitionCode* sysDefinitionCode(std::string_view code);

// The wildcard pattern of the code's files for a unit type ("" leaves the
// letter out, so any name of the prefix matches).
std::string sysDefinitionPattern(const SysDefinitionCode& code, std::string_view unit_type);

// The file the code reads: the first matching name in SYS\ in ascending
// order, as a native path; nullopt when there is none.
std::optional<std::string> chooseSysDefinitionFile(Session& session, const SysDefinitionCode& code);

// Reads the code's file into its cursors. True when a file was found and
// read (false: none found, or invalid).
bool loadSysDefinitionFile(Session& session, const SysDefinitionCode& code);

// Reads a settings file (native path) into c_Sys_Cont: the exchange
// context's readSystemSettings.
void readSystemSettingsFile(Session& session, const std::string& native_path);

}  // namespace kova
