// How the programs end: one contract for the kova command and the wizard,
// as the exit code and the last line they print.
//   0 done, with no error
//   1 ended by the operator (Cancel, "Salir")
//   2 failed (nothing done: bad arguments, a missing or damaged payload or
//     folder; in the wizard also a step that failed and ended the run)
//   3 done, but errors were reported and answered OK, and the run went on
#pragma once

#include <string_view>

namespace kova::platform {

enum class ExitStatus { Done = 0, EndedByOperator = 1, Failed = 2, DoneWithErrors = 3 };

constexpr int exitCode(ExitStatus s) { return static_cast<int>(s); }

// "done", "ended by the operator", "failed", "done with errors answered OK".
constexpr std::string_view exitStatusText(ExitStatus s) {
  switch (s) {
    case ExitStatus::Done: return "done";
    case ExitStatus::EndedByOperator: return "ended by the operator";
    case ExitStatus::Failed: return "failed";
    case ExitStatus::DoneWithErrors: return "done with errors answered OK";
  }
  return "failed";
}

}  // namespace kova::platform
