// The XML reader: loads one exchange file into the work cursors `c_` +
// member of a table set, as typed rows. Plain files take their cursors'
// fields from the installed (target) tables, which must be open; structure-
// carrying files build their cursors from the structure record. After a
// plain file the file's transmission control records are merged into the
// table Control_Transmision, the only installed table the reader writes.
//
// Names read from a file (record elements, fields, attributes) are only ever
// compared with known names: the set's record names and the fields of the
// target tables or of the structure record, which must be plain identifiers.
// They never build code, paths or queries.
//
// Failures: a file that does not parse completely is reported (invalid-file
// block in a box and in the log) and nothing is read; dom_loadxml then
// returns false. A value a plain file's row gives a field that cannot hold
// it (a number too wide for it) leaves the row out and is listed in the
// exchange context's `rejected` with its transmission, table, field and
// text; the master-data load then applies nothing of that transmission.
// Other errors while building a cursor or storing a value pass to the
// caller's error guard as the engine's XbaseError or a KovaError.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "xbase/field.h"
#include "xbase/value.h"

namespace kova {

class Session;

// dom_loadxml form codes.
inline constexpr std::string_view kElementForm = "01";
inline constexpr std::string_view kAttributeForm = "02";

// Reads the file at `native_path` into the work cursors of the set
// (ExchangeContext::set naming; "" the exchange services' set). form "01"
// element form, "02" attribute form; `structure` selects structure-carrying
// reading. False when the file is not valid XML.
bool dom_loadxml(Session& session, std::string_view form, const std::string& native_path,
                 std::string_view set_name, bool structure);

// True when the file parses completely without error.
bool verifica_xml(const std::string& native_path);

// The value a text gives a field of a work cursor whose target table is
// `target_table` (compared in upper case): the value-text rules by type, the
// zero-filling lists and their exceptions for character fields. `text` is
// UTF-8; character values come back in `codepage_mark`'s code page.
// `sec_act_proy` is that field of the row being filled, as far as it is
// filled (for PROYECTO_SNIP of TMP_ACT_PROY). A logical text that is neither
// empty nor begins with true or false reads as false.
xbase::Value obtienetexto(std::string_view target_table, const xbase::FieldDef& field, std::string_view text,
                          std::uint8_t codepage_mark = 0x03, std::string_view sec_act_proy = {});
// The same by names: the field of the open work cursor `cursor`.
xbase::Value obtienetexto(Session& session, std::string_view target_table, std::string_view cursor,
                          std::string_view field, std::string_view text);

// Creates the work cursor of a plain file when it is not open: the named
// fields as the open target table defines them, in the given order (names
// the target lacks are passed over), the cursor's extra fields, then
// estado_envio_vex C(1) and archivo C(40) unless present; its tag and, for
// c_Pp_Formulacion_Gastos, the two scratch copies.
void crea_cursor_entry(Session& session, const std::vector<std::string>& fields, std::string_view target_table,
                       std::string_view cursor);

// Merges the rows of c_Control_Transmision whose arc_envio is `file_name`
// into Control_Transmision, in one transaction (rolled back silently when
// the save fails).
void dbc_loadxml(Session& session, std::string_view file_name);

// When `table` is open: an empty writable copy of it named `cursor`, with
// one tag `tag` on `key_expression` and no order.
void select_cursor(Session& session, std::string_view table, std::string_view cursor, std::string_view tag,
                   std::string_view key_expression);

// The name of an incoming file as the engine compares it: the last 44
// characters of the path's file name.
std::string incomingFileName(const std::string& native_path);

// Makes this reader the exchange context's reader of the system settings
// file (SYS\Sys_Cont*.XML, structure-carrying attribute form, into
// c_Sys_Cont). Needs a started context.
void installSettingsReader(Session& session);

}  // namespace kova
