/*
 * Checks the names in a payload before they are used to build paths. validatePayload walks the
 * tables and stops at the first bad item, which refuse turns into a PayloadError of kind Invalid.
 * The two predicates judge a string exactly as given, so validatePayload trims each value first;
 * the error message still quotes the value untrimmed.
 */
#include "wizard/payload.h"

#include "platform/paths.h"
#include "wizard/text_rules.h"

namespace kova::wizard {
namespace {

bool hasControlByte(const std::string& s) {
  // The unsigned type matters: where char is signed, the UTF-8 bytes of an accented letter (0xC3
  // 0xB1 for ñ) would be negative, compare below 0x20 and be refused.
  for (unsigned char c : s)
    if (c < 0x20 || c == 0x7F) return true;
  return false;
}

[[noreturn]] void refuse(const std::string& table, std::size_t record, const std::string& field,
                         const std::string& value, const std::string& why) {
  // Indexes count from 0 and the message from 1, so index 0 is reported as record 1.
  throw PayloadError("payload table " + table + ", record " + std::to_string(record + 1) +
                     ", field " + field + " (\"" + value + "\"): " + why);
}

void checkName(const std::string& table, std::size_t i, const std::string& name) {
  if (!isPlainFileName(trim(name)))
    refuse(table, i, "nombre", name, "not a plain file name");
}

}  // namespace

bool isPlainFileName(const std::string& name) {
  if (name.empty() || name == "." || name == ".." || hasControlByte(name)) return false;
  for (char c : name)
    if (c == '\\' || c == '/' || c == ':') return false;
  return true;
}

bool isSafeSubfolder(const std::string& folder) {
  if (folder.empty()) return true;
  if (hasControlByte(folder) || folder.find(':') != std::string::npos) return false;
  if (platform::winpath::isSeparator(folder.front())) return false;
  std::string part;
  for (std::size_t i = 0; i <= folder.size(); ++i) {
    if (i == folder.size() || platform::winpath::isSeparator(folder[i])) {
      std::string t = trim(part);
      if (t == "." || t == "..") return false;
      part.clear();
    } else {
      part += folder[i];
    }
  }
  return true;
}

void validatePayload(const Payload& p) {
  if (p.sys_install.empty()) throw PayloadError("payload table sys_install has no record");
  for (std::size_t i = 0; i < p.sys_archivos_comunes.size(); ++i)
    checkName("sys_archivos_comunes", i, p.sys_archivos_comunes[i].nombre);
  for (std::size_t i = 0; i < p.sys_xue.size(); ++i) checkName("sys_xue", i, p.sys_xue[i].nombre);
  for (std::size_t i = 0; i < p.sys_empaquetados.size(); ++i) {
    const PlacementRule& r = p.sys_empaquetados[i];
    std::string dest = trim(r.destino);
    if (!isSafeSubfolder(dest))
      refuse("sys_empaquetados", i, "destino", r.destino, "not a sub-folder of the installation");
    std::string ext = trim(r.extension);
    if (ext.find_first_of("\\/:") != std::string::npos || hasControlByte(ext))
      refuse("sys_empaquetados", i, "extension", r.extension, "a pattern may not name a folder");
  }
}

}  // namespace kova::wizard
