// The regeneration of index tags, primary keys, relations and triggers from
// the system definitions (lee_sys 31: c_Sys_File, c_Sys_Indi; 32:
// c_Sys_Rela), the stored procedures delivered as Correo\kova.trg, and the
// container's clean-up (validatedbc).
//
// Key expressions are accepted only in the form the definitions use:
// columns of the table joined by '+', each possibly converted to text
// (STR, DTOS, DTOC, TTOC); a column may be named by the catalogue's long
// name, which the expression stored in the index takes as the table file
// keeps it (its first ten characters). Anything else is refused through the
// error handler with the definition row named.
//
// Triggers are the table's properties 14, 15 and 16 (insert, update,
// delete), whose ids are documented but not seen on any platform file;
// relations (13, 18, 19), primary keys (20) and the candidate flag (17) are
// ids checked on platform files.
//
// The stored procedures are kept, not run: the engine has no language to
// run them in. The source and the delivered compiled form go into the
// catalogue byte for byte; "compiling" keeps the delivered form.
#pragma once

#include <string>
#include <string_view>

#include "kova/upgrade/schema_upgrade.h"

namespace kova {

class Session;
struct DefinitionRow;

// action "1": tags, then relations and triggers; "5": tags only; "2":
// rebuild every tag; "3": remove deleted records. Modes as kovamnt's; with
// "1" every tag of a table goes before its definitions are built, with "2"
// only the tag a definition names (or the primary key) is replaced.
void regeneratedata(Session& session, std::string_view action, std::string_view mode,
                    const UpgradeOptions& options = {});
void createrelation(Session& session, const SchemaFilter& filter, const UpgradeOptions& options = {});
// True when the foreign key was added (or was there already).
bool foreingkey(Session& session, std::string child, const std::string& key, const std::string& tag,
                std::string parent, const UpgradeOptions& options = {});
void createtrigger(Session& session, const UpgradeOptions& options = {});
void validatedbc(Session& session, const UpgradeOptions& options = {});

// The key expression of a definition row checked and spelled with the
// table file's field names.
std::string checkedKeyExpression(const DefinitionRow& row, Session& session, const std::string& table,
                                 const std::string& key);

// Where the trigger flags come from: true when `name` (upper case) occurs in
// the source (upper case) and its first occurrence ends a line (a carriage
// return follows).
bool procedureEndsLine(const std::string& source, const std::string& name);

}  // namespace kova
