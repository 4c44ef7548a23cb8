// The text catalogue import: the update package of `transfer` unpacked
// with the catalogue patterns, then every catalogue text file of `transfer`
// loaded into its table by the prefix of its name, deleted once loaded, and
// `OPERACION_TEMP` rebuilt after a load of operation phases.
//
// A catalogue line is positions 1-3 the action ("INS"/"UPD" insert or
// replace, "DEL" delete, anything else nothing), then every field of the
// installed target table at its width, in the table's order: text as bytes
// of the table's code page, numbers with their sign and point, dates as
// eight digits (all blank: the empty date), logical one character; memo
// fields take no place. Short lines leave the rest empty; characters
// beyond the record are ignored. Lines end in CR LF or LF.
//
// One file is one unit of work: its changes to the target table (held in
// the table's buffer) and the dependent deletions of its "DEL" records are
// written in one transaction. A line that does not read (a number field
// holding letters, a date that does not exist, a CR inside a line, a line
// longer than any record), an empty file, a file in UTF-8 with multi-byte
// characters (it would load shifted) and a failed save undo the file's
// changes and leave the file in `transfer` for the next run, with a box
// naming the file and the line. The purge of a `TABLA_18_01` file is
// written at once and stays done.
//
// File and table names are only used as names of files and tables to open;
// keys come from the prefix table; nothing read from a file is evaluated.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kova {

class Session;

namespace upkeep {

// One file's figures, for the `kova` command.
struct CatalogueFileReport {
  std::string file;   // upper-cased name
  std::string table;  // "" when no prefix matched
  bool loaded = false;
  std::uint64_t lines = 0, inserted = 0, replaced = 0, deleted = 0, ignored = 0;
  std::string error;  // why it was not loaded
};

struct CataloguePrefix {
  const char* prefix;
  const char* table;
  const char* tag;
  std::vector<const char*> key;
};

// The prefixes in the order they are compared.
const std::vector<CataloguePrefix>& cataloguePrefixes();

// The patterns the import passes to the update package, in order.
std::vector<std::string> cataloguePatterns(std::string_view unit);

}  // namespace upkeep

std::vector<upkeep::CatalogueFileReport> catch_txt(Session& session);

// lpctipo must be "TXT"; lpcfile the upper-cased name; the folders are
// native paths. A name with no known prefix does nothing (table stays "").
upkeep::CatalogueFileReport upd_txt(Session& session, std::string_view lpctipo, const std::string& lpcfile,
                                    const std::string& lpcpath1, const std::string& lpcpath2);

// Loads one file (pcnamedat, a native path) into the table by the tag.
upkeep::CatalogueFileReport txt_to_dbf(Session& session, const std::string& pcpath, const std::string& pcnametable,
                                       const std::string& pcnametag, const std::string& pcnamedat);

// For every field of the table under lpfields, sets the same-named field of
// lpsource's current row to the value of lptarget's current record.
void copyreg(Session& session, const std::string& lptarget, const std::string& lpsource, const std::string& lpfields);

// Rebuilds OPERACION_TEMP for the year.
void update_oper_temp(Session& session, const std::string& lpano_eje);

}  // namespace kova
