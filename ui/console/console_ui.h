// The terminal front end of the UI port, on any pair of streams (the
// process's own terminal in the programs, string streams in tests).
//
// Boxes print their title, icon name and text. Interactive mode then reads
// the answer line by line until it fits the buttons; the letters are the
// English initials, and digits pick by position, so the prompt reads the
// same whatever the language of the texts:
//   OK box          Enter (any line)
//   OK and Cancel   o / ok / 1 = OK,   c / cancel / 2 = Cancel
//   Yes and No      y / yes / 1 = Yes, n / no / 2 = No
// End of input answers Cancel, No or OK, and says so. The folder prompt
// takes a typed path; an empty line takes the start folder, and with no
// start folder (or at end of input) the chooser is cancelled.
//
// Unattended mode never reads the input: boxes are answered from the
// options (printed with "-> answer (unattended)"), the folder chooser takes
// the preset folder or is cancelled, and timed or key-bound statuses do not
// wait. Interactive timed statuses wait for the time or until a line is
// typed, through options.wait_for_input; without it they do not wait.
//
// The progress bar redraws one line with a carriage return when the output
// is a terminal, and otherwise prints one line for each tenth reached.
#pragma once

#include <chrono>
#include <functional>
#include <istream>
#include <optional>
#include <ostream>
#include <string>

#include "platform/ui.h"

namespace kova::ui {

struct ConsoleOptions {
  bool unattended = false;
  bool output_is_terminal = false;
  // Unattended answers.
  platform::BoxResult ok_cancel_answer = platform::BoxResult::Cancel;
  platform::BoxResult yes_no_answer = platform::BoxResult::No;
  std::optional<std::string> folder_answer;  // nullopt: the chooser is cancelled
  // Interactive only: waits up to the time for input; true when some is ready.
  std::function<bool(std::chrono::milliseconds)> wait_for_input;
  int bar_width = 40;
};

class ConsoleUi : public platform::UiPort {
 public:
  ConsoleUi(std::istream& in, std::ostream& out, ConsoleOptions options);

  // The bar line as printed, without the carriage return: "[####....] label".
  static std::string renderBar(int percent, int width, std::string_view label);

 protected:
  platform::BoxResult doMessageBox(const platform::BoxRequest& box) override;
  void doShowStatus(std::string_view text) override;
  void doShowStatusFor(std::string_view text, std::chrono::milliseconds duration) override;
  void doShowStatusUntilKey(std::string_view text) override;
  void doPause(std::chrono::milliseconds duration) override;
  void doClearStatus() override {}
  void doOpenProgress(std::string_view caption) override;
  void doSetProgress(int percent) override;
  void doSetProgressLabel(std::string_view text) override;
  void doCloseProgress() override;
  std::optional<std::string> doChooseFolder(const platform::FolderRequest& request) override;

 private:
  void endLine();  // finishes a redrawn progress line before other output
  std::optional<std::string> readLine();
  platform::BoxResult askBox(const platform::BoxRequest& box);
  void waitFor(std::chrono::milliseconds duration);
  void drawBar();

  std::istream& in_;
  std::ostream& out_;
  ConsoleOptions options_;
  bool mid_line_ = false;
  int percent_ = 0;
  int printed_decile_ = -1;
  std::string label_;
};

}  // namespace kova::ui
