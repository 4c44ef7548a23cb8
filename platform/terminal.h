// The process's own terminal, as the console front end needs it: whether
// standard input or output is a terminal (to choose between redrawing a
// progress line and printing one line per step), and a bounded wait for
// the operator to type something on standard input.
//
// Nothing here reads or consumes input; the caller reads the line after a
// wait reports it. A failed query answers "no" rather than throwing.
#pragma once

#include <chrono>

namespace kova::platform {

bool stdinIsTerminal();
bool stdoutIsTerminal();

// Waits up to `timeout` for input on standard input; true when some is ready
// (a line typed, or end of input), false when the time ran out.
bool waitForStdinInput(std::chrono::milliseconds timeout);

}  // namespace kova::platform
