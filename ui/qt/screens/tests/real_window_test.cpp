// One wizard window as a window manager shows it, title bar and icon
// included: run by scripts/window_shots.sh under a virtual display with a
// small window manager (KOVA_REAL_WINDOW=1), once per scaling. The picture
// goes to <build>/ui/screens/window-<scale>.png. Skipped anywhere else.
#ifdef KOVA_HAVE_QT_UI

#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QPixmap>
#include <QScreen>
#include <cmath>
#include <filesystem>

#include "ui/qt/qt_application.h"
#include "ui/qt/screens/screen_dialog.h"
#include "wizard/folder_screen.h"
#include "wizard/tests/support.h"

namespace kova::ui {
namespace {

TEST(RealWindow, TheFolderWindowWithItsTitleBarIsPictured) {
  if (qEnvironmentVariable("KOVA_REAL_WINDOW") != "1") GTEST_SKIP() << "only under scripts/window_shots.sh";
  int argc = 1;
  char name[] = "ui_tests";
  char* argv[] = {name, nullptr};
  QtApplication app(argc, argv);
  wizard::test::Harness h;
  wizard::FolderScreen folder(h.session);
  qt::ScreenDialog d(folder, nullptr, false);
  d.show();
  // The window manager frames the window a moment after it is mapped.
  QElapsedTimer waited;
  waited.start();
  while (waited.elapsed() < 5000 && d.frameGeometry().height() <= d.geometry().height())
    QApplication::processEvents(QEventLoop::AllEvents, 50);
  for (QElapsedTimer settle; !settle.isValid() || settle.elapsed() < 500;) {
    if (!settle.isValid()) settle.start();
    QApplication::processEvents(QEventLoop::AllEvents, 50);
  }
  const QRect frame = d.frameGeometry();
  EXPECT_GT(frame.height(), d.geometry().height()) << "no title bar: is a window manager running?";
  QPixmap shot = d.screen()->grabWindow(0, frame.x(), frame.y(), frame.width(), frame.height());
  ASSERT_FALSE(shot.isNull());
  int scale = static_cast<int>(std::lround(qApp->devicePixelRatio() * 100));
  std::filesystem::create_directories(std::string(KOVA_BINARY_DIR) + "/ui/screens");
  std::string png = std::string(KOVA_BINARY_DIR) + "/ui/screens/window-" + std::to_string(scale) + ".png";
  ASSERT_TRUE(shot.save(QString::fromStdString(png), "PNG"));
  // The title bar's row differs from the window's own background.
  QImage img = shot.toImage();
  EXPECT_NE(img.pixel(img.width() / 2, 2), img.pixel(img.width() / 2, img.height() - 3));
  d.hide();
}

}  // namespace
}  // namespace kova::ui

#endif  // KOVA_HAVE_QT_UI
