/*
 * Registers the members as a table set under one fixed name, lets dom_loadxml fill their cursors,
 * and takes the set or the temporary context away again on success and on exception alike.
 */
#include "kova/exchange/sys_definitions_reader.h"

#include "kova/runtime/session.h"
#include "kova/exchange/xml_reader.h"

namespace kova {

namespace {
constexpr std::string_view kSetName = "oCollectionLeeSys";
}  // namespace

bool readExchangeFile(Session& s, std::string_view form, const std::string& native_path, const TableSet& members,
                      bool structure) {
  const bool bare = !s.exchange;
  if (bare) s.exchange.emplace();
  const std::string name(kSetName);
  s.exchange->ownSets[name] = members;
  auto cleanUp = [&] {
    // The second test covers a context that ended during the read, where erasing would use an
    // empty optional.
    if (bare)
      s.exchange.reset();
    else if (s.exchange)
      s.exchange->ownSets.erase(name);
  };
  bool ok = false;
  try {
    ok = dom_loadxml(s, form, native_path, name, structure);
  } catch (...) {
    cleanUp();
    throw;
  }
  cleanUp();
  return ok;
}

}  // namespace kova
