// xbase: the support staff's tool for the platform's table files.
#include <algorithm>
#include <iostream>

#include "cdx_commands.h"
#include "command.h"
#include "xbase/error.h"

using namespace kova::xbase_tool;

namespace {

const std::vector<Command>& commands() {
  // The one dispatch table: a new subcommand is a new cmd_*.cpp and a line here.
  static const std::vector<Command> kCommands = {
      infoCommand(), indexedDumpCommand(), createCommand(), indexedAppendCommand(), indexedPackCommand(),
      indexedZapCommand(),
      indexCommand(), tagsCommand(), seekCommand(), reindexCommand(), checkCommand(), dbcCommand(),
  };
  return kCommands;
}

void usage(std::ostream& out) {
  out << "usage: xbase COMMAND [ARGS]\n\n"
         "Reads and repairs the platform's table files (.dbf tables, .fpt memos, .dbc containers).\n\n"
         "Commands:\n";
  for (const Command& c : commands()) {
    std::string syn = c.synopsis;
    out << "  " << syn << std::string(syn.size() < 44 ? 44 - syn.size() : 1, ' ') << c.summary << "\n";
  }
  out << "\nxbase COMMAND --help shows a command's options. Exit status: 0 success, 1 failure,\n"
         "2 a mistake in the command line.\n";
}

Args parse(const Command& c, int argc, char** argv) {
  Args a;
  for (int i = 2; i < argc; ++i) {
    std::string s = argv[i];
    if (s.size() > 2 && s.rfind("--", 0) == 0) {
      std::string name = s.substr(2), val;
      std::size_t eq = name.find('=');
      bool inlineValue = eq != std::string::npos;
      if (inlineValue) {
        val = name.substr(eq + 1);
        name = name.substr(0, eq);
      }
      if (std::find(c.valued.begin(), c.valued.end(), name) != c.valued.end()) {
        if (!inlineValue) {
          if (i + 1 >= argc) throw UsageError("option --" + name + " needs a value");
          val = argv[++i];
        }
        a.values[name] = val;
      } else if (std::find(c.flags.begin(), c.flags.end(), name) != c.flags.end() && !inlineValue) {
        a.flags.insert(name);
      } else {
        throw UsageError("unknown option --" + name + " for '" + c.name + "'");
      }
    } else {
      a.positional.push_back(s);
    }
  }
  return a;
}

}  // namespace

namespace kova::xbase_tool {
const std::string& Args::file() const {
  if (positional.size() != 1) throw UsageError("expected exactly one FILE");
  return positional[0];
}
}  // namespace kova::xbase_tool

int main(int argc, char** argv) {
  std::ios::sync_with_stdio(false);
  if (argc < 2 || std::string(argv[1]) == "--help" || std::string(argv[1]) == "-h" ||
      std::string(argv[1]) == "help") {
    usage(std::cout);
    return argc < 2 ? 2 : 0;
  }
  std::string name = argv[1];
  auto it = std::find_if(commands().begin(), commands().end(), [&](const Command& c) { return name == c.name; });
  if (it == commands().end()) {
    std::cerr << "xbase: unknown command '" << name << "' (xbase --help lists them)\n";
    return 2;
  }
  for (int i = 2; i < argc; ++i)
    if (std::string(argv[i]) == "--help" || std::string(argv[i]) == "-h") {
      std::cout << "usage: xbase " << it->synopsis << "\n\n" << it->summary << ".\n\n" << it->help;
      return 0;
    }
  try {
    Args args = parse(*it, argc, argv);
    int rc = it->run(args, std::cout);
    std::cout.flush();
    return rc;
  } catch (const UsageError& e) {
    std::cerr << "xbase " << name << ": " << e.what() << " (xbase " << name << " --help)\n";
    return 2;
  } catch (const std::exception& e) {
    std::cout.flush();
    std::cerr << "xbase " << name << ": " << e.what() << "\n";
    return 1;
  }
}
