// The installed tables the folder screen reads to identify the executing
// unit: `users` (ordered by user_id), `ejecutora` (ordered by sec_ejec, the
// processing year followed by the unit code) and `par_ope` (its first
// record), all in DATA and members of DATA\KOVA.DBC.
//
// The screens see only this interface; the engine-backed implementation is
// installed_tables_dbf.h. Every method throws on failure (a missing table,
// a table another program holds, a damaged file) with a message that names
// the table; a key that is not found is not a failure (nullopt).
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/workfolder.h"
#include "wizard/installation_check.h"
#include "wizard/verification_report.h"

namespace kova::wizard {

struct UnitRecord {
  std::string tipo_unidad;
  std::string nombre;
};

class InstalledTables {
 public:
  virtual ~InstalledTables() = default;
  // Opens `ejecutora` for exclusive use and closes it again, then closes the
  // database, so that its files can be copied. Throws when the installed
  // system is in use.
  virtual void probeExclusiveUse() = 0;
  // What is damaged in the container and its member tables
  // (installation_check.h), without opening anything for good; empty when
  // all is sound or the installation has no container.
  virtual std::vector<TableDamage> damage() = 0;
  // Records, deleted records, columns and tags of every member
  // (verification_report.h); empty without a container.
  virtual std::vector<TableCounts> counts() = 0;
  // Opens the three tables for exclusive use, ordered as above.
  virtual void open() = 0;
  // sec_ejec of the first user whose user_id begins with `key`, as stored.
  virtual std::optional<std::string> seekUser(std::string_view key) = 0;
  // ano_proceso of the first par_ope record; empty when the table has none.
  virtual std::string processingYear() = 0;
  // The first unit whose key begins with `key`.
  virtual std::optional<UnitRecord> seekUnit(std::string_view key) = 0;
  // Closes what open() opened; never throws.
  virtual void close() noexcept = 0;
};

// Makes the tables of the installation whose working folder is given.
using InstalledTablesFactory =
    std::function<std::unique_ptr<InstalledTables>(const platform::WorkingFolder&)>;

}  // namespace kova::wizard
