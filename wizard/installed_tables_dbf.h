// The installed tables (installed_tables.h) read through the table engine,
// from the DATA folder of the working folder (names resolved without regard
// to case). The engine's errors pass through with their own message, which
// names the table.
#pragma once

#include "wizard/installed_tables.h"

namespace kova::wizard {

InstalledTablesFactory engineTables();

}  // namespace kova::wizard
