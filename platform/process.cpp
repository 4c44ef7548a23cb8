/*
 * Starts a child with posix_spawn and learns how it ended by polling waitpid. start() builds the
 * argument list, sets the working folder through the file actions and returns a Process with the
 * pid. waitFor() collects the child once and stores the code, because a collected pid cannot be
 * waited for again.
 */
#include "platform/process.h"

#include <cerrno>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "platform/os_error.h"

extern char** environ;

namespace kova::platform {

namespace {

// Releases the spawn attributes on every way out of start().
struct FileActions {
  // Initialised and destroyed exactly once per object; a copy would destroy the same actions
  // twice, hence the deleted copy operations.
  posix_spawn_file_actions_t actions;
  FileActions() { posix_spawn_file_actions_init(&actions); }
  ~FileActions() { posix_spawn_file_actions_destroy(&actions); }
  FileActions(const FileActions&) = delete;
  FileActions& operator=(const FileActions&) = delete;
};

// exit(3) gives 3; a child ended by SIGKILL (9) gives 128 + 9 = 137.
int exitCodeOf(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

}  // namespace

Process Process::start(const std::string& program, const std::vector<std::string>& args,
                       const std::string& working_folder) {
  // The pointers borrow from `program` and `args`, which live through the spawn. The two extra
  // slots are for the program name and the closing null.
  std::vector<char*> argv;
  argv.reserve(args.size() + 2);
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  FileActions fa;
  if (!working_folder.empty()) {
    int rc = posix_spawn_file_actions_addchdir_np(&fa.actions, working_folder.c_str());
    if (rc != 0) detail::throwErrno(working_folder, "cannot start " + program + " in", rc);
  }
  pid_t pid = -1;
  // posix_spawn returns the error number itself, so rc and not errno is passed on.
  int rc = ::posix_spawn(&pid, program.c_str(), &fa.actions, nullptr, argv.data(), environ);
  if (rc != 0) detail::throwErrno(program, "cannot start", rc);
  return Process(static_cast<int>(pid));
}

// The source goes back to pid -1, so waitFor() on it returns nullopt at once.
Process::Process(Process&& other) noexcept : pid_(other.pid_), exit_code_(other.exit_code_) {
  other.pid_ = -1;
  other.exit_code_.reset();
}

Process& Process::operator=(Process&& other) noexcept {
  if (this != &other) {
    pid_ = other.pid_;
    exit_code_ = other.exit_code_;
    other.pid_ = -1;
    other.exit_code_.reset();
  }
  return *this;
}

std::optional<int> Process::waitFor(std::chrono::milliseconds timeout) {
  if (exit_code_ || pid_ < 0) return exit_code_;
  auto deadline = std::chrono::steady_clock::now() + timeout;
  auto pause = std::chrono::milliseconds(1);
  for (;;) {
    int status = 0;
    pid_t r = ::waitpid(pid_, &status, WNOHANG);
    if (r == pid_) {
      exit_code_ = exitCodeOf(status);
      return exit_code_;
    }
    if (r < 0 && errno != EINTR)
      detail::throwErrno(std::to_string(pid_), "cannot wait for process", errno);
    auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return std::nullopt;
    // The pause doubles from 1 ms through 32 ms to a ceiling of 50 ms and is cut at the deadline.
    // A zero timeout still checks the child once.
    std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(pause, deadline - now));
    pause = std::min(pause * 2, std::chrono::milliseconds(50));
  }
}

}  // namespace kova::platform
