// Opening, closing and emptying the tables of a table set (the routines
// abre_tablas, cierra_dbf and zap_cursor of the exchange engine). The set is
// named as ExchangeContext::set takes it ("" for oCollectionTable); all need
// a started exchange context and the session's engine.
//
// abre_tablas opens every member that is a table of the database, shared,
// ordered by its order tag, with pessimistic table buffering; other members
// are passed over. For Sys_Cont, unless SYS\sys_cont.ovr marks the settings
// as a table file (glindicador_ovr), the first SYS\Sys_Cont*.XML by name is
// read first through the context's system-settings reader into c_Sys_Cont.
// Engine failures pass to the caller's guard.
#pragma once

#include <string>
#include <string_view>

namespace kova {

class Session;

// The scratch cursors closed with the work cursors.
inline constexpr std::string_view kScratchCursors[] = {
    "cDeleted01", "cUpdate01", "cur_Pp_Formulacion_Pliego_Cab_Tap",
    "cur_Pp_Formulacion_Pliego_Det_Tap"};
// The engine's pessimistic table buffering.
inline constexpr int kPessimisticTableBuffering = 4;

// exp_enlace for Expediente_Enlace, semestre for the three Tmp_Ht_Ev tables,
// else the primary tag among the first 15 ("" for none).
std::string orderTagFor(Session& session, std::string_view table);

void abre_tablas(Session& session, std::string_view set_name);
// action "01": the set's work cursors c_<member> and the scratch cursors;
// any other action: the set's installed tables. Only what is open is closed.
void cierra_dbf(Session& session, std::string_view action, std::string_view set_name);
// Empties control_xml and every open work cursor of the set. A failure is
// shown (English error block, title of the error handler) and appended to
// the current log file; the result is then true.
bool zap_cursor(Session& session, std::string_view set_name);

}  // namespace kova
