/*
 * Runs the user interface as text on a pair of streams, reading answers from one and writing to
 * the other. Output that starts a new line first goes through endLine, since a terminal progress
 * bar leaves the cursor on its own line. Questions take one of two paths: unattended mode answers
 * from the options without touching the input, and interactive mode reads whole lines. The
 * progress methods share the percent, the label and the last printed tenth, which opening a bar
 * resets.
 */
#include "ui/console/console_ui.h"

#include <algorithm>
#include <cctype>
#include "platform/text.h"

namespace text = kova::platform::text;

namespace kova::ui {

using platform::BoxButtons;
using platform::BoxResult;

namespace {

// Trims both ends and lowers the case, so " Yes " and a reply ending in a carriage return still
// match. The casts to unsigned char matter because the character functions are undefined for
// negative values. A blank string is emptied by the first erase, and the second then does nothing.
std::string trimLower(std::string s) {
  auto notSpace = [](unsigned char c) { return !std::isspace(c); };
  s.erase(s.begin(), std::find_if(s.begin(), s.end(), notSpace));
  s.erase(std::find_if(s.rbegin(), s.rend(), notSpace).base(), s.end());
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Expects a reply already passed through trimLower. No value means the reply does not fit the
// buttons, and askBox then prompts again.
std::optional<BoxResult> parseAnswer(BoxButtons buttons, const std::string& reply) {
  switch (buttons) {
    case BoxButtons::Ok: return BoxResult::Ok;
    case BoxButtons::OkCancel:
      if (reply == "o" || reply == "ok" || reply == "1") return BoxResult::Ok;
      if (reply == "c" || reply == "cancel" || reply == "2") return BoxResult::Cancel;
      return std::nullopt;
    case BoxButtons::YesNo:
      if (reply == "y" || reply == "yes" || reply == "1") return BoxResult::Yes;
      if (reply == "n" || reply == "no" || reply == "2") return BoxResult::No;
      return std::nullopt;
  }
  return std::nullopt;
}

std::string_view promptFor(BoxButtons buttons) {
  switch (buttons) {
    case BoxButtons::Ok: return "[Enter] OK: ";
    case BoxButtons::OkCancel: return "[O]K / [C]ancel: ";
    case BoxButtons::YesNo: return "[Y]es / [N]o: ";
  }
  return "";
}

// The answer when nobody can choose: it declines wherever the box offers a way to decline. Both
// askBox and the unattended fallback in doMessageBox rely on it.
BoxResult answerAtEnd(BoxButtons buttons) {
  switch (buttons) {
    case BoxButtons::Ok: return BoxResult::Ok;
    case BoxButtons::OkCancel: return BoxResult::Cancel;
    case BoxButtons::YesNo: return BoxResult::No;
  }
  return BoxResult::Cancel;
}

}  // namespace

ConsoleUi::ConsoleUi(std::istream& in, std::ostream& out, ConsoleOptions options)
    : in_(in), out_(out), options_(std::move(options)) {
  // A negative width would become a huge count when renderBar converts it to an unsigned size.
  options_.bar_width = std::max(options_.bar_width, 1);
}

// The division rounds down, so the bar looks full only at 100: at width 40, 37 percent gives 14
// marks and 26 dots, and 99 percent gives 39 marks. A label takes the place of the percent figure
// rather than joining it.
std::string ConsoleUi::renderBar(int percent, int width, std::string_view label) {
  percent = std::clamp(percent, 0, 100);
  const int filled = percent * width / 100;
  std::string line = "[";
  line.append(static_cast<std::size_t>(filled), '#');
  line.append(static_cast<std::size_t>(width - filled), '.');
  line += "] ";
  if (label.empty()) {
    line += std::to_string(percent) + "%";
  } else {
    line += label;
  }
  return line;
}

void ConsoleUi::endLine() {
  if (mid_line_) {
    out_ << '\n';
    mid_line_ = false;
  }
}

// No value means that nothing more could be read. An empty line comes back as an empty string, and
// callers treat the two differently.
std::optional<std::string> ConsoleUi::readLine() {
  std::string line;
  if (!std::getline(in_, line)) return std::nullopt;
  return line;
}

BoxResult ConsoleUi::doMessageBox(const platform::BoxRequest& box) {
  endLine();
  out_ << "\n[" << box.title << "] (" << platform::iconName(box.icon) << ")\n" << box.text << '\n';
  if (options_.unattended) {
    // Stands as it is for an OK box, which has no setting of its own.
    BoxResult result = BoxResult::Ok;
    if (box.buttons == BoxButtons::OkCancel) result = options_.ok_cancel_answer;
    if (box.buttons == BoxButtons::YesNo) result = options_.yes_no_answer;
    // Settings made for the other kind of box fall back to the safe answer.
    if (!platform::resultFits(box.buttons, result)) result = answerAtEnd(box.buttons);
    out_ << "-> " << platform::resultName(result) << " (unattended)\n";
    out_.flush();
    return result;
  }
  return askBox(box);
}

BoxResult ConsoleUi::askBox(const platform::BoxRequest& box) {
  // Each pass either consumes a line or meets the end of input, which returns, so bad replies
  // cannot loop forever on a finished stream.
  for (;;) {
    out_ << promptFor(box.buttons);
    out_.flush();
    auto line = readLine();
    if (!line) {
      BoxResult result = answerAtEnd(box.buttons);
      out_ << "\n-> " << platform::resultName(result) << " (end of input)\n";
      return result;
    }
    if (auto result = parseAnswer(box.buttons, trimLower(*line))) return *result;
  }
}

void ConsoleUi::doShowStatus(std::string_view text) {
  endLine();
  out_ << "* " << text << '\n';
  out_.flush();
}

void ConsoleUi::waitFor(std::chrono::milliseconds duration) {
  if (options_.unattended || !options_.wait_for_input) return;
  // When the time runs out nothing is read, so a line typed later stays for the next prompt.
  if (options_.wait_for_input(duration)) readLine();  // the key press ends the wait; drop its line
}

void ConsoleUi::doShowStatusFor(std::string_view text, std::chrono::milliseconds duration) {
  doShowStatus(text);
  waitFor(duration);
}

void ConsoleUi::doShowStatusUntilKey(std::string_view text) {
  endLine();
  out_ << "* " << text << '\n';
  if (!options_.unattended) {
    out_ << "[Enter] ";
    out_.flush();
    // The result is ignored because end of input ends the wait just as a line does.
    readLine();
  }
  out_.flush();
}

void ConsoleUi::doPause(std::chrono::milliseconds duration) { waitFor(duration); }

void ConsoleUi::doOpenProgress(std::string_view caption) {
  endLine();
  percent_ = 0;
  // Starts below tenth 0, so that a first report of 0 percent already prints a line.
  printed_decile_ = -1;
  label_.clear();
  if (!caption.empty()) out_ << caption << '\n';
  out_.flush();
}

void ConsoleUi::drawBar() {
  const std::string line = renderBar(percent_, options_.bar_width, label_);
  if (options_.output_is_terminal) {
    // Pad so that a shorter label does not leave the tail of a longer one.
    out_ << '\r' << line << "   ";
    // The line has no newline yet; endLine supplies it before other text is written.
    mid_line_ = true;
  } else {
    out_ << line << '\n';
  }
  out_.flush();
}

void ConsoleUi::doSetProgress(int percent) {
  percent_ = percent;
  if (options_.output_is_terminal) {
    drawBar();
    return;
  }
  // Prints only when a higher tenth is reached: 0 prints, 5 does not, 10 does. A jump from 12 to
  // 57 prints a single line, and a falling value prints none.
  if (percent / 10 > printed_decile_) {
    printed_decile_ = percent / 10;
    drawBar();
  }
}

void ConsoleUi::doSetProgressLabel(std::string_view text) {
  label_ = std::string(text);
  // Without a terminal the new label waits for the next printed tenth, which keeps label changes
  // from adding lines to a log.
  if (options_.output_is_terminal) drawBar();
}

void ConsoleUi::doCloseProgress() { endLine(); }

std::optional<std::string> ConsoleUi::doChooseFolder(const platform::FolderRequest& request) {
  endLine();
  out_ << "\n[" << request.title << "]\n" << request.prompt << '\n';
  if (options_.unattended) {
    out_ << "-> " << (options_.folder_answer ? *options_.folder_answer : "cancel") << " (unattended)\n";
    out_.flush();
    return options_.folder_answer;
  }
  // An empty line takes the start folder; with none, and at end of input, the chooser is cancelled.
  if (!request.start_folder.empty()) out_ << "(Enter = " << request.start_folder << ") ";
  out_ << "folder: ";
  out_.flush();
  auto line = readLine();
  // End of input cancels even when a start folder is offered; only a line that was really read can
  // accept it.
  if (!line) {
    out_ << "\n-> cancel (end of input)\n";
    return std::nullopt;
  }
  std::string folder = text::trimSpace(*line);
  if (folder.empty()) folder = request.start_folder;
  if (folder.empty()) return std::nullopt;
  return folder;
}

}  // namespace kova::ui
