/*
 * Compares the output of a command with the container it reads and throws when they are one file.
 * Names are compared first, resolved, which also works for an output that does not exist yet.
 * Device and inode are asked only when the names told nothing and the output exists.
 */
#include "tools/qdb/OwnSource.h"

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <system_error>
#include <vector>

#include "tools/qdb/Command.h"

namespace quor::qdb {
namespace {

namespace fs = std::filesystem;

// weakly_canonical resolves the part of the path that exists and keeps the rest, so an output
// still to be created gets a comparable name.
std::string Resolved(const std::string& path) {
  std::error_code ec;
  fs::path p = fs::weakly_canonical(fs::absolute(path, ec), ec);
  return ec ? fs::absolute(path).lexically_normal().string() : p.string();
}

bool SameFile(const struct stat& a, const std::string& path) {
  struct stat b {};
  return ::stat(path.c_str(), &b) == 0 && a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

bool AllDigits(const std::string& s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

void RefuseOwnFile(const std::string& command, const std::string& container, const std::string& output,
                   const std::string& role) {
  if (output == "-") return;
  const std::string source = Resolved(container), target = Resolved(output);
  // Stays empty while nothing matches. With the source /d/a.qdb, the target /d/a.qdb12 leaves the
  // tail 12 and is refused; /d/a.qdb.bak passes.
  std::string which;
  // By name: the container, its page log, or a name of its numbered parts.
  if (target == source) which = "the container " + container + " itself";
  else if (target == source + "-journal") which = "the page log of " + container;
  else if (target.size() > source.size() && target.compare(0, source.size(), source) == 0 &&
           AllDigits(target.substr(source.size())))
    which = "a part file of " + container;
  // By identity: another name (a hard link, a bind mount) of the same files.
  struct stat out {};
  if (which.empty() && ::stat(output.c_str(), &out) == 0) {
    if (SameFile(out, container)) {
      which = "the container " + container + " itself";
    } else if (SameFile(out, container + "-journal")) {
      which = "the page log of " + container;
    } else {
      // Part names count up from 1, and the first missing number ends the search.
      for (int n = 1; n < 1000 && which.empty(); ++n) {
        const std::string part = container + std::to_string(n);
        if (!fs::exists(part)) break;
        if (SameFile(out, part)) which = "a part file of " + container;
      }
    }
  }
  if (!which.empty())
    throw QdbError(command + ": the " + role + " " + output + " is " + which +
                   "; a command never writes over the file it reads. Choose another file.");
}

}  // namespace quor::qdb
