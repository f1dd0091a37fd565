// The tester and the viewer as two processes on one Results.qdb: the tester (its own windows,
// run by tester_run) in a process of its own, the viewer's window in this one.
#include <QTest>
#include <memory>
#include <string>
#include <vector>

#include "engine/files/tests/ConnectRace.h"
#include "platform/db/DataSet.h"
#include "platform/forms/Application.h"
#include "platform/forms/DBGrid.h"
#include "platform/forms/DBText.h"
#include "platform/forms/Dialogs.h"
#include "platform/forms/tests/QStringPrint.h"
#include "tester/app/tests/KitProcesses.h"
#include "ui_MainForm.h"
#include "viewer/MainForm.h"
#include "viewer/tests/ViewerAppEnvironment.h"

namespace quor::testing {
namespace {

TScriptedDialogService g_dialogs;

const auto* const g_env =
    ::testing::AddGlobalTestEnvironment(new ViewerAppEnvironment("kit_two_programs_tests", g_dialogs));

QString U(const char* s) { return QString::fromUtf8(s); }

class TwoPrograms : public KitProcesses {
 protected:
  void SetUp() override {
    g_dialogs.Clear();
    KitProcesses::SetUp();
  }
  // The records the viewer's table holds.
  static int Rows(TForm1& viewer) { return viewer.Table()->RecordCount(); }
  // Turns the viewer's event loop until it shows `records` records (its own refresh, no key).
  static bool Shows(TForm1& viewer, int records) {
    return QTest::qWaitFor([&] { return Rows(viewer) == records; }, 3000);
  }
};

// With the viewer open the tester's store goes through, and the viewer shows the record by itself.
TEST_F(TwoPrograms, WithTheViewerOpenTheStoreSucceedsAndTheViewerShowsTheRecord) {
  {
    TForm1 viewer(Dir());
    viewer.show();
    ASSERT_TRUE(viewer.Table()->Active());
    EXPECT_EQ(Rows(viewer), 0);
    const auto [code, out] = Tester("7A", "Ivanova Anna");
    EXPECT_EQ(code, 0) << out;
    EXPECT_NE(out.find("mark: Оценка :  5  ( Отлично )\n"), std::string::npos) << out;
    EXPECT_EQ(Errors(out), "") << out;
    ASSERT_TRUE(Shows(viewer, 1));
    EXPECT_EQ(viewer.Ui().DBText2->text(), "Ivanova Anna");
    EXPECT_TRUE(g_dialogs.Boxes().empty());
  }
  EXPECT_FALSE(std::filesystem::exists(Dir() + "Results.pending"));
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
// a process of its own stopped at the step named: every result is stored, none kept.
TEST_F(TwoPrograms, EveryOrderOfTesterAndViewerStoresTheResultAndTheFileStaysSound) {
  // Viewer opened while the tester takes its test, open still when it ends.
  {
    Running t = StartTester("7A", "During", "--wait");
    ASSERT_TRUE(Ready(t));
    TForm1 viewer(Dir());
    ASSERT_TRUE(viewer.Table()->Active());
    Go(t);
    const auto [code, out] = Wait(t);
    EXPECT_EQ(code, 0) << out;
    EXPECT_EQ(Errors(out), "") << out;
    EXPECT_TRUE(Shows(viewer, 1));
  }
  // Viewer opened before the tester and closed before its end.
  FinalizeEngine();
  {
    auto viewer = std::make_unique<TForm1>(Dir());
    Running t = StartTester("7A", "After close", "--wait");
    ASSERT_TRUE(Ready(t));
    viewer.reset();
    FinalizeEngine();
    Go(t);
    const auto [code, out] = Wait(t);
    EXPECT_EQ(code, 0) << out;
    EXPECT_EQ(Errors(out), "") << out;
  }
  // Viewer started while the tester is on its result window, the record stored and the file
  // let go already.
  {
    Running t = StartTester("7A", "Holding", "--hold");
    ASSERT_TRUE(Ready(t));
    TForm1 viewer(Dir());
    ASSERT_TRUE(viewer.Table()->Active());
    EXPECT_EQ(Rows(viewer), 3);
    Go(t);
    const auto [code, out] = Wait(t);
    EXPECT_EQ(code, 0) << out;
    EXPECT_EQ(Errors(out), "") << out;
  }
  EXPECT_TRUE(g_dialogs.Boxes().empty());
  EXPECT_EQ(PendingNames(), std::vector<std::string>{});
  EXPECT_EQ(StoredNames(), (std::vector<std::string>{"After close", "During", "Holding"}));
  ExpectCheckClean();
}

// Results kept by an earlier run (the file was missing then) are stored by the next tester's
// start, once each, also when two start at one moment.
TEST_F(TwoPrograms, KeptResultsAreStoredOnceByTheNextStarts) {
  std::filesystem::rename(Dir() + "Results.qdb", Dir() + "Results.away");
  for (const char* name : {"Kept 1", "Kept 2"}) {
    const auto [code, out] = Tester("7A", name);
    EXPECT_EQ(code, 0) << out;
    EXPECT_NE(Errors(out).find("Results.pending"), std::string::npos) << out;
  }
  EXPECT_EQ(PendingNames(), (std::vector<std::string>{"Kept 1", "Kept 2"}));
  std::filesystem::rename(Dir() + "Results.away", Dir() + "Results.qdb");
  FILE* s1 = ::popen((Quote(TESTER_RUN_PATH) + " --start " + Quote(dir_.path().toStdString())).c_str(), "r");
  FILE* s2 = ::popen((Quote(TESTER_RUN_PATH) + " --start " + Quote(dir_.path().toStdString())).c_str(), "r");
  ASSERT_TRUE(s1 && s2);
  EXPECT_EQ(::pclose(s1), 0);
  EXPECT_EQ(::pclose(s2), 0);
  // A start that found the other one writing leaves the rest to it or to the next store.
  if (!PendingNames().empty()) {
    const auto [code, out] = TesterStart();
    EXPECT_EQ(code, 0) << out;
  }
  EXPECT_EQ(PendingNames(), std::vector<std::string>{});
  EXPECT_EQ(StoredNames(), (std::vector<std::string>{"Kept 1", "Kept 2"}));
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
