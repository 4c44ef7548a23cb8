// Shared helpers of the engine's tests: temporary folders, fixture copies,
// whole-file reads, a fixed clock.
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <thread>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/file.h"
#include "xbase/date.h"
#include "xbase/record.h"

namespace kova::xbase::testing {

// A temporary folder that goes, with all in it, when the test that made it ends.
class TempDir {
 public:
  TempDir() : path_(platform::makeTempDir("kova-xbase-")) {}
  ~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

inline std::string fixture(const std::string& rel) { return std::string(KOVA_TESTDATA) + "/tables/" + rel; }

// Copies fixture files (relative to testdata/tables) into dir; returns the first copy's path.
inline std::string copyFixture(const std::string& dir, const std::vector<std::string>& rels) {
  std::string first;
  for (const std::string& rel : rels) {
    std::string to = dir + "/" + std::filesystem::path(rel).filename().string();
    std::filesystem::copy_file(fixture(rel), to, std::filesystem::copy_options::overwrite_existing);
    if (first.empty()) first = to;
  }
  return first;
}

inline std::vector<std::uint8_t> bytesOf(const std::string& path) { return platform::readWholeFile(path); }

inline void writeBytes(const std::string& path, const std::vector<std::uint8_t>& b) {
  std::ofstream(path, std::ios::binary | std::ios::trunc).write(reinterpret_cast<const char*>(b.data()),
                                                                static_cast<std::streamsize>(b.size()));
}

// Runs work(ready) in a child process. With kill_after_us >= 0 the child is
// killed (SIGKILL) that long after it calls ready(); else it must end
// cleanly. Returns how long it ran from ready(). A failure in the child
// ends it with status 3.
inline long runChildKilledAfter(long kill_after_us, const std::function<void(const std::function<void()>&)>& work) {
  int fds[2];
  if (pipe(fds) != 0) std::abort();
  const pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    try {
      work([&] {
        if (write(fds[1], "x", 1) != 1) _exit(4);
      });
    } catch (...) {
      _exit(3);
    }
    _exit(0);
  }
  close(fds[1]);
  char c;
  const bool started = read(fds[0], &c, 1) == 1;
  const auto t0 = std::chrono::steady_clock::now();
  if (started && kill_after_us >= 0) {
    std::this_thread::sleep_for(std::chrono::microseconds(kill_after_us));
    kill(pid, SIGKILL);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  close(fds[0]);
  if (kill_after_us < 0) {
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  return static_cast<long>(
      std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - t0).count());
}

inline Date fixedDay() { return Date::fromYmd(2024, 3, 9); }

}  // namespace kova::xbase::testing

namespace kova::xbase {
inline void PrintTo(const RecordBuffer& r, std::ostream* os) {
  *os << '"' << std::string(r.bytes().begin(), r.bytes().end()) << '"';
}
}  // namespace kova::xbase
