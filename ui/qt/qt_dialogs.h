// The Qt widgets behind the UI port: the message box, the transient status
// window, the progress window and the folder dialog, each built from the
// port's toolkit-free request types. Building never shows or runs a dialog,
// so the widgets can be checked without a display; QtUi decides when to
// show them. Internal to ui/qt: nothing outside this folder includes Qt.
//
// Every builder needs a live QApplication.
#pragma once

#include <QDialog>
#include <QFileDialog>
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <chrono>
#include <memory>
#include <optional>

#include "platform/ui.h"

namespace kova::ui::qt {

QMessageBox::Icon toQtIcon(platform::BoxIcon icon);
std::unique_ptr<QMessageBox> makeMessageBox(const platform::BoxRequest& box, QWidget* parent);
// The answer a finished box gave; closing it counts as its last button.
platform::BoxResult resultOf(const QMessageBox& box, platform::BoxButtons buttons);

std::unique_ptr<QFileDialog> makeFolderDialog(const platform::FolderRequest& request,
                                              QWidget* parent);

// A small frameless window near the top right of the screen holding one line
// of text; it never takes the focus.
class StatusWindow : public QDialog {
 public:
  explicit StatusWindow(QWidget* parent);
  void showText(const QString& text);
  QString text() const { return label_->text(); }

 private:
  QLabel* label_;
};

// A caption, a bar from 0 to 100 and a label beside it. The operator cannot
// close it (Esc or the close box): the step it follows has no way to stop.
class ProgressWindow : public QDialog {
 public:
  explicit ProgressWindow(QWidget* parent);
  void setCaption(const QString& caption);
  void setValue(int percent);
  void setLabel(const QString& text);
  int value() const { return bar_->value(); }
  QString label() const { return percent_->text(); }
  QString caption() const { return caption_->text(); }
  void reject() override {}

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  QLabel* caption_;
  QProgressBar* bar_;
  QLabel* percent_;
};

// Runs a local event loop until `duration` passes (none: forever) or the
// operator presses a key or clicks anywhere in the application.
void waitForKeyOrTime(std::optional<std::chrono::milliseconds> duration);

}  // namespace kova::ui::qt
