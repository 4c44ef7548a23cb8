// The command line of the four programs, parsed by CLI11 in one way: the
// same help layout (commands listed with their arguments, grouped where the
// program groups them), mistakes reported in one line naming the program and
// the command with a pointer to its --help, and the same exit statuses
// (0 after --help, 2 after a mistake).
#pragma once

#include <CLI/CLI.hpp>

#include <map>
#include <optional>
#include <ostream>
#include <string>

namespace kova::apps {

// Lists a command as "name ARGS" in its program's help, and says
// "Usage: program command ARGS" in the command's own; ARGS is what the
// program registered with synopsis(), else the names of its positionals.
class HelpFormatter : public CLI::Formatter {
 public:
  HelpFormatter() { column_width(40); }

  void synopsis(const CLI::App* command, std::string args) { synopsis_[command] = std::move(args); }

  std::string make_usage(const CLI::App* app, std::string name) const override {
    auto it = synopsis_.find(app);
    if (it == synopsis_.end()) return CLI::Formatter::make_usage(app, std::move(name));
    return "Usage: " + name + (it->second.empty() ? "" : " " + it->second) + "\n";
  }

  std::string make_positionals(const CLI::App* app) const override {
    return synopsis_.count(app) ? std::string() : CLI::Formatter::make_positionals(app);
  }

  std::string make_subcommand(const CLI::App* sub) const override {
    std::string shown = sub->get_name();
    if (auto it = synopsis_.find(sub); it != synopsis_.end()) {
      if (!it->second.empty()) shown += " " + it->second;
    } else {
      for (const CLI::Option* o : sub->get_options([](const CLI::Option* opt) { return opt->get_positional(); }))
        shown += " " + o->get_name();
    }
    std::stringstream out;
    CLI::detail::format_help(out, shown, sub->get_description(), column_width_);
    return out.str();
  }

 private:
  std::map<const CLI::App*, std::string> synopsis_;
};

// A program's root command with the shared help layout. The formatter is
// the app's own (subcommands made later inherit it).
inline std::shared_ptr<HelpFormatter> useSharedHelp(CLI::App& app) {
  auto f = std::make_shared<HelpFormatter>();
  app.formatter(f);
  app.allow_extras();  // left-over words are reported below, in our words
  return f;
}

// "xbase dump" for the deepest command the parse reached.
inline std::string commandPath(const CLI::App& app) {
  std::string path = app.get_name();
  const CLI::App* at = &app;
  for (;;) {
    auto subs = at->get_subcommands();
    if (subs.empty()) return path;
    at = subs.front();
    path += " " + at->get_name();
  }
}

// Parses argv. Returns nullopt when the program goes on; otherwise the exit
// status, after printing the help asked for (0) or the one-line mistake (2).
// `commands` says whether the program needs one of its subcommands.
inline std::optional<int> parseCommandLine(CLI::App& app, int argc, char** argv, std::ostream& out,
                                           std::ostream& err, bool commands) {
  auto mistake = [&](const std::string& why) {
    const std::string where = commandPath(app);
    err << where << ": " << why << " (" << where << " --help)\n";
    return 2;
  };
  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp&) {
    out << app.help();
    return 0;
  } catch (const CLI::CallForAllHelp&) {
    out << app.help("", CLI::AppFormatMode::All);
    return 0;
  } catch (const CLI::ParseError& e) {
    return mistake(e.what());
  }
  const auto rest = app.remaining();
  if (commands && app.get_subcommands().empty()) {
    if (!rest.empty() && !rest.front().starts_with("-")) return mistake("unknown command '" + rest.front() + "'");
    return mistake(rest.empty() ? "a command is required" : "unknown option " + rest.front());
  }
  if (!rest.empty())
    return mistake(rest.front().starts_with("-") ? "unknown option " + rest.front()
                                                 : "unexpected argument '" + rest.front() + "'");
  return std::nullopt;
}

}  // namespace kova::apps
