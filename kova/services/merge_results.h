// Receiving transaction results: dbc_loadxml_kv merges a response file of
// the central office, already read into the work cursors of the module's
// table set (and its transmissions registered in Control_Transmision in
// state "0"), into the unit's tables: each transmission in its own
// transaction, the local rows moved to the verdict, the central office's
// data copied, the accumulators kept in step, security frames stored, and
// the merged transmission marked processed.
//
// Result: 0 every transmission merged (or none to merge), 1 an error
// interrupted a transmission, 2 a record was in use by another user. A
// failed transmission leaves nothing behind and keeps its state "0"; the
// others are still merged. Needs a started exchange context whose wcmodulo
// and oCollectionTable are the module's, its tables open with buffering.
#pragma once

#include <string>

namespace kova {

class Session;

int dbc_loadxml_kv(Session& session, const std::string& lpfile);

}  // namespace kova
