// The pending results file: what it keeps, how it reads back, and how its results go into the
// table exactly once.
#include "tester/app/PendingResults.h"

#include <QFile>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "engine/database/QuorDatabase.h"
#include "engine/database/Registries.h"
#include "engine/dataset/QuorTable.h"
#include "engine/tables/QTblDataManager.h"
#include "platform/db/Fields.h"
#include "platform/os/File.h"
#include "tester/app/tests/TesterFixture.h"

namespace quor::testing {
namespace {

TResultValues Result(const std::string& name, const std::string& trueCount = "3") {
  return {Utf8ToAnsi("7Б"), Utf8ToAnsi(name), "Kit", "Maths", "Sums", "3", trueCount,
          Utf8ToAnsi("5  ( Отлично )"), "18.12.2026"};
}

class PendingResultsTest : public TesterTest {
 protected:
  void TearDown() override {
    os::SetFaultHook({});
    answers_.reset();
    table_.reset();
    database_.reset();
    TesterTest::TearDown();
  }

  std::string PendingPath() const { return ProgramDir() + kPendingFileName; }
  std::string FileText() const {
    std::ifstream in(PendingPath(), std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  void WriteFile(const std::string& text) { std::ofstream(PendingPath(), std::ios::binary) << text; }

  TQuorTable& OpenTable() {
    database_ = std::make_unique<TQuorDatabase>();
    database_->SetDatabaseFileName(Utf8ToAnsi(ResultsPath()));
    database_->SetDatabaseName("T");
    table_ = std::make_unique<TQuorTable>();
    table_->SetDatabaseName("T");
    table_->SetTableName("Test");
    table_->Open();
    return *table_;
  }
  void Post(const TResultValues& v) {
    table_->Append();
    SetResultFields(*table_, v);
    table_->Post();
  }
  // NAME of every record, UTF-8, in the table's order.
  std::vector<std::string> Names() {
    std::vector<std::string> out;
    for (table_->First(); !table_->Eof(); table_->Next()) out.push_back(AnsiToUtf8(table_->FieldByName("NAME")->AsString()));
    return out;
  }

  TQuorTable* OpenAnswers() {
    answers_ = std::make_unique<TQuorTable>();
    return OpenAnswersTable("T", *answers_);
  }
  void CloseAll() {
    answers_.reset();
    table_.reset();
    database_.reset();
    FinalizeEngine();
  }
  // Every record of table Answers as "RESULT_ID TEST_FILE COUNT ANSWERS".
  std::vector<std::string> AnswersRecords() {
    std::vector<std::string> out;
    TQuorTable& a = *answers_;
    for (a.First(); !a.Eof(); a.Next())
      out.push_back(a.FieldByName("RESULT_ID")->AsString() + " " + AnsiToUtf8(a.FieldByName("TEST_FILE")->AsString()) +
                    " " + a.FieldByName("COUNT")->AsString() + " " + a.FieldByName("ANSWERS")->AsString());
    return out;
  }
  // The record id of each stored result by NAME (UTF-8).
  std::map<std::string, int32_t> IdsByName() {
    std::map<std::string, int32_t> out;
    for (table_->First(); !table_->Eof(); table_->Next())
      out[AnsiToUtf8(table_->FieldByName("NAME")->AsString())] = CurrentRecordId(*table_);
    return out;
  }

  std::unique_ptr<TQuorDatabase> database_;
  std::unique_ptr<TQuorTable> table_;
  std::unique_ptr<TQuorTable> answers_;
};

TResultAnswers Answers(int right) {
  TResultAnswers a{Utf8ToAnsi("Дроби.tst"), 3, {}};
  for (int q = 1; q <= 3; ++q) a.answers.push_back({q, q <= right ? "1" : "2", q <= right});
  return a;
}

TEST_F(PendingResultsTest, KeepsAnyTextOneLinePerResultAndReadsItBack) {
  TPendingResults pending(Utf8ToAnsi(PendingPath()));
  EXPECT_TRUE(pending.Entries().empty());  // no file
  TResultValues awkward = Result("O'Ne\\il\tTab");
  awkward[0] = Utf8ToAnsi(" 7\r\nБ ");
  awkward[2] = std::string("\x98\x01\x7F", 3);  // the unassigned byte and control bytes
  awkward[4] = "";
  pending.Add(Result("Иванова Анна"));
  pending.Add(awkward, 4);
  const auto entries = pending.Entries();
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].values, Result("Иванова Анна"));
  EXPECT_EQ(entries[0].storedBefore, -1);
  EXPECT_EQ(entries[1].values, awkward);
  EXPECT_EQ(entries[1].storedBefore, 4);
  // A header line, then one line per result, in UTF-8.
  const std::string text = FileText();
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 3) << text;
  EXPECT_NE(text.find("R\t7Б\tИванова Анна\tKit\tMaths\tSums\t3\t3\t5  ( Отлично )\t18.12.2026\n"), std::string::npos)
      << text;
  EXPECT_NE(text.find("P\t4\t 7\\r\\nБ \tO'Ne\\\\il\\tTab\t\xC2\x98\\x01\\x7F\t"), std::string::npos) << text;
  EXPECT_FALSE(std::filesystem::exists(PendingPath() + ".new"));
}

TEST_F(PendingResultsTest, AFailedWriteLeavesTheFileAsItWasAndSaysWhy) {
  TPendingResults pending(Utf8ToAnsi(PendingPath()));
  pending.Add(Result("A"));
  const std::string before = FileText();
  for (os::FaultOp failing : {os::FaultOp::Write, os::FaultOp::Flush}) {
    SCOPED_TRACE(static_cast<int>(failing));
    os::SetFaultHook([&](os::FaultOp op, const std::string& path, size_t count) -> int64_t {
      return op == failing && path.ends_with(".new") ? -1 : static_cast<int64_t>(count);
    });
    try {
      pending.Add(Result("B"));
      ADD_FAILURE() << "no error";
    } catch (const Exception& e) {
      EXPECT_NE(e.Message().find(failing == os::FaultOp::Write ? "cannot write" : "cannot flush"), std::string::npos)
          << e.Message();
      EXPECT_NE(e.Message().find("Results.pending.new"), std::string::npos) << e.Message();
    }
    os::SetFaultHook({});
    EXPECT_EQ(FileText(), before);
    EXPECT_FALSE(std::filesystem::exists(PendingPath() + ".new"));
  }
  // A folder in the file's place.
  std::filesystem::remove(PendingPath());
  std::filesystem::create_directory(PendingPath());
  EXPECT_THROW(pending.Add(Result("C")), Exception);
}

TEST_F(PendingResultsTest, StoresInOrderOnceEachAndKeepsWhatItCannotRead) {
  TQuorTable& table = OpenTable();
  Post(Result("Twice"));  // an equal record already stored by an earlier run
  TPendingResults pending(Utf8ToAnsi(PendingPath()));
  pending.Add(Result("First"));
  pending.Add(Result("Twice"), 1);   // one equal before its post and still one: not posted yet
  pending.Add(Result("Posted"), 0);  // posted before a crash: it is in the table already
  pending.Add(Result("Bad count", "many"));  // TRUE_COUNT takes whole numbers only
  pending.Add(Result("Last"));
  Post(Result("Posted"));
  std::ofstream(PendingPath(), std::ios::app | std::ios::binary) << "R\tdamaged line\nP\tx\t1\t2\t3\t4\t5\t6\t7\t8\t9\n"
                                                                    "R\t1\t2\t3\t4\t5\t6\t7\t8\t\\q\n";
  EXPECT_EQ(pending.StoreInto(table), 3);
  EXPECT_EQ(Names(), (std::vector<std::string>{"Twice", "Posted", "First", "Twice", "Last"}));
  // What it could not store stays, as it was.
  const auto left = pending.Entries();
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0].values, Result("Bad count", "many"));
  const std::string text = FileText();
  EXPECT_NE(text.find("R\tdamaged line\n"), std::string::npos) << text;
  EXPECT_NE(text.find("P\tx\t1\t2"), std::string::npos) << text;
  EXPECT_NE(text.find("\t\\q\n"), std::string::npos) << text;
  // The records are on the disk: another connection sees them after a restart of the engine.
  table_.reset();
  database_.reset();
  FinalizeEngine();
  OpenTable();
  EXPECT_EQ(Names().size(), 5u);
}

TEST_F(PendingResultsTest, AReadOnlyTableOrAMissingFileStoresNothing) {
  TPendingResults pending(Utf8ToAnsi(PendingPath()));
  {
    TQuorTable& table = OpenTable();
    EXPECT_EQ(pending.StoreInto(table), 0);  // no pending file
  }
  pending.Add(Result("Kept"));
  table_.reset();
  database_.reset();
  FinalizeEngine();
  auto holder = os::File::Open(Utf8ToAnsi(ResultsPath()), os::Access::ReadWrite, os::Share::DenyWrite,
                               os::Disposition::OpenExisting);
  ASSERT_NE(holder, nullptr);
  TQuorTable& table = OpenTable();
  EXPECT_EQ(pending.StoreInto(table), 0);
  EXPECT_EQ(pending.Entries().size(), 1u);
  EXPECT_EQ(pending.Entries()[0].storedBefore, -1);
}

// What the pupil answered travels with its result: kept in the line of the result, read back, and
// stored with the record id the result gets when it is stored, whenever that is.
TEST_F(PendingResultsTest, KeepsTheAnswersWithTheirResultAndStoresThemWithTheNewRecordId) {
  TPendingResults pending(Utf8ToAnsi(PendingPath()));
  pending.Add(Result("With answers"), -1, Answers(2));
  pending.Add(Result("Without"));
  pending.Add(Result("Posted before"), 1, Answers(3));
  const auto entries = pending.Entries();
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0].answers, Answers(2));
  EXPECT_EQ(entries[1].answers, std::nullopt);
  EXPECT_EQ(entries[2].answers, Answers(3));
  EXPECT_EQ(entries[2].storedBefore, 1);
  const std::string text = FileText();
  EXPECT_NE(text.find("\t18.12.2026\tA\tДроби.tst\t3\t1:1+;2:1+;3:2-\n"), std::string::npos) << text;

  // Another writer took record ids meanwhile.
  TQuorTable& table = OpenTable();
  Post(Result("Another writer"));
  Post(Result("Another writer 2"));
  table.DataManager()->FlushBuffers();
  EXPECT_EQ(pending.StoreInto(table, OpenAnswers()), 3);
  const std::map<std::string, int32_t> ids = IdsByName();
  ASSERT_EQ(ids.size(), 5u);
  EXPECT_EQ(AnswersRecords(),
            (std::vector<std::string>{std::to_string(ids.at("With answers")) + " Дроби.tst 3 1:1+;2:1+;3:2-",
                                      std::to_string(ids.at("Posted before")) + " Дроби.tst 3 1:1+;2:1+;3:1+"}));
  EXPECT_FALSE(std::filesystem::exists(PendingPath()));
  // On the disk, both tables.
  CloseAll();
  OpenTable();
  OpenAnswers();
  EXPECT_EQ(AnswersRecords().size(), 2u);
}

// Files the previous version wrote (no answers) are stored as they were; a database without table
// Answers takes the results and leaves their answers out.
TEST_F(PendingResultsTest, AnOldFileAndADatabaseWithoutAnswersStoreTheResults) {
  WriteFile("# Results the tester could not store in Results.qdb; it stores them at its next start.\n"
            "R\t7Б\tOld R\tKit\tMaths\tSums\t3\t3\t5  ( Отлично )\t18.12.2026\n"
            "P\t0\t7Б\tOld P\tKit\tMaths\tSums\t3\t3\t5  ( Отлично )\t18.12.2026\n");
  TPendingResults pending(Utf8ToAnsi(PendingPath()));
  {
    TQuorTable& table = OpenTable();
    EXPECT_EQ(pending.StoreInto(table, OpenAnswers()), 2);
    EXPECT_EQ(Names(), (std::vector<std::string>{"Old R", "Old P"}));
    EXPECT_TRUE(AnswersRecords().empty());
  }
  CloseAll();
  MakeResultsWithTestTableOnly();
  pending.Add(Result("No answers table"), -1, Answers(1));
  TQuorTable& table = OpenTable();
  EXPECT_EQ(OpenAnswers(), nullptr);
  EXPECT_EQ(pending.StoreInto(table, nullptr), 1);
  EXPECT_EQ(Names(), std::vector<std::string>{"No answers table"});
  EXPECT_FALSE(std::filesystem::exists(PendingPath()));
}

// Every write, sync and size change of storing one kept result with its answers fails in turn:
// after each, the answers are in the file exactly when their result is, and what did not go in
// stays kept and goes in whole, with the right record id, at the next try.
TEST_F(PendingResultsTest, AFailingDiskNeverLeavesAnswersWithoutTheirResult) {
  {
    TQuorTable& table = OpenTable();
    for (int n = 0; n < 20; ++n) Post(Result("Earlier " + std::to_string(n)));
    table.DataManager()->FlushBuffers();
  }
  CloseAll();
  const std::string pristine = [&] {
    std::ifstream in(ResultsPath(), std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }();
  auto restore = [&] {
    std::filesystem::remove(ResultsPath() + "-journal");
    std::ofstream(ResultsPath(), std::ios::binary | std::ios::trunc) << pristine;
    std::filesystem::remove(PendingPath());
    TPendingResults(Utf8ToAnsi(PendingPath())).Add(Result("Kept"), -1, Answers(2));
  };
  // Counts the operations of one store; fails the one numbered `target`.
  int64_t seen = 0, target = -1;
  auto hook = [&](os::FaultOp op, const std::string& path, size_t count) -> int64_t {
    const bool results = path.find("Results.qdb") != std::string::npos;
    if (op == os::FaultOp::Read || !results || seen++ != target) return static_cast<int64_t>(count);
    return -EIO;
  };
  auto store = [&](int64_t failing) {
    seen = 0;
    target = failing;
    TQuorTable& table = OpenTable();
    TQuorTable* answers = OpenAnswers();
    ASSERT_NE(answers, nullptr);
    os::SetFaultHook(hook);
    TPendingResults(Utf8ToAnsi(PendingPath())).StoreInto(table, answers);
    os::SetFaultHook({});
    CloseAll();
  };
  restore();
  store(-1);
  const int64_t total = seen;
  ASSERT_GT(total, 3);
  int failed = 0;
  for (int64_t k = 0; k < total; ++k) {
    SCOPED_TRACE("operation " + std::to_string(k) + " of " + std::to_string(total));
    restore();
    store(k);
    OpenTable();
    OpenAnswers();
    const std::map<std::string, int32_t> ids = IdsByName();
    const std::vector<std::string> answers = AnswersRecords();
    const bool stored = ids.count("Kept") > 0;
    EXPECT_EQ(answers.size(), stored ? 1u : 0u);
    if (stored) {
      EXPECT_EQ(answers[0], std::to_string(ids.at("Kept")) + " Дроби.tst 3 1:1+;2:1+;3:2-");
    } else {
      ++failed;
    }
    CloseAll();
    // The next try stores what is still kept, once.
    store(-1);
    OpenTable();
    OpenAnswers();
    const std::map<std::string, int32_t> after = IdsByName();
    ASSERT_EQ(after.size(), 21u);
    EXPECT_EQ(AnswersRecords(), std::vector<std::string>{std::to_string(after.at("Kept")) + " Дроби.tst 3 1:1+;2:1+;3:2-"});
    EXPECT_FALSE(std::filesystem::exists(PendingPath()));
    CloseAll();
    if (HasFailure()) return;
  }
  EXPECT_GT(failed, 0) << "no fault kept the result out";
}

}  // namespace
}  // namespace quor::testing
