// The Qt Widgets front end of the UI port: real message boxes, a frameless
// status window that a key press or click ends early when it waits, a
// progress window, and Qt's folder dialog. Boxes and the chooser are modal
// and run their own loop; status and progress return at once after painting.
//
// Needs a live QApplication (see QtApplication) and the GUI thread. This
// header names no Qt type beyond a forward declaration, so programs and
// tests can hold a QtUi without including the toolkit.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/ui.h"

class QWidget;

namespace kova::ui {

class QtUi : public platform::UiPort {
 public:
  explicit QtUi(QWidget* parent = nullptr);
  ~QtUi() override;
  QtUi(const QtUi&) = delete;
  QtUi& operator=(const QtUi&) = delete;

  // Toolkit-free views of the widgets, read back from Qt, for checks.
  struct BoxView {
    std::string title, text, icon;    // icon as platform::iconName
    std::vector<std::string> buttons; // as platform::resultName, in Qt's order
    std::string default_button, escape_button;
  };
  struct FolderView {
    std::string title, prompt, start_folder;
    bool folders_only = false;
  };
  struct StatusView {
    bool visible = false;
    std::string text;
  };
  struct ProgressView {
    bool visible = false;
    std::string caption;
    int value = 0;
    std::string label;
  };
  // Builds the widget a call would show, reads it back and destroys it.
  static BoxView describeBox(const platform::BoxRequest& box);
  static FolderView describeFolderDialog(const platform::FolderRequest& request);
  StatusView statusView() const;
  ProgressView progressView() const;

 protected:
  platform::BoxResult doMessageBox(const platform::BoxRequest& box) override;
  void doShowStatus(std::string_view text) override;
  void doShowStatusFor(std::string_view text, std::chrono::milliseconds duration) override;
  void doShowStatusUntilKey(std::string_view text) override;
  void doPause(std::chrono::milliseconds duration) override;
  void doClearStatus() override;
  void doOpenProgress(std::string_view caption) override;
  void doSetProgress(int percent) override;
  void doSetProgressLabel(std::string_view text) override;
  void doCloseProgress() override;
  std::optional<std::string> doChooseFolder(const platform::FolderRequest& request) override;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace kova::ui
