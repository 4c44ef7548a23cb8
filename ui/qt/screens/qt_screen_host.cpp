#include "ui/qt/screens/qt_screen_host.h"

#include <QApplication>
#include <QPixmap>
#include <QtGlobal>

#include "ui/qt/screens/screen_dialog.h"

namespace kova::ui {

void QtScreenHost::run(wizard::Screen& screen) {
  qt::ScreenDialog dialog(screen);
  dialog.exec();
  // A dialog ended by something other than the screen (it cannot be, but a
  // window manager may try) counts as the close box.
  if (screen.isOpen()) screen.closeBox();
}

void useProgramIcon(const wizard::Picture& icon) { QApplication::setWindowIcon(qt::iconOf(icon)); }

bool displayAvailable() {
  return qEnvironmentVariableIsSet("DISPLAY") || qEnvironmentVariableIsSet("WAYLAND_DISPLAY");
}

bool saveScreenPicture(wizard::Screen& screen, const std::string& png_path) {
  qt::ScreenDialog dialog(screen, nullptr, false);
  dialog.adjustSize();
  dialog.setAttribute(Qt::WA_DontShowOnScreen);
  dialog.show();
  QApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
  bool ok = dialog.grab().save(QString::fromStdString(png_path), "PNG");
  dialog.hide();
  return ok;
}

}  // namespace kova::ui
