// The installed tables (installed_tables.h) read through the table engine:
// members of the container DATA\KOVA.DBC of the working folder (names
// resolved without regard to case), each opened for exclusive use with its
// structural index, searched through the tags user_id and sec_ejec.
//
// Exclusive use is a real exclusive open lock on the table file: it fails
// with the engine's "file is in use" error while another program has the
// table open. Other engine errors (a missing container or member, a missing
// tag, a damaged file) pass through with their own message, which names
// the file.
#pragma once

#include "wizard/installed_tables.h"

namespace kova::wizard {

InstalledTablesFactory engineTables();

}  // namespace kova::wizard
