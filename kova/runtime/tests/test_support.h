// Shared pieces of the run-time tests: a fixed clock and a temporary
// installation folder.
#pragma once

#include <filesystem>
#include <string>

#include "kova/runtime/datetime.h"
#include "platform/file.h"

namespace kova::testing {

inline DateTime fixedNow() { return {2007, 6, 20, 18, 5, 9}; }

struct TempFolder {
  std::filesystem::path path{kova::platform::makeTempDir("kova-rt")};
  ~TempFolder() {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
  std::string str() const { return path.string(); }
};

}  // namespace kova::testing
