// kovadata: the program inside an update package. Started as
// `KOVADATA.EXE -o PATTERN...` in a folder, it extracts the members of the
// package it carries that match the patterns and writes ZCONTROL.ZZZ last.
// Exit codes: 0 done, 2 wrong arguments or a damaged package.
#include <iostream>
#include <string>
#include <vector>

#include "kova/upgrade/update_package.h"
#include "platform/workfolder.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  try {
    auto cwd = kova::platform::WorkingFolder::ofProcess();
    const std::string self = std::string(argv[0]).find('/') != std::string::npos ? cwd.resolve(argv[0]) : "/proc/self/exe";
    const auto written = kova::extractUpdatePackage(self, args, cwd.folder());
    std::cout << "kovadata: " << written.size() << " file(s) extracted\n";
    return 0;
  } catch (const std::exception& e) {
    std::cerr << "kovadata: " << e.what() << "\n";
    return 2;
  }
}
