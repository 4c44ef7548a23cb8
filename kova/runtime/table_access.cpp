/*
 * Opens and closes the container and its tables through the session's engine and keeps the
 * session's current alias matching the result. opentable checks the form of its arguments first,
 * then tries the name as a member of the open database, and last as a file under SYS. The alias is
 * recorded only after the engine calls return, so a call that throws leaves the session's previous
 * alias in place.
 */
#include "kova/runtime/table_access.h"

#include <algorithm>
#include <cctype>

#include "kova/runtime/kova_error.h"
#include "kova/runtime/session.h"
#include "platform/file.h"

namespace kova {

namespace {

bool equalNoCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           // The casts are needed because toupper is undefined for negative char values, which
           // bytes above 0x7F can be.
           return std::toupper(static_cast<unsigned char>(x)) == std::toupper(static_cast<unsigned char>(y));
         });
}

bool startsWithNoCase(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && equalNoCase(s.substr(0, prefix.size()), prefix);
}

[[noreturn]] void invalid(const std::string& what) {
  throw KovaError(error_number::kInvalidArgument, "opentable: " + what);
}

struct Mode {
  bool exclusive;
  bool again;
};

Mode checkArguments(const std::string& alias, const std::string& again, const std::string& open_mode,
                    int buffering) {
  if (!alias.empty() && !isPlainIdentifier(alias)) invalid("alias \"" + alias + "\" is not a name");
  if (!again.empty() && !equalNoCase(again, "AGAIN")) invalid("\"" + again + "\" is not AGAIN");
  if (buffering < 1 || buffering > 5) invalid("buffering mode " + std::to_string(buffering) + " is not 1-5");
  if (equalNoCase(open_mode, "EXCLUSIVE")) return {true, !again.empty()};
  if (equalNoCase(open_mode, "SHARED")) return {false, !again.empty()};
  // invalid() is [[noreturn]], so no return has to follow it.
  invalid("open mode \"" + open_mode + "\" is neither EXCLUSIVE nor SHARED");
}

}  // namespace

bool isPlainIdentifier(std::string_view name) {
  if (name.empty()) return false;
  const auto c0 = static_cast<unsigned char>(name.front());
  if (!std::isalpha(c0) && c0 != '_') return false;
  // The c < 0x80 test also covers the first character, so a locale in which isalpha accepts
  // accented letters cannot widen the set. "SYS_CONT1" passes; "1abc" and "a.b" do not.
  return std::all_of(name.begin(), name.end(), [](char ch) {
    const auto c = static_cast<unsigned char>(ch);
    return c < 0x80 && (std::isalnum(c) || c == '_');
  });
}

std::string primaryTag(Session& s, std::string_view table) {
  const auto tags = s.engine().tags(table);
  // With 20 tags n is 15, so a primary tag in 16th place is not found and the result is empty;
  // with 3 tags n is 3.
  const std::size_t n = std::min<std::size_t>(tags.size(), kPrimaryTagSearch);
  for (std::size_t i = 0; i < n; ++i)
    if (tags[i].primary) return tags[i].name;
  return {};
}

bool opentable(Session& s, const std::string& table, const std::string& alias, const std::string& tag,
               const std::string& again, const std::string& open_mode, int buffering) {
  const Mode mode = checkArguments(alias, again, open_mode, buffering);
  EnginePort& e = s.engine();
  if (isPlainIdentifier(table) && e.databaseOpen() && e.isMember(table)) {
    UseRequest use;
    use.table = table;
    use.alias = alias.empty() ? table : alias;
    use.exclusive = mode.exclusive;
    use.again = mode.again;
    if (tag.empty()) {
      use.order = primaryTag(s, table);
    } else {
      // The tag is checked before use(), so an unknown one throws with no work area opened. Case
      // is ignored in the check, and the engine gets the caller's spelling.
      const auto tags = e.tags(table);
      const bool known = std::any_of(tags.begin(), tags.end(), [&](const TagInfo& t) { return equalNoCase(t.name, tag); });
      if (!known)
        throw KovaError(error_number::kTagNotFound, "Index tag " + tag + " is not found.", table);
      use.order = tag;
    }
    e.use(use);
    e.setBuffering(use.alias, buffering);
    e.select(use.alias);
    s.setCurrentAlias(use.alias);
    return true;
  }
  // A free table: only a plain name can be a file directly in SYS.
  if (!isPlainIdentifier(table)) return false;
  // The name has passed isPlainIdentifier, so it holds no separators or dots that could lead out
  // of SYS.
  const std::string path = s.resolve("SYS\\" + table + ".OVR");
  if (!platform::fileExists(path)) return false;
  UseRequest use;
  use.table = path;
  use.freeTable = true;
  // On this path the alias comes from the table name alone: "meta" opens as "c_meta", "sys_cont2"
  // as itself. The alias, tag and buffering arguments play no part.
  use.alias = startsWithNoCase(table, "SYS_CONT") ? table : "c_" + table;
  use.exclusive = mode.exclusive;
  use.again = mode.again;
  e.use(use);
  e.select(use.alias);
  s.setCurrentAlias(use.alias);
  return true;
}

void opendbc(Session& s, std::string_view mode) {
  EnginePort& e = s.engine();
  const std::string path = s.resolve(kDatabasePath);
  if (mode == "0") {
    // A container that is already open stays as it is, whatever its sharing; mode "1" below asks
    // the engine to open it in either case.
    if (!e.databaseOpen()) e.openDatabase(path, s.settings.exclusiveByDefault);
  } else if (mode == "1") {
    e.openDatabase(path, true);
  } else if (mode == "2") {
    UseRequest use;
    use.table = path;
    use.freeTable = true;
    use.alias = "kova";
    use.exclusive = true;
    e.use(use);
    s.setCurrentAlias("kova");
  }
}

void closetable(Session& s) {
  s.engine().closeAll();
  s.setCurrentAlias({});
}

}  // namespace kova
