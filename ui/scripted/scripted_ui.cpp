/*
 * Appends a Call to calls_ for each port override that runs, then serves boxes and folder choosers
 * from the front of queue_. Status, pause and progress calls end once recorded. A dialog takes its
 * answer out of the queue after its kind and fit have been checked; on a mismatch it stores a
 * message in unexpected_, throws, and leaves the queue as it was. The query methods here filter
 * calls_ and return copies, apart from lastBox(), which returns a reference.
 */
#include "ui/scripted/scripted_ui.h"

namespace kova::ui {

using platform::BoxResult;

ScriptedUi& ScriptedUi::answer(BoxResult result) {
  queue_.emplace_back(result);
  return *this;
}

ScriptedUi& ScriptedUi::chooseFolderAnswer(std::string folder) {
  queue_.emplace_back(FolderAnswer{std::move(folder)});
  return *this;
}

// An entry with no folder is still an answer: the chooser returns nullopt for it, while an empty
// queue makes it throw.
ScriptedUi& ScriptedUi::cancelFolderAnswer() {
  queue_.emplace_back(FolderAnswer{std::nullopt});
  return *this;
}

// The reference points into calls_, where the next push_back may move the elements, so a caller
// must fill in the extra fields before another call is recorded.
ScriptedUi::Call& ScriptedUi::record(Kind kind, std::string_view text) {
  Call call{kind, {}, std::string(text)};
  calls_.push_back(std::move(call));
  return calls_.back();
}

std::vector<ScriptedUi::Call> ScriptedUi::callsOf(Kind kind) const {
  std::vector<Call> out;
  for (const Call& c : calls_) {
    if (c.kind == kind) out.push_back(c);
  }
  return out;
}

std::vector<platform::BoxRequest> ScriptedUi::boxes() const {
  std::vector<platform::BoxRequest> out;
  for (const Call& c : calls_) {
    if (c.kind == Kind::Box) out.push_back({c.text, c.title, c.icon, c.buttons});
  }
  return out;
}

// A box that ended in a throw counts too, since it is recorded before its answer is checked; its
// result is then empty.
const ScriptedUi::Call& ScriptedUi::lastBox() const {
  for (auto it = calls_.rbegin(); it != calls_.rend(); ++it) {
    if (it->kind == Kind::Box) return *it;
  }
  throw std::logic_error("no message box was shown");
}

std::vector<std::string> ScriptedUi::statusTexts() const {
  std::vector<std::string> out;
  for (const Call& c : calls_) {
    if (c.kind == Kind::Status || c.kind == Kind::StatusFor || c.kind == Kind::StatusUntilKey) {
      out.push_back(c.text);
    }
  }
  return out;
}

std::vector<int> ScriptedUi::progressValues() const {
  std::vector<int> out;
  for (const Call& c : calls_) {
    if (c.kind == Kind::Progress) out.push_back(c.value);
  }
  return out;
}

std::vector<std::string> ScriptedUi::progressLabels() const {
  std::vector<std::string> out;
  for (const Call& c : calls_) {
    if (c.kind == Kind::ProgressLabel) out.push_back(c.text);
  }
  return out;
}

BoxResult ScriptedUi::doMessageBox(const platform::BoxRequest& box) {
  Call& call = record(Kind::Box, box.text);
  call.title = box.title;
  call.icon = box.icon;
  call.buttons = box.buttons;

  // Null for an empty queue and also for a folder answer at the front; the message below tells the
  // two apart.
  const BoxResult* queued = queue_.empty() ? nullptr : std::get_if<BoxResult>(&queue_.front());
  if (!queued || !platform::resultFits(box.buttons, *queued)) {
    std::string why = queue_.empty() ? "no answer queued"
                      : queued       ? "queued answer " + std::string(platform::resultName(*queued)) +
                                     " does not fit"
                                     : "a folder answer is queued";
    std::string msg = "unexpected message box (" + why + "): title \"" + box.title + "\", icon " +
                      std::string(platform::iconName(box.icon)) + ", buttons " +
                      std::string(platform::buttonsName(box.buttons)) + ", text \"" + box.text + "\"";
    unexpected_.push_back(msg);
    throw UnexpectedBox(msg);
  }
  // Copied before the pop, because pop_front() destroys the element that queued points to.
  call.result = *queued;
  queue_.pop_front();
  return *call.result;
}

std::optional<std::string> ScriptedUi::doChooseFolder(const platform::FolderRequest& request) {
  Call& call = record(Kind::Folder, request.prompt);
  call.title = request.title;
  call.start_folder = request.start_folder;

  const FolderAnswer* queued = queue_.empty() ? nullptr : std::get_if<FolderAnswer>(&queue_.front());
  if (!queued) {
    std::string msg = std::string("unexpected folder chooser (") +
                      (queue_.empty() ? "no answer queued" : "a box answer is queued") +
                      "): title \"" + request.title + "\", prompt \"" + request.prompt + "\"";
    unexpected_.push_back(msg);
    throw UnexpectedFolderChooser(msg);
  }
  call.folder = queued->folder;
  queue_.pop_front();
  return call.folder;
}

void ScriptedUi::doShowStatus(std::string_view text) { record(Kind::Status, text); }

void ScriptedUi::doShowStatusFor(std::string_view text, std::chrono::milliseconds duration) {
  record(Kind::StatusFor, text).millis = duration.count();
}

void ScriptedUi::doShowStatusUntilKey(std::string_view text) { record(Kind::StatusUntilKey, text); }

void ScriptedUi::doPause(std::chrono::milliseconds duration) {
  record(Kind::Pause).millis = duration.count();
}

void ScriptedUi::doClearStatus() { record(Kind::ClearStatus); }

void ScriptedUi::doOpenProgress(std::string_view caption) { record(Kind::ProgressOpen, caption); }

// Stores percent as it arrives; 150 given to setProgress() has become 100 before it gets here.
void ScriptedUi::doSetProgress(int percent) { record(Kind::Progress).value = percent; }

void ScriptedUi::doSetProgressLabel(std::string_view text) { record(Kind::ProgressLabel, text); }

void ScriptedUi::doCloseProgress() { record(Kind::ProgressClose); }

}  // namespace kova::ui
