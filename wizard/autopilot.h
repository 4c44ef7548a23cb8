// The operator of an unattended run: on each screen it does what the
// command line says (installation folder, backup folder or none) and
// presses "Siguiente >" wherever an operator would. A screen that is still
// open after that (a refused folder, a failed lookup) is reported as stuck,
// so that the run can end as failed instead of waiting for nobody.
#pragma once

#include <optional>
#include <string>

#include "wizard/screen.h"

namespace kova::wizard {

struct AutopilotOptions {
  std::optional<std::string> folder;    // into the installation folder box
  std::optional<std::string> backupTo;  // into the backup folder box
  bool noBackup = false;                // clear the backup check box
};

class Autopilot {
 public:
  explicit Autopilot(AutopilotOptions options) : options_(std::move(options)) {}
  // Acts on a screen that waits for the operator; true when it closed.
  bool drive(Screen& screen);
  // Only fills in what the options say, for an operator to go on from.
  void preset(Screen& screen);

 private:
  AutopilotOptions options_;
};

// Shows each screen through another host after the autopilot has filled in
// the options, so that an interactive run starts from the command line's
// folders.
class PresetHost : public ScreenHost {
 public:
  PresetHost(ScreenHost& inner, Autopilot& pilot) : inner_(inner), pilot_(pilot) {}
  void run(Screen& screen) override {
    pilot_.preset(screen);
    inner_.run(screen);
  }

 private:
  ScreenHost& inner_;
  Autopilot& pilot_;
};

}  // namespace kova::wizard
