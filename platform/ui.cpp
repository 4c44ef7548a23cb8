/*
 * Puts a logging layer between callers and the front end's do* hooks. Calls that log what they
 * show write the entry first and then run the hook; answers are logged after the hook returns.
 * Without a log the hooks run just the same. The stream log stamps each text line, and the name
 * functions supply the words for box entries, answers and errors.
 */
#include "platform/ui.h"

#include <algorithm>
#include <ctime>
#include <stdexcept>

namespace kova::platform {

std::string_view iconName(BoxIcon icon) {
  switch (icon) {
    case BoxIcon::Stop: return "stop";
    case BoxIcon::Question: return "question";
    case BoxIcon::Exclamation: return "exclamation";
    case BoxIcon::Information: return "information";
  }
  return "?";
}

std::string_view buttonsName(BoxButtons buttons) {
  switch (buttons) {
    case BoxButtons::Ok: return "ok";
    case BoxButtons::OkCancel: return "ok/cancel";
    case BoxButtons::YesNo: return "yes/no";
  }
  return "?";
}

std::string_view resultName(BoxResult result) {
  switch (result) {
    case BoxResult::Ok: return "ok";
    case BoxResult::Cancel: return "cancel";
    case BoxResult::Yes: return "yes";
    case BoxResult::No: return "no";
  }
  return "?";
}

bool resultFits(BoxButtons buttons, BoxResult result) {
  switch (buttons) {
    case BoxButtons::Ok: return result == BoxResult::Ok;
    case BoxButtons::OkCancel: return result == BoxResult::Ok || result == BoxResult::Cancel;
    case BoxButtons::YesNo: return result == BoxResult::Yes || result == BoxResult::No;
  }
  return false;
}

std::string localTimestamp() {
  std::time_t now = std::time(nullptr);
  std::tm parts{};
  localtime_r(&now, &parts);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &parts);
  return buf;
}

// An empty clock is replaced here because calling an empty std::function throws. The stream is
// held by reference and must outlive this object.
StreamUiLog::StreamUiLog(std::ostream& out, Clock clock)
    : out_(out), clock_(clock ? std::move(clock) : Clock(localTimestamp)) {}

void StreamUiLog::write(std::string_view kind, std::string_view text) {
  const std::string stamp = clock_();
  // One line per text line keeps the log greppable by time and kind.
  std::size_t start = 0;
  // Runs at least once, so an empty text still gives one entry; "a\nb" gives two, and "a\n" gives
  // "a" and an empty line.
  for (;;) {
    std::size_t end = text.find('\n', start);
    std::string_view line = text.substr(start, end == std::string_view::npos ? end : end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    out_ << stamp << ' ' << kind << ": " << line << '\n';
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  out_.flush();
}

void UiPort::logText(std::string_view kind, std::string_view text) {
  if (log_) log_->write(kind, text);
}

BoxResult UiPort::messageBox(const BoxRequest& box) {
  if (log_) {
    std::string head = box.title;
    head += " [";
    head += iconName(box.icon);
    head += ", ";
    head += buttonsName(box.buttons);
    head += "] ";
    head += box.text;
    log_->write("box", head);
  }
  // The box is logged before the hook runs, so a box whose front end throws still leaves its
  // entry, without an answer.
  BoxResult result = doMessageBox(box);
  // An answer outside the box's buttons, such as Yes to an ok box, throws before it can reach the
  // log or the caller.
  if (!resultFits(box.buttons, result)) {
    throw std::logic_error("front end answered " + std::string(resultName(result)) +
                           " to a " + std::string(buttonsName(box.buttons)) + " box \"" + box.title + "\"");
  }
  logText("answer", resultName(result));
  return result;
}

BoxResult UiPort::messageBox(std::string text, std::string title, BoxIcon icon,
                             BoxButtons buttons) {
  return messageBox(BoxRequest{std::move(text), std::move(title), icon, buttons});
}

void UiPort::showStatus(std::string_view text) {
  logText("status", text);
  doShowStatus(text);
}

void UiPort::showStatusFor(std::string_view text, std::chrono::milliseconds duration) {
  logText("status", text);
  doShowStatusFor(text, duration);
}

void UiPort::showStatusUntilKey(std::string_view text) {
  logText("status", text);
  doShowStatusUntilKey(text);
}

void UiPort::pause(std::chrono::milliseconds duration) { doPause(duration); }

void UiPort::clearStatus() { doClearStatus(); }

void UiPort::openProgress(std::string_view caption) {
  logText("progress", caption);
  // -1 matches no tenth, so the first setProgress after opening is logged even when it falls in
  // the tenth where the previous bar stopped.
  logged_decile_ = -1;
  doOpenProgress(caption);
}

// Clamping first keeps the tenth within 0 to 10. After 34, 39 logs nothing as both give 3; 41
// gives 4 and logs "41%", the value itself.
void UiPort::setProgress(int percent) {
  percent = std::clamp(percent, 0, 100);
  // Only whole steps of ten reach the log; a bar moving by one is noise there.
  if (log_ && percent / 10 != logged_decile_) {
    log_->write("progress", std::to_string(percent) + "%");
  }
  // Updated without a log as well, so one attached midway gets its first entry when the tenth next
  // changes.
  logged_decile_ = percent / 10;
  doSetProgress(percent);
}

void UiPort::setProgressLabel(std::string_view text) { doSetProgressLabel(text); }

void UiPort::closeProgress() { doCloseProgress(); }

std::optional<std::string> UiPort::chooseFolder(const FolderRequest& request) {
  // start_folder goes to the hook with the request but is not logged.
  logText("folder", request.title + ": " + request.prompt);
  auto chosen = doChooseFolder(request);
  logText("answer", chosen ? *chosen : std::string("cancel"));
  return chosen;
}

}  // namespace kova::platform
