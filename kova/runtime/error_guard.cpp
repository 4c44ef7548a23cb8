/*
 * Turns whatever a step throws into a filled report, asks the operator about it, and either
 * returns to the routine or ends the program. ErrorGuard::step has the report built while the
 * exception is still being handled, then passes it to handleError once the catch block has closed.
 * handleError returns on OK; otherwise it tries to roll back the open transactions and throws
 * ProgramEnd.
 */
#include "kova/runtime/error_guard.h"

#include <exception>
#include <new>

#include "kova/runtime/globals.h"
#include "platform/file.h"
#include "xbase/error.h"

namespace kova {

namespace {

// The platform's numbers for the failures of the operating-system layer.
int ioErrorNumber(platform::IoError::Kind kind) {
  using K = platform::IoError::Kind;
  switch (kind) {
    case K::NotFound: return static_cast<int>(xbase::ErrorCode::FileNotFound);
    case K::AccessDenied: return static_cast<int>(xbase::ErrorCode::AccessDenied);
    case K::InUse: return static_cast<int>(xbase::ErrorCode::FileInUseByAnother);
    case K::Exists: return 7;  // file already exists
    // A full disk gets no number of its own: it leaves the switch and is reported as the general
    // I/O error.
    case K::NoSpace:
    case K::Other: break;
  }
  return static_cast<int>(xbase::ErrorCode::Io);
}

using error_number::kOutOfMemory;
// Any other failure inside the system counts as an error the program raised.
using error_number::kProgramError;

}  // namespace

void describeCurrentException(ErrorReport& r) {
  try {
    // Rethrowing lets the handlers below match the type in one place; with no exception being
    // handled, this would call std::terminate.
    throw;
  } catch (const xbase::XbaseError& e) {
    r.number = e.number();
    r.message = e.message();
    r.details = e.file();
  } catch (const platform::IoError& e) {
    r.number = ioErrorNumber(e.kind());
    r.message = e.what();
    r.details = e.path();
  } catch (const KovaError& e) {
    r.number = e.number();
    r.message = e.what();
    r.details = e.details();
  } catch (const GlobalNotDeclared& e) {
    r.number = GlobalNotDeclared::kNumber;
    r.message = e.what();
  } catch (const std::bad_alloc&) {
    r.number = kOutOfMemory;
    r.message = "There is not enough memory to complete this operation.";
  } catch (const std::exception& e) {
    // GlobalNotDeclared and bad_alloc derive from std::exception, so their handlers must stay
    // above this one or both would be reported as kProgramError.
    r.number = kProgramError;
    r.message = e.what();
  } catch (...) {
    r.number = kProgramError;
    r.message = "Unknown error";
  }
}

ErrorReport reportCurrentException(Session& s, std::string_view procedure, std::string_view statement,
                                   SourcePlace where) {
  ErrorReport r;
  describeCurrentException(r);
  r.line = static_cast<int>(where.line());
  r.procedure = std::string(procedure);
  r.stackLevel = s.routineDepth();
  r.lineContents = std::string(statement);
  r.table = s.currentAlias();
  r.when = s.now();
  return r;
}

void rollbackAll(Session& s) {
  TransactionPort& t = s.transactions();
  while (t.level() > 0) {
    // At level 3 a rollback must leave 2 or less; if the level still reads 3, the loop stops with
    // those transactions open.
    const int before = t.level();
    t.rollbackInnermost();
    if (t.level() >= before) break;  // a port that cannot unwind must not loop us forever
  }
}

ErrorGuard::ErrorGuard(Session& session, std::string procedure)
    : session_(session), procedure_(std::move(procedure)), scope_(session) {}

bool ErrorGuard::step(std::string_view statement, const std::function<void()>& body,
                      SourcePlace where) {
  ErrorReport report;
  try {
    body();
    return true;
  } catch (const ProgramEnd&) {
    // Without this handler the catch-all would report a nested ProgramEnd as "Unknown error" and
    // ask the operator again.
    throw;
  } catch (...) {
    report = reportCurrentException(session_, procedure_, statement, where);
  }
  ++failures_;
  handleError(session_, report);
  return false;
}

void handleError(Session& s, const ErrorReport& report) {
  const platform::BoxResult answer =
      s.ui().messageBox(spanishErrorBlock(report, "\n"), std::string(kErrorBoxTitle),
                        platform::BoxIcon::Information, platform::BoxButtons::OkCancel);
  if (answer == platform::BoxResult::Ok) {
    s.countFailureGoneOn();
    return;
  }
  ProgramEnd end{1, report.message};
  try {
    rollbackAll(s);
  } catch (...) {
    // Letting this error out would replace ProgramEnd, and an outer guard would treat it as an
    // ordinary failed step.
    end.reason += " (rollback failed)";
  }
  throw end;
}

}  // namespace kova
