// The menu file: the menus, menu options and user rights of the unit type,
// delivered by the central office as a plain attribute-form exchange file
// named FTDMA005000*<T>.INI. lee_sys("34") loads it after the unit settings.
//
// It is looked for in the folder the setting gcruta_destino_xml names
// (relative to the installation folder) and, when none is there, in
// XML\Receive\; the first name in ascending order is read into the work
// cursors of the eight menu tables, its control records are merged into
// Control_Transmision, and dbc_loadxml_menu applies its transmissions. The
// file then gets .XMQ (0) or .ERR (1), or keeps its name (2: a record held
// by another user; tried again at the next start).
//
// Each transmission is applied inside one transaction: either all of its
// rows and its state 1 are saved, or none. Failures are shown (never
// logged); the save failure without a caught error goes to the class error
// handler, whose Cancel ends the program (ProgramEnd).
//
// Built-in accounts: when the file delivered menu rows, the administrator
// and process accounts are added to Users, and saved, unless Users holds
// their user id already; an account whose initial password is not set in
// the installer settings is not added.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "kova/runtime/installer_settings.h"

namespace kova {

class Session;

// The eight tables of the menu file, in the order they are applied.
std::span<const std::string_view> menuMembers();
// Menus that a MAS transmission applies only when gcespliego is "S".
std::span<const std::string_view> sectorOnlyMenus();

// The menu file as a native path; nullopt when there is none.
std::optional<std::string> findMenuFile(Session& session);

// Loads the menu file, when there is one (steps of lee_sys "34").
void carga_menu(Session& session, const InstallerSettings& settings);

// Applies the transmissions of `file_name` (state 0, modulo TM) from the
// work cursors of the set to its tables: 0 done, 1 a row or a save failed,
// 2 a record was held by another user.
int dbc_loadxml_menu(Session& session, const std::string& file_name, std::string_view set_name);

// Adds (and saves) the two built-in accounts to the open table Users.
void addBuiltInAccounts(Session& session, const InstallerSettings& settings);

}  // namespace kova
