// The schema upgrade of an installation's container (kovamnt with action
// "1"): retired tables dropped, the structural exceptions by table name,
// missing tables created, columns added, altered and dropped, the old
// exchange rates carried into their successor, and the parameter record and
// administrator account made sure of. Every routine reads the definition
// cursors lee_sys loads (31: c_Sys_File, c_Sys_Flds; 33: c_Sys_Drop,
// c_Sys_Modi) and works on the container the session has open.
//
// Each row is one step of the class error handler: a bad definition row, a
// table held by another program, a value an altered column cannot hold, go
// to the OK/Cancel box with the row or table named, and OK goes on with the
// next row. A refused row changes nothing: each structure change writes the
// new table beside the old one and renames it over, so a table is in its
// old or its new structure, and the catalogue follows it (a change cut
// short between the two is mended when the upgrade runs again).
//
// The upgrade can run again: tables already there, columns already added or
// dropped, alterations already made and an administrator already present
// are left alone.
//
// What it does can be recorded, one JSON object per action, for the
// upgrade plan (upgrade_plan.h).
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "kova/runtime/datetime.h"
#include "kova/runtime/installer_settings.h"

namespace kova {

class Session;

// Which definition rows createtable and modifytable apply.
struct SchemaFilter {
  bool all = true;
  DateTime since;  // with !all: rows created on or after this moment
  bool passes(const DateTime& created) const { return all || created >= since; }
};

// Receives one JSON object (without a newline) per action of the upgrade.
using UpgradeRecorder = std::function<void(const std::string& json)>;

struct UpgradeOptions {
  InstallerSettings settings;  // the administrator's initial password
  UpgradeRecorder record;      // may be empty
  bool closingBox = true;      // mode "1" ends with the information box
};

// The evaluation dialog the host would show for other modes: a question
// box with `text`; Yes is 1 (all definition rows), No is 0.
int evaluaActualizacion(Session& session, std::string_view text);

// "1" all rows, "2" rows since gdfecha_creacion_ini, other: the dialog.
SchemaFilter chooseFilter(Session& session, std::string_view mode);

// Action "1": the schema upgrade; "0": the information screen (a box with
// the version); other: the profile screen (a box naming the user).
void kovamnt(Session& session, std::string_view action, std::string_view mode, const UpgradeOptions& options = {});

// Finishes the column changes a crash cut short (each leaves DATA\<table>.kup
// until its table, index and catalogue rows all show it).
void finishPendingChanges(Session& session, const UpgradeOptions& options = {});

void droptable(Session& session, const std::string& alias, const UpgradeOptions& options = {});
void droptableexception(Session& session, const UpgradeOptions& options = {});
void createtable(Session& session, const SchemaFilter& filter, const UpgradeOptions& options = {});
// kind: "ADD", "ALT" or "DRP".
void modifytable(Session& session, std::string_view kind, const SchemaFilter& filter,
                 const UpgradeOptions& options = {});
void synchronizestable(Session& session, const UpgradeOptions& options = {});
void loaddataini(Session& session, const UpgradeOptions& options = {});

}  // namespace kova
