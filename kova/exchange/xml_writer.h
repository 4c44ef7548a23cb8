// The XML writer: turns the work cursors `c_` + member of a table set into
// one exchange file, and prepares the empty outgoing cursors (and the list
// of tables `control_xml`) that the exchange services fill before a send.
//
// A file is written to a temporary `.TXT` beside its target, in blocks of
// 2000 records through the context's buffer `wctextoxml`, so that memory
// holds about one block of text however large a table is. Only a complete
// file takes the target's name (an atomic replace of any older one); on a
// failure the temporary file is removed and an older target stays as it was.
//
// Text is written one byte per character in ISO-8859-1, the encoding the
// declaration names. Table bytes are converted from their table's code page;
// a character that ISO-8859-1 or XML cannot carry (the euro sign, a control
// character) is a failure, never a silently changed value. Character values
// of plain files pass through the escape rows of `c_caracter`; structure-
// carrying files keep line breaks and get only the markup escapes XML needs,
// so that every value reads back as it was written.
//
// Failures while writing a table (a value that cannot be written, such as a
// currency field, or a write error of the temporary file) are shown in the
// error box and appended to the log; the routines then return true. All
// routines need a started exchange context (GlobalNotDeclared otherwise).
#pragma once

#include <string>
#include <string_view>

namespace kova {

class Session;

// The output code that asks for the second copy.
inline constexpr int kSecondCopy = 6;

// Writes the set's open work cursors (set named as ExchangeContext::set
// takes it, "" for oCollectionTable) into send folder + wcfiletrn + ".XML".
// form "01" element form, "02" attribute form. True when an error occurred
// and no file was produced.
bool dom_toxml(Session& session, std::string_view form, std::string_view set_name, int output_code,
               bool structure);

// Appends the cursor's structure record to the buffer. True on error.
bool dbc_struct_toxml(Session& session, std::string_view cursor, std::string_view record_name,
                      std::string_view form);

// Appends the cursor's rows (deleted rows left out) to the buffer and the
// buffer to the file at `temp_native_path`, after each row whose position
// is one more than a multiple of 2000 and after the last. A cursor without
// rows writes nothing, not even a structure record already in the buffer.
// True on error.
bool dbc_toxml(Session& session, std::string_view cursor, std::string_view record_name, std::string_view form,
               const std::string& temp_native_path, bool structure);

// The text with the context's escape rows applied, in their order.
std::string equivalencia(Session& session, std::string_view text);

// Creates control_xml (tag inx01 on id_tabla) and, for every member of the
// set whose installed table is open, the empty outgoing cursor c_ + member;
// c_Tmp_Balance_General_AC beside c_Tmp_Balance_General.
void crea_cursor_exit(Session& session, std::string_view set_name);

}  // namespace kova
