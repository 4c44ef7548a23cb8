/*
 * Builds the Qt widgets behind boxes, folder choice, status and progress, and offers a wait that
 * keeps events running. The two make functions return configured dialogs without showing them, and
 * resultOf translates the button pressed in a finished message box back into the port's answer.
 * The status and progress windows are updated in place through their setters. Text from requests
 * is converted from UTF-8, and message, status and progress texts are shown as plain text.
 */
#include "ui/qt/qt_dialogs.h"

#include <QApplication>
#include <QCloseEvent>
#include <QEvent>
#include <QEventLoop>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>

namespace kova::ui::qt {

using platform::BoxButtons;
using platform::BoxIcon;
using platform::BoxResult;

namespace {

QString q(const std::string& s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }

// Ends a local loop on the first key press or click anywhere in the program.
class KeyOrClick : public QObject {
 public:
  explicit KeyOrClick(QEventLoop& loop) : loop_(loop) {}

 protected:
  // Returning true swallows the event, so the key or click that ends the wait does not also act on
  // the widget under it. Everything else passes through, which keeps windows painting and timers
  // firing.
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::KeyPress || event->type() == QEvent::MouseButtonPress) {
      loop_.quit();
      return true;
    }
    return QObject::eventFilter(watched, event);
  }

 private:
  QEventLoop& loop_;
};

}  // namespace

QMessageBox::Icon toQtIcon(BoxIcon icon) {
  switch (icon) {
    case BoxIcon::Stop: return QMessageBox::Critical;
    case BoxIcon::Question: return QMessageBox::Question;
    case BoxIcon::Exclamation: return QMessageBox::Warning;
    case BoxIcon::Information: return QMessageBox::Information;
  }
  return QMessageBox::NoIcon;
}

// The caller owns the dialog through the pointer. With a parent, the pointer must be released or
// destroyed before the parent is, because Qt parents delete their children too.
std::unique_ptr<QMessageBox> makeMessageBox(const platform::BoxRequest& box, QWidget* parent) {
  auto dialog = std::make_unique<QMessageBox>(parent);
  dialog->setIcon(toQtIcon(box.icon));
  dialog->setWindowTitle(q(box.title));
  dialog->setText(q(box.text));
  dialog->setTextFormat(Qt::PlainText);  // texts are data, never markup
  switch (box.buttons) {
    case BoxButtons::Ok:
      dialog->setStandardButtons(QMessageBox::Ok);
      // Escape and closing the window count as this button; in the boxes below it is the declining
      // one, while Enter takes the default.
      dialog->setEscapeButton(QMessageBox::Ok);
      break;
    case BoxButtons::OkCancel:
      dialog->setStandardButtons(QMessageBox::Ok | QMessageBox::Cancel);
      dialog->setDefaultButton(QMessageBox::Ok);
      dialog->setEscapeButton(QMessageBox::Cancel);
      break;
    case BoxButtons::YesNo:
      dialog->setStandardButtons(QMessageBox::Yes | QMessageBox::No);
      dialog->setDefaultButton(QMessageBox::Yes);
      dialog->setEscapeButton(QMessageBox::No);
      break;
  }
  return dialog;
}

// The buttons must be those the box was made with. Anything but the accepting button, including no
// button at all, counts as Cancel or No.
BoxResult resultOf(const QMessageBox& box, BoxButtons buttons) {
  const QMessageBox::StandardButton pressed = box.standardButton(box.clickedButton());
  switch (buttons) {
    case BoxButtons::Ok: return BoxResult::Ok;
    case BoxButtons::OkCancel: return pressed == QMessageBox::Ok ? BoxResult::Ok : BoxResult::Cancel;
    case BoxButtons::YesNo: return pressed == QMessageBox::Yes ? BoxResult::Yes : BoxResult::No;
  }
  return BoxResult::Cancel;
}

std::unique_ptr<QFileDialog> makeFolderDialog(const platform::FolderRequest& request,
                                              QWidget* parent) {
  auto dialog = std::make_unique<QFileDialog>(parent, q(request.title), q(request.start_folder));
  dialog->setFileMode(QFileDialog::Directory);
  dialog->setOption(QFileDialog::ShowDirsOnly, true);
  // The platform's own dialog would drop the prompt; Qt's shows it as a label.
  dialog->setOption(QFileDialog::DontUseNativeDialog, true);
  dialog->setLabelText(QFileDialog::LookIn, q(request.prompt));
  dialog->setAcceptMode(QFileDialog::AcceptOpen);
  return dialog;
}

StatusWindow::StatusWindow(QWidget* parent)
    : QDialog(parent, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint),
      label_(new QLabel(this)) {
  // Together with the focus policy, this lets a status appear without taking the keyboard from the
  // window in use.
  setAttribute(Qt::WA_ShowWithoutActivating);
  setFocusPolicy(Qt::NoFocus);
  setStyleSheet("QDialog { border: 1px solid palette(dark); background: palette(tooltip-base); }");
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(10, 6, 10, 6);
  label_->setTextFormat(Qt::PlainText);
  layout->addWidget(label_);
}

void StatusWindow::showText(const QString& text) {
  label_->setText(text);
  // Must come before the move, which uses the new width to keep the right edge in place. With an
  // area whose right() is 1919 and a window 200 wide, x is 1919 - 200 - 8 = 1711. Without a screen
  // the position is left alone.
  adjustSize();
  if (QScreen* screen = QGuiApplication::primaryScreen()) {
    const QRect area = screen->availableGeometry();
    move(area.right() - width() - 8, area.top() + 8);
  }
  show();
  raise();
}

ProgressWindow::ProgressWindow(QWidget* parent)
    : QDialog(parent), caption_(new QLabel(this)), bar_(new QProgressBar(this)), percent_(new QLabel(this)) {
  setWindowFlag(Qt::WindowContextHelpButtonHint, false);
  auto* layout = new QVBoxLayout(this);
  caption_->setTextFormat(Qt::PlainText);
  layout->addWidget(caption_);
  auto* row = new QHBoxLayout;
  bar_->setRange(0, 100);
  bar_->setValue(0);
  // The text beside the bar comes from setLabel instead, so it can be something other than a
  // percentage and does not follow setValue.
  bar_->setTextVisible(false);
  bar_->setMinimumWidth(300);
  percent_->setTextFormat(Qt::PlainText);
  // The minimum width and the stretch given to the bar keep the bar from changing size with each
  // short label.
  percent_->setMinimumWidth(80);
  percent_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  row->addWidget(bar_, 1);
  row->addWidget(percent_);
  layout->addLayout(row);
}

void ProgressWindow::setCaption(const QString& caption) {
  caption_->setText(caption);
  setWindowTitle(caption);
}

// Ignoring the event leaves the window open when the user tries to close it from its frame.
void ProgressWindow::closeEvent(QCloseEvent* event) { event->ignore(); }

void ProgressWindow::setValue(int percent) { bar_->setValue(percent); }

void ProgressWindow::setLabel(const QString& text) { percent_->setText(text); }

// Blocks the caller in a local event loop, so other handlers can run before it returns. Without a
// duration the timer never starts and only a key or click ends the wait.
void waitForKeyOrTime(std::optional<std::chrono::milliseconds> duration) {
  QEventLoop loop;
  KeyOrClick filter(loop);
  // Installed on the application object, the filter sees events for every widget, whichever has
  // the focus.
  qApp->installEventFilter(&filter);
  QTimer timer;
  if (duration) {
    timer.setSingleShot(true);
    QObject::connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
    timer.start(static_cast<int>(duration->count()));
  }
  loop.exec();
  qApp->removeEventFilter(&filter);
}

}  // namespace kova::ui::qt
