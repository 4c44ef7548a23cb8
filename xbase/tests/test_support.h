// Shared helpers of the engine's tests: temporary folders, fixture copies,
// whole-file reads, a fixed clock.
#pragma once

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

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

inline Date fixedDay() { return Date::fromYmd(2024, 3, 9); }

}  // namespace kova::xbase::testing

namespace kova::xbase {
inline void PrintTo(const RecordBuffer& r, std::ostream* os) {
  *os << '"' << std::string(r.bytes().begin(), r.bytes().end()) << '"';
}
}  // namespace kova::xbase
