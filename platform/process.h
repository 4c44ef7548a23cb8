// Starting another program without waiting for it, as the system does with
// an update package. The program is started directly (no shell in between),
// so arguments reach it exactly as listed, spaces and quotes included.
//
// A Process handle owns the child's id. Whoever holds it may wait for the
// child (with a time limit) to learn how it ended; nobody has to. A child that
// ends while no handle waits for it stays a zombie until waited for or until
// this process ends; the handle does not stop the child when destroyed.
//
// start() throws IoError naming the program when it cannot be started
// (Kind::NotFound when it does not exist, AccessDenied when not executable).
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace kova::platform {

class Process {
 public:
  // Starts `program` (a native path; not looked up in a search path) with
  // `args` as its arguments (not counting the program itself), in
  // `working_folder` when one is given, else in this process's current
  // directory. The environment is inherited.
  static Process start(const std::string& program, const std::vector<std::string>& args,
                       const std::string& working_folder = "");

  Process() = default;
  Process(Process&& other) noexcept;
  Process& operator=(Process&& other) noexcept;
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;
  ~Process() = default;

  int pid() const { return pid_; }

  // Waits until the child ends or the time is up. Returns its exit code
  // (128 + the signal number when a signal ended it), or nullopt when it is
  // still running. Once it has returned a code, it keeps returning it.
  std::optional<int> waitFor(std::chrono::milliseconds timeout);

 private:
  explicit Process(int pid) : pid_(pid) {}
  int pid_ = -1;
  std::optional<int> exit_code_;
};

}  // namespace kova::platform
