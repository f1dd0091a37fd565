// Shared by the qdb tests: run the built qdb binary in a per-test folder and capture its exit code
// and output.
#pragma once

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "engine/database/Registries.h"
#include "engine/tables/QTblTypes.h"

namespace quor::qdbtest {

namespace fs = std::filesystem;

struct Result {
  int code = -1;
  std::string out, err;
};

inline std::string Slurp(const fs::path& path) {
  std::ifstream f(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

inline void Spit(const fs::path& path, const std::string& bytes) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f << bytes;
}

inline std::string Quote(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

// An empty folder named after the running test, so parallel runs and reruns do not collide.
inline fs::path FreshTestDir(const std::string& prefix) {
  const fs::path dir = fs::temp_directory_path() /
                       (prefix + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) +
                        "_" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  return dir;
}

// Runs qdb with its output captured in files under dir; stdin is the given text, or /dev/null.
inline Result RunQdb(const fs::path& dir, const std::vector<std::string>& args,
                     const std::optional<std::string>& input = std::nullopt) {
  std::string cmd = Quote(std::string(QUOR_BIN_DIR) + "/qdb");
  for (const auto& a : args) cmd += " " + Quote(a);
  const std::string in = (dir / ".in").string(), out = (dir / ".out").string(), err = (dir / ".err").string();
  if (input) {
    Spit(in, *input);
    cmd += " <" + Quote(in);
  } else {
    cmd += " </dev/null";
  }
  cmd += " >" + Quote(out) + " 2>" + Quote(err);
  const int status = std::system(cmd.c_str());
  Result r;
  r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  r.out = Slurp(out);
  r.err = Slurp(err);
  return r;
}

// An environment variable set while the object lives (for the qdb runs it starts), then restored.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    setenv(name, value, 1);
  }
  ~ScopedEnv() {
    if (old_) setenv(name_.c_str(), old_->c_str(), 1);
    else unsetenv(name_.c_str());
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

// What a test finds in its folder before it starts.
enum class Start {
  Folder,     // nothing: the test makes the file itself
  Container,  // an empty container made by `qdb create`
};

// One folder per test with the path of the file the test works on. The tests also open that file
// in-process, so the engine is shut down before the folder goes.
class QdbTest : public ::testing::Test {
 protected:
  QdbTest(std::string prefix, std::string fileName, Start start)
      : prefix_(std::move(prefix)), fileName_(std::move(fileName)), start_(start) {}

  void SetUp() override {
    dir_ = FreshTestDir(prefix_);
    file_ = (dir_ / fileName_).string();
    if (start_ == Start::Container) {
      ASSERT_EQ(Run({"create", file_}).code, 0);
    }
  }
  void TearDown() override {
    FinalizeEngine();
    fs::remove_all(dir_);
  }

  Result Run(const std::vector<std::string>& args, const std::optional<std::string>& input = std::nullopt) {
    return RunQdb(dir_, args, input);
  }

  fs::path dir_;
  std::string file_;

 private:
  std::string prefix_, fileName_;
  Start start_;
};

}  // namespace quor::qdbtest
