// Builds each Qt widget of the UI port on the offscreen platform, without
// running a modal loop, and checks what Qt holds. Compiled only where the Qt
// front end is built.
#ifdef KOVA_HAVE_QT_UI

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "ui/qt/qt_application.h"
#include "ui/qt/qt_ui.h"

namespace kova::ui {
namespace {

using platform::BoxButtons;
using platform::BoxIcon;
using ::testing::ElementsAre;
using ::testing::UnorderedElementsAre;

// Gives each test its own application object, since Qt widgets cannot be created without one.
class QtUiTest : public ::testing::Test {
 protected:
  // A skip in SetUp() keeps GoogleTest from running the test body, so no widget is built when
  // offscreen() returns null.
  void SetUp() override {
    app_ = QtApplication::offscreen();
    if (!app_) GTEST_SKIP() << "Qt offscreen platform plugin not installed";
  }
  // Destroyed with the fixture after each test, before the next SetUp() makes another; Qt allows
  // one application object at a time.
  std::unique_ptr<QtApplication> app_;
};

TEST_F(QtUiTest, MessageBoxesCarryIconTitleTextAndButtons) {
  struct Case {
    BoxIcon icon;
    BoxButtons buttons;
    std::vector<std::string> expected_buttons;
    const char* default_button;
    const char* escape_button;
  };
  const Case cases[] = {
      {BoxIcon::Stop, BoxButtons::Ok, {"ok"}, "", "ok"},
      {BoxIcon::Question, BoxButtons::OkCancel, {"ok", "cancel"}, "ok", "cancel"},
      {BoxIcon::Exclamation, BoxButtons::YesNo, {"yes", "no"}, "yes", "no"},
      {BoxIcon::Information, BoxButtons::Ok, {"ok"}, "", "ok"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(platform::iconName(c.icon)));
    // The tags in the text must come back unchanged, as folder names and messages are data and not
    // markup.
    auto view = QtUi::describeBox({"Se eliminará la carpeta <b>B</b> ya existente", "Advertencia", c.icon, c.buttons});
    EXPECT_EQ(view.title, "Advertencia");
    EXPECT_EQ(view.text, "Se eliminará la carpeta <b>B</b> ya existente");
    EXPECT_EQ(view.icon, platform::iconName(c.icon));
    // Compared without order, because Qt arranges message box buttons by platform style.
    EXPECT_THAT(view.buttons, ::testing::UnorderedElementsAreArray(c.expected_buttons));
    EXPECT_EQ(view.escape_button, c.escape_button);
    // An empty string in a row means that nothing is expected of the default button; the
    // one-button rows use it.
    if (*c.default_button) {
      EXPECT_EQ(view.default_button, c.default_button);
    }
  }
}

TEST_F(QtUiTest, FolderDialogShowsPromptTitleAndStart) {
  auto view = QtUi::describeFolderDialog(
      {"Ruta raíz del KOVA :", "Selecione el directorio de instalación", KOVA_TESTDATA});
  EXPECT_EQ(view.title, "Selecione el directorio de instalación");
  EXPECT_EQ(view.prompt, "Ruta raíz del KOVA :");
  EXPECT_EQ(view.start_folder, KOVA_TESTDATA);
  EXPECT_TRUE(view.folders_only);
}

TEST_F(QtUiTest, StatusAndProgressWindowsShowAndGo) {
  QtUi ui;
  ui.showStatus("Validando ruta...");
  EXPECT_TRUE(ui.statusView().visible);
  EXPECT_EQ(ui.statusView().text, "Validando ruta...");
  // Returns after the time is up, so the next line can check at once that the window has gone. One
  // millisecond keeps the test short.
  ui.showStatusFor("Error al grabar el archivo : A", std::chrono::milliseconds(1));
  EXPECT_FALSE(ui.statusView().visible);  // a timed status goes when its time is up
  // Shown again because the timed status left nothing visible for clearStatus() to hide.
  ui.showStatus("Ruta OK...");
  ui.clearStatus();
  EXPECT_FALSE(ui.statusView().visible);

  ui.openProgress("Respaldo");
  ui.setProgress(42);
  ui.setProgressLabel("        42%");
  // A copy of the state at this moment; the check after closeProgress() has to ask for a new view.
  auto progress = ui.progressView();
  EXPECT_TRUE(progress.visible);
  EXPECT_EQ(progress.caption, "Respaldo");
  EXPECT_EQ(progress.value, 42);
  EXPECT_EQ(progress.label, "        42%");
  ui.closeProgress();
  EXPECT_FALSE(ui.progressView().visible);
}

}  // namespace
}  // namespace kova::ui

#endif  // KOVA_HAVE_QT_UI
