// Runs the wizard's screens in a terminal. Each screen is printed when it
// opens (caption, texts, fields); after that every change is printed once as
// it happens: status lines ("> ..."), other texts, field values, the
// percentage, colours, enabled and shown states, and the screen's notes
// (the folders it uses). A repaint that changes nothing prints nothing. Interactive: the operator picks a numbered action (a
// button, a field to retype, the check box) until the screen closes; end of
// input is the close box. Unattended: an Autopilot acts instead, and a
// screen it cannot get past is closed and counted as stuck.
//
// Boxes and folder choosers are not shown here but through the UI port
// (the console front end), on the same streams.
#pragma once

#include <istream>
#include <map>
#include <ostream>
#include <string>

#include "wizard/autopilot.h"
#include "wizard/screen.h"

namespace kova::wizard {

class ConsoleHost : public ScreenHost {
 public:
  // `pilot` may be null (interactive); not owned.
  ConsoleHost(std::istream& in, std::ostream& out, Autopilot* pilot);
  void run(Screen& screen) override;
  // Whether an unattended screen stayed open after the autopilot acted.
  bool stuck() const { return stuck_; }

 private:
  void print(const Screen& screen);
  void repaint(const Control& c);
  void interact(Screen& screen);

  std::istream& in_;
  std::ostream& out_;
  Autopilot* pilot_;
  bool stuck_ = false;
  std::map<std::string, Control> shown_;  // each control as last printed
};

}  // namespace kova::wizard
