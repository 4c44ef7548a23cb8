// The accumulations that follow a committed budget-formulation transmission:
// acumula_mfp recomputes the distributed spending and income amounts of the
// unit's budget frames (Pp_Formulacion, Pp_Formulacion_Tap) from the
// spending and income rows of one year, unit and budget type; carga_fichas
// copies the project sheets of one budget type t to type t + 10.
//
// Each runs in a transaction of its own on the installed tables (opened
// here, shared and buffered, when the load has not opened them). A failure
// (a save that fails, a locked record, an amount too wide for its field)
// shows "ERROR AL GRABAR en la Tabla : " + the table, rolls back that
// accumulation only and returns false; the transmission stays applied.
// Amounts add up exactly (Decimal).
#pragma once

#include <string>
#include <string_view>

#include "kova/exchange/formulation.h"

namespace kova {

class Session;

// Distributed amounts of year + unit + budget type.
bool acumula_mfp(Session& session, std::string_view ano, std::string_view sec, std::string_view tipo);
// Sheets of year + level ("01" or "02") + unit + budget type t, copied to t + 10.
bool carga_fichas(Session& session, std::string_view ano, std::string_view level, std::string_view sec,
                  std::string_view tipo);
// What runs after the commit when the file's goal rows set the keys.
void runFormulationAccumulations(Session& session, const FormulationKeys& keys);

}  // namespace kova
