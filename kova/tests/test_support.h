// Shared pieces of the run-time tests: a box port that answers from a
// script and records what it was shown, a fixed clock, and a temporary
// installation folder.
#pragma once

#include <deque>
#include <filesystem>
#include <string>
#include <vector>

#include "kova/box_port.h"
#include "kova/datetime.h"
#include "platform/file.h"

namespace kova::testing {

struct ShownBox {
  std::string text, title;
  BoxIcon icon;
  BoxButtons buttons;
};

class ScriptedBoxes : public BoxPort {
 public:
  std::deque<BoxResult> answers;
  std::vector<ShownBox> shown;
  BoxResult messageBox(const std::string& text, const std::string& title, BoxIcon icon,
                       BoxButtons buttons) override {
    shown.push_back({text, title, icon, buttons});
    if (answers.empty()) throw std::logic_error("unexpected box: " + title);
    const BoxResult r = answers.front();
    answers.pop_front();
    return r;
  }
};

inline DateTime fixedNow() { return {2007, 6, 20, 18, 5, 9}; }

struct TempFolder {
  std::filesystem::path path{kova::platform::makeTempDir("kova-rt")};
  ~TempFolder() {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
  std::string str() const { return path.string(); }
};

}  // namespace kova::testing
