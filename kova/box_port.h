// What the run-time asks of the operator: a modal message box. Front ends
// implement it; tests answer it from a script. Texts are UTF-8.
// An implementation may throw (a scripted one does on a box it was not told
// to expect); callers let that pass.
#pragma once

#include <string>

namespace kova {

enum class BoxIcon { Stop, Question, Exclamation, Information };
enum class BoxButtons { Ok, OkCancel, YesNo };
enum class BoxResult { Ok, Cancel, Yes, No };

class BoxPort {
 public:
  virtual ~BoxPort() = default;
  virtual BoxResult messageBox(const std::string& text, const std::string& title, BoxIcon icon,
                               BoxButtons buttons) = 0;
};

}  // namespace kova
