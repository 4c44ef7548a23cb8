// Opening and closing the database container and its tables by the
// system's rules, on the session's table engine.
//
// opentable opens a member table of the open database under an alias
// (ordered by the given tag, or by its primary tag when that is among its
// first 15), or else a free table SYS\<name>.OVR under `c_` + name (the name
// itself for SYS_CONT...), and makes it current. It returns false when the
// name is neither. Arguments outside the accepted forms (an alias that is
// no plain identifier, a tag the table lacks, an open mode other than
// EXCLUSIVE or SHARED, an again-keyword other than empty or AGAIN, a
// buffering mode outside 1-5) throw KovaError; engine failures pass as they
// come. Both go to the caller's error guard.
#pragma once

#include <string>
#include <string_view>

namespace kova {

class Session;

// The container of an installation, relative to the working folder.
inline constexpr std::string_view kDatabasePath = "DATA\\KOVA.DBC";
// How many leading tags are searched for the primary key.
inline constexpr int kPrimaryTagSearch = 15;

bool opentable(Session& session, const std::string& table, const std::string& alias,
               const std::string& tag, const std::string& again, const std::string& open_mode,
               int buffering);

// "0": open the container (default sharing) when none is current; "1": open
// it exclusively; "2": open the catalogue file itself as a table, exclusive,
// under the alias `kova`; anything else: nothing.
void opendbc(Session& session, std::string_view mode);

// Closes every table and cursor; the container stays open.
void closetable(Session& session);

// The first primary tag among a member table's first 15 tags; "" for none.
std::string primaryTag(Session& session, std::string_view table);

// A plain identifier: a letter or underscore, then letters, digits, underscores.
bool isPlainIdentifier(std::string_view name);

}  // namespace kova
