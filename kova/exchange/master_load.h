// The master-data load: the reference data the central office delivers as
// master-data exchange files in the unit's receive folder. procesarxml runs
// a whole load under a lock of the entire Control_Transmision table (one
// attempt: another station holding it means nothing is loaded);
// actualiza_maestros reads every file addressed to the unit's type, first
// the general ones (FTDMA005000...) and then the unit's own; and
// dbc_loadxml_master applies each pending transmission of one file in a
// transaction of its own, table by table in the order of the master set,
// merging rows by the primary key (undeleting a deleted row of the same key).
//
// Results of a file: 0 applied (or nothing to apply), 1 a transmission
// failed and was rolled back (the file becomes .ERR), 2 a record was locked
// by another user (the file keeps its name for the next run). The
// transmissions committed before a failing one stay applied.
//
// The budget-formulation rules (submodule RAF on any table, CFP/NOV on
// Tmp_Finalidad, CFF/NOV/CFP on Tmp_Componente_Ejec) are those of
// kova/formulation.h; their accumulations run after a transmission's commit
// (kova/formulation_totals.h) and never undo it.
//
// Failures inside a transmission are shown, logged and turned into the
// result; failures outside (a file that cannot be renamed) go to the class
// error handler of correoue (OK goes on with the next file, Cancel rolls
// back and ends the program with ProgramEnd).
#pragma once

#include <string>
#include <string_view>

#include "kova/runtime/error_report.h"

namespace kova {

class Session;

inline constexpr std::string_view kRecordInUseTitle = "Error del Sistema - Se recomienda llamar a Soporte KOVA";
inline constexpr std::string_view kProgrammerTitle = "Error del Sistema - Llamar al Programador";

// kovarutina.procesarxml: the whole load. False when it could not run: the
// control table could not be opened, or another station held its lock (the
// operator was told to wait), so nothing was loaded.
bool procesarxml(Session& session);
// correoue.actualiza_maestros: reads and applies the master-data files of
// the receive folder; true when at least one was applied with result 0.
bool actualiza_maestros(Session& session);
// xml.dbc_loadxml_master: applies the pending transmissions of the file
// (its 44-character name); 0, 1 or 2.
int dbc_loadxml_master(Session& session, std::string_view file_name);
// The values of the file (its name) the reader could not store (a number
// too wide for its field): each is shown, naming its table, field and value
// (one box per transmission), and appended to the current log; true when
// there were any. The load applies nothing of their transmissions.
bool reportRejectedValues(Session& session, std::string_view file_name);
// xml.dbc_loadxml_normal: action "1" inserts the cursor's current row into
// the table (buffered tables: as a pending row), "2" updates the table's
// current row from it; true when they share at least one field.
bool dbc_loadxml_normal(Session& session, std::string_view cursor, std::string_view table, std::string_view action);
// xml.dbc_replace_campo: when the source's current row has field_old and
// field_new that differ (and, for other than numbers, field_new is not
// empty), the target's current row gets field_new in `field`.
void dbc_replace_campo(Session& session, std::string_view source, std::string_view target, std::string_view field);

// The class error handler of correoue: shows the Spanish error report block
// (OK/Cancel, information icon); OK returns the block (line breaks CR LF),
// Cancel rolls back every transaction and throws ProgramEnd.
std::string correoueError(Session& session, const ErrorReport& report);

// The receive folder (Windows spelling) for a gctipo_transmision value.
std::string receiveFolderFor(std::string_view gcrutacli, std::string_view tipo_transmision);

}  // namespace kova
