// The demo installation's tables and files by area, each kept in its own
// file (demo_<area>.cpp) so the areas grow without touching one another.
#pragma once

#include <string>
#include <utility>

#include "xbase/dbc.h"

namespace kova::wizard {

void makeDemoBudgetTables(kova::xbase::Database& db);        // budget and accounting upkeep
void makeDemoProjectTables(kova::xbase::Database& db);       // projects, goals and notes
void makeDemoOrganisationTables(kova::xbase::Database& db);  // organisation, personnel and users
void makeDemoVoucherTables(kova::xbase::Database& db);       // vouchers and what a send touches
void makeDemoMailboxTables(kova::xbase::Database& db);       // package intake and mailbox filing
void makeDemoMenuTables(kova::xbase::Database& db);          // menus and the users' rights to them
// Files under the installation folder `inst` (native path).
void makeDemoVoucherFiles(const std::string& inst);
void makeDemoMailboxFiles(const std::string& inst);
// The menu file the central office sends the demo unit's type: its name
// and its bytes (ISO-8859-1).
std::pair<std::string, std::string> demoMenuFile();

}  // namespace kova::wizard
