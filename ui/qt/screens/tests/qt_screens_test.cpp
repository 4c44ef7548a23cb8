// The wizard's screens as Qt windows on the offscreen platform: each one is
// built, its widgets checked against the screen's controls, operator actions
// are forwarded, and a PNG of it is saved beside the test program's output
// (<build>/ui/screens/<screen>.png).
#ifdef KOVA_HAVE_QT_UI

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <filesystem>
#include <memory>

#include "ui/qt/qt_application.h"
#include "ui/qt/screens/qt_screen_host.h"
#include "ui/qt/screens/screen_dialog.h"
#include "wizard/confirm_screen.h"
#include "wizard/folder_screen.h"
#include "wizard/tests/support.h"
#include "wizard/unpack_screen.h"
#include "wizard/welcome_screen.h"

namespace kova::ui {
namespace {

using wizard::test::Harness;

std::string str(const QString& s) { return s.toUtf8().toStdString(); }

class QtScreensTest : public ::testing::Test {
 protected:
  void SetUp() override {
    app_ = QtApplication::offscreen();
    if (!app_) GTEST_SKIP() << "Qt offscreen platform plugin not installed";
    std::filesystem::create_directories(pictures());
  }
  static std::string pictures() { return std::string(KOVA_BINARY_DIR) + "/ui/screens"; }

  // Every control of the screen has a widget showing its text and state.
  void expectWidgetsMatch(wizard::Screen& screen, qt::ScreenDialog& d) {
    EXPECT_EQ(str(d.windowTitle()), screen.caption());
    EXPECT_TRUE(d.windowFlags() & Qt::WindowMinimizeButtonHint);
    EXPECT_FALSE(d.windowFlags() & Qt::WindowMaximizeButtonHint);
    EXPECT_TRUE(d.isModal());
    for (const wizard::Control& c : screen.controls()) {
      SCOPED_TRACE(c.name);
      QWidget* w = d.widgetFor(c.name);
      ASSERT_NE(w, nullptr);
      EXPECT_EQ(w->isEnabled(), c.enabled);
      EXPECT_EQ(str(w->toolTip()), c.tip);
      if (auto* l = qobject_cast<QLabel*>(w); l && c.kind == wizard::ControlKind::Label) {
        EXPECT_EQ(str(l->text()), c.text);
      }
      if (auto* b = qobject_cast<QPushButton*>(w)) {
        EXPECT_EQ(str(b->text()), c.text);
      }
      if (auto* e = qobject_cast<QLineEdit*>(w)) {
        EXPECT_EQ(str(e->text()), c.text);
      }
      if (auto* k = qobject_cast<QCheckBox*>(w)) {
        EXPECT_EQ(str(k->text()), c.text);
        EXPECT_EQ(k->isChecked(), c.checked);
      }
      if (auto* p = qobject_cast<QProgressBar*>(w)) {
        EXPECT_EQ(p->value(), c.value);
      }
    }
  }

  void check(wizard::Screen& screen) {
    {
      qt::ScreenDialog d(screen, nullptr, false);
      expectWidgetsMatch(screen, d);
    }
    std::string png = pictures() + "/" + screen.name() + ".png";
    ASSERT_TRUE(saveScreenPicture(screen, png));
    EXPECT_GT(std::filesystem::file_size(png), 1000u);
  }

  std::unique_ptr<QtApplication> app_;
};

TEST_F(QtScreensTest, EachScreenShowsItsControlsAndIsPictured) {
  Harness h;
  h.session.globals.gcruta = "C:\\KOVA\\";
  h.session.globals.gcsec_ejec = "000123";
  h.session.globals.gcnombre = "MUNICIPALIDAD DISTRITAL DE DEMO";
  h.session.globals.gctipo_ue = "M";
  wizard::WelcomeScreen welcome(h.session);
  check(welcome);
  wizard::FolderScreen folder(h.session);
  check(folder);
  wizard::ConfirmScreen confirm(h.session);
  check(confirm);
  wizard::UnpackScreen unpack(h.session);
  check(unpack);
}

TEST_F(QtScreensTest, TheWelcomeWindowShowsThePictureAndEveryWindowTheIcon) {
  Harness h;
  wizard::WelcomeScreen welcome(h.session);
  qt::ScreenDialog d(welcome, nullptr, false);
  auto* picture = qobject_cast<QLabel*>(d.widgetFor("imgkova"));
  ASSERT_NE(picture, nullptr);
  EXPECT_FALSE(picture->pixmap().isNull());
  EXPECT_EQ(picture->pixmap().size(), QSize(164, 314));
  EXPECT_TRUE(picture->text().isEmpty());
  EXPECT_FALSE(d.windowIcon().isNull());
  EXPECT_EQ(d.windowIcon().availableSizes().size(), 3);
  wizard::ConfirmScreen confirm(h.session);
  qt::ScreenDialog c(confirm, nullptr, false);
  EXPECT_FALSE(c.windowIcon().isNull());
}

TEST_F(QtScreensTest, OperatorActionsReachTheScreenAndTheWidgetsFollow) {
  Harness h;
  wizard::FolderScreen folder(h.session);
  qt::ScreenDialog d(folder, nullptr, false);
  auto* check = qobject_cast<QCheckBox*>(d.widgetFor("chkbackup"));
  auto* backup = qobject_cast<QLineEdit*>(d.widgetFor("txtruta_backup"));
  auto* label7 = qobject_cast<QLabel*>(d.widgetFor("label7"));
  check->click();
  EXPECT_FALSE(folder.control("chkbackup").checked);
  EXPECT_FALSE(backup->isEnabled());
  EXPECT_EQ(str(label7->text()), "Presione Siguiente para continuar.");
  check->click();
  h.ui.cancelFolderAnswer();
  backup->setText("X:\\");
  folder.edit("txtruta_backup", "X:\\");
  qobject_cast<QPushButton*>(d.widgetFor("cmdexplorar_backup"))->click();
  EXPECT_EQ(str(backup->text()), "C:\\KOVA\\");  // cancelled chooser: the default comes back
  qobject_cast<QPushButton*>(d.widgetFor("cmdsalir"))->click();
  EXPECT_EQ(folder.outcome(), wizard::Outcome::Exit);
}

TEST_F(QtScreensTest, HostRunsAScreenUntilItClosesItself) {
  Harness h;
  wizard::ConfirmScreen confirm(h.session);
  QTimer::singleShot(50, [] {
    for (QWidget* w : QApplication::topLevelWidgets())
      if (auto* b = w->findChild<QPushButton*>("cmdsi")) b->click();
  });
  QtScreenHost host;
  host.run(confirm);
  EXPECT_EQ(confirm.outcome(), wizard::Outcome::Next);
}

}  // namespace
}  // namespace kova::ui

#endif  // KOVA_HAVE_QT_UI
