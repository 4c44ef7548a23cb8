#include "platform/process.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

#include "platform/file.h"

using namespace kova::platform;
using namespace std::chrono_literals;

namespace {

std::string contents(const std::string& p) {
  auto bytes = readWholeFile(p);
  return std::string(bytes.begin(), bytes.end());
}

}  // namespace

TEST(Process, StartsWithArgumentsAsAListAndDoesNotWait) {
  std::string dir = makeTempDir("kova-proc-");
  // The shell here is the program being started, not a layer in between: the
  // whole script is one argument, and the quoted word with a space stays one.
  // The child holds on until the file "go" appears (10 s at most), so a
  // start() that waited for it would come back late with the child gone.
  const char* script =
      "i=0; while [ ! -e go ] && [ $i -lt 1000 ]; do sleep 0.01; i=$((i+1)); done;"
      "[ -e go ] || exit 1; echo x > file; printf %s \"$1\" > arg";
  Process p = Process::start("/bin/sh", {"-c", script, "sh", "a b; c"}, dir);
  EXPECT_GT(p.pid(), 0);
  EXPECT_EQ(p.waitFor(0ms), std::nullopt) << "start() must not wait for the child";
  EXPECT_FALSE(fileExists(dir + "/file"));
  File::open(dir + "/go", OpenMode::CreateNew).close();

  ASSERT_EQ(p.waitFor(10s), std::optional<int>(0));
  EXPECT_EQ(contents(dir + "/file"), "x\n");
  EXPECT_EQ(contents(dir + "/arg"), "a b; c");
  EXPECT_EQ(p.waitFor(0ms), std::optional<int>(0));
  std::filesystem::remove_all(dir);
}

TEST(Process, ReportsStillRunningExitCodesAndStartFailures) {
  Process slow = Process::start("/bin/sh", {"-c", "sleep 0.5; exit 3"});
  EXPECT_EQ(slow.waitFor(20ms), std::nullopt);
  Process moved = std::move(slow);
  EXPECT_EQ(moved.waitFor(10s), std::optional<int>(3));

  Process killed = Process::start("/bin/sh", {"-c", "kill -9 $$"});
  EXPECT_EQ(killed.waitFor(10s), std::optional<int>(128 + 9));

  try {
    Process::start("/nonexistent/KOVADATA.EXE", {"-o"});
    FAIL() << "expected NotFound";
  } catch (const IoError& e) {
    EXPECT_EQ(e.kind(), IoError::Kind::NotFound);
    EXPECT_NE(std::string(e.what()).find("KOVADATA.EXE"), std::string::npos);
  }
}
