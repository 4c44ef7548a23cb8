// Running programs from tests: the xbase tool and Debian's Python with its
// table modules. Tests skip when a program is missing.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace kova::xbase::testing {

struct RunResult {
  int status = -1;
  std::string out, err;
};

inline std::string quote(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

inline std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Runs a shell command line, capturing standard output and error.
inline RunResult run(const std::string& cmd, const std::string& dir) {
  RunResult r;
  std::string o = dir + "/.out", e = dir + "/.err", s = dir + "/.status";
  std::string line = "(" + cmd + ") >" + quote(o) + " 2>" + quote(e) + "; echo $? >" + quote(s);
  if (std::system(line.c_str()) != 0) return r;
  r.status = std::atoi(slurp(s).c_str());
  r.out = slurp(o);
  r.err = slurp(e);
  return r;
}

inline std::string xbaseTool() { return std::string(KOVA_BINARY_DIR) + "/apps/xbase"; }
inline bool haveXbaseTool() { return std::filesystem::is_regular_file(xbaseTool()); }

inline const char* kPython = "/usr/bin/python3";
inline bool havePythonModule(const std::string& module, const std::string& dir) {
  if (!std::filesystem::exists(kPython)) return false;
  return run(std::string(kPython) + " -c " + quote("import " + module), dir).status == 0;
}

inline std::string interopScript() { return std::string(KOVA_TESTDATA) + "/../xbase/tests/interop_dump.py"; }

}  // namespace kova::xbase::testing
