// Staging for send: copia_datos_almacenar copies the rows of one table that
// belong to the row being sent into the table's work cursor (c_ + table,
// made empty by crea_cursor_exit), normalised and named after the
// transmission, marks the source rows as sent and registers the table in
// control_xml. What a sequence code changes is the code's own rule; every
// other code takes the rows in state "P" and leaves them in "T".
//
// The source rows change in their table's buffer only (the send commits).
// The key expression names fields joined by "+"; each must be a plain
// identifier and a field of both the caller's current row and the source
// table, and the tag must be one of the source table's, else KovaError. The
// source table must be a member of the exchange context's table set.
#pragma once

#include <string>
#include <string_view>

#include "kova/exchange/master_load_rows.h"

namespace kova {

class Session;

// Unique 10-character texts beginning with an underscore, made from the
// clock: keys that scramble a consumed row so that it can never match
// again. Each call gives a new one.
class ThrowawayKeys {
 public:
  explicit ThrowawayKeys(Session& session) : s_(session) {}
  std::string next();

 private:
  Session& s_;
  long long last_ = -1;
};

struct StagingCall {
  std::string pctipo;       // send type: "001" vouchers, "007", "009" host types
  std::string pcseq;        // the table's sequence code
  std::string pcfile;       // the source table
  std::string pcindex;      // its tag for finding the rows
  std::string pckey;        // "field+field..." or, for code "001", the record number
  std::string pcfile_trn;   // the transaction file's name
  std::string pcsubmodulo;  // "GTO", "ING", ...
  std::string pcpk_tipo;    // record kind
};

// `rows` and `keys` serve the whole send, so that rows appended in the
// buffers and keys already given are known to later calls.
void copia_datos_almacenar(Session& session, RowMerger& rows, ThrowawayKeys& keys, const StagingCall& call);

// The transmission name of a staged row: wcmodulo + submodule + the file
// name without its first five characters.
std::string stagingTransmissionName(Session& session, std::string_view submodulo, std::string_view file_trn);

}  // namespace kova
