// The error report blocks: the fixed-layout texts the system shows in a box
// and appends to its log files when something fails. One builder per block,
// used by the class error handlers and by the exchange engine alike.
//
// Blocks are built in UTF-8 with a caller-chosen line break: log files use a
// carriage return and line feed ("\r\n"), boxes a line feed alone. Every line
// of a block ends with the break, the last (empty) line included, so blocks
// appended one after the other need nothing between them.
#pragma once

#include <string>
#include <string_view>

#include "kova/runtime/datetime.h"

namespace kova {

// What one failure reports.
struct ErrorReport {
  int number = 0;           // the platform's error number
  int line = 0;             // source line of the failing step
  std::string message;      // the error's message
  std::string procedure;    // name of the failing routine or operation
  std::string details;      // further detail (often the file concerned)
  int stackLevel = 0;       // how deep the failing routine was called
  std::string lineContents; // the failing statement
  std::string table;        // current table or cursor alias
  DateTime when;            // when it failed
};

inline constexpr std::string_view kCrLf = "\r\n";

// "dd/mm/yyyy hh:mm:ss AM" with a 12-hour clock (00:30 is 12:30:00 AM, 12:05
// is 12:05:00 PM); the empty date-time gives "  /  /       :  :   AM".
std::string formatStamp12(const DateTime& d);

// A number right-aligned in ten characters (wider numbers are not cut).
std::string rightAligned10(long long n);

// Error report block with English labels (errors caught while reading,
// writing or merging records).
std::string englishErrorBlock(const ErrorReport& r, std::string_view nl = kCrLf);
// The same block with Spanish labels (the class error handlers, and a failed
// save without a caught error).
std::string spanishErrorBlock(const ErrorReport& r, std::string_view nl = kCrLf);
// Block for an exchange file that cannot be parsed; path is the file's full path.
std::string invalidFileBlock(std::string_view path, std::string_view nl = kCrLf);
// Line appended after the error block of a transmission whose save failed.
std::string saveFailureLine(std::string_view transmission, std::string_view table,
                            std::string_view nl = kCrLf);

}  // namespace kova
