// Package intake and forwarding: packages are sets of table files that
// travel together, listed by a control file (".DUE", ".DPE", ".DSE") whose
// rows name each data file by a two-character code at positions 31-32 of
// the name. lee_due_dpe registers every complete package of the receive
// folder, once per year and unit, in its family's control table;
// procesa_du1 files a unit's received package or forwards it to the unit's
// budget entity through the send folder.
//
// Both run inside a started exchange context (inicia "01"): the receive and
// send folders are the context's. Failures are the engine's or the file
// layer's errors, for the caller's error guard.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "kova/runtime/session.h"

namespace kova::services {

// The package control table of a name's family: "PM"/"PN" pp_control_archivo,
// "PS"/"PT" pt_control_archivo, anything else control_archivo.
std::string packageControlTable(std::string_view name);

// A data file's name: the control file's with positions 31-32 replaced by
// the code. Names shorter than 32 characters have no data files ("").
std::string packageDataFileName(std::string_view control_name, std::string_view code);

// Registers the complete packages; returns the names registered now.
std::vector<std::string> lee_due_dpe(Session& session);

// Files or forwards the package named by the current row of the cursor
// `cursor_control`, for the unit of the current row of `c_casilla_ejec`,
// whose modules `c_casilla_modulo` lists (tag `ejecutora`). True when the
// package was filed or forwarded.
bool procesa_du1(Session& session);

}  // namespace kova::services
