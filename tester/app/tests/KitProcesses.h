// A kit folder (results database, key, one encrypted three-question test whose right answers are
// all option 1) and the tester as processes of their own on it (tester_run), for the tests of
// several programs on one Results.qdb.
#pragma once

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <QTemporaryDir>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "engine/database/QuorDatabase.h"
#include "engine/database/Registries.h"
#include "engine/dataset/QuorTable.h"
#include "platform/db/Fields.h"
#include "platform/rtl/Strings.h"

namespace quor::testing {

inline std::string Quote(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

// Runs a shell command; its exit code and standard output.
inline std::pair<int, std::string> Shell(const std::string& command) {
  std::string out;
  FILE* p = ::popen(command.c_str(), "r");
  if (!p) return {-1, out};
  char buf[4096];
  for (size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
  const int status = ::pclose(p);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, out};
}

class KitProcesses : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.isValid());
    const std::string bin = QUOR_BIN_DIR;
    ASSERT_EQ(Shell(bin + "/qdb init-results " + Quote(Dir() + "Results.qdb")).first, 0);
    ASSERT_EQ(Shell(bin + "/tsttool keygen " + Quote(Dir() + "tester.key") + " " + Quote(Dir() + "author.key") +
                    " >/dev/null").first, 0);
    {
      std::ofstream src(Dir() + "src.ini");
      src << "[Global]\nName=Kit\nClass=7\nQuarter=1\nSubject=Maths\nTopic=Sums\nBook=B\nAq=3\n";
      for (int i = 1; i <= 3; ++i) src << "[Ques" << i << "]\nQ=Question " << i << "\nFN=Arial\nFS=12\nAv=3\nCa=1\n";
    }
    ASSERT_EQ(Shell("mkdir -p " + Quote(Dir() + "Tests") + " && " + bin + "/tsttool encrypt " +
                    Quote(Dir() + "author.key") + " " + Quote(Dir() + "src.ini") + " " + Quote(Dir() + "Tests/kit.tst") +
                    " >/dev/null").first, 0);
  }
  void TearDown() override { FinalizeEngine(); }

  std::string Dir() const { return dir_.path().toStdString() + "/"; }
  std::string TesterCommand(const std::string& cls, const std::string& name, const std::string& options = "") const {
    return Quote(TESTER_RUN_PATH) + " " + Quote(dir_.path().toStdString()) + " " + Quote(cls) + " " + Quote(name) +
           options + " 2>/dev/null";
  }
  std::pair<int, std::string> Tester(const std::string& cls, const std::string& name) {
    return Shell(TesterCommand(cls, name));
  }
  // A tester's start only: it stores what earlier runs kept.
  std::pair<int, std::string> TesterStart() {
    return Shell(Quote(TESTER_RUN_PATH) + " --start " + Quote(dir_.path().toStdString()) + " 2>/dev/null");
  }

  // A tester that stops before its last answer (--wait, at `go`) and, with `hold`, on its
  // result window after the store (--hold, at `hold`) until those files exist; Wait() gives its
  // exit code and output.
  struct Running {
    FILE* pipe = nullptr;
    std::string go;
    std::string hold;
  };
  Running StartTester(const std::string& cls, const std::string& name, const char* where) {
    const std::string go = Dir() + "go-" + name;
    Running r{::popen(TesterCommand(cls, name, std::string(" ") + where + " " + Quote(go)).c_str(), "r"), go, ""};
    EXPECT_NE(r.pipe, nullptr);
    return r;
  }
  Running StartHeldTester(const std::string& cls, const std::string& name) {
    const std::string go = Dir() + "go-" + name, hold = Dir() + "hold-" + name;
    Running r{::popen(TesterCommand(cls, name, " --wait " + Quote(go) + " --hold " + Quote(hold)).c_str(), "r"), go,
              hold};
    EXPECT_NE(r.pipe, nullptr);
    return r;
  }
  static bool Ready(const Running& r, int seconds = 30) {
    for (int i = 0; i < seconds * 100; ++i) {
      if (std::filesystem::exists(r.go + ".ready")) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }
  static void Go(const Running& r) { std::ofstream(r.go).put('\n'); }
  static std::pair<int, std::string> Wait(Running& r) {
    std::string out;
    char buf[4096];
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, r.pipe)) > 0;) out.append(buf, n);
    const int status = ::pclose(r.pipe);
    r.pipe = nullptr;
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, out};
  }
  // The "error: " lines of a tester's output.
  static std::string Errors(const std::string& out) {
    std::string errors;
    for (size_t at = out.find("error: "); at != std::string::npos; at = out.find("error: ", at + 1))
      errors += out.substr(at, out.find('\n', at) + 1 - at);
    return errors;
  }

  // NAME of every stored record (UTF-8), read when no program of this process holds the file.
  std::vector<std::string> StoredNames() {
    FinalizeEngine();
    std::vector<std::string> names;
    {
      TQuorDatabase db;
      db.SetDatabaseFileName(Dir() + "Results.qdb");
      db.SetDatabaseName("Check");
      db.SetReadOnly(true);
      TQuorTable t;
      t.SetDatabaseName("Check");
      t.SetTableName("Test");
      t.Open();
      for (t.First(); !t.Eof(); t.Next()) names.push_back(AnsiToUtf8(t.FieldByName("NAME")->AsString()));
    }
    FinalizeEngine();
    std::sort(names.begin(), names.end());
    return names;
  }
  // NAME of every result the pending file keeps.
  std::vector<std::string> PendingNames() const {
    std::vector<std::string> names;
    std::ifstream in(Dir() + "Results.pending");
    for (std::string line; std::getline(in, line);) {
      std::vector<std::string> parts;
      std::stringstream fields(line);
      for (std::string f; std::getline(fields, f, '\t');) parts.push_back(f);
      // The answers kept with a result follow its values.
      if ((parts.size() == 14 || parts.size() == 15) && parts[parts.size() - 4] == "A") parts.resize(parts.size() - 4);
      if (parts.size() == 10 && parts[0] == "R") names.push_back(parts[2]);
      if (parts.size() == 11 && parts[0] == "P") names.push_back(parts[3]);
    }
    std::sort(names.begin(), names.end());
    return names;
  }
  // The whole structure, pages and table, is sound.
  void ExpectCheckClean() {
    const auto [code, out] = Shell(std::string(QUOR_BIN_DIR) + "/qdb check " + Quote(Dir() + "Results.qdb") + " 2>&1");
    EXPECT_EQ(code, 0) << out;
  }

  QTemporaryDir dir_;
};

}  // namespace quor::testing
