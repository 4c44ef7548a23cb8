/*
 * Translates between table, record and file names, mostly by aliases, fixed character positions
 * and four-character extensions. Table names going out pass through one alias table and those
 * coming in through another; a name in neither falls back to a rule. The extension functions build
 * on one another: a load result picks an extension, `withExtension` swaps it in and
 * `renameByLoadResult` moves the file. Only that last one touches the disk, and no state is kept
 * between calls.
 */
#include "kova/exchange/exchange_names.h"

#include <cctype>
#include <cstdio>

#include "platform/file.h"
#include "platform/fs.h"
#include "platform/text.h"

namespace text = kova::platform::text;

namespace kova::exchange {

namespace {

struct Alias {
  std::string_view from, to;
};

constexpr Alias kOutgoing[] = {
    {"c_Persona", "c_proveedor_ps"},
    {"c_Persona_Cci_Ejec", "c_cci_persona"},
    {"c_Planilla", "c_maestro_personal"},
    {"c_Planilla_Referencia", "c_maestro_personal_referenci"},
};

constexpr Alias kIncoming[] = {
    {"Tmp_F4", "Tmp_Estado_Financiero_Det"},
    {"Cadena_Funcional_Programatica", "Tmp_Componente_Ejec"},
    {"Finalidad_GURT", "Tmp_Finalidad"},
};

// Takes 1-based, inclusive positions: 6 to 11 becomes substr(5, 6). The text must reach `from1 -
// 1`, or substr throws.
std::string substr1(std::string_view s, std::size_t from1, std::size_t to1) {
  return std::string(s.substr(from1 - 1, to1 - from1 + 1));
}

}  // namespace

std::string outgoingRecordName(std::string_view cursor, bool structure_carrying) {
  for (const Alias& a : kOutgoing)
    if (text::iequals(cursor, a.from)) return std::string(a.to);
  // A structure-carrying file falls through to the lower-case rule and gets "c_sys_cont".
  if (!structure_carrying && text::iequals(cursor, "c_Sys_Cont")) return "c_control_version";
  return text::lowerAscii(cursor);
}

std::string incomingRecordName(std::string_view member) { return "c_" + text::lowerAscii(member); }

std::string incomingTargetTable(std::string_view member) {
  for (const Alias& a : kIncoming)
    if (text::iequals(member, a.from)) return std::string(a.to);
  return std::string(member);
}

// Cuts four characters whatever they are, so the caller must know an extension is there; a name
// shorter than four gives an empty text.
std::string baseName(std::string_view file_name) {
  return std::string(file_name.substr(0, file_name.size() >= 4 ? file_name.size() - 4 : 0));
}

std::optional<IncomingName> parseIncomingName(std::string_view file_name) {
  const std::string base = baseName(file_name);
  // This guard keeps the positions up to 36 and the index 39 below inside the text.
  if (base.size() < 40) return std::nullopt;
  IncomingName n;
  n.prefix = substr1(base, 1, 5);
  n.secEjec = substr1(base, 6, 11);
  n.ambiente = substr1(base, 12, 13);
  n.moduleControl = substr1(base, 34, 36);
  n.unitType = base[39];
  return n;
}

bool isElementForm(const IncomingName& name) { return name.moduleControl == "000"; }

std::string masterDataPattern(std::string_view unit_code, char unit_type) {
  return "FTDMA" + std::string(unit_code) + "*" + std::string(1, unit_type) + ".XML";
}

std::string menuPattern(char unit_type) {
  return "FTDMA005000*" + std::string(1, unit_type) + ".INI";
}

std::string systemSettingsPattern() { return "Sys_Cont*.XML"; }

std::string systemDefinitionPattern(std::string_view kind, char unit_type) {
  return std::string(kind) + "*" + std::string(1, unit_type) + ".XML";
}

std::string transmissionName(std::string_view file_name) {
  std::string out(file_name.substr(0, 40));
  // Each hit is replaced, not only one at the start; equal lengths keep the rest in place.
  for (std::size_t pos = 0; (pos = out.find("FTDMA", pos)) != std::string::npos; pos += 5)
    out.replace(pos, 5, "TMDMA");
  return out;
}

std::string outgoingBaseName(std::string_view unit_code, std::string_view unit_level,
                             const DateTime& when, std::string_view exchange_version,
                             std::string_view module_control, int sequence) {
  char seq[32];
  // A minimum width, not a limit: 7 gives "0007" but 12345 keeps five digits and lengthens the
  // name.
  std::snprintf(seq, sizeof seq, "%04d", sequence);
  std::string out = "FTTNS";
  out += unit_code;
  out += unit_level;
  out += formatCompactDate(when);
  out += formatCompactTime(when);
  out += "V";
  out += exchange_version;
  out += module_control;
  out += seq;
  return out;
}

std::string secondCopyBaseName(std::string_view base) {
  std::string out(base);
  // In a name from `outgoingBaseName` with a six-digit unit code, offset 11 is where the unit
  // level starts (5 + 6), so that is what "02" overwrites.
  if (out.size() >= 13) out.replace(11, 2, "02");
  return out;
}

std::optional<std::string> extensionForLoadResult(int result) {
  if (result == 0) return std::string(".XMQ");
  if (result == 1) return std::string(".ERR");
  return std::nullopt;
}

std::string withExtension(std::string_view path, std::string_view extension) {
  return baseName(path) + std::string(extension);
}

std::optional<std::string> renameByLoadResult(const std::string& native_path, int result) {
  const auto ext = extensionForLoadResult(result);
  if (!ext) return std::nullopt;
  std::string target = withExtension(native_path, *ext);
  // An older file of the new name may be spelled in another case.
  const std::string older = platform::resolvePath("/", target);
  // Without the comparison, a path that already has the new extension would lose its own file just
  // before the rename.
  if (older != native_path) platform::removeFile(older);
  platform::renameReplace(native_path, target);
  return target;
}

std::string arcEnvioAfterLoad(std::string_view arc_envio) {
  while (!arc_envio.empty() && arc_envio.back() == ' ') arc_envio.remove_suffix(1);
  if (arc_envio.size() >= 4) {
    const std::string_view ext = arc_envio.substr(arc_envio.size() - 4);
    if (text::iequals(ext, ".XML") || text::iequals(ext, ".INI")) return withExtension(arc_envio, ".XMQ");
  }
  return std::string(arc_envio);
}

}  // namespace kova::exchange
