// lee_sys: loads the unit's system definitions and settings by a two-digit
// code (see sys_definitions.h for what each code reads). Codes 31 to 33 and
// 35 leave their work cursors open for the schema routines; 34 sets the
// run-time globals from the unit settings (asigna_variables), closes
// c_Sys_Cont, and then loads the menu file (menu_load.h). Any other code
// loads nothing.
//
// Each step runs through the class error handler (ErrorGuard): a failure
// shows the Spanish error report in an OK/Cancel box; OK goes on with the
// next step, Cancel rolls back every transaction and ends the program
// (ProgramEnd). Nothing is returned: the result shows in cursors, globals
// and tables.
#pragma once

#include <string_view>

#include "kova/runtime/installer_settings.h"

namespace kova {

class Session;

void lee_sys(Session& session, std::string_view code, const InstallerSettings& settings = {});

// Sets the globals from the first row of c_Sys_Cont, each through its own
// guarded step (a missing field fails that global alone). Does nothing when
// c_Sys_Cont is not open or holds no row.
void asigna_variables(Session& session);

}  // namespace kova
