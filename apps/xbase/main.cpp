// xbase: the support staff's tool for the platform's table files.
#include <iostream>
#include <cstring>
#include <memory>

#include "apps/common/cli.h"
#include "cdx_commands.h"
#include "command.h"
#include "xbase/error.h"

using namespace kova::xbase_tool;

namespace {

// Built on the first call and kept for the whole run, so references into it stay valid. A
// command's position here is also its position in the slots that main fills.
const std::vector<Command>& commands() {
  // The one dispatch table: a new subcommand is a new cmd_*.cpp and a line here.
  static const std::vector<Command> kCommands = {
      infoCommand(), indexedDumpCommand(), createCommand(), appendCommand(), packCommand(),
      zapCommand(),
      indexCommand(), tagsCommand(), seekCommand(), reindexCommand(), checkCommand(), dbcCommand(),
  };
  return kCommands;
}

// What the parser fills for one command; Args is made from it afterwards.
struct Slots {
  // The parser writes straight into these strings, so both string vectors get their final size
  // before options are bound to them and must not grow afterwards.
  std::vector<std::string> positional;
  std::vector<std::string> values;  // one per option, in the command's order
  std::vector<CLI::Option*> given;
};

}  // namespace

namespace kova::xbase_tool {
const std::string& Args::file() const {
  if (positional.size() != 1) throw UsageError("expected exactly one FILE");
  return positional[0];
}

xbase::LockRetry Args::retry() const {
  xbase::LockRetry r;
  const std::string wait = value("wait");
  if (wait.empty()) return r;
  // Stays negative unless the whole text is a number, so "abc" and "5s" both end in the usage
  // error below.
  double seconds = -1;
  try {
    std::size_t used = 0;
    seconds = std::stod(wait, &used);
    if (used != wait.size()) seconds = -1;
  } catch (const std::exception&) {
  }
  // Phrased as a negated range so that "nan", which stod accepts, is refused too: every comparison
  // with it is false.
  if (!(seconds >= 0 && seconds <= 3600)) throw UsageError("--wait takes a number of seconds up to 3600");
  // One first attempt plus one for each pause that fits in the wait. With a pause of 250 ms, 2
  // seconds would give 1 + 8 = 9 attempts.
  r.attempts = 1 + static_cast<int>(seconds * 1000 / static_cast<double>(r.pause.count()));
  return r;
}
}  // namespace kova::xbase_tool

int main(int argc, char** argv) {
  std::ios::sync_with_stdio(false);
  CLI::App app("Reads and repairs the platform's table files (.dbf tables, .fpt memos, .dbc containers).",
               "xbase");
  auto help = kova::apps::useSharedHelp(app);
  help->synopsis(&app, "COMMAND [ARGS]");
  app.footer(
      "xbase COMMAND --help shows a command's options. Exit status: 0 success, 1 failure,\n"
      "2 a mistake in the command line.");
  // Every command opens tables with the system's locks; --wait is how long
  // it keeps asking when another program holds one.
  const Option kWait = {"wait", "SECONDS", "ask again for that long when another program holds the table"};
  // Sized in full up front, because the parser keeps references into the elements and growth would
  // move them.
  std::vector<Slots> slots(commands().size());
  for (std::size_t n = 0; n < commands().size(); ++n) {
    const Command& c = commands()[n];
    Slots& s = slots[n];
    CLI::App* sub = app.add_subcommand(c.name, c.summary)->group("Commands");
    const std::string syn = c.synopsis;
    // Drops the command's name and the space after it: "info FILE" becomes "FILE". A synopsis of
    // the name alone gives an empty string.
    help->synopsis(sub, syn.size() > std::strlen(c.name) ? syn.substr(std::strlen(c.name) + 1) : "");
    std::string footer = c.help;
    while (!footer.empty() && footer.back() == '\n') footer.pop_back();
    sub->footer(footer);
    s.positional.resize(c.positionals.size());
    for (std::size_t i = 0; i < c.positionals.size(); ++i)
      sub->add_option(c.positionals[i], s.positional[i])->required()->type_name("");
    // The extra last place belongs to --wait, which every command gets; the loops here and after
    // the parse run one step past the command's own options for it.
    s.values.resize(c.options.size() + 1);
    for (std::size_t i = 0; i <= c.options.size(); ++i) {
      const Option& o = i < c.options.size() ? c.options[i] : kWait;
      const std::string name = std::string("--") + o.name;
      s.given.push_back(o.value ? sub->add_option(name, s.values[i], o.text)->type_name(o.value)
                                : sub->add_flag(name)->description(o.text));
    }
  }
  // Handled ahead of the parser: no arguments prints the help with status 2, while asking for help
  // gives 0.
  if (argc < 2 || std::string(argv[1]) == "help") {
    std::cout << app.help();
    return argc < 2 ? 2 : 0;
  }
  if (auto rc = kova::apps::parseCommandLine(app, argc, argv, std::cout, std::cerr, true)) return *rc;

  // Relies on a successful parse having selected one of the commands; the index found picks both
  // the command and its slots.
  std::size_t n = 0;
  while (!app.got_subcommand(commands()[n].name)) ++n;
  const Command& c = commands()[n];
  Args args;
  args.positional = slots[n].positional;
  for (std::size_t i = 0; i <= c.options.size(); ++i) {
    // Options not given stay out of the maps, so fallbacks apply and a command can tell a missing
    // option from one given as empty text.
    if (!slots[n].given[i]->count()) continue;
    const Option& o = i < c.options.size() ? c.options[i] : kWait;
    if (o.value)
      args.values[o.name] = slots[n].values[i];
    else
      args.flags.insert(o.name);
  }
  const std::string name = c.name;
  try {
    int rc = c.run(args, std::cout);
    std::cout.flush();
    return rc;
  } catch (const UsageError& e) {
    std::cerr << "xbase " << name << ": " << e.what() << " (xbase " << name << " --help)\n";
    return 2;
  } catch (const std::exception& e) {
    // Pushes out buffered results first, so the error line appears after the output that preceded
    // it.
    std::cout.flush();
    std::cerr << "xbase " << name << ": " << e.what() << "\n";
    return 1;
  }
}
