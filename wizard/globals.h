// The wizard's globals: the configuration copied from the installer record
// at start-up and what the folder screen learns about the installation. One
// WizardGlobals lives in each WizardSession; screens read and write it
// directly, as they would shared run-time variables, but no two sessions
// share one.
#pragma once

#include <string>

namespace kova::wizard {

struct WizardGlobals {
  // From the first installer configuration record, texts trimmed.
  std::string gcappname;
  std::string gcappvername;
  std::string gcdefaultdir;
  // Process flags, copied as they are; only 1 selects a process.
  long long gnactualiza = 0;
  long long gngenera = 0;
  long long gnxml = 0;
  long long gntxt = 0;
  long long gnuepliego = 0;
  // Found on the folder screen.
  std::string gcnombre = " ";
  std::string gcruta;         // installation folder, with a trailing backslash
  std::string gcruta_backup;  // folder that receives the backup, trailing backslash
  std::string gcsec_ejec;     // unit code exactly as stored (blanks kept)
  std::string gctipo_ue;      // unit-type letter
  // The system directory setting, without a trailing separator.
  std::string lpbuffer;
};

}  // namespace kova::wizard
