// Unpacking and placement of the payload into an installation, in the five
// steps the unpacking screen runs: the folder tree (arbol), the payload
// files of the unit into Temp (copia_archivos), the zip archives found
// there (descomprime_archivos), the unit's own sub-folder lifted into Temp
// (mueve_x_ue), and the placement rules (mueve_archivos).
//
// `install` is the installation folder, Windows-style, resolved through the
// WorkingFolder without regard to case. Writes and deletions stay inside
// the installation's Temp, Transfer and Xml\Receive and the rules' target
// sub-folders; the payload is validated beforehand (payload.h), an archive
// with an entry that would land outside Temp, or with two entries of one
// name, is refused whole, and a folder written into or emptied that is a
// link out of the installation is refused (platform::LinkedFolderError).
//
// Failures throw: IoError for the file system, ZipError for an archive
// (naming the archive and the entry). What the earlier steps wrote stays;
// the placement puts no file in place unless every file is written.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/workfolder.h"
#include "wizard/payload.h"

namespace kova::wizard {

// The tree arbol makes, in order.
const std::vector<std::string>& installationTree();

void arbol(const platform::WorkingFolder& wf, const std::string& install);

// Writes the records whose tipo_ue begins with "T" or with `letter`, then
// the sys_xue records whose tipo_ue begins with "T" or whose sec_ejec begins
// with `unit`, each into Temp; a later file replaces an earlier one.
void copia_archivos(const platform::WorkingFolder& wf, const std::string& install,
                    const Payload& payload, const std::string& unit, const std::string& letter);

// Extracts every *.zip directly in Temp into Temp, keeping folders.
void descomprime_archivos(const platform::WorkingFolder& wf, const std::string& install);

// Copies the files of each Temp sub-folder whose name begins with `unit` and
// which holds at least one *.xml file up into Temp.
void mueve_x_ue(const platform::WorkingFolder& wf, const std::string& install,
                const std::string& unit);

// One placement rule as it applies to a unit: what it copies from Temp,
// where to, and what it counts for the progress total.
struct RulePlan {
  bool active = false;          // false: the rule copies and counts nothing
  std::string copyPattern;      // files of Temp copied
  std::string mustContain;      // and whose names contain this (when set)
  std::string countPattern;     // files of Temp counted
  std::string destino;          // relative to the installation; empty: the folder itself
  bool statusNameOnly = false;  // status shows the file name without destino
};
RulePlan planRule(const PlacementRule& rule, const std::string& unit, const std::string& letter);

struct PlacementEvents {
  std::function<void(const std::string& status)> status;
  std::function<void(int percent, const std::string& label)> progress;
};

void mueve_archivos(const platform::WorkingFolder& wf, const std::string& install,
                    const std::vector<PlacementRule>& rules, const std::string& unit,
                    const std::string& letter, const PlacementEvents& events);

}  // namespace kova::wizard
