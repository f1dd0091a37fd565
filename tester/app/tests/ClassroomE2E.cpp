// A classroom on one results file: many testers (their own windows, each a process of its own)
// finishing at random moments while the viewer watches and a reader dumps the table, and a writer
// killed in the middle of its store while others wait.
//
// The room's size comes from the environment, so that CI runs a small room and the slow run a
// full one: QUOR_CLASSROOM_TESTERS (testers), QUOR_CLASSROOM_SPREAD_MS (they finish within this
// time), QUOR_CLASSROOM_HOLD_MS (each looks at its result window up to this long),
// QUOR_CLASSROOM_SEED (the random moments; printed when it fails).
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QTest>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "engine/tables/QTblDataManager.h"
#include "platform/forms/Dialogs.h"
#include "platform/forms/tests/QStringPrint.h"
#include "tester/app/tests/KitProcesses.h"
#include "viewer/MainForm.h"
#include "viewer/tests/ViewerAppEnvironment.h"

namespace quor::testing {
namespace {

TScriptedDialogService g_dialogs;

const auto* const g_env =
    ::testing::AddGlobalTestEnvironment(new ViewerAppEnvironment("kit_classroom_tests", g_dialogs));

int EnvInt(const char* name, int fallback) {
  const char* v = std::getenv(name);
  return v && *v ? std::atoi(v) : fallback;
}

using Clock = std::chrono::steady_clock;

int MsSince(Clock::time_point start) {
  return static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
}

std::string PupilName(int i) { return std::string("Pupil ") + (i < 10 ? "0" : "") + std::to_string(i); }

class Classroom : public KitProcesses {
 protected:
  void SetUp() override {
    g_dialogs.Clear();
    KitProcesses::SetUp();
  }
  static bool Shows(TForm1& viewer, int records) {
    return QTest::qWaitFor([&] { return viewer.Table()->RecordCount() == records; }, 3000);
  }
};

TEST_F(Classroom, SoakEveryResultIsStoredOnceWhileTheViewerAndAReaderWatch) {
  const int testers = EnvInt("QUOR_CLASSROOM_TESTERS", 8);
  const int spreadMs = EnvInt("QUOR_CLASSROOM_SPREAD_MS", 4000);
  const int holdMs = EnvInt("QUOR_CLASSROOM_HOLD_MS", 2000);
  const unsigned seed = static_cast<unsigned>(EnvInt("QUOR_CLASSROOM_SEED", static_cast<int>(::getpid())));
  SCOPED_TRACE("QUOR_CLASSROOM_SEED=" + std::to_string(seed));
  std::mt19937 random(seed);

  TForm1 viewer(Dir());
  viewer.show();
  ASSERT_TRUE(viewer.Table()->Active());

  // A reader dumping the table in a loop from another process, as a teacher's export would.
  const std::string stop = Dir() + "stop-reader";
  {
    std::ofstream script(Dir() + "reader.sh");
    script << "while [ ! -e \"$1\" ]; do\n"
              "  if out=$(\"$2\" dump \"$3\" Test --fields NAME 2>&1); then\n"
              "    echo \"ok $(printf '%s\\n' \"$out\" | wc -l)\"\n"
              "  else\n"
              "    echo \"fail $(printf '%s' \"$out\" | tr '\\n' ' ')\"\n"
              "  fi\n"
              "done\n";
  }
  FILE* reader = ::popen(("sh " + Quote(Dir() + "reader.sh") + " " + Quote(stop) + " " +
                          Quote(std::string(QUOR_BIN_DIR) + "/qdb") + " " + Quote(Dir() + "Results.qdb"))
                             .c_str(),
                         "r");
  ASSERT_NE(reader, nullptr);

  struct Pupil {
    Running run;
    int goAt = 0;
    bool gone = false;
    int holdUntil = -1;
    bool released = false;
  };
  std::vector<Pupil> room(static_cast<size_t>(testers));
  for (int i = 0; i < testers; ++i) room[static_cast<size_t>(i)].run = StartHeldTester("7A", PupilName(i));
  for (Pupil& p : room) ASSERT_TRUE(Ready(p.run, 120));
  for (Pupil& p : room) p.goAt = static_cast<int>(random() % static_cast<unsigned>(spreadMs + 1));

  // The viewer goes on refreshing throughout: its event loop turns between the moments.
  const Clock::time_point start = Clock::now();
  for (int released = 0; released < testers && MsSince(start) < 180000;) {
    const int now = MsSince(start);
    for (Pupil& p : room) {
      if (!p.gone && now >= p.goAt) {
        Go(p.run);
        p.gone = true;
      }
      if (p.gone && p.holdUntil < 0 && std::filesystem::exists(p.run.hold + ".ready"))
        p.holdUntil = now + static_cast<int>(random() % static_cast<unsigned>(holdMs + 1));
      if (p.holdUntil >= 0 && !p.released && now >= p.holdUntil) {
        std::ofstream(p.run.hold).put('\n');
        p.released = true;
        ++released;
      }
    }
    QTest::qWait(10);
  }
  std::vector<std::string> all;
  for (int i = 0; i < testers; ++i) {
    Pupil& p = room[static_cast<size_t>(i)];
    SCOPED_TRACE(PupilName(i));
    ASSERT_TRUE(p.released) << "its result window never came";
    const auto [code, out] = Wait(p.run);
    EXPECT_EQ(code, 0) << out;
    EXPECT_NE(out.find("mark: "), std::string::npos) << out;
    EXPECT_EQ(Errors(out), "") << out;
    all.push_back(PupilName(i));
  }
  EXPECT_TRUE(Shows(viewer, testers)) << viewer.Table()->RecordCount();

  std::ofstream(stop).put('\n');
  std::string log;
  char buf[4096];
  for (size_t n; (n = std::fread(buf, 1, sizeof buf, reader)) > 0;) log.append(buf, n);
  EXPECT_EQ(::pclose(reader), 0);
  // The reader never fails, and its count only grows.
  int last = 0, reads = 0;
  std::istringstream lines(log);
  for (std::string line; std::getline(lines, line);) {
    ASSERT_EQ(line.rfind("ok ", 0), 0u) << "read " << reads << ": " << line;
    const int count = std::stoi(line.substr(3)) - 1;  // less the title line
    EXPECT_GE(count, last) << "read " << reads;
    last = count;
    ++reads;
  }
  EXPECT_GT(reads, 0);
  const auto [code, out] = Shell(std::string(QUOR_BIN_DIR) + "/qdb dump " + Quote(Dir() + "Results.qdb") +
                                 " Test --fields NAME | wc -l");
  EXPECT_EQ(code, 0);
  EXPECT_EQ(std::stoi(out) - 1, testers);

  EXPECT_TRUE(g_dialogs.Boxes().empty());
  EXPECT_FALSE(std::filesystem::exists(Dir() + "Results.pending"));
  EXPECT_EQ(StoredNames(), all);
  ExpectCheckClean();
}

// A writer killed in the middle of its store, its last record begun but not posted, while
// testers wait for the file: the system lets its locks go, the testers store theirs, and only
// the killed writer's unposted record is missing.
TEST_F(Classroom, AWriterKilledInItsStoreLosesOnlyItsUnpostedRecord) {
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t writer = ::fork();
  ASSERT_GE(writer, 0);
  if (writer == 0) {
    ::close(ready[0]);
    try {
      TQuorDatabase db;
      db.SetDatabaseFileName(Dir() + "Results.qdb");
      db.SetDatabaseName("Killed");
      db.SetWriteWait(5000);
      TQuorTable t;
      t.SetDatabaseName("Killed");
      t.SetTableName("Test");
      t.Open();
      t.Append();
      t.FieldByName("NAME")->SetAsString("Posted before");
      t.Post();
      t.DataManager()->FlushBuffers();
      t.Append();
      t.FieldByName("NAME")->SetAsString("Never posted");
      if (::write(ready[1], "k", 1) != 1) ::_exit(2);
      for (;;) ::pause();
    } catch (...) {
    }
    ::_exit(3);
  }
  ::close(ready[1]);
  char c = 0;
  ASSERT_EQ(::read(ready[0], &c, 1), 1);
  ::close(ready[0]);

  std::vector<Running> waiting;
  for (const char* name : {"Waited 1", "Waited 2", "Waited 3"}) waiting.push_back(StartTester("7A", name, "--wait"));
  for (Running& r : waiting) ASSERT_TRUE(Ready(r, 60));
  for (Running& r : waiting) Go(r);
  // Long enough for all three to be waiting for the file.
  std::this_thread::sleep_for(std::chrono::milliseconds(700));
  ASSERT_EQ(::kill(writer, SIGKILL), 0);
  int status = 0;
  ASSERT_EQ(::waitpid(writer, &status, 0), writer);
  ASSERT_TRUE(WIFSIGNALED(status));
  for (Running& r : waiting) {
    const auto [code, out] = Wait(r);
    EXPECT_EQ(code, 0) << out;
    EXPECT_EQ(Errors(out), "") << out;
  }
  EXPECT_FALSE(std::filesystem::exists(Dir() + "Results.pending"));
  EXPECT_EQ(StoredNames(), (std::vector<std::string>{"Posted before", "Waited 1", "Waited 2", "Waited 3"}));
  ExpectCheckClean();
}

}  // namespace
}  // namespace quor::testing
