// The result window's record in the results database: what is stored, and that a failure is
// shown and stores nothing.
#include "tester/app/ResultForm.h"

#include <QTest>
#include <filesystem>
#include <fstream>
#include <map>

#include "engine/database/QuorDatabase.h"
#include "engine/database/Registries.h"
#include "engine/dataset/QuorTable.h"
#include "platform/db/Fields.h"
#include "platform/os/File.h"
#include "platform/rtl/DateUtils.h"
#include "platform/rtl/SysUtils.h"
#include "tester/app/PendingResults.h"
#include "tester/app/tests/TesterFixture.h"
#include "ui_MainForm.h"
#include "ui_ResultForm.h"

namespace quor::testing {
namespace {

// The box of a result that did not reach the file but was kept: what the pupil reads, then why.
QString KeptBox(const QString& detail) {
  return U("Результат не удалось записать в базу результатов, но он сохранён в файле Results.pending и будет "
           "записан в базу при следующем запуске тестера. Позовите учителя.\r\n\r\n") +
         detail;
}
const QString kHeldOneSecond =
    "TQuorDatabaseManager.ConnectDatabase - database is held for writing by another program (waited 1000 ms).";

// 2026-12-18 10:30 UTC, a date no time zone moves to another day at that hour.
constexpr int64_t kClock = 1797589800000;

class ResultFormTest : public TesterTest {
 protected:
  void SetUp() override {
    TesterTest::SetUp();
    SetSystemClock([] { return kClock; });
    savedFormat_ = FormatSettings();
    FormatSettings().ShortDateFormat = "dd.MM.yyyy";
    FormatSettings().DateSeparator = '.';
    // Another program holding the file is waited for one second, not a whole classroom's time.
    std::ofstream(ProgramDir() + kTesterSettingsFileName) << "[Results]\nWaitSeconds=1\n";
  }
  void TearDown() override {
    os::SetFaultHook({});
    TesterTest::TearDown();
    SetSystemClock({});
    FormatSettings() = savedFormat_;
  }

  void Click(QAbstractButton* b) { QTest::mouseClick(b, Qt::LeftButton); }

  // A test of `questions` questions whose right answer is always option 1.
  void WriteQuestions(const std::string& aq, int questions) {
    std::vector<Question> q;
    for (int i = 0; i < questions; ++i) q.push_back({"Вопрос " + std::to_string(i + 1), "1"});
    WriteTest("t.tst", TestFileText(aq, q, "Дроби и проценты"));
  }

  // Takes the whole test with `right` answers right; `inside` runs on the result window.
  void TakeTest(const QString& title, const QString& cls, const QString& name, int questions, int right,
                std::function<void(TForm2&)> inside = [](TForm2&) {}) {
    run_ = TTestRun();  // one run per program: a fresh program each time
    Start();
    if (afterStart_) afterStart_();
    ui().ListBox1->setCurrentRow(0);
    form1_->ListBox1Click();
    if (!title.isNull()) ui().Edit1->setText(title);  // the pupil may edit the title
    Click(ui().Button1);
    ui().Edit7->setText(cls);
    ui().Edit8->setText(name);
    Click(ui().Button4);
    Click(ui().Button7);
    for (int i = 0; i < questions; ++i) {
      Click(i < right ? ui().RadioButton1 : ui().RadioButton2);
      if (i == questions - 1) OnResultWindow(inside);
      Click(ui().Button7);
    }
  }

  // The records of table Test, each field as text (UTF-8), read after the tester has ended.
  std::vector<std::vector<std::string>> StoredRecords() {
    form2_.reset();
    form1_.reset();
    FinalizeEngine();
    std::vector<std::vector<std::string>> out;
    {
      TQuorDatabase db;
      db.SetDatabaseFileName(Utf8ToAnsi(ResultsPath()));
      db.SetDatabaseName("Check");
      TQuorTable t;
      t.SetDatabaseName("Check");
      t.SetTableName("Test");
      t.Open();
      for (t.First(); !t.Eof(); t.Next()) {
        std::vector<std::string> row;
        for (const char* f : {"CLASS", "NAME", "TEST", "SUBJECT", "TOPIC", "COUNT", "TRUE_COUNT", "ESTIMATION", "DATE"})
          row.push_back(AnsiToUtf8(t.FieldByName(f)->AsString()));
        out.push_back(row);
      }
    }
    FinalizeEngine();
    return out;
  }

  // Table Answers as "RESULT_ID TEST_FILE COUNT ANSWERS", and the record id of each result by
  // NAME, read after the tester has ended; no table Answers reads as nothing.
  std::vector<std::string> StoredAnswers(std::map<std::string, int32_t>* ids = nullptr) {
    form2_.reset();
    form1_.reset();
    FinalizeEngine();
    std::vector<std::string> out;
    {
      TQuorDatabase db;
      db.SetDatabaseFileName(Utf8ToAnsi(ResultsPath()));
      db.SetDatabaseName("Check");
      TQuorTable t;
      t.SetDatabaseName("Check");
      t.SetTableName("Test");
      t.Open();
      for (t.First(); !t.Eof() && ids; t.Next()) (*ids)[AnsiToUtf8(t.FieldByName("NAME")->AsString())] = CurrentRecordId(t);
      TQuorTable a;
      if (OpenAnswersTable("Check", a)) {
        for (a.First(); !a.Eof(); a.Next())
          out.push_back(a.FieldByName("RESULT_ID")->AsString() + " " + AnsiToUtf8(a.FieldByName("TEST_FILE")->AsString()) +
                        " " + a.FieldByName("COUNT")->AsString() + " " + a.FieldByName("ANSWERS")->AsString());
      }
    }
    FinalizeEngine();
    return out;
  }

  std::string PendingPath() const { return Utf8ToAnsi(ProgramDir()) + kPendingFileName; }
  std::vector<TPendingResults::Entry> Pending() const { return TPendingResults(PendingPath()).Entries(); }

  TFormatSettings savedFormat_;
  std::function<void()> afterStart_;
};

TEST_F(ResultFormTest, StoresTheRunAsTypedWithTheCountAsWrittenAndAChangedTitle) {
  WriteQuestions("010", 10);
  TakeTest(U("Дроби (повторение)"), U(" 7Б "), U("Петрова  Анна "), 10, 9, [&](TForm2& r) {
    EXPECT_EQ(r.Ui().Label4->text(), U("Оценка :  5  ( Отлично )"));
    // "OK" and No stores nothing more.
    dialogs_.Answer(mrNo);
    Click(r.Ui().Button1);
  });
  EXPECT_TRUE(ErrorTexts().empty()) << (ErrorTexts().empty() ? "" : ErrorTexts()[0].toStdString());
  const auto records = StoredRecords();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0], (std::vector<std::string>{" 7Б ", "Петрова  Анна ", "Дроби (повторение)", "Математика",
                                                  "Дроби", "010", "9", "5  ( Отлично )", "18.12.2026"}));
}

TEST_F(ResultFormTest, EachRunAddsOneRecordAndTheDateFollowsTheShortDateFormat) {
  WriteQuestions("3", 3);
  TakeTest(QString(), "5", "A", 3, 2);
  form2_.reset();
  form1_.reset();
  FormatSettings().ShortDateFormat = "yyyy-MM-dd";
  FormatSettings().DateSeparator = '-';
  TakeTest(QString(), "6", "B", 3, 0);
  const auto records = StoredRecords();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0], (std::vector<std::string>{"5", "A", "Дроби и проценты", "Математика", "Дроби", "3", "2",
                                                  "3  ( Удовлетворительно )", "18.12.2026"}));
  EXPECT_EQ(records[1][6], "0");
  EXPECT_EQ(records[1][7], "2  ( Неудовлетворительно )");
  EXPECT_EQ(records[1][8], "2026-12-18");
}

// What the pupil answered goes with the result into table Answers, named by the result's record
// id; a database of an earlier version without that table takes the result alone, with no box.
TEST_F(ResultFormTest, StoresTheAnswersWithTheResultsRecordIdAndWithoutAnswersTableTheResultAlone) {
  WriteQuestions("03", 3);
  TakeTest(QString(), "7", "First", 3, 2);
  TakeTest(QString(), "7", "Second", 3, 0);
  EXPECT_TRUE(ErrorTexts().empty()) << (ErrorTexts().empty() ? "" : ErrorTexts()[0].toStdString());
  std::map<std::string, int32_t> ids;
  const std::vector<std::string> answers = StoredAnswers(&ids);
  EXPECT_EQ(answers, (std::vector<std::string>{std::to_string(ids["First"]) + " t.tst 3 1:1+;2:1+;3:2-",
                                               std::to_string(ids["Second"]) + " t.tst 3 1:2-;2:2-;3:2-"}));
  EXPECT_NE(ids["First"], ids["Second"]);

  MakeResultsWithTestTableOnly();
  TakeTest(QString(), "7", "Earlier database", 3, 3);
  EXPECT_TRUE(ErrorTexts().empty()) << (ErrorTexts().empty() ? "" : ErrorTexts()[0].toStdString());
  EXPECT_FALSE(std::filesystem::exists(PendingPath()));
  const auto records = StoredRecords();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0][1], "Earlier database");
}

TEST_F(ResultFormTest, AFailureIsShownTheMarkStaysAndNothingIsStored) {
  std::unique_ptr<os::File> holder;
  struct Case {
    const char* what;
    std::function<void()> prepare;
    QString message;  // as the error box shows it
  };
  const std::vector<Case> cases = {
      {"no results file", [&] { std::filesystem::remove(ResultsPath()); },
       KeptBox(QString::fromStdString("TQuorDatabase.SetConnected - File \"" + ResultsPath() + "\" doesn't exist."))},
      {"no table Test", [&] { ASSERT_EQ(Qdb("create --force " + ResultsPath()), 0); },
       KeptBox("TQuorDataset.OpenTable - table \"Test\" does not exist.")},
      {"file write-protected", [&] { std::filesystem::permissions(ResultsPath(), std::filesystem::perms::owner_read); },
       KeptBox("TQuorDatabaseManager.ConnectDatabase - database file cannot be opened for writing.")},
      // Another program writing the file for longer than the tester waits.
      {"file held for writing",
       [&] {
         holder = os::File::Open(Utf8ToAnsi(ResultsPath()), os::Access::ReadWrite, os::Share::DenyWrite,
                                 os::Disposition::OpenExisting);
         ASSERT_NE(holder, nullptr);
       },
       KeptBox(kHeldOneSecond)},
      // A CLASS field that takes whole numbers only: the record is already begun when the
      // class fails to convert, and must not be posted afterwards.
      {"class the field cannot take",
       [&] { MakeResultsWithTestTableOnly(ftInteger); },
       KeptBox(U("'7Б' is not a valid integer value."))},
  };
  WriteQuestions("2", 2);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    form2_.reset();
    form1_.reset();
    FinalizeEngine();
    holder.reset();
    if (std::filesystem::exists(ResultsPath()))
      std::filesystem::permissions(ResultsPath(), std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    std::filesystem::remove(ResultsPath());
    std::filesystem::remove(PendingPath());
    ASSERT_EQ(Qdb("init-results " + ResultsPath()), 0);
    dialogs_.Clear();
    c.prepare();
    bool terminated = false;
    TakeTest(QString(), U("7Б"), U("Иванов"), 2, 1, [&](TForm2& r) {
      EXPECT_EQ(r.Ui().Label4->text(), U("Оценка :  3  ( Удовлетворительно )"));
      EXPECT_EQ(r.Ui().Label3->text(), U("Неправильных ответов ..........  1"));
      // The window stays usable: "OK" and Yes still end the program.
      dialogs_.Answer(mrYes);
      Click(r.Ui().Button1);
      terminated = TApplication::Instance()->Terminated();
    });
    EXPECT_EQ(ErrorTexts(), std::vector<QString>{c.message});
    for (const auto& b : dialogs_.Boxes()) {
      if (b.error) {
        EXPECT_EQ(b.title, U("Тестер"));
      }
    }
    EXPECT_TRUE(terminated);
    // The ended program's event loops are wound up before the next run starts.
    QTimer::singleShot(0, [] { QCoreApplication::exit(0); });
    QCoreApplication::exec();
    TApplication::Instance()->ResetTerminated();
    holder.reset();
    form2_.reset();
    form1_.reset();
    FinalizeEngine();
    // Whatever the file holds now, no record of this run is in it.
    if (std::filesystem::exists(ResultsPath()) && std::string(c.what) != "no table Test") {
      EXPECT_TRUE(StoredRecords().empty());
    }
    // It is kept beside the program instead, as the pupil typed it.
    const auto kept = Pending();
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(kept[0].values, (TResultValues{Utf8ToAnsi("7Б"), Utf8ToAnsi("Иванов"), Utf8ToAnsi("Дроби и проценты"),
                                             Utf8ToAnsi("Математика"), Utf8ToAnsi("Дроби"), "2", "1",
                                             Utf8ToAnsi("3  ( Удовлетворительно )"), "18.12.2026"}));
    EXPECT_EQ(kept[0].storedBefore, -1);
    EXPECT_EQ(kept[0].answers, (TResultAnswers{"t.tst", 2, {{1, "1", true}, {2, "2", false}}}));
  }
}

TEST_F(ResultFormTest, AKeptResultIsStoredAtTheNextStartOrBeforeTheNextResultAndALostOneIsSaid) {
  WriteQuestions("2", 2);
  auto hold = [&] {
    return os::File::Open(Utf8ToAnsi(ResultsPath()), os::Access::ReadWrite, os::Share::DenyWrite,
                          os::Disposition::OpenExisting);
  };
  const QString refused = KeptBox(kHeldOneSecond);
  // Refused while another program writes the file; stored when the next tester starts.
  auto holder = hold();
  TakeTest(QString(), "1", "Kept", 2, 2);
  EXPECT_EQ(ErrorTexts(), std::vector<QString>{refused});
  EXPECT_EQ(Pending().size(), 1u);
  form2_.reset();
  form1_.reset();
  FinalizeEngine();
  holder.reset();
  Start();
  EXPECT_FALSE(std::filesystem::exists(PendingPath()));
  EXPECT_TRUE(std::filesystem::exists(ProgramDir() + "Results.lock"));
  auto records = StoredRecords();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0][1], "Kept");

  // Still held at the start, free at the end of the run: the kept one goes in before this run's.
  dialogs_.Clear();
  holder = hold();
  TakeTest(QString(), "2", "Kept again", 2, 1);
  form2_.reset();
  form1_.reset();
  FinalizeEngine();
  afterStart_ = [&] {
    EXPECT_EQ(Pending().size(), 1u);
    holder.reset();
  };
  TakeTest(QString(), "3", "Next", 2, 0);
  afterStart_ = {};
  EXPECT_EQ(ErrorTexts(), std::vector<QString>{refused});  // the first of these two runs only
  EXPECT_FALSE(std::filesystem::exists(PendingPath()));
  records = StoredRecords();
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[1][1], "Kept again");
  EXPECT_EQ(records[2][1], "Next");

  // Neither the file nor the pending file takes it: the box says both.
  dialogs_.Clear();
  std::filesystem::create_directory(PendingPath());
  holder = hold();
  TakeTest(QString(), "4", "Lost", 2, 2);
  ASSERT_EQ(ErrorTexts().size(), 1u);
  const QString text = ErrorTexts()[0];
  EXPECT_TRUE(text.startsWith(U("Результат не удалось записать ни в базу результатов, ни в файл Results.pending: он "
                                "не сохранён. Запишите оценку и позовите учителя.\r\n\r\n") +
                              kHeldOneSecond + "\r\n\"" + QString::fromStdString(ProgramDir()) + "Results.pending\": cannot read"))
      << text.toStdString();
  holder.reset();
}

// Another tester writing the file when this one stores: the window shows the mark and the
// storing line, stays responsive and cannot be closed; once the file is free the result is
// stored, with no box, and the file is let go at once.
TEST_F(ResultFormTest, AStoreWaitsForAnotherWriterShowingTheLineThenStoresAndLetsTheFileGo) {
  WriteQuestions("2", 2);
  std::ofstream(ProgramDir() + kTesterSettingsFileName) << "[Results]\nWaitSeconds=20\n";
  auto holder = os::File::Open(Utf8ToAnsi(ResultsPath()), os::Access::ReadWrite, os::Share::DenyWrite,
                               os::Disposition::OpenExisting);
  ASSERT_NE(holder, nullptr);
  bool sawWaiting = false;
  afterStart_ = [&] {
    // Runs on the result window's event loop, which the store keeps turning while it waits.
    QTimer::singleShot(300, [&] {
      ASSERT_TRUE(form2_->Storing());
      sawWaiting = form2_->StoringLabel()->isVisible() &&
                   form2_->StoringLabel()->text() == U("Сохранение результата...") &&
                   form2_->Ui().Label4->text() == U("Оценка :  5  ( Отлично )") && !form2_->Ui().Button1->isEnabled();
      form2_->reject();  // refused while storing
      EXPECT_TRUE(form2_->isVisible());
      holder.reset();
    });
  };
  TakeTest(QString(), "1", "Waited", 2, 2, [&](TForm2& r) {
    EXPECT_FALSE(r.StoringLabel()->isVisible());
    EXPECT_TRUE(r.Ui().Button1->isEnabled());
    // Stored and let go: another program's writer gets the file now.
    EXPECT_NE(os::File::Open(Utf8ToAnsi(ResultsPath()), os::Access::ReadWrite, os::Share::DenyWrite,
                             os::Disposition::OpenExisting),
              nullptr);
  });
  afterStart_ = {};
  EXPECT_TRUE(sawWaiting);
  EXPECT_TRUE(ErrorTexts().empty()) << (ErrorTexts().empty() ? "" : ErrorTexts()[0].toStdString());
  EXPECT_FALSE(std::filesystem::exists(PendingPath()));
  const auto records = StoredRecords();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0][1], "Waited");
}

// A flush that fails after the post: the record may still reach the file when the table closes,
// so it is kept marked, and the next start stores it only if it did not.
TEST_F(ResultFormTest, AResultWhoseFlushFailedIsKeptAndNeverStoredTwice) {
  WriteQuestions("2", 2);
  bool failed = false;
  afterStart_ = [&] {
    os::SetFaultHook([&](os::FaultOp op, const std::string& path, size_t count) -> int64_t {
      // The page log's sync: the commit is taken back and the record is not stored.
      if (op == os::FaultOp::Flush && path.ends_with("Results.qdb-journal") && !failed) {
        failed = true;
        return -1;
      }
      return static_cast<int64_t>(count);
    });
  };
  TakeTest(QString(), "1", "Flushed late", 2, 2);
  afterStart_ = {};
  os::SetFaultHook({});
  ASSERT_TRUE(failed);
  EXPECT_EQ(ErrorTexts().size(), 1u);
  const auto kept = Pending();
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(kept[0].storedBefore, 0);
  EXPECT_EQ(kept[0].answers, (TResultAnswers{"t.tst", 2, {{1, "1", true}, {2, "1", true}}}));
  form2_.reset();
  form1_.reset();
  FinalizeEngine();
  // Another writer takes the record id the failed store would have had.
  ASSERT_EQ(Qdb("append " + ResultsPath() + " Test NAME=Other"), 0);
  Start();
  EXPECT_FALSE(std::filesystem::exists(PendingPath()));
  std::map<std::string, int32_t> ids;
  const std::vector<std::string> answers = StoredAnswers(&ids);
  EXPECT_EQ(answers, std::vector<std::string>{std::to_string(ids["Flushed late"]) + " t.tst 2 1:1+;2:1+"});
  EXPECT_EQ(ids.size(), 2u);
  const auto records = StoredRecords();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[1][1], "Flushed late");
}

}  // namespace
}  // namespace quor::testing
