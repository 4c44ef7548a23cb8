/*
 * Drives the console UI port through string streams and checks the answers it returns, the text it
 * prints and how much input it consumes. The unattended tests take answers from ConsoleOptions and
 * use PoisonedInput to show that the input stream stays unread. The interactive ones script the
 * operator's replies as stream content and replace the timed wait with a callback. The progress
 * tests compare the line-by-line output with the redrawing used on a terminal.
 */
#include "ui/console/console_ui.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sstream>

namespace kova::ui {
namespace {

using platform::BoxButtons;
using platform::BoxIcon;
using platform::BoxResult;
using ::testing::HasSubstr;
using ::testing::Not;

// Unattended input that fails the test if anything reads it.
class PoisonedInput : public std::istringstream {
 public:
  // The content looks like replies, so a stray read would find something to take and move the read
  // position.
  PoisonedInput() : std::istringstream("o\ny\n/from/stdin\n") {}
  // tellg() gives 0 while nothing has been extracted and -1 once the stream has failed, so reading
  // past the end shows up as well.
  bool untouched() { return tellg() == 0; }
};

TEST(ConsoleUi, UnattendedPrintsTitleAndIconAndAnswersFromTheSettings) {
  struct Case {
    BoxButtons buttons;
    // Both settings are filled in for each row, so using the wrong one shows: the last YesNo row
    // has Ok for ok_cancel and No for yes_no, and must answer No.
    BoxResult ok_cancel, yes_no, expected;
  };
  const Case cases[] = {
      {BoxButtons::Ok, BoxResult::Cancel, BoxResult::No, BoxResult::Ok},
      {BoxButtons::OkCancel, BoxResult::Ok, BoxResult::No, BoxResult::Ok},
      {BoxButtons::OkCancel, BoxResult::Cancel, BoxResult::Yes, BoxResult::Cancel},
      {BoxButtons::YesNo, BoxResult::Ok, BoxResult::Yes, BoxResult::Yes},
      {BoxButtons::YesNo, BoxResult::Ok, BoxResult::No, BoxResult::No},
      // A setting that does not fit the box falls back to the safe answer.
      {BoxButtons::OkCancel, BoxResult::Yes, BoxResult::Yes, BoxResult::Cancel},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(platform::buttonsName(c.buttons)) + " -> " +
                 std::string(platform::resultName(c.expected)));
    PoisonedInput in;
    std::ostringstream out;
    ConsoleOptions options;
    options.unattended = true;
    options.ok_cancel_answer = c.ok_cancel;
    options.yes_no_answer = c.yes_no;
    ConsoleUi ui(in, out, options);
    EXPECT_EQ(ui.messageBox("El directorio seleccionado no existe.", "Error", BoxIcon::Stop, c.buttons),
              c.expected);
    EXPECT_THAT(out.str(), HasSubstr("[Error] (stop)\nEl directorio seleccionado no existe.\n"));
    EXPECT_THAT(out.str(), HasSubstr("-> " + std::string(platform::resultName(c.expected)) +
                                     " (unattended)"));
    EXPECT_TRUE(in.untouched());
  }
}

TEST(ConsoleUi, UnattendedNeverReadsOrWaits) {
  PoisonedInput in;
  std::ostringstream out;
  ConsoleOptions options;
  options.unattended = true;
  options.folder_answer = "/srv/kova";
  bool waited = false;
  // The assignment is also the return value, so a call would leave a trace in waited and report
  // input as having arrived.
  options.wait_for_input = [&](std::chrono::milliseconds) { return waited = true; };
  ConsoleUi ui(in, out, options);

  EXPECT_EQ(ui.chooseFolder({"Ruta raíz del KOVA :", "Selecione el directorio de instalación", ""}),
            "/srv/kova");
  ui.showStatusFor("Actualización en proceso... ", std::chrono::seconds(10));
  ui.showStatusUntilKey("No existe indice : X");
  ui.pause(std::chrono::seconds(5));

  EXPECT_FALSE(waited);
  EXPECT_TRUE(in.untouched());
  EXPECT_THAT(out.str(), HasSubstr("[Selecione el directorio de instalación]\nRuta raíz del KOVA :\n"
                                   "-> /srv/kova (unattended)"));
  EXPECT_THAT(out.str(), HasSubstr("* Actualización en proceso... \n"));
  EXPECT_THAT(out.str(), HasSubstr("* No existe indice : X\n"));

  // The copy stays unattended; with no folder answer set, the chooser must return nullopt, as for
  // a cancelled dialog, and not turn to the input.
  ConsoleOptions cancel = options;
  cancel.folder_answer.reset();
  ConsoleUi ui2(in, out, cancel);
  EXPECT_EQ(ui2.chooseFolder({"p", "t", ""}), std::nullopt);
}

// Each input is all the operator types. Case and surrounding spaces do not matter, and a number
// picks a button by position: in "x\n\n2\n" the x and the empty line are refused and 2 selects
// Cancel. When the input ends without a usable reply, the box gets Cancel or No.
TEST(ConsoleUi, InteractiveReadsAnswersFromTheStream) {
  struct Case {
    BoxButtons buttons;
    const char* input;
    BoxResult expected;
  };
  const Case cases[] = {
      {BoxButtons::Ok, "\n", BoxResult::Ok},
      {BoxButtons::OkCancel, "c\n", BoxResult::Cancel},
      {BoxButtons::OkCancel, "  OK \n", BoxResult::Ok},
      {BoxButtons::OkCancel, "x\n\n2\n", BoxResult::Cancel},  // asks again until it fits
      {BoxButtons::YesNo, "Y\n", BoxResult::Yes},
      {BoxButtons::YesNo, "no\n", BoxResult::No},
      {BoxButtons::YesNo, "s\n", BoxResult::No},  // end of input after an unknown reply
      {BoxButtons::OkCancel, "", BoxResult::Cancel},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(platform::buttonsName(c.buttons)) + " with \"" + c.input + "\"");
    std::istringstream in(c.input);
    std::ostringstream out;
    ConsoleUi ui(in, out, {});
    EXPECT_EQ(ui.messageBox("Se eliminará la carpeta B ya existente", "Advertencia",
                            BoxIcon::Exclamation, c.buttons),
              c.expected);
    EXPECT_THAT(out.str(), HasSubstr("[Advertencia] (exclamation)\nSe eliminará la carpeta B ya existente\n"));
  }
}

// An empty line accepts the start folder, or cancels if there is none. End of input cancels even
// when a start folder is given, so the two must be kept apart.
TEST(ConsoleUi, InteractiveFolderPromptTakesTypedDefaultOrCancel) {
  struct Case {
    const char* input;
    const char* start;
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {"/srv/kova\n", "/home", "/srv/kova"},
      {"\n", "/home", "/home"},
      {"\n", "", std::nullopt},
      {"", "/home", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    std::istringstream in(c.input);
    std::ostringstream out;
    ConsoleUi ui(in, out, {});
    EXPECT_EQ(ui.chooseFolder({"Ruta destino :", "Selecione el directorio de destino", c.start}), c.expected);
    EXPECT_THAT(out.str(), HasSubstr("Ruta destino :"));
  }
}

TEST(ConsoleUi, InteractiveTimedStatusWaitsAndAKeyEndsIt) {
  std::istringstream in("\nrest\n");
  std::ostringstream out;
  std::vector<long long> waits;
  ConsoleOptions options;
  // Stands in for the wait, so the test takes no real time, and notes the length it was asked for.
  options.wait_for_input = [&](std::chrono::milliseconds ms) {
    waits.push_back(ms.count());
    return true;  // the operator pressed Enter
  };
  ConsoleUi ui(in, out, options);
  ui.showStatusFor("Error al grabar el archivo : A", std::chrono::seconds(2));
  EXPECT_EQ(waits, std::vector<long long>{2000});
  std::string left;
  // The input is an empty line and then "rest". If the key press were left unread, this would get
  // the empty line; if too much were read, "rest" would be gone.
  std::getline(in, left);
  EXPECT_EQ(left, "rest");  // the key press consumed only its own line
}

// Filled cells are rounded down: 55% of 10 cells is 5.5 and draws 5. A value of 130 is drawn as
// 100, and a label that is not empty takes the place of the percentage after one space.
TEST(ConsoleUi, ProgressBarRendersZeroToHundred) {
  EXPECT_EQ(ConsoleUi::renderBar(0, 10, ""), "[..........] 0%");
  EXPECT_EQ(ConsoleUi::renderBar(55, 10, ""), "[#####.....] 55%");
  EXPECT_EQ(ConsoleUi::renderBar(100, 10, "       100%"), "[##########]        100%");
  EXPECT_EQ(ConsoleUi::renderBar(130, 4, ""), "[####] 100%");
}

TEST(ConsoleUi, ProgressPrintsOneLinePerTenthWhenNotATerminal) {
  std::istringstream in;
  std::ostringstream out;
  ConsoleOptions options;
  options.bar_width = 10;
  ConsoleUi ui(in, out, options);
  ui.openProgress("Respaldo");
  // 101 calls must give 11 bar lines. After the caption at index 0, the line for p is at p / 10 +
  // 1, so 50 is at 6 and 100 at 11.
  for (int p = 0; p <= 100; ++p) ui.setProgress(p);
  ui.closeProgress();
  std::istringstream lines(out.str());
  std::vector<std::string> got;
  for (std::string l; std::getline(lines, l);) got.push_back(l);
  ASSERT_EQ(got.size(), 12u);  // caption + 0, 10, ..., 100
  EXPECT_EQ(got[0], "Respaldo");
  EXPECT_EQ(got[1], "[..........] 0%");
  EXPECT_EQ(got[6], "[#####.....] 50%");
  EXPECT_EQ(got[11], "[##########] 100%");
  EXPECT_THAT(out.str(), Not(HasSubstr("\r")));
}

TEST(ConsoleUi, ProgressRedrawsOneLineOnATerminal) {
  std::istringstream in;
  std::ostringstream out;
  ConsoleOptions options;
  options.output_is_terminal = true;
  options.bar_width = 4;
  ConsoleUi ui(in, out, options);
  ui.openProgress("");
  ui.setProgress(50);
  ui.setProgressLabel("50%!");
  ui.showStatus("Respaldando archivo : ...\\Data\\users.dbf");
  // Each draw starts with a carriage return and ends in three spaces, which can cover the tail of
  // a longer earlier draw. The label changes the text but keeps the bar at 2 of 4 cells. The
  // status first ends the bar's line, so it starts on a new one; the empty caption prints nothing.
  EXPECT_EQ(out.str(), "\r[##..] 50%   \r[##..] 50%!   \n* Respaldando archivo : ...\\Data\\users.dbf\n");
}

}  // namespace
}  // namespace kova::ui
