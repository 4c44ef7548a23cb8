// The class error handler as one mechanism: every step of a routine runs
// through an ErrorGuard. When a step throws, the guard turns the error into
// an error report (Spanish labels) and asks the operator in an OK/Cancel box.
// OK: the step is abandoned and the routine goes on with its next step.
// Cancel: every open transaction is rolled back, innermost first, and the
// guard throws ProgramEnd, which passes every guard and which main turns
// into the program's exit.
//
// ProgramEnd is not a std::exception, so code that catches std::exception
// never stops it. If a rollback fails while ending, the program still ends
// (the remaining transactions are left to the engine's journal).
#pragma once

#include <functional>
#include "kova/runtime/source_place.h"
#include <stdexcept>
#include <string>
#include <string_view>

#include "kova/runtime/error_report.h"
#include "kova/runtime/kova_error.h"
#include "kova/runtime/session.h"

namespace kova {

// Thrown to end the program; `exitCode` is what main returns.
struct ProgramEnd {
  int exitCode = 1;  // 1 the operator ended it (Cancel), 2 the program cannot go on
  std::string reason;
};

inline constexpr std::string_view kErrorBoxTitle =
    "Error del Sistema - Se recomienda llamar a Soporte KOVA";

// Fills number, message and details from the exception being handled (call
// inside a catch block only); the other fields are left as they are.
void describeCurrentException(ErrorReport& report);

// A full report of the exception being handled (call inside a catch block
// only): the failure, the step, the routine depth, the current alias and now.
ErrorReport reportCurrentException(Session& session, std::string_view procedure,
                                   std::string_view statement, SourcePlace where);

// The class error handler proper: shows the report (Spanish labels) in the
// OK/Cancel box; returns on OK; on Cancel rolls back every transaction and
// throws ProgramEnd.
void handleError(Session& session, const ErrorReport& report);

// Rolls back every open transaction of the session, innermost first.
void rollbackAll(Session& session);

class ErrorGuard {
 public:
  // procedure: the routine's name as the reports show it.
  ErrorGuard(Session& session, std::string procedure);

  // Runs one step. True when it completed; false when it failed and the
  // operator chose OK. Throws ProgramEnd on Cancel.
  bool step(std::string_view statement, const std::function<void()>& body,
            SourcePlace where = SourcePlace::current());

  // Failed steps so far (OK answered).
  int failures() const { return failures_; }

 private:
  Session& session_;
  std::string procedure_;
  RoutineScope scope_;
  int failures_ = 0;
};

}  // namespace kova
