// The UI port: everything the wizard and the class libraries show to the
// operator that is not a screen of its own. Message boxes, the transient
// status window, a progress bar and the folder chooser. Front ends (Qt
// windows, a terminal, a scripted fake for tests) implement the protected
// do* hooks; callers use the public methods, which also copy every text,
// status and box to an optional UiLog so that a run can be followed later.
//
// Texts are UTF-8. The port holds no toolkit type; a front end may throw
// from any call (the scripted one does on a box it was not told to expect),
// and callers let such errors pass.
//
// The caller owns the UiLog and keeps it alive while it is attached.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

namespace kova::platform {

enum class BoxIcon { Stop, Question, Exclamation, Information };
enum class BoxButtons { Ok, OkCancel, YesNo };
enum class BoxResult { Ok, Cancel, Yes, No };

// Lower-case English names, as front ends print them and logs record them.
std::string_view iconName(BoxIcon icon);
std::string_view buttonsName(BoxButtons buttons);
std::string_view resultName(BoxResult result);
// Whether `result` is one of the answers a box with `buttons` can give.
bool resultFits(BoxButtons buttons, BoxResult result);

struct BoxRequest {
  std::string text;
  std::string title;
  BoxIcon icon = BoxIcon::Information;
  BoxButtons buttons = BoxButtons::Ok;
};

struct FolderRequest {
  std::string prompt;
  std::string title;
  std::string start_folder;  // empty: no particular folder
};

// Receives one entry per thing shown. `kind` is a short word ("box",
// "answer", "status", "progress", "folder", or a caller's own such as
// "text"); `text` may hold several lines.
class UiLog {
 public:
  virtual ~UiLog() = default;
  virtual void write(std::string_view kind, std::string_view text) = 0;
};

// Writes "YYYY-MM-DD HH:MM:SS kind: text" lines to a stream; a text of
// several lines gives one such line per text line. The time stamp comes from
// `clock` (local time of the machine by default), so tests can fix it.
class StreamUiLog : public UiLog {
 public:
  using Clock = std::function<std::string()>;
  explicit StreamUiLog(std::ostream& out, Clock clock = {});
  void write(std::string_view kind, std::string_view text) override;

 private:
  std::ostream& out_;
  Clock clock_;
};

// The local date and time as "YYYY-MM-DD HH:MM:SS".
std::string localTimestamp();

class UiPort {
 public:
  virtual ~UiPort() = default;

  // Attach or detach (nullptr) the log; not owned.
  void setLog(UiLog* log) { log_ = log; }
  UiLog* log() const { return log_; }
  // Lets screens copy their own texts into the same log.
  void logText(std::string_view kind, std::string_view text);

  // Shows a modal box and returns the operator's answer, always one that
  // fits the box's buttons (a front end that breaks this is a logic_error).
  BoxResult messageBox(const BoxRequest& box);
  BoxResult messageBox(std::string text, std::string title, BoxIcon icon,
                       BoxButtons buttons = BoxButtons::Ok);

  // The transient status window. showStatus returns at once; the text stays
  // until the next status replaces it or clearStatus removes it.
  // showStatusFor keeps the text up for `duration` (a key press ends it early
  // in interactive front ends) and then removes it. showStatusUntilKey waits
  // for a key press, then removes the text. pause waits like showStatusFor
  // without changing what is shown. Unattended front ends never wait.
  void showStatus(std::string_view text);
  void showStatusFor(std::string_view text, std::chrono::milliseconds duration);
  void showStatusUntilKey(std::string_view text);
  void pause(std::chrono::milliseconds duration);
  void clearStatus();

  // A progress bar from 0 to 100 with a label beside it. Values outside the
  // range are clamped. The label shows whatever the caller last set (the
  // callers format their own percentage text); before that, it is empty.
  void openProgress(std::string_view caption);
  void setProgress(int percent);
  void setProgressLabel(std::string_view text);
  void closeProgress();

  // Asks for a folder; nullopt when the operator cancels.
  std::optional<std::string> chooseFolder(const FolderRequest& request);

 protected:
  virtual BoxResult doMessageBox(const BoxRequest& box) = 0;
  virtual void doShowStatus(std::string_view text) = 0;
  virtual void doShowStatusFor(std::string_view text, std::chrono::milliseconds duration) = 0;
  virtual void doShowStatusUntilKey(std::string_view text) = 0;
  virtual void doPause(std::chrono::milliseconds duration) = 0;
  virtual void doClearStatus() = 0;
  virtual void doOpenProgress(std::string_view caption) = 0;
  virtual void doSetProgress(int percent) = 0;
  virtual void doSetProgressLabel(std::string_view text) = 0;
  virtual void doCloseProgress() = 0;
  virtual std::optional<std::string> doChooseFolder(const FolderRequest& request) = 0;

 private:
  UiLog* log_ = nullptr;
  int logged_decile_ = -1;  // last tenth of the bar written to the log
};

}  // namespace kova::platform
