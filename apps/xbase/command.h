// The xbase tool's subcommands. Each lives in its own cmd_*.cpp and is listed
// once in the dispatch table of main.cpp, which hands its positionals and
// options to the command-line parser. A command gets its parsed arguments
// and the output streams, returns the exit status, and reports failure by
// throwing (main prints one line and exits non-zero).
#pragma once

#include <iosfwd>
#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "xbase/lock.h"

namespace kova::xbase_tool {

// A mistake in the command line (exit status 2).
class UsageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct Args {
  std::vector<std::string> positional;
  std::map<std::string, std::string> values;  // --name VALUE
  std::set<std::string> flags;                // --name
  bool has(const std::string& flag) const { return flags.count(flag) > 0; }
  std::string value(const std::string& name, const std::string& fallback = "") const {
    auto it = values.find(name);
    return it == values.end() ? fallback : it->second;
  }
  // The single positional FILE, or UsageError.
  const std::string& file() const;
  // How long to keep asking for a lock another program holds (--wait).
  xbase::LockRetry retry() const;
};

// An option of a command: --name VALUE, or a flag when value is null.
struct Option {
  const char* name;   // without the dashes
  const char* value;  // what the value is, e.g. "NAME"; nullptr for a flag
  const char* text;   // one line for --help
};

struct Command {
  const char* name;
  const char* synopsis;  // "info FILE"
  const char* summary;   // one line for the command list
  const char* help;      // the rest of `xbase CMD --help`
  std::vector<std::string> positionals;  // required, in order: "FILE"
  std::vector<Option> options;
  int (*run)(const Args& args, std::ostream& out);
};

Command infoCommand();
Command dumpCommand();
Command createCommand();
Command appendCommand();
Command packCommand();
Command zapCommand();
Command dbcCommand();

}  // namespace kova::xbase_tool
