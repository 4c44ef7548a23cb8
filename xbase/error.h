// The engine's one error type. Every failure carries the platform's error
// number, so callers can tell "record in use", "file in use" and "uniqueness
// violated" apart by code, and the file the failure concerns, so messages can
// name it. Engine code throws XbaseError; it never reports failure by a silent
// return value.
#pragma once

#include <stdexcept>
#include <string>

namespace kova::xbase {

// The platform's own error numbers for the failures the engine reports.
enum class ErrorCode : int {
  FileNotFound = 1,
  EndOfFile = 4,           // a move past the last record
  RecordOutOfRange = 5,    // a record number outside the table
  BeginningOfFile = 38,    // a move before the first record
  FileInUse = 3,           // the file is open exclusively elsewhere
  InvalidArgument = 11,    // function argument value, type or count is invalid
  Syntax = 10,             // an expression that does not parse
  VariableNotFound = 12,   // an unknown field or name in an expression
  NotATable = 15,          // the header is not a table header, or it disagrees with the file
  NumericOverflow = 39,    // a value does not fit the field
  MemoInvalid = 41,        // memo file missing or invalid
  FileInUseByAnother = 108,
  RecordInUse = 109,       // record lock held by another user
  IndexMismatch = 114,     // index does not match the table
  FieldNotFound = 1903,    // a named field is not in the table
  NullNotAllowed = 1581,
  UpdateConflict = 1585,   // optimistic buffering found the row changed by another
  AccessDenied = 1705,
  UniquenessViolated = 1884,
  Corrupt = 2091,          // the table, memo or index is damaged
  NotSupported = 2000,     // a feature of the format this engine does not handle
  Io = 1104,               // error reading or writing the file
};

class XbaseError : public std::runtime_error {
 public:
  XbaseError(ErrorCode code, std::string file, const std::string& message)
      : std::runtime_error(file.empty() ? message : file + ": " + message),
        code_(code), file_(std::move(file)), message_(message) {}
  ErrorCode code() const { return code_; }
  int number() const { return static_cast<int>(code_); }
  const std::string& file() const { return file_; }
  // The message without the file name in front.
  const std::string& message() const { return message_; }

 private:
  ErrorCode code_;
  std::string file_;
  std::string message_;
};

}  // namespace kova::xbase
