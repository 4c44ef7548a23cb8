// A UI port for tests: it records every call in order and answers boxes and
// folder choosers from one queue that the test fills beforehand, so a test
// states both what the operator is shown and how the operator answers.
//
// A box that finds no queued answer, or an answer that does not fit its
// buttons (Yes for an OK/Cancel box, a folder for a box), throws
// UnexpectedBox with the box's title and text in what(); a folder chooser in
// the same situation throws UnexpectedFolderChooser. Both are recorded too,
// so a test can still see them when the code under test swallowed the throw.
// Status and progress calls are recorded and never wait.
#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <optional>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

#include "platform/ui.h"

namespace kova::ui {

// Thrown for a dialog the test did not script.
class UnexpectedDialog : public std::logic_error {
 public:
  using std::logic_error::logic_error;
};
class UnexpectedBox : public UnexpectedDialog {
 public:
  using UnexpectedDialog::UnexpectedDialog;
};
class UnexpectedFolderChooser : public UnexpectedDialog {
 public:
  using UnexpectedDialog::UnexpectedDialog;
};

class ScriptedUi : public platform::UiPort {
 public:
  enum class Kind {
    Box,
    Status,         // showStatus
    StatusFor,      // showStatusFor; `millis` holds the time
    StatusUntilKey, // showStatusUntilKey
    Pause,          // pause; `millis` holds the time
    ClearStatus,
    ProgressOpen,   // `text` holds the caption
    Progress,       // `value` holds the clamped percentage
    ProgressLabel,
    ProgressClose,
    Folder,         // `title`, `text` (the prompt), `start_folder`
  };

  struct Call {
    Kind kind;
    std::string title;
    std::string text;
    platform::BoxIcon icon = platform::BoxIcon::Information;
    platform::BoxButtons buttons = platform::BoxButtons::Ok;
    std::optional<platform::BoxResult> result;  // boxes: the answer given
    std::optional<std::string> folder;          // choosers: the answer given
    std::string start_folder;
    int value = 0;
    long long millis = 0;
  };

  // Queue answers, consumed in order by boxes and folder choosers.
  ScriptedUi& answer(platform::BoxResult result);
  ScriptedUi& chooseFolderAnswer(std::string folder);
  ScriptedUi& cancelFolderAnswer();
  std::size_t pendingAnswers() const { return queue_.size(); }

  const std::vector<Call>& calls() const { return calls_; }
  std::vector<Call> callsOf(Kind kind) const;
  std::vector<platform::BoxRequest> boxes() const;
  const Call& lastBox() const;  // throws std::logic_error when no box was shown
  // Every text shown by showStatus, showStatusFor and showStatusUntilKey.
  std::vector<std::string> statusTexts() const;
  std::vector<int> progressValues() const;
  std::vector<std::string> progressLabels() const;
  // what() of every UnexpectedDialog thrown so far.
  const std::vector<std::string>& unexpected() const { return unexpected_; }

 protected:
  platform::BoxResult doMessageBox(const platform::BoxRequest& box) override;
  void doShowStatus(std::string_view text) override;
  void doShowStatusFor(std::string_view text, std::chrono::milliseconds duration) override;
  void doShowStatusUntilKey(std::string_view text) override;
  void doPause(std::chrono::milliseconds duration) override;
  void doClearStatus() override;
  void doOpenProgress(std::string_view caption) override;
  void doSetProgress(int percent) override;
  void doSetProgressLabel(std::string_view text) override;
  void doCloseProgress() override;
  std::optional<std::string> doChooseFolder(const platform::FolderRequest& request) override;

 private:
  struct FolderAnswer {
    std::optional<std::string> folder;
  };
  using Answer = std::variant<platform::BoxResult, FolderAnswer>;

  Call& record(Kind kind, std::string_view text = {});

  std::deque<Answer> queue_;
  std::vector<Call> calls_;
  std::vector<std::string> unexpected_;
};

}  // namespace kova::ui
