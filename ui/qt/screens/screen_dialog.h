// The Qt view of one wizard screen: a modal top-level window, centred, with
// a minimise button and no maximise button, holding one widget per control
// of the screen (labels, text boxes, the check box, buttons with pictures
// and tool tips, pictures, the progress bar). The dialog only shows state
// and forwards intent: every operator action goes to the Screen, and the
// widgets are then refreshed from the Screen's controls. When the screen
// closes itself, the dialog closes; its close box is the screen's close box.
//
// Internal to ui/qt: programs use QtScreenHost (qt_screen_host.h). Needs a
// live QApplication.
#pragma once

#include <QDialog>
#include <QIcon>
#include <QWidget>
#include <map>
#include <string>

#include "wizard/screen.h"

namespace kova::ui::qt {

// Every size an icon file's bytes hold; an empty icon for none.
QIcon iconOf(const wizard::Picture& icon);

class ScreenDialog : public QDialog {
 public:
  // With run_on_show false, showing the dialog does not start the screen's
  // own work (for pictures of a screen).
  explicit ScreenDialog(wizard::Screen& screen, QWidget* parent = nullptr, bool run_on_show = true);
  ~ScreenDialog() override;

  // The widget made for a control, nullptr for an unknown name.
  QWidget* widgetFor(const std::string& control) const;
  // Brings every widget in line with the screen's controls.
  void refreshAll();
  void refresh(const wizard::Control& c);

 protected:
  void closeEvent(QCloseEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void reject() override;  // Esc does not end a screen

 private:
  void after();  // closes the dialog once the screen has closed
  wizard::Screen& screen_;
  std::map<std::string, QWidget*> widgets_;
  bool started_ = false;
};

}  // namespace kova::ui::qt
