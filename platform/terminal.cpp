/*
 * Answers terminal queries with isatty and waits for standard input with poll.
 */
#include "platform/terminal.h"

#include <cerrno>
#include <poll.h>
#include <unistd.h>

namespace kova::platform {

bool stdinIsTerminal() { return isatty(STDIN_FILENO) == 1; }

bool stdoutIsTerminal() { return isatty(STDOUT_FILENO) == 1; }

bool waitForStdinInput(std::chrono::milliseconds timeout) {
  using Clock = std::chrono::steady_clock;
  // Fixed once, so that a wait resumed after a signal gets just the time that is left.
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() < 0) left = std::chrono::milliseconds(0);
    pollfd fd{STDIN_FILENO, POLLIN, 0};
    int n = ::poll(&fd, 1, static_cast<int>(left.count()));
    // Hang-up counts too, which is how end of input on a pipe is reported.
    if (n > 0) return true;
    if (n == 0) return false;
    // A signal interrupts poll without ending the wait; any other error does.
    if (errno != EINTR) return false;
  }
}

}  // namespace kova::platform
