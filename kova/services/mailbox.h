// Mailbox housekeeping: the unit's mailbox folders kept in order. Processed
// package files are filed into backup folders by kind, unit and period,
// duplicates are moved aside, received zip archives are unpacked, files are
// moved by the path-rule table `sys_path.ovr`, processed package
// registrations are purged, and exchange files are filed into dated
// folders.
//
// Folders are Windows-spelled installation paths (relative ones start at
// the working folder), as the system writes them; they are resolved
// without regard to case. The mailbox folders "Receive" and "Send" are in
// the installation folder `gcrutacli`; the message folder is `gcpathmsg`.
//
// Names from the mailbox build folder names (positions 3-8, 9-14 and 29-30
// of a package name). A name holding a backslash is left where it is: on
// the system these folders come from it cannot exist, and here it would
// read as a folder separator.
//
// Failures of single files (a copy that does not land) are shown for two
// seconds and the run goes on; engine and file-system failures of the run
// itself are thrown for the caller's error guard.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "kova/runtime/session.h"

namespace kova::services {

// Free-space check: below 10485760 bytes on the working folder's volume,
// "Espacio Insuficiente" is shown and the screen's exit command `salir` is
// triggered. `pctipo` plays no part. Without an exit command (the object
// belongs to no screen) it fails as the platform does for an unknown member.
void chk_espacio(Session& session, std::string_view pctipo, const std::function<void()>& salir);
void chk_espacio(Session& session, std::uint64_t free_bytes, const std::function<void()>& salir);

// What lee_sys_path did, rule by rule.
struct PathRuleReport {
  int row = 0;                      // the rule's record number in sys_path.ovr
  std::vector<std::string> moved;   // file names moved
  std::string refused;              // why the rule was not applied; empty when it was
};

// Moves files by the rules of `wcpathsys` + "sys_path.ovr": every file of
// `ruta_old` matching `name_file`, in name order, is copied into `ruta_new`
// as NAME.OK, which then takes the name NAME (replacing a file of that
// name there), and only then is the source erased. A destination folder
// that does not exist is created. A rule whose source or destination lies
// outside the installation folder (or reaches out through a link) is
// refused with a box naming it, and so is one whose source and destination
// are the same folder, which would erase what it moves.
std::vector<PathRuleReport> lee_sys_path(Session& session, const std::string& wcpathsys);

// The full mailbox maintenance. `pcparm` "0" or "1" ends with the closing
// message; any other value ends silently.
void organiza_sede(Session& session, std::string_view pcparm = "0");

// The text with CR as blanks, NULs removed, leading and trailing LF and TAB
// dropped and runs of blanks made single; LF and TAB inside stay.
std::string remover(std::string_view rem_memo);

// Creates a folder (and its parents) that does not exist.
void chk_dir(Session& session, const std::string& pcsubdir);

// Files the file `pcfile` of kind `pctipo` from folder `pcpath1` into
// folder `pcpath2` (both ending with a backslash). Keep-first kinds ("DSP",
// "DUP", "DPP", "PAQ", "ZIQ") never overwrite a filed copy: such a file goes
// to `pcpath1` + "Duplicados\" instead; other kinds replace it.
void act_files(Session& session, std::string_view pctipo, std::string_view pcfile, const std::string& pcpath1,
               const std::string& pcpath2);

// Whether a kind keeps the first filed copy.
bool keepsFirst(std::string_view kind);

// The backup subfolder of a package file of kind `kind` in mailbox folder
// `folder`: folder + "Backup_" + lower(kind + "_" + N[29-30]) + "_" +
// N[9-14] + "\KV" + N[3-8] + "\".
std::string backupFolder(const std::string& folder, std::string_view kind, std::string_view name);

// Unpacks the received zip archives of the exchange context's receive
// folder through the session's zip component (inicia with a code other
// than "01"): names beginning "PS" are skipped; "PA" at positions 29-30
// goes to the attachments folder `wcpathadjue`, anything else to the
// receive folder, without the archives' folders. An unpacked archive
// becomes .ZIQ; one that cannot be unpacked (damaged, or holding a name
// that leaves its folder: refused whole, nothing written) keeps its name
// and the component's message is shown. Returns the archives unpacked.
std::vector<std::string> extrae_zip(Session& session, const std::string& wcpathadjue);

// "MAILBOX": the message files of `gcpathmsg` filed by date (MW2, then
// IW2); "XML": the processed and faulty exchange files (XMQ, ERR) of the
// origin and destination exchange folders; other values do nothing.
void organiza_ue(Session& session, std::string_view lptipo);

// Moves every file of one extension (all files for an empty one) of a
// folder into YYYYMM\DD\ (+ EXT\) by its last change, replacing a file of
// the same name there. A folder that does not exist: nothing.
void organiza_archivo(Session& session, const std::string& lporigen, std::string_view lpextension);

// Whether the XML parser is installed. The parser is part of this program
// (the platform's DOM layer is linked in), so there is nothing to look for
// in the system directory and nothing to install: always true, and no box.
bool install_xml(Session& session);

}  // namespace kova::services
