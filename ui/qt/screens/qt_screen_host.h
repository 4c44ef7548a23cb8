// Runs the wizard's screens as Qt windows: each screen becomes a modal
// ScreenDialog that runs its own event loop until the screen closes itself.
// The header names no Qt type, so programs can hold one without the
// toolkit. Needs a live QApplication (QtApplication) and the GUI thread.
#pragma once

#include <string>

#include "wizard/screen.h"

namespace kova::ui {

class QtScreenHost : public wizard::ScreenHost {
 public:
  void run(wizard::Screen& screen) override;
};

// Every window of the program, message boxes and status windows included,
// shows this icon (the bytes of an icon file) unless it has its own.
void useProgramIcon(const wizard::Picture& icon);

// Whether a window system is there to show windows on (DISPLAY or
// WAYLAND_DISPLAY is set).
bool displayAvailable();

// Builds the dialog of a screen, shows it off screen, saves a picture of it
// as PNG, and destroys it; false when the picture could not be saved.
bool saveScreenPicture(wizard::Screen& screen, const std::string& png_path);

}  // namespace kova::ui
