/*
 * Tests the scripted port through the public calls that code under test would use, with answers
 * queued before the dialogs that consume them. The first tests cover recording, matching answers
 * and the two kinds of throw. The UiLog tests attach a StreamUiLog to the same port, or write to
 * it directly, and compare the text it produces.
 */
#include "ui/scripted/scripted_ui.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sstream>

namespace kova::ui {
namespace {

using platform::BoxButtons;
using platform::BoxIcon;
using platform::BoxResult;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using Kind = ScriptedUi::Kind;

TEST(ScriptedUi, RecordsEveryCallInOrderAndAnswersFromTheQueue) {
  ScriptedUi ui;
  // The order must match the dialogs below: the box takes Yes, the first chooser the folder, the
  // second the cancellation.
  ui.answer(BoxResult::Yes).chooseFolderAnswer("/srv/kova").cancelFolderAnswer();

  ui.showStatus("Validando ruta...");
  EXPECT_EQ(ui.messageBox("¿Continuar?", "Proceso", BoxIcon::Question, BoxButtons::YesNo),
            BoxResult::Yes);
  EXPECT_EQ(ui.chooseFolder({"Ruta raíz del KOVA :", "Selecione el directorio de instalación", ""}),
            "/srv/kova");
  EXPECT_EQ(ui.chooseFolder({"Destino :", "Selecione el directorio de destino", "/tmp"}), std::nullopt);
  ui.openProgress("Respaldo");
  ui.setProgress(150);
  ui.setProgressLabel("       100%");
  ui.showStatusFor("Error al grabar el archivo : X", std::chrono::seconds(2));
  ui.clearStatus();

  std::vector<Kind> kinds;
  for (const auto& c : ui.calls()) kinds.push_back(c.kind);
  EXPECT_THAT(kinds, ElementsAre(Kind::Status, Kind::Box, Kind::Folder, Kind::Folder,
                                 Kind::ProgressOpen, Kind::Progress, Kind::ProgressLabel,
                                 Kind::StatusFor, Kind::ClearStatus));
  // A reference into the recorded calls, usable here because nothing more is recorded after it is
  // taken.
  const auto& box = ui.lastBox();
  EXPECT_EQ(box.title, "Proceso");
  EXPECT_EQ(box.text, "¿Continuar?");
  EXPECT_EQ(box.icon, BoxIcon::Question);
  EXPECT_EQ(box.buttons, BoxButtons::YesNo);
  // Indexes follow the list of kinds above: 3 is the second chooser and 7 the timed status, whose
  // two seconds are held as 2000 ms.
  EXPECT_EQ(ui.calls()[3].start_folder, "/tmp");
  EXPECT_EQ(ui.calls()[7].millis, 2000);
  EXPECT_THAT(ui.statusTexts(), ElementsAre("Validando ruta...", "Error al grabar el archivo : X"));
  EXPECT_THAT(ui.progressValues(), ElementsAre(100));  // clamped
  EXPECT_EQ(ui.pendingAnswers(), 0u);
}

// Covers the ways the front of the queue can fail a box: nothing there, a result its buttons do
// not offer, or an answer meant for a chooser.
TEST(ScriptedUi, UnexpectedBoxFailsWithTheBoxText) {
  struct Case {
    const char* name;
    // Run on a new ScriptedUi for each row, so no leftover answer or recorded call reaches the
    // next one.
    std::function<void(ScriptedUi&)> queue;
    BoxButtons buttons;
  };
  const Case cases[] = {
      {"nothing queued", [](ScriptedUi&) {}, BoxButtons::Ok},
      {"yes for ok/cancel", [](ScriptedUi& ui) { ui.answer(BoxResult::Yes); }, BoxButtons::OkCancel},
      {"ok for yes/no", [](ScriptedUi& ui) { ui.answer(BoxResult::Ok); }, BoxButtons::YesNo},
      {"folder queued", [](ScriptedUi& ui) { ui.chooseFolderAnswer("/x"); }, BoxButtons::Ok},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedUi ui;
    c.queue(ui);
    // Caught by hand because the text of the exception is checked, not just its type.
    try {
      ui.messageBox("No hay espacio suficiente en disco.", "Advertencia", BoxIcon::Exclamation, c.buttons);
      ADD_FAILURE() << "no throw";
    } catch (const UnexpectedBox& e) {
      EXPECT_THAT(e.what(), HasSubstr("No hay espacio suficiente en disco."));
      EXPECT_THAT(e.what(), HasSubstr("Advertencia"));
    }
    EXPECT_EQ(ui.unexpected().size(), 1u);
    EXPECT_EQ(ui.boxes().size(), 1u);  // still recorded
  }
}

TEST(ScriptedUi, UnexpectedFolderChooserIsDistinct) {
  ScriptedUi ui;
  ui.answer(BoxResult::Ok);
  EXPECT_THROW(ui.chooseFolder({"Ruta :", "Selecione", ""}), UnexpectedFolderChooser);
  EXPECT_EQ(ui.pendingAnswers(), 1u);  // the box answer waits for its box
  // Shows that the failed chooser did not use up the queued Ok. The buttons are left to their
  // default, which that answer fits.
  EXPECT_EQ(ui.messageBox("x", "y", BoxIcon::Information), BoxResult::Ok);
}

TEST(UiLog, CopiesEveryShownThingWithTimeStamps) {
  std::ostringstream out;
  // A fixed clock makes the whole output predictable, so it can be compared as one string. The log
  // is declared before ui and so outlives the pointer that ui is given.
  platform::StreamUiLog log(out, [] { return std::string("2026-12-20 10:00:00"); });
  ScriptedUi ui;
  ui.setLog(&log);
  ui.answer(BoxResult::Cancel).chooseFolderAnswer("/srv/kova");

  ui.showStatus("Validando ruta...");
  ui.messageBox("Línea uno\nLínea dos", "Error", BoxIcon::Stop, BoxButtons::OkCancel);
  ui.openProgress("Respaldo");
  // Steps of 5 make 21 calls but 11 log lines: 0, 10 and so on up to 100, with 5, 15 and the like
  // left out.
  for (int p = 0; p <= 100; p += 5) ui.setProgress(p);
  ui.chooseFolder({"Ruta :", "Selecione", ""});
  ui.logText("text", "Bienvenido");

  // Each line of a box's text gets its own time stamp and kind, with title, icon and buttons on
  // the first alone. An answer follows its dialog on a separate line.
  EXPECT_EQ(out.str(),
            "2026-12-20 10:00:00 status: Validando ruta...\n"
            "2026-12-20 10:00:00 box: Error [stop, ok/cancel] Línea uno\n"
            "2026-12-20 10:00:00 box: Línea dos\n"
            "2026-12-20 10:00:00 answer: cancel\n"
            "2026-12-20 10:00:00 progress: Respaldo\n"
            "2026-12-20 10:00:00 progress: 0%\n"
            "2026-12-20 10:00:00 progress: 10%\n"
            "2026-12-20 10:00:00 progress: 20%\n"
            "2026-12-20 10:00:00 progress: 30%\n"
            "2026-12-20 10:00:00 progress: 40%\n"
            "2026-12-20 10:00:00 progress: 50%\n"
            "2026-12-20 10:00:00 progress: 60%\n"
            "2026-12-20 10:00:00 progress: 70%\n"
            "2026-12-20 10:00:00 progress: 80%\n"
            "2026-12-20 10:00:00 progress: 90%\n"
            "2026-12-20 10:00:00 progress: 100%\n"
            "2026-12-20 10:00:00 folder: Selecione: Ruta :\n"
            "2026-12-20 10:00:00 answer: /srv/kova\n"
            "2026-12-20 10:00:00 text: Bienvenido\n");
}

TEST(UiLog, DefaultClockWritesLocalDateAndTime) {
  std::ostringstream out;
  platform::StreamUiLog log(out);
  log.write("status", "x");
  // The time varies, so its shape is checked; MatchesRegex must match the whole string, which also
  // rules out a second line.
  EXPECT_THAT(out.str(), ::testing::MatchesRegex("[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} status: x\n"));
}

}  // namespace
}  // namespace kova::ui
