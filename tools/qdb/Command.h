// The command table of qdb. Each command group registers its commands from its own source file
// with a static QdbCommandRegistrar, so adding a command touches no other file.
#pragma once

#include <functional>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace quor::qdb {

// Exit codes.
// The whole command line: runs argv[1] with the rest, reports a failure on the standard error
// stream and gives the exit code. The program's main is this; tests call it in-process.
int Main(int argc, char** argv);

inline constexpr int kExitOk = 0;
inline constexpr int kExitError = 1;   // the operation failed (missing file, wrong password, ...)
inline constexpr int kExitUsage = 2;   // bad command line
inline constexpr int kExitDamage = 3;  // damage met: check found it, or a read ran into it

struct OptionSpec {
  std::string name;  // without the leading "--"
  bool takesValue = true;
  std::string help;
};

// Parsed command line of one command. Texts are as typed (UTF-8).
class Args {
 public:
  const std::vector<std::string>& Positional() const { return positional_; }
  bool Has(const std::string& name) const { return options_.count(name) != 0; }
  std::string Get(const std::string& name, const std::string& fallback = std::string()) const {
    auto it = options_.find(name);
    return it == options_.end() ? fallback : it->second;
  }

 private:
  friend Args ParseArgs(const struct CommandSpec&, const std::vector<std::string>&);
  std::vector<std::string> positional_;
  std::map<std::string, std::string> options_;
};

struct CommandSpec {
  std::string name;
  std::string usage;    // arguments after the command name, e.g. "FILE INNER SOURCE"
  std::string summary;  // one line for the command list
  std::string details;  // the rest of CMD --help
  std::vector<OptionSpec> options;
  int minPositional = 0;
  int maxPositional = 0;
  std::function<int(const Args&)> run;
};

// A failure the user can act on: printed as "qdb: <message>", exit code given.
class QdbError : public std::runtime_error {
 public:
  explicit QdbError(const std::string& message, int code = kExitError)
      : std::runtime_error(message), code_(code) {}
  int Code() const { return code_; }

 private:
  int code_;
};

std::map<std::string, CommandSpec>& CommandTable();

struct QdbCommandRegistrar {
  explicit QdbCommandRegistrar(CommandSpec spec) {
    std::string name = spec.name;
    CommandTable()[name] = std::move(spec);
  }
};

// Raises a usage QdbError for unknown options, missing values or a wrong argument count.
Args ParseArgs(const CommandSpec& spec, const std::vector<std::string>& argv);
std::string CommandHelp(const CommandSpec& spec);

}  // namespace quor::qdb
