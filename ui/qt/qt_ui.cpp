/*
 * Carries out the UI port's calls with Qt widgets. Message boxes and the folder dialog are built
 * per call, run modally and read back before they are destroyed. The status window lives as long
 * as the QtUi and is shown or hidden with new text, while the progress window exists from its
 * opening, explicit or implied, until it is closed. Status and progress calls that do not wait end
 * by letting Qt paint, because the caller may not return to an event loop for some time.
 */
#include "ui/qt/qt_ui.h"

#include <QApplication>
#include <QPushButton>

#include "ui/qt/qt_dialogs.h"

namespace kova::ui {

using platform::BoxResult;

namespace {

// The length is passed along because a string_view need not end in a null character.
QString q(std::string_view s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }
std::string str(const QString& s) { return s.toUtf8().toStdString(); }

// Written out apart from qt::toQtIcon so that a check through it can catch a
// wrong mapping there.
std::string iconOf(QMessageBox::Icon icon) {
  switch (icon) {
    case QMessageBox::Critical: return "stop";
    case QMessageBox::Question: return "question";
    case QMessageBox::Warning: return "exclamation";
    case QMessageBox::Information: return "information";
    default: return "none";
  }
}

std::string buttonName(QMessageBox::StandardButton button) {
  switch (button) {
    case QMessageBox::Ok: return "ok";
    case QMessageBox::Cancel: return "cancel";
    case QMessageBox::Yes: return "yes";
    case QMessageBox::No: return "no";
    default: return "";
  }
}

// Lets the windows paint before control goes back to a long-running step.
void repaint() { QApplication::processEvents(QEventLoop::ExcludeUserInputEvents); }

}  // namespace

// The status and progress windows are top-level and owned here, not by the
// parent, so that neither owner can delete them under the other.
struct QtUi::Impl {
  QWidget* parent;
  // A widget held by value is built together with Impl, so the QApplication must exist before a
  // QtUi is constructed and outlive it.
  qt::StatusWindow status{nullptr};
  std::unique_ptr<qt::ProgressWindow> progress;

  explicit Impl(QWidget* p) : parent(p) {}
};

QtUi::QtUi(QWidget* parent) : impl_(std::make_unique<Impl>(parent)) {}

// Defined here, where Impl is complete, because the unique_ptr cannot delete the forward-declared
// type the header shows.
QtUi::~QtUi() = default;

QtUi::BoxView QtUi::describeBox(const platform::BoxRequest& box) {
  auto dialog = qt::makeMessageBox(box, nullptr);
  BoxView view{str(dialog->windowTitle()), str(dialog->text()), iconOf(dialog->icon()), {}, {}, {}};
  for (QAbstractButton* b : dialog->buttons()) view.buttons.push_back(buttonName(dialog->standardButton(b)));
  if (dialog->defaultButton()) view.default_button = buttonName(dialog->standardButton(dialog->defaultButton()));
  if (dialog->escapeButton()) view.escape_button = buttonName(dialog->standardButton(dialog->escapeButton()));
  return view;
}

QtUi::FolderView QtUi::describeFolderDialog(const platform::FolderRequest& request) {
  auto dialog = qt::makeFolderDialog(request, nullptr);
  // With no start folder in the request the view reports an empty one, not the directory Qt falls
  // back on, so the result does not depend on where the program runs.
  return FolderView{str(dialog->windowTitle()), str(dialog->labelText(QFileDialog::LookIn)),
                    request.start_folder.empty() ? std::string() : str(dialog->directory().path()),
                    dialog->fileMode() == QFileDialog::Directory &&
                        dialog->testOption(QFileDialog::ShowDirsOnly)};
}

QtUi::StatusView QtUi::statusView() const {
  return StatusView{impl_->status.isVisible(), str(impl_->status.text())};
}

QtUi::ProgressView QtUi::progressView() const {
  // Without a progress window the view keeps its defaults: not visible, value 0, empty texts.
  if (!impl_->progress) return {};
  const auto& p = *impl_->progress;
  return ProgressView{p.isVisible(), str(p.caption()), p.value(), str(p.label())};
}

BoxResult QtUi::doMessageBox(const platform::BoxRequest& box) {
  auto dialog = qt::makeMessageBox(box, impl_->parent);
  // Blocks until the box is finished; the answer is then read from the dialog, which must still be
  // alive.
  dialog->exec();
  return qt::resultOf(*dialog, box.buttons);
}

void QtUi::doShowStatus(std::string_view text) {
  impl_->status.showText(q(text));
  repaint();
}

void QtUi::doShowStatusFor(std::string_view text, std::chrono::milliseconds duration) {
  impl_->status.showText(q(text));
  qt::waitForKeyOrTime(duration);
  impl_->status.hide();
}

void QtUi::doShowStatusUntilKey(std::string_view text) {
  impl_->status.showText(q(text));
  qt::waitForKeyOrTime(std::nullopt);
  impl_->status.hide();
}

void QtUi::doPause(std::chrono::milliseconds duration) { qt::waitForKeyOrTime(duration); }

void QtUi::doClearStatus() {
  impl_->status.hide();
  repaint();
}

void QtUi::doOpenProgress(std::string_view caption) {
  // A second open replaces the window, so a bar left at 70 gives way to a fresh one.
  impl_->progress = std::make_unique<qt::ProgressWindow>(nullptr);
  impl_->progress->setCaption(q(caption));
  impl_->progress->show();
  repaint();
}

void QtUi::doSetProgress(int percent) {
  // A value may arrive before any open call; a window with an empty caption is then made first, so
  // the pointer below is not null.
  if (!impl_->progress) doOpenProgress("");
  impl_->progress->setValue(percent);
  repaint();
}

void QtUi::doSetProgressLabel(std::string_view text) {
  if (!impl_->progress) doOpenProgress("");
  impl_->progress->setLabel(q(text));
  repaint();
}

void QtUi::doCloseProgress() {
  impl_->progress.reset();
  repaint();
}

std::optional<std::string> QtUi::doChooseFolder(const platform::FolderRequest& request) {
  auto dialog = qt::makeFolderDialog(request, impl_->parent);
  // Cancelling and accepting with nothing selected both give nullopt; otherwise the first selected
  // path is the answer.
  if (dialog->exec() != QDialog::Accepted) return std::nullopt;
  const QStringList chosen = dialog->selectedFiles();
  if (chosen.isEmpty()) return std::nullopt;
  return str(chosen.front());
}

}  // namespace kova::ui
