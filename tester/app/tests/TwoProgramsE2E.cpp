// The tester and the viewer as two processes on one Results.qdb: the tester (its own windows,
// run by tester_run) in a process of its own, the viewer's window in this one.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <QFont>
#include <QStyleFactory>
#include <QTemporaryDir>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>

#include "engine/database/Registries.h"
#include "platform/db/DataSet.h"
#include "platform/forms/Application.h"
#include "platform/forms/DBGrid.h"
#include "platform/forms/DBText.h"
#include "platform/forms/Dialogs.h"
#include "platform/forms/Fonts.h"
#include "platform/forms/tests/QStringPrint.h"
#include "ui_MainForm.h"
#include "viewer/MainForm.h"

namespace quor::testing {
namespace {

TScriptedDialogService g_dialogs;

class ViewerApp : public ::testing::Environment {
 public:
  void SetUp() override {
    static int argc = 1;
    static char arg0[] = "kit_two_programs_tests";
    static char* argv[] = {arg0, nullptr};
    app_ = std::make_unique<TApplication>(argc, argv);
    app_->SetTitle(QString::fromUtf8("Результаты"));
    app_->setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    InstallFontSubstitutions();
    SetDialogService(&g_dialogs);
  }
  void TearDown() override {
    SetDialogService(nullptr);
    app_.reset();
  }

 private:
  std::unique_ptr<TApplication> app_;
};
const auto* const g_env = ::testing::AddGlobalTestEnvironment(new ViewerApp);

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
  std::pair<int, std::string> Tester(const std::string& cls, const std::string& name) {
    return Shell(Quote(TESTER_RUN_PATH) + " " + Quote(dir_.path().toStdString()) + " " + Quote(cls) + " " + Quote(name) +
                 " 2>/dev/null");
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
  FinalizeEngine();
  TForm1 viewer(Dir());
  ASSERT_TRUE(viewer.Table()->Active());
  EXPECT_EQ(viewer.Ui().DBGrid1->Model().rowCount(), 0);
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
}

}  // namespace
}  // namespace quor::testing
