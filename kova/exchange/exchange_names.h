// Names in the exchange: record-element names of tables (with the aliases
// some tables travel under), the fixed positions of incoming file names, the
// search patterns for incoming files, transmission names, outgoing file
// names, and the new extension a handled incoming file receives.
//
// Everything here is string work on names, except renameByLoadResult, which
// renames a file through the platform layer and throws its IoError.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "kova/runtime/datetime.h"

namespace kova::exchange {

// ---- record names ----
// The record element a work cursor is written under: the aliases
// (c_Persona -> c_proveedor_ps, c_Persona_Cci_Ejec -> c_cci_persona,
// c_Planilla -> c_maestro_personal, c_Planilla_Referencia ->
// c_maestro_personal_referenci, c_Sys_Cont -> c_control_version in plain
// files only), else the cursor name in lower case. Cursor names compare
// without regard to case.
std::string outgoingRecordName(std::string_view cursor, bool structure_carrying);
// The record element a table-set member is read from: "c_" + member in lower case.
std::string incomingRecordName(std::string_view member);
// The installed table whose fields and rows an incoming member stands for:
// Tmp_F4 -> Tmp_Estado_Financiero_Det, Cadena_Funcional_Programatica ->
// Tmp_Componente_Ejec, Finalidad_GURT -> Tmp_Finalidad; else the member.
std::string incomingTargetTable(std::string_view member);

// ---- incoming file names ----
// The name without its four-character extension (".XML").
std::string baseName(std::string_view file_name);

// The fields at fixed positions of a 40-character base name. nullopt when
// the base name is shorter than 40 characters.
struct IncomingName {
  std::string prefix;         // positions 1-5: FTDMA
  std::string secEjec;        // 6-11: unit code, 005000 for every unit of a type
  std::string ambiente;       // 12-13
  std::string moduleControl;  // 34-36: 000 = element form
  char unitType = ' ';        // 40
};
std::optional<IncomingName> parseIncomingName(std::string_view file_name);
// Master-data files in element form carry module control code 000.
bool isElementForm(const IncomingName& name);

// Wildcard patterns (for the platform's case-insensitive matcher).
std::string masterDataPattern(std::string_view unit_code, char unit_type);  // FTDMA<code>*<T>.XML
std::string menuPattern(char unit_type);                                     // FTDMA005000*<T>.INI
std::string systemSettingsPattern();                                          // Sys_Cont*.XML
// kind: "Sys_Dbf", "Sys_Rela" or "Sys_Modi".
std::string systemDefinitionPattern(std::string_view kind, char unit_type);   // <kind>*<T>.XML

// The transmission name for records of an incoming file without `archivo`:
// the first 40 characters of the file name with FTDMA replaced by TMDMA.
std::string transmissionName(std::string_view file_name);

// ---- outgoing file names ----
// FTTNS + unit code (six digits) + unit level (two) + yyyymmdd + hhmmss +
// "V" + exchange version + module control code (three digits) + sequence
// (four digits, zero-filled).
std::string outgoingBaseName(std::string_view unit_code, std::string_view unit_level,
                             const DateTime& when, std::string_view exchange_version,
                             std::string_view module_control, int sequence);
// The second copy's base name: "02" in positions 12 and 13.
std::string secondCopyBaseName(std::string_view base);

// ---- handled incoming files ----
// Load result 0 -> ".XMQ", 1 -> ".ERR", 2 (locked) and anything else -> unchanged.
std::optional<std::string> extensionForLoadResult(int result);
// The path with its last four characters (".XML") replaced by `extension`.
std::string withExtension(std::string_view path, std::string_view extension);
// Renames a handled file in place, replacing a file of the new name.
// Returns the new path, or nullopt when the result keeps the file as it is.
std::optional<std::string> renameByLoadResult(const std::string& native_path, int result);
// `arc_envio` of a loaded transmission: ".XML" or ".INI" (any case) at the
// end becomes ".XMQ"; trailing blanks (a table field's padding) are dropped;
// other names are returned otherwise unchanged.
std::string arcEnvioAfterLoad(std::string_view arc_envio);

}  // namespace kova::exchange
