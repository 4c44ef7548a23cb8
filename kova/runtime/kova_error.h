// The run-time's own error: a failure found by the system's routines rather
// than by the engine or the operating system, with the platform's error
// number so the error handlers report it like any other.
#pragma once

#include <stdexcept>
#include <string>

namespace kova {

// The platform's numbers for the failures the run-time raises itself.
namespace error_number {
inline constexpr int kInvalidArgument = 11;   // argument value, type or count is invalid
inline constexpr int kVariableNotFound = 12;
inline constexpr int kOutOfMemory = 43;
inline constexpr int kProgramError = 1098;     // an error the program raised itself
inline constexpr int kTagNotFound = 1683;      // index tag is not found
}  // namespace error_number

class KovaError : public std::runtime_error {
 public:
  KovaError(int number, const std::string& message, std::string details = {})
      : std::runtime_error(message), number_(number), details_(std::move(details)) {}
  int number() const { return number_; }
  const std::string& details() const { return details_; }

 private:
  int number_;
  std::string details_;
};

}  // namespace kova
