// The central-database conversion of financial-statement packages: the
// intake list (which "ZEB_" table receives each data-file code) and the
// fill of one intake row from one record of a received data file.
//
// The fill is a list of (intake column, value) in the order the columns
// are written, built from the source record by the rules of each code:
// fields copied unchanged, fields read as numbers, constants, computed
// states, and defaults for fields an older data file lacks. A field the
// rules copy without a default and the record lacks is an error naming the
// data file and the field, never a silent blank.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "kova/runtime/session.h"
#include "xbase/table.h"
#include "xbase/value.h"

namespace kova::services {

struct IntakeTable {
  std::string c_tipo;   // module code
  std::string c_id;     // data-file code
  std::string c_tabla;  // intake table
};

// The intake list of a module code ("EF"); empty for any other code.
std::vector<IntakeTable> intakeList(std::string_view module);

// files_oracle: the intake list as the cursor `files_oracle` (c_tipo C(2),
// c_id C(2), c_tabla C(40)), left open in the session's engine.
void files_oracle(Session& session, std::string_view pcparm1);

struct IntakeValue {
  std::string column;
  xbase::Value value;
  // The source field's definition when the value was copied from one; the
  // column type of a new intake table follows it.
  std::optional<xbase::FieldDef> source;
};

// The intake row of one source record for a data-file code; empty for a
// code the fill has no entry for ("96" among them). `file` names the data
// file in errors.
std::vector<IntakeValue> intakeRow(std::string_view code, const xbase::Table& source,
                                   const xbase::RecordBuffer& record, std::string_view archivo1,
                                   std::string_view file);

// The same fill for many records of one data file, its fields looked up
// once. The constructor fails as intakeRow does for a field the code needs
// and the file lacks; row() refills `out` (columns and sources written by
// its first call, then only the values).
class IntakeFill {
 public:
  IntakeFill(std::string_view code, const xbase::Table& source, std::string_view file);
  bool empty() const { return steps_.empty(); }
  void row(const xbase::RecordBuffer& record, std::string_view archivo1, std::vector<IntakeValue>& out) const;

 private:
  struct Step {
    std::string column;
    char kind;           // as the rule's, or 'k' for a value fixed once (a constant, a default)
    int field = -1;
    xbase::Value fixed;
  };
  const xbase::Table& source_;
  std::vector<Step> steps_;
};

// replace_dbf_ora_pliego: the fill written into the current row of the
// intake table open as `wcaliaora`, for the code of the current row of the
// control file open as `control_file`, from the current record of the data
// file open as `data_alias`. Columns the intake table lacks are passed over.
void replace_dbf_ora_pliego(Session& session, std::string_view archivo1, std::string_view wcaliaora,
                            std::string_view data_alias);

// The details of a failed SQL statement as muestra_error shows them.
struct SqlErrorDetails {
  std::string number;         // the error number
  std::string message;        // its message
  std::string driverNumber;   // the database's own error number (SQLSTATE)
  std::string driverMessage;  // the database's message and detail
  std::string driverState;    // the state of the connection
  std::string connection;     // the connection's handle
  bool any() const {
    return !number.empty() || !message.empty() || !driverNumber.empty() || !driverMessage.empty() ||
           !driverState.empty() || !connection.empty();
  }
};

// muestra_error: "01" preparing failed, "02"/"03" executing failed; other
// codes show nothing.
void muestra_error(Session& session, std::string_view tccod, std::string_view tcsql,
                   const SqlErrorDetails& details);

}  // namespace kova::services
