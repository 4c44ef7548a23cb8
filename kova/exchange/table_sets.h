// Table sets: ordered lists of table names that an exchange operation opens,
// fills, empties and closes together. A name may occur more than once (a
// set is appended to, never cleared, by arma_arreglo). The member lists by
// module code are fixed; their order is the order the loaders apply tables.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kova/runtime/exchange_state.h"

namespace kova {


// The members a module code adds after Control_Transmision (for DM: the
// whole master-data list, Control_Transmision first). FP depends on the unit
// type (`M` or any other). Unknown codes have no members.
std::span<const std::string_view> moduleMembers(std::string_view code, std::string_view unit_type);

// Appends the code's set: DM fills `master`; every other code appends
// Control_Transmision and then its members to `table`.
void armaArreglo(TableSet& table, TableSet& master, std::string_view code,
                 std::string_view unit_type);

}  // namespace kova
