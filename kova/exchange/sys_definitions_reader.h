// The one place where the system-definition and menu loader reads exchange
// files: a list of members becomes a table set of its own for the call, and
// the XML reader (xml_reader.h, dom_loadxml) fills their work cursors. When
// no exchange context is started, a bare one (sets only, no database, no
// folders) lives for the duration of the call, so definitions can be read
// before anything else is set up.
//
// A file that is not well-formed is reported by the reader and the result
// is false; errors while building a cursor or storing a value pass to the
// caller's guard.
#pragma once

#include <string>
#include <string_view>

#include "kova/exchange/table_sets.h"

namespace kova {

class Session;

bool readExchangeFile(Session& session, std::string_view form, const std::string& native_path,
                      const TableSet& members, bool structure);

}  // namespace kova
