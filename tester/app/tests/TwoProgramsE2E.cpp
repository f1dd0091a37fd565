// The tester and the viewer as two processes on one Results.qdb: the tester (its own windows,
// run by tester_run) in a process of its own, the viewer's window in this one.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <QTemporaryDir>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <sstream>
#include <thread>
#include <vector>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>

#include "engine/database/QuorDatabase.h"
#include "engine/database/Registries.h"
#include "engine/dataset/QuorTable.h"
#include "engine/files/tests/ConnectRace.h"
#include "platform/db/Fields.h"
#include "platform/rtl/Strings.h"
#include "platform/db/DataSet.h"
#include "platform/forms/Application.h"
#include "platform/forms/DBGrid.h"
#include "platform/forms/DBText.h"
#include "platform/forms/Dialogs.h"
#include "platform/forms/Fonts.h"
#include "platform/forms/tests/QStringPrint.h"
#include "ui_MainForm.h"
#include "viewer/MainForm.h"
#include "viewer/tests/ViewerAppEnvironment.h"

namespace quor::testing {
namespace {

TScriptedDialogService g_dialogs;

const auto* const g_env =
    ::testing::AddGlobalTestEnvironment(new ViewerAppEnvironment("kit_two_programs_tests", g_dialogs));

QString U(const char* s) { return QString::fromUtf8(s); }

std::string Quote(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

// Runs a shell command; its exit code and standard output.
std::pair<int, std::string> Shell(const std::string& command) {
  std::string out;
  FILE* p = ::popen(command.c_str(), "r");
  if (!p) return {-1, out};
  char buf[4096];
  for (size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
  const int status = ::pclose(p);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, out};
}

class TwoPrograms : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.isValid());
    g_dialogs.Clear();
    const std::string bin = QUOR_BIN_DIR;
    ASSERT_EQ(Shell(bin + "/qdb init-results " + Quote(Dir() + "Results.qdb")).first, 0);
    // A three-question test whose right answers are all option 1, encrypted as authors do.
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

  // A tester that stops before its last answer (--wait) or on its result window (--hold) until
  // Go(); Wait() gives its exit code and output.
  struct Running {
    FILE* pipe = nullptr;
    std::string go;
  };
  Running StartTester(const std::string& cls, const std::string& name, const char* where) {
    const std::string go = Dir() + "go-" + name;
    Running r{::popen(TesterCommand(cls, name, std::string(" ") + where + " " + Quote(go)).c_str(), "r"), go};
    EXPECT_NE(r.pipe, nullptr);
    return r;
  }
  static bool Ready(const Running& r) {
    for (int i = 0; i < 3000; ++i) {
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

  // NAME of every stored record (UTF-8), read when no program holds the file.
  std::vector<std::string> StoredNames() {
    FinalizeEngine();
    std::vector<std::string> names;
    {
      TQuorDatabase db;
      db.SetDatabaseFileName(Dir() + "Results.qdb");
      db.SetDatabaseName("Check");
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
  // The records the viewer's grid can show (it holds as many rows as it has room for).
  static int Rows(TForm1& viewer) { return viewer.Table()->RecordCount(); }
  std::vector<std::string> PendingNames() const {
    std::vector<std::string> names;
    std::ifstream in(Dir() + "Results.pending");
    for (std::string line; std::getline(in, line);) {
      std::vector<std::string> parts;
      std::stringstream fields(line);
      for (std::string f; std::getline(fields, f, '\t');) parts.push_back(f);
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

TEST_F(TwoPrograms, WhileTheViewerHoldsTheFileTheTestersStoreIsRefusedAndNothingAppears) {
  {
    TForm1 viewer(Dir());
    ASSERT_NE(viewer.Table(), nullptr);
    ASSERT_TRUE(viewer.Table()->Active());
    const auto [code, out] = Tester("7A", "Ivanova Anna");
    EXPECT_EQ(code, 0) << out;
    // The mark is shown, the store refused because the file was connected read-only.
    EXPECT_NE(out.find("mark: Оценка :  5  ( Отлично )\n"), std::string::npos) << out;
    EXPECT_NE(out.find("error: Cannot modify a read-only dataset.\n"), std::string::npos) << out;
    EXPECT_TRUE(g_dialogs.Boxes().empty());
  }
  // Kept beside the program, not in the file: the viewer shows nothing of it.
  EXPECT_EQ(PendingNames(), std::vector<std::string>{"Ivanova Anna"});
  FinalizeEngine();
  {
    TForm1 viewer(Dir());
    ASSERT_TRUE(viewer.Table()->Active());
    EXPECT_EQ(Rows(viewer), 0);
  }
  FinalizeEngine();
  // The next tester's start stores it; then the viewer shows it.
  const auto [code, out] = TesterStart();
  EXPECT_EQ(code, 0) << out;
  EXPECT_EQ(out, "");
  EXPECT_FALSE(std::filesystem::exists(Dir() + "Results.pending"));
  {
    TForm1 viewer(Dir());
    EXPECT_EQ(Rows(viewer), 1);
    EXPECT_EQ(viewer.Ui().DBText2->text(), "Ivanova Anna");
  }
  EXPECT_TRUE(g_dialogs.Boxes().empty());
  EXPECT_EQ(StoredNames(), std::vector<std::string>{"Ivanova Anna"});
  ExpectCheckClean();
}

TEST_F(TwoPrograms, AViewerStartedAfterTheTesterEndedShowsTheRecord) {
  const auto [code, out] = Tester("7Б", "Иванова Анна");
  ASSERT_EQ(code, 0) << out;
  EXPECT_EQ(out.find("error:"), std::string::npos) << out;
  TForm1 viewer(Dir());
  EXPECT_TRUE(g_dialogs.Boxes().empty());
  ASSERT_TRUE(viewer.Table()->Active());
  TDBGridModel& grid = viewer.Ui().DBGrid1->Model();
  ASSERT_EQ(grid.rowCount(), 1);
  const QString expected[] = {U("7Б"), U("Иванова Анна"), "Kit", "Maths", "Sums", "3", "3", U("5  ( Отлично )")};
  for (int c = 0; c < 8; ++c) EXPECT_EQ(grid.index(0, c).data().toString(), expected[c]) << c;
  EXPECT_FALSE(grid.index(0, 8).data().toString().isEmpty());  // the date of the run
  EXPECT_EQ(viewer.Ui().DBText2->text(), U("Иванова Анна"));
  EXPECT_EQ(viewer.Ui().DBText5->text(), U("5  ( Отлично )"));
  EXPECT_FALSE(std::filesystem::exists(Dir() + "Results.pending"));
}

// The orders in which the tester's steps and the viewer's start and end can fall, the tester as
// a process of its own stopped at the step named.
TEST_F(TwoPrograms, EveryOrderOfTesterAndViewerStoresOrKeepsTheResultAndTheFileStaysSound) {
  const std::string refused = "error: Cannot modify a read-only dataset.\n";
  // Viewer opened while the tester takes its test, open still when it ends: refused and kept.
  {
    Running t = StartTester("7A", "During", "--wait");
    ASSERT_TRUE(Ready(t));
    {
      TForm1 viewer(Dir());
      ASSERT_TRUE(viewer.Table()->Active());
      Go(t);
      const auto [code, out] = Wait(t);
      EXPECT_EQ(code, 0) << out;
      EXPECT_NE(out.find(refused), std::string::npos) << out;
      EXPECT_EQ(Rows(viewer), 0);
    }
    EXPECT_EQ(PendingNames(), std::vector<std::string>{"During"});
  }
  // Viewer opened before the tester and closed before its end: stored, and the kept one first.
  FinalizeEngine();
  {
    auto viewer = std::make_unique<TForm1>(Dir());
    Running t = StartTester("7A", "After close", "--wait");
    ASSERT_TRUE(Ready(t));
    EXPECT_EQ(Rows(*viewer), 0);  // the tester's start found the file held: still kept
    viewer.reset();
    FinalizeEngine();
    Go(t);
    const auto [code, out] = Wait(t);
    EXPECT_EQ(code, 0) << out;
    EXPECT_EQ(out.find("error:"), std::string::npos) << out;
  }
  EXPECT_EQ(PendingNames(), std::vector<std::string>{});
  EXPECT_EQ(StoredNames(), (std::vector<std::string>{"After close", "During"}));
  // Viewer started while the tester, its record stored, still holds the file: it reads it
  // read-only and shows the record; the tester ends undisturbed.
  {
    Running t = StartTester("7A", "Holding", "--hold");
    ASSERT_TRUE(Ready(t));
    {
      TForm1 viewer(Dir());
      ASSERT_TRUE(viewer.Table()->Active());
      EXPECT_EQ(Rows(viewer), 3);
      Go(t);
      const auto [code, out] = Wait(t);
      EXPECT_EQ(code, 0) << out;
      EXPECT_EQ(out.find("error:"), std::string::npos) << out;
    }
  }
  EXPECT_TRUE(g_dialogs.Boxes().empty());
  EXPECT_EQ(StoredNames(), (std::vector<std::string>{"After close", "During", "Holding"}));
  ExpectCheckClean();
}

// Two testers finishing at one moment, then two starting at one moment: each result stored once
// or kept, the refusal shown, none lost, none twice.
TEST_F(TwoPrograms, TwoTestersFinishingAtOnceLoseNothingAndStoreNothingTwice) {
  std::vector<std::string> all;
  for (int round = 0; round < 4; ++round) {
    SCOPED_TRACE(round);
    const std::string a = "A" + std::to_string(round), b = "B" + std::to_string(round);
    Running ta = StartTester("7A", a, "--wait");
    Running tb = StartTester("7B", b, "--wait");
    ASSERT_TRUE(Ready(ta));
    ASSERT_TRUE(Ready(tb));
    Go(ta);
    Go(tb);
    int refusals = 0;
    std::string outs;
    for (Running* t : {&ta, &tb}) {
      const auto [code, out] = Wait(*t);
      outs += out;
      EXPECT_EQ(code, 0) << out;
      EXPECT_NE(out.find("mark: "), std::string::npos) << out;
      // The only error a tester may meet here is the refusal of a file the other one holds.
      std::string errors;
      for (size_t at = out.find("error: "); at != std::string::npos; at = out.find("error: ", at + 1))
        errors += out.substr(at, out.find('\n', at) + 1 - at);
      if (!errors.empty()) {
        EXPECT_EQ(errors, "error: Cannot modify a read-only dataset.\n") << out;
        ++refusals;
      }
    }
    all.push_back(a);
    all.push_back(b);
    std::sort(all.begin(), all.end());
    // Stored or kept, exactly once. A refused result is kept, unless the tester holding the file
    // reached its own store after that: it stores what is kept first.
    std::vector<std::string> both = StoredNames();
    const std::vector<std::string> kept = PendingNames();
    EXPECT_LE(static_cast<int>(kept.size()), refusals) << outs;
    both.insert(both.end(), kept.begin(), kept.end());
    std::sort(both.begin(), both.end());
    EXPECT_EQ(both, all) << outs;
    // Two starts at once share out what is kept.
    FILE* s1 = ::popen((Quote(TESTER_RUN_PATH) + " --start " + Quote(dir_.path().toStdString())).c_str(), "r");
    FILE* s2 = ::popen((Quote(TESTER_RUN_PATH) + " --start " + Quote(dir_.path().toStdString())).c_str(), "r");
    ASSERT_TRUE(s1 && s2);
    EXPECT_EQ(::pclose(s1), 0);
    EXPECT_EQ(::pclose(s2), 0);
    EXPECT_EQ(StoredNames(), all);
    EXPECT_EQ(PendingNames(), std::vector<std::string>{});
  }
  ExpectCheckClean();
}

// Two processes connecting at one moment, without any lock of the kit's: if both got the file for
// writing, each would post and flush its record and one would overwrite the other, losing a
// record reported stored. The second connection must come out read-only. Each holds its
// connection until both have connected, so that one finishing before the other begins (and then
// rightly writing after it) cannot pass for the fault.
TEST_F(TwoPrograms, TwoConnectionsAtOneMomentNeverBothGetTheFileForWriting) {
  int stored = 0;
  for (int round = 0; round < 40; ++round) {
    const auto codes = racetest::ConnectTwoAtOnce([&](auto&& connected) {
      int code = 2;
      try {
        TQuorDatabase db;
        db.SetDatabaseFileName(Dir() + "Results.qdb");
        db.SetDatabaseName("Race");
        TQuorTable t;
        t.SetDatabaseName("Race");
        t.SetTableName("Test");
        t.Open();
        connected();
        code = 1;
        if (t.CanModify()) {
          t.Append();
          t.FieldByName("NAME")->SetAsString("R" + std::to_string(round));
          t.Post();
          t.Close();
          code = 0;
        }
        db.SetConnected(false);
      } catch (...) {
      }
      return code;
    });
    int writers = 0;
    for (int code : codes) {
      ASSERT_GE(code, 0) << round << ": a child did not end normally";
      ASSERT_NE(code, 2) << round;
      writers += code == 0;
    }
    EXPECT_LE(writers, 1) << "round " << round << ": both connections took the file for writing";
    stored += writers;
  }
  EXPECT_EQ(static_cast<int>(StoredNames().size()), stored);
  ExpectCheckClean();
}

}  // namespace
}  // namespace quor::testing
