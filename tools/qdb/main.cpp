// qdb: the database command line. The terminal speaks UTF-8; the files hold Windows-1251.
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "engine/container/ContainerDamage.h"
#include "platform/rtl/Exceptions.h"
#include "platform/rtl/Strings.h"
#include "tools/qdb/Command.h"

namespace quor::qdb {

// Turns a command line into the run of one command. Main calls Run, which looks the command up in
// CommandTable, has ParseArgs sort the remaining words into options and positionals, and hands the
// result to the spec's run function. Exceptions thrown on the way end in Main, which prints them
// to stderr and picks the exit code. The table is a function-local static, built on the first
// call, so it exists even for a caller that runs during static initialisation.
std::map<std::string, CommandSpec>& CommandTable() {
  static std::map<std::string, CommandSpec> table;
  return table;
}

// Throws a QdbError with the usage code at the first word that does not fit the spec. Options and
// positionals may be mixed, and a repeated option keeps its last value.
Args ParseArgs(const CommandSpec& spec, const std::vector<std::string>& argv) {
  Args args;
  bool optionsEnded = false;
  for (size_t i = 0; i < argv.size(); ++i) {
    const std::string& a = argv[i];
    // Words shorter than three characters cannot be options: "-" is kept as a positional, while
    // "--" ends the options, so that names beginning with dashes can follow it.
    if (optionsEnded || a.size() < 3 || a.compare(0, 2, "--") != 0) {
      if (a == "--") {
        optionsEnded = true;
        continue;
      }
      args.positional_.push_back(a);
      continue;
    }
    std::string name = a.substr(2), value;
    // Only the first '=' splits: --password=a=b gives the value a=b, and --password= gives an
    // empty value that still counts as given.
    const size_t eq = name.find('=');
    const bool inlineValue = eq != std::string::npos;
    if (inlineValue) {
      value = name.substr(eq + 1);
      name.resize(eq);
    }
    const OptionSpec* opt = nullptr;
    for (const OptionSpec& o : spec.options)
      if (o.name == name) opt = &o;
    if (!opt) throw QdbError(spec.name + ": unknown option --" + name + " (see qdb " + spec.name + " --help)", kExitUsage);
    if (opt->takesValue && !inlineValue) {
      if (i + 1 >= argv.size()) throw QdbError(spec.name + ": option --" + name + " needs a value", kExitUsage);
      // The next word is consumed as the value even when it begins with dashes.
      value = argv[++i];
    } else if (!opt->takesValue && inlineValue) {
      throw QdbError(spec.name + ": option --" + name + " takes no value", kExitUsage);
    }
    args.options_[name] = value;
  }
  // Counted after the loop, so a bad option is reported ahead of a wrong number of positionals.
  const int n = int(args.positional_.size());
  if (n < spec.minPositional || n > spec.maxPositional)
    throw QdbError(spec.name + ": expected " + spec.usage + " (see qdb " + spec.name + " --help)", kExitUsage);
  return args;
}

std::string CommandHelp(const CommandSpec& spec) {
  std::string s = "usage: qdb " + spec.name + " " + spec.usage + "\n\n" + spec.summary + "\n";
  if (!spec.details.empty()) s += "\n" + spec.details + "\n";
  if (!spec.options.empty()) {
    s += "\noptions:\n";
    for (const OptionSpec& o : spec.options) {
      std::string left = "  --" + o.name + (o.takesValue ? " VALUE" : "");
      // Pads but must not cut: "  --password VALUE" has 18 characters and gets 6 spaces, while a
      // longer entry just pushes its help text to the right.
      if (left.size() < 24) left.resize(24, ' ');
      s += left + " " + o.help + "\n";
    }
  }
  s += "  --help                 show this help\n";
  return s;
}

namespace {

std::string GeneralHelp() {
  std::string s =
      "usage: qdb COMMAND [ARGS...]\n\n"
      "Works with database container files. Names are typed and shown in UTF-8 and stored in\n"
      "Windows-1251.\n\ncommands:\n";
  for (const auto& [name, spec] : CommandTable()) {
    std::string left = "  " + name;
    if (left.size() < 12) left.resize(12, ' ');
    s += left + " " + spec.summary + "\n";
  }
  s +=
      "\nqdb COMMAND --help describes one command.\n"
      "Exit codes: 0 success, 1 failure, 2 bad command line, 3 damage met (by check, recover or a read).\n";
  return s;
}

int Run(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.empty()) {
    std::fputs(GeneralHelp().c_str(), stderr);
    return kExitUsage;
  }
  const std::string cmd = args[0];
  if (cmd == "--help" || cmd == "-h" || cmd == "help") {
    if (cmd == "help" && args.size() > 1) {
      auto it = CommandTable().find(args[1]);
      if (it == CommandTable().end()) throw QdbError("unknown command " + args[1], kExitUsage);
      std::fputs(CommandHelp(it->second).c_str(), stdout);
      return kExitOk;
    }
    std::fputs(GeneralHelp().c_str(), stdout);
    return kExitOk;
  }
  auto it = CommandTable().find(cmd);
  if (it == CommandTable().end()) throw QdbError("unknown command " + cmd + " (see qdb --help)", kExitUsage);
  const CommandSpec& spec = it->second;
  std::vector<std::string> rest(args.begin() + 1, args.end());
  // Help is looked for before ParseArgs runs, which would refuse "ls --help" for its missing FILE.
  for (const std::string& a : rest) {
    if (a == "--") break;
    if (a == "--help" || a == "-h") {
      std::fputs(CommandHelp(spec).c_str(), stdout);
      return kExitOk;
    }
  }
  return spec.run(ParseArgs(spec, rest));
}

}  // namespace
}  // namespace quor::qdb

int quor::qdb::Main(int argc, char** argv) {
  using namespace quor;
  try {
    return qdb::Run(argc, argv);
  } catch (const qdb::QdbError& e) {
    std::fprintf(stderr, "qdb: %s\n", e.what());
    return e.Code();
  } catch (const EContainerDamage& e) {
    // Handlers are tried in order, so this one stands ahead of the general Exception handler to
    // give damage its own exit code.
    std::fprintf(stderr, "qdb: %s\n", AnsiToUtf8(e.Message()).c_str());
    return qdb::kExitDamage;
  } catch (const Exception& e) {
    // Engine messages are ANSI text.
    std::fprintf(stderr, "qdb: %s\n", AnsiToUtf8(e.Message()).c_str());
    return qdb::kExitError;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "qdb: %s\n", e.what());
    return qdb::kExitError;
  }
}
