/*
 * Turns a two-digit code into a row of a constant table, the row into a wildcard pattern, and the
 * pattern into the one file whose rows go to the work cursors. The code is looked up first and its
 * row handed to the other functions. Nothing is kept between calls, so the folder is listed afresh
 * each time.
 */
#include "kova/exchange/sys_definitions.h"

#include <array>

#include "kova/runtime/session.h"
#include "kova/exchange/sys_definitions_reader.h"
#include "platform/fs.h"
#include "platform/text.h"

namespace text = kova::platform::text;

namespace kova {

namespace {

constexpr std::array<std::string_view, 3> kTables = {"Sys_File", "Sys_Flds", "Sys_Indi"};
constexpr std::array<std::string_view, 1> kRelations = {"Sys_Rela"};
constexpr std::array<std::string_view, 2> kChanges = {"Sys_Drop", "Sys_Modi"};
constexpr std::array<std::string_view, 1> kSettings = {"Sys_Cont"};

// The member spans point at the constant arrays above, so a row and a pointer to it stay valid for
// the whole run.
constexpr std::array<SysDefinitionCode, 5> kCodes = {{
    {"31", "Sys_Dbf", true, kTables},
    {"32", "Sys_Rela", true, kRelations},
    {"33", "Sys_Modi", true, kChanges},
    {"34", "Sys_Cont", false, kSettings},
    {"35", "Sys_Cont", false, kSettings},
}};

}  // namespace

const SysDefinitionCode* sysDefinitionCode(std::string_view code) {
  for (const SysDefinitionCode& c : kCodes)
    if (c.code == code) return &c;
  return nullptr;
}

std::string sysDefinitionPattern(const SysDefinitionCode& code, std::string_view unit_type) {
  // Padding is trimmed because it would end up inside the file name: code 31 with "A " gives
  // Sys_Dbf*A.XML.
  return std::string(code.prefix) + "*" + (code.byUnitType ? text::rtrim(std::string(unit_type)) : std::string()) + ".XML";
}

std::optional<std::string> chooseSysDefinitionFile(Session& s, const SysDefinitionCode& code) {
  const std::string sys = s.resolve("SYS");
  if (!platform::isFolder(sys)) return std::nullopt;
  const Global<std::string>& type = s.globals.gctipo_unidad;
  platform::ListOptions sorted;
  sorted.sorted = true;
  // An undeclared unit type counts as "", which widens the pattern instead of raising an error.
  const auto files = platform::listFolder(sys, sysDefinitionPattern(code, type.declared() ? type.get() : ""), sorted);
  if (files.empty()) return std::nullopt;
  return s.resolve("SYS\\" + files.front().name);
}

bool loadSysDefinitionFile(Session& s, const SysDefinitionCode& code) {
  const auto path = chooseSysDefinitionFile(s, code);
  if (!path || !platform::fileExists(*path)) return false;
  const TableSet members(code.members.begin(), code.members.end());
  return readExchangeFile(s, "02", *path, members, true);
}

void readSystemSettingsFile(Session& s, const std::string& native_path) {
  readExchangeFile(s, "02", native_path, TableSet{"Sys_Cont"}, true);
}

}  // namespace kova
