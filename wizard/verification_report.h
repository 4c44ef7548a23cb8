// What the update did to the installation's tables, written into the backup
// folder once the processes have run: per member table of the container,
// records and deleted records before and after, the columns that came or
// went, the tags before and after, and what the tables' check
// (installation_check.h) finds afterwards. "verificacion.json" for
// programs and "verificacion.txt" for people.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "wizard/installation_check.h"

namespace kova::wizard {

struct TableCounts {
  std::string table;
  std::uint32_t records = 0;  // deleted ones included
  std::uint32_t deleted = 0;
  std::vector<std::string> fields;  // the catalogue's names, in header order
  std::vector<std::string> tags;
  std::string unreadable;  // why the table could not be counted; "" when it was
};

// Every member of the container at `native_dbc`, in catalogue order; empty
// when there is no container. Only reads.
std::vector<TableCounts> countTables(const std::string& native_dbc);

struct VerificationTexts {
  std::string json;
  std::string text;
};

VerificationTexts verificationReport(const std::vector<TableCounts>& before, const std::vector<TableCounts>& after,
                                     const std::vector<TableDamage>& damage_after);

// Writes both files into `native_folder`; returns the path of the text one.
std::string writeVerificationReport(const std::string& native_folder, const VerificationTexts& report);

}  // namespace kova::wizard
