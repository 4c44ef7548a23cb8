// The load of registered financial-statement packages into the central
// database: every package registered in `control_archivo` and still pending
// whose files are in the receive folder goes, data file by data file, into
// the "ZEB_" intake table of its code, filled row by row by the intake fill.
//
// One package is one database transaction: its rows go in through COPY
// (values never spliced into SQL text) together with its line in
// `zeb_paquete_cargado`, so a package either is in the database whole or
// not at all, and a package already there is never loaded twice. A failed
// package is shown through muestra_error with the database's own details
// and stays registered (pending) for a later run; a loaded one is marked
// loaded ("1") in its registration.
//
// Intake tables missing from the database are created from the first row
// of their data file: C and V fields varchar of their width, M text, N
// numeric of their width and decimals, Y numeric(19,4), F and B double
// precision, I integer, D date, T timestamp, L boolean; columns read as
// numbers numeric; constants and computed states varchar.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "kova/runtime/session.h"
#include "platform/pg/pg.h"

namespace kova::services {

struct CentralLoadResult {
  std::vector<std::string> loaded;   // packages loaded now
  std::vector<std::string> already;  // found in the database already
  std::vector<std::string> failed;   // left registered for a later run
  std::map<std::string, long long> rows;  // rows sent per intake table
};

// Needs a started exchange context (the receive folder) and the container.
CentralLoadResult central_load(Session& session, platform::PgConnection& db);

// Connects first; a database that is down or refuses the login is shown
// through muestra_error ("01") and loads nothing.
CentralLoadResult central_load(Session& session, const std::string& conninfo);

}  // namespace kova::services
