// The wizard's screens as Qt windows on the offscreen platform: each one is
// built, its widgets checked against the screen's controls, operator actions
// are forwarded, and a PNG of it is saved beside the test program's output
// (<build>/ui/screens/<screen>.png).
#ifdef KOVA_HAVE_QT_UI

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <cmath>
#include <filesystem>
#include <memory>

#include "ui/qt/qt_application.h"
#include "ui/qt/screens/qt_screen_host.h"
#include "ui/qt/screens/screen_dialog.h"
#include "wizard/confirm_screen.h"
#include "wizard/folder_screen.h"
#include "wizard/process_screen.h"
#include "wizard/tests/support.h"
#include "wizard/unpack_screen.h"
#include "wizard/welcome_screen.h"

namespace kova::ui {
namespace {

using wizard::test::Harness;

std::string str(const QString& s) { return s.toUtf8().toStdString(); }

// Each test gets its own application object in app_, which outlives the dialogs because those are
// locals of the test body.
class QtScreensTest : public ::testing::Test {
 protected:
  void SetUp() override {
    app_ = QtApplication::offscreen();
    // GTEST_SKIP returns from SetUp and the test body is not run, so the tests need not check app_
    // themselves.
    if (!app_) GTEST_SKIP() << "Qt offscreen platform plugin not installed";
    std::filesystem::create_directories(pictures());
  }

  // Every control of the screen has a widget showing its text and state.
  void expectWidgetsMatch(wizard::Screen& screen, qt::ScreenDialog& d) {
    EXPECT_EQ(str(d.windowTitle()), screen.caption());
    EXPECT_TRUE(d.windowFlags() & Qt::WindowMinimizeButtonHint);
    EXPECT_FALSE(d.windowFlags() & Qt::WindowMaximizeButtonHint);
    EXPECT_TRUE(d.isModal());
    for (const wizard::Control& c : screen.controls()) {
      SCOPED_TRACE(c.name);
      QWidget* w = d.widgetFor(c.name);
      // Stops this helper before the null pointer is used below; the calling test itself carries
      // on.
      ASSERT_NE(w, nullptr);
      // Visibility is not compared, because check() calls this before the dialog is shown, when
      // isVisible() is false for every widget.
      EXPECT_EQ(w->isEnabled(), c.enabled);
      EXPECT_EQ(str(w->toolTip()), c.tip);
      // Picture controls are QLabels too, so the kind is tested as well as the widget's class.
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

  // Pictures go to <build>/ui/screens/<scale>/, the scale in percent (100, 150).
  static std::string pictures() {
    // Rounded because the ratio is a floating-point number: 1.0 gives 100 and 1.5 gives 150, so
    // pictures taken at different scales do not overwrite each other.
    int scale = static_cast<int>(std::lround(qApp->devicePixelRatio() * 100));
    return std::string(KOVA_BINARY_DIR) + "/ui/screens/" + std::to_string(scale);
  }

  // Lays the window out as it is shown, checks that every text fits, and
  // saves its picture as <screen>[-state].png.
  void snap(qt::ScreenDialog& d, const wizard::Screen& screen, const std::string& state = "") {
    // With this attribute show() lays the window out without putting it on the screen. The pending
    // events are then handled, so the sizes are settled before they are measured.
    d.setAttribute(Qt::WA_DontShowOnScreen);
    d.show();
    QApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    expectTextsFit(d);
    std::string png = pictures() + "/" + screen.name() + (state.empty() ? "" : "-" + state) + ".png";
    // Must hold before the size is read, since file_size throws when the file does not exist.
    ASSERT_TRUE(d.grab().save(QString::fromStdString(png), "PNG")) << png;
    EXPECT_GT(std::filesystem::file_size(png), 1000u);
  }

  // No text is cut: wrapped labels have the height their text needs, others
  // and buttons the width, and everything lies inside the fixed window.
  static void expectTextsFit(QDialog& d) {
    const QRect inside = d.rect();
    for (QWidget* w : d.findChildren<QWidget*>()) {
      // Unnamed helpers such as the separator lines are passed over, and so are hidden widgets,
      // whose geometry says nothing about what the operator sees.
      if (!w->isVisible() || w->objectName().isEmpty()) continue;
      SCOPED_TRACE(str(w->objectName()));
      // A widget's position is relative to its parent, and the title labels sit inside the header
      // band, so it is translated to the dialog before the comparison.
      QRect r(w->mapTo(&d, QPoint(0, 0)), w->size());
      EXPECT_TRUE(inside.contains(r)) << r.x() << "," << r.y() << " " << r.width() << "x" << r.height();
      if (auto* l = qobject_cast<QLabel*>(w); l && !l->text().isEmpty()) {
        // A wrapped label can be narrower than its text, so its height at the present width is
        // what counts; an unwrapped one is judged by width.
        if (l->wordWrap()) EXPECT_LE(l->heightForWidth(l->width()), l->height());
        else EXPECT_LE(l->sizeHint().width(), l->width());
      }
      if (auto* b = qobject_cast<QAbstractButton*>(w); b && !b->text().isEmpty()) {
        EXPECT_LE(b->sizeHint().width(), b->width());
      }
    }
  }

  // The dialog is built without starting the screen's work. Its destructor empties the screen's
  // repaint hook, so a test that sets a hook of its own must do so after calling this.
  void check(wizard::Screen& screen, const std::string& state = "") {
    qt::ScreenDialog d(screen, nullptr, false);
    expectWidgetsMatch(screen, d);
    snap(d, screen, state);
  }

  std::unique_ptr<QtApplication> app_;
};

// The screens run in the wizard's order on one shared session, so what the folder step stores is
// there for the later ones.
TEST_F(QtScreensTest, EachScreenInItsStatesIsPicturedWithEveryTextInPlace) {
  wizard::Payload p = wizard::test::basicPayload();
  for (int i = 0; i < 8; ++i)
    p.sys_archivos_comunes.push_back({"file" + std::to_string(i) + ".frx", wizard::test::bytes("x"), "frx", "T"});
  p.sys_empaquetados = {{"*.frx", "", "", "Reports\\"}};
  Harness h(p);
  std::string dir = h.install();
  for (int i = 0; i < 8; ++i)
    wizard::test::writeFile(std::filesystem::path(dir) / "Bitmaps" / ("b" + std::to_string(i) + ".bmp"), "b");
  h.session.globals.gcnombre = "MUNICIPALIDAD DISTRITAL DE DEMO";
  wizard::WelcomeScreen welcome(h.session);
  check(welcome);
  {
    wizard::FolderScreen folder(h.session);
    check(folder);
    folder.setChecked("chkbackup", false);
    check(folder, "sin-respaldo");
  }
  {
    wizard::FolderScreen folder(h.session);
    folder.edit("txtruta_cli", dir);
    folder.edit("txtruta_backup", (h.root / "bk").string());
    h.free = 0;
    h.ui.answer(platform::BoxResult::Ok);
    folder.click("cmdsiguiente");
    // Confirms that the click with no free space led to the red status text, so the picture taken
    // next shows the intended state.
    ASSERT_EQ(folder.control("lbestado_copia").color, wizard::TextColor::Red);
    check(folder, "sin-espacio");
    // The ULL suffix is needed because shifting a 32-bit int by 40 places is undefined.
    h.free = 1ULL << 40;
    qt::ScreenDialog d(folder, nullptr, false);
    bool taken = false;
    // Replaces the hook the dialog installed when it was built, so it has to refresh the widget
    // itself. The flag limits it to one picture, at the first repaint with the bar at 50 or more:
    // with values 25, 50 and 75 it would be taken at 50.
    folder.setRepaint([&](const wizard::Control& c) {
      d.refresh(c);
      if (!taken && c.name == "progressbar" && c.value >= 50) {
        taken = true;
        snap(d, folder, "respaldando");
      }
    });
    // The copy runs inside this click, so the hook has done its work by the time taken is checked.
    folder.click("cmdsiguiente");
    EXPECT_TRUE(taken);
  }
  wizard::ConfirmScreen confirm(h.session);
  check(confirm);
  {
    wizard::UnpackScreen unpack(h.session);
    check(unpack);
    // Built after check(unpack) has finished, since the dialog in there clears the hook when it is
    // destroyed.
    qt::ScreenDialog d(unpack, nullptr, false);
    bool taken = false;
    unpack.setRepaint([&](const wizard::Control& c) {
      d.refresh(c);
      if (!taken && c.name == "progressbar" && c.value >= 50) {
        taken = true;
        snap(d, unpack, "desempaquetando");
      }
    });
    // Called directly because the dialog was built with run_on_show false and will not do it.
    unpack.shown();
    EXPECT_TRUE(taken);
  }
  {
    // The steps are handed to the constructor before the screen exists, so the lambda captures
    // this pointer by reference and reads it when the step runs, after it has been set.
    wizard::ProcessScreen* shown = nullptr;
    wizard::PostInstallSteps steps;
    steps.regenerateData = [&] { check(*shown, "procesando"); };
    h.session.globals.gngenera = 1;
    wizard::ProcessScreen process(h.session, steps);
    shown = &process;
    check(process);
    process.shown();
    check(process, "finalizado");
  }
}

TEST_F(QtScreensTest, EnterIsSiguienteAndTabGoesTopToBottom) {
  Harness h;
  wizard::FolderScreen folder(h.session);
  qt::ScreenDialog d(folder, nullptr, false);
  EXPECT_TRUE(qobject_cast<QPushButton*>(d.widgetFor("cmdsiguiente"))->isDefault());
  EXPECT_FALSE(qobject_cast<QPushButton*>(d.widgetFor("cmdsalir"))->isDefault());
  std::vector<std::string> order;
  QWidget* w = d.widgetFor("txtruta_cli");
  // Follows Qt's own focus chain from the first text box and steps over widgets without focus or
  // name, such as labels. Seven stops cover each input and button of the screen.
  for (int i = 0; i < 7; ++i, w = w->nextInFocusChain()) {
    while (w->focusPolicy() == Qt::NoFocus || w->objectName().isEmpty()) w = w->nextInFocusChain();
    order.push_back(str(w->objectName()));
  }
  EXPECT_EQ(order, (std::vector<std::string>{"txtruta_cli", "cmdexplorar", "chkbackup", "txtruta_backup",
                                             "cmdexplorar_backup", "cmdsiguiente", "cmdsalir"}));
  wizard::ConfirmScreen confirm(h.session);
  qt::ScreenDialog c(confirm, nullptr, false);
  // The default button is picked by its text, so cmdsi qualifies here as cmdsiguiente does on the
  // folder screen.
  EXPECT_TRUE(qobject_cast<QPushButton*>(c.widgetFor("cmdsi"))->isDefault());
  EXPECT_EQ(c.size(), d.size());  // every screen the same fixed size
  // Equal minimum and maximum sizes are how a fixed size shows in Qt.
  EXPECT_EQ(c.minimumSize(), c.maximumSize());
}

TEST_F(QtScreensTest, TheWelcomeWindowShowsThePictureAndEveryWindowTheIcon) {
  Harness h;
  wizard::WelcomeScreen welcome(h.session);
  qt::ScreenDialog d(welcome, nullptr, false);
  auto* picture = qobject_cast<QLabel*>(d.widgetFor("imgkova"));
  ASSERT_NE(picture, nullptr);
  EXPECT_FALSE(picture->pixmap().isNull());
  EXPECT_EQ(picture->pixmap().size(), QSize(164, 314));
  // A QLabel drops its pixmap when it is given a text, so an empty text confirms that the refresh
  // left the picture alone.
  EXPECT_TRUE(picture->text().isEmpty());
  EXPECT_FALSE(d.windowIcon().isNull());
  // One entry is expected for each image in the icon file, which shows that reading did not stop
  // at the first.
  EXPECT_EQ(d.windowIcon().availableSizes().size(), 3);
  wizard::ConfirmScreen confirm(h.session);
  qt::ScreenDialog c(confirm, nullptr, false);
  EXPECT_FALSE(c.windowIcon().isNull());
  // Message boxes and status windows take the program's icon.
  useProgramIcon(h.session.picture("kovaprog.ico"));
  EXPECT_EQ(QApplication::windowIcon().availableSizes().size(), 3);
}

TEST_F(QtScreensTest, OperatorActionsReachTheScreenAndTheWidgetsFollow) {
  Harness h;
  wizard::FolderScreen folder(h.session);
  qt::ScreenDialog d(folder, nullptr, false);
  auto* check = qobject_cast<QCheckBox*>(d.widgetFor("chkbackup"));
  auto* backup = qobject_cast<QLineEdit*>(d.widgetFor("txtruta_backup"));
  auto* label7 = qobject_cast<QLabel*>(d.widgetFor("label7"));
  // A real click goes through the signal to the screen and back through the refresh, so the checks
  // below cover both directions.
  check->click();
  EXPECT_FALSE(folder.control("chkbackup").checked);
  EXPECT_FALSE(backup->isEnabled());
  EXPECT_EQ(str(label7->text()), "Presione Siguiente para continuar.");
  check->click();
  h.ui.cancelFolderAnswer();
  // setText does not emit textEdited, so the screen would not learn of this value; the next line
  // gives it the same text directly.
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
  // Set up before run(), which blocks. The timer fires inside the dialog's own event loop and
  // finds the button by the control name it carries as object name; without that click run() would
  // not return.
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
