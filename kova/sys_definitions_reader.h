// The reading of exchange files that the system-definition and menu loader
// needs, behind one entry point (readExchangeFile) so that the system's full
// XML reader can take its place without the loader changing. It reads
// attribute-form files only:
//  - structure-carrying files (SYS\ definitions and settings): each member's
//    work cursor c_<member> is built from its first record element (the
//    structure record) unless it is open already, and every further record
//    is appended as a row;
//  - plain files (the menu file): each member's work cursor takes the
//    fields of the installed table (which must be open under the member's
//    name) that the first record names, plus estado_envio_vex and archivo;
//    the file's control records are then merged into Control_Transmision
//    (mergeControlRecords).
// Character fields named in the system's zero-fill lists are left-filled
// with zeros; texts go to the tables' code page (Windows-1252).
//
// Field names of structure records may be longer than the 10 characters of
// a table file: work cursors keep them in memory (a cursor is never written
// to a table file), so such a cursor must not be zapped or packed.
//
// A file that is not well-formed is not read: the invalid-file block is
// shown and appended to the log, and the result is false. Errors while
// building a cursor or storing a value are thrown to the caller's guard.
#pragma once

#include <string>
#include <string_view>

#include "kova/table_sets.h"
#include "kova/xbase_engine.h"
#include "xbase/value.h"

namespace kova {

class Session;

// A field by the system's name. Member tables keep the first 10 characters
// of a longer name (the container's long names are not read by the engine),
// so a longer name also finds the one field named by its first 10
// characters. -1 when absent.
int findField(const xbase::Table& table, std::string_view name);

// The session's engine as the table engine of xbase/ (KovaError otherwise).
XbaseEngine& xbaseEngine(Session& session);

// Form code "02" (attribute form) only; "01" throws KovaError.
bool readExchangeFile(Session& session, std::string_view form, const std::string& native_path,
                      const TableSet& members, bool structure);

// The value a text gives field `field` of work cursor `cursor` whose target
// table is `target`: by the field's type, with the zero-fill lists and their
// exceptions for character fields.
xbase::Value exchangeFieldValue(std::string_view target, const xbase::Table& cursor, int field,
                                std::string_view text);

// Merges the rows of c_Control_Transmision whose arc_envio is the file name
// into the installed Control_Transmision, in one transaction.
void mergeControlRecords(Session& session, const std::string& file_name);

}  // namespace kova
