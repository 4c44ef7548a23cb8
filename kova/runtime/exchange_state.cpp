/*
 * Finds a table set by name, creating the caller's own set on first use.
 */
#include "kova/runtime/exchange_state.h"

namespace kova {

TableSet& ExchangeContext::set(std::string_view name) {
  if (name.empty() || name == "oCollectionTable") return oCollectionTable;
  if (name == "oCollectionMaster") return oCollectionMaster;
  return ownSets[std::string(name)];
}

}  // namespace kova
