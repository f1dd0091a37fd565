// Rows and answers read from real tables: the filter applies, the cursor stays put, answers are
// matched to the results shown, and a store of answers that fails leaves nothing behind.
#include <gtest/gtest.h>

#include "engine/dataset/tests/DatasetTestSupport.h"
#include "platform/db/DataSource.h"
#include "platform/rtl/Strings.h"
#include "viewer/stats/StatsSource.h"

namespace quor::stats {
namespace {

// Runs the readers and the writer of the statistics source against tables created by the engine. A
// test calls MakeTables first, because Open needs the tables to exist, then fills them through
// AddResult or AppendAnswers and reads them back with ReadResultRows or ReadAnswers. What was read
// then goes to the computing functions, which checks the path from stored record to figure.
class StatsSource : public quor::testing::DatasetTest {
 protected:
  void MakeTables() {
    TQuorTable t;
    t.SetDatabaseName("Test");
    t.SetTableName("Test");
    t.SetAutoIndexes(true);
    for (const char* f : {"CLASS", "TEST", "COUNT", "ESTIMATION"}) t.FieldDefs().Add(f, ftString, 40, false);
    t.FieldDefs().Add("TRUE_COUNT", ftInteger, 0, false);
    t.InternalCreateTable();
    TQuorTable a;
    a.SetDatabaseName("Test");
    a.SetTableName(kAnswersTable);
    a.SetAutoIndexes(true);
    AddAnswersFieldDefs(a.FieldDefs());
    a.InternalCreateTable();
  }
  // The caller owns the returned table, and each call makes a new object.
  static std::unique_ptr<TQuorTable> Open(const char* name) {
    auto t = std::make_unique<TQuorTable>();
    t->SetDatabaseName("Test");
    t->SetTableName(name);
    t->Open();
    return t;
  }
  // TEST and COUNT are fixed, so a result's share is `right` out of 4. The cursor is left on the
  // new record.
  static int32_t AddResult(TQuorTable& t, const char* klass, int right, const char* mark) {
    t.Append();
    t.FieldByName("CLASS")->SetAsString(Utf8ToAnsi(klass));
    t.FieldByName("TEST")->SetAsString("T");
    t.FieldByName("COUNT")->SetAsString("4");
    t.FieldByName("TRUE_COUNT")->SetAsInteger(right);
    t.FieldByName("ESTIMATION")->SetAsString(Utf8ToAnsi(mark));
    t.Post();
    // The last field is not one of those MakeTables defines: it holds the record's number, which
    // ReadResultRows reports as recordId.
    return t.Fields(t.FieldCount() - 1)->AsInteger();
  }
};

TEST_F(StatsSource, RowsFollowTheFilterAndLeaveTheCursorWhereItWas) {
  MakeTables();
  auto t = Open("Test");
  const int32_t id1 = AddResult(*t, "9А", 4, "5  ( Отлично )");
  const int32_t id2 = AddResult(*t, "9Б", 1, "2  ( Неудовлетворительно )");
  const int32_t id3 = AddResult(*t, "9А", 3, "4  ( Хорошо )");
  EXPECT_EQ(id2, id1 + 1);
  // The second of three records is chosen because a walk that forgot to restore the cursor would
  // end up elsewhere.
  t->First();
  t->Next();
  TDataSource source;
  source.SetDataSet(t.get());
  std::vector<TResultRow> rows = ReadResultRows(*t);
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[2].recordId, id3);
  EXPECT_EQ(rows[1].trueCount, 1);
  EXPECT_EQ(rows[1].countText, "4");
  EXPECT_EQ(t->FieldByName("CLASS")->AsString(), Utf8ToAnsi("9Б"));  // still on the second record

  t->SetFilter(Utf8ToAnsi("CLASS='9А'"));
  t->SetFiltered(true);
  rows = ReadResultRows(*t);
  ASSERT_EQ(rows.size(), 2u);
  const TResultStats s = ComputeResultStats(rows);
  EXPECT_DOUBLE_EQ(s.all.mean, 4.5);
  // Shares 4/4 and 3/4 average to 7/8; the 1 of 4 from the other class is filtered out.
  EXPECT_DOUBLE_EQ(s.meanShare, 7.0 / 8);

  t->Edit();
  EXPECT_THROW(ReadResultRows(*t), std::logic_error);  // a walk would post the edit
  // The edit is dropped before closing, so the next check meets a table that is merely closed:
  // that gives no rows and no exception.
  t->Cancel();
  t->Close();
  EXPECT_TRUE(ReadResultRows(*t).empty());
}

TEST_F(StatsSource, AnswersAreMatchedToTheResultsShown) {
  MakeTables();
  auto a = Open(kAnswersTable);
  AppendAnswers(*a, 1, Utf8ToAnsi("Дроби.tst"), 3, {{1, "1", true}, {2, "3", false}, {3, "2", true}});
  AppendAnswers(*a, 2, Utf8ToAnsi("Дроби.tst"), 3, {{1, "2", false}});
  AppendAnswers(*a, 7, "Other.tst", 1, {{1, "1", true}});
  // Answers that have no text form are refused before anything is appended.
  EXPECT_THROW(AppendAnswers(*a, 8, "Other.tst", 1, {{1, "a;b", true}}), std::invalid_argument);
  // The refused call must not leave a blank record behind.
  EXPECT_EQ(a->RecordCount(), 3);
  // Reading through a newly opened table shows that the answers were stored, not just held by the
  // first object.
  a->Close();

  a = Open(kAnswersTable);
  // Result 5 has no answers and result 7 is not in the set, so two records match.
  const std::unordered_set<int32_t> shown = {1, 2, 5};
  const std::vector<TAnswersRecord> r = ReadAnswers(*a, &shown);
  ASSERT_EQ(r.size(), 2u);
  EXPECT_EQ(r[0].resultId, 1);
  EXPECT_EQ(r[0].testFile, Utf8ToAnsi("Дроби.tst"));
  EXPECT_EQ(r[0].questionCount, 3);
  EXPECT_EQ(r[0].answersText, "1:1+;2:3-;3:2+");
  EXPECT_EQ(r[1].answersText, "1:2-");
  // A null set means no restriction by result.
  EXPECT_EQ(ReadAnswers(*a, nullptr).size(), 3u);
  // Texts only of the test asked for; the others still name their file, and are not analysed.
  const std::vector<TAnswersRecord> some = ReadAnswers(*a, nullptr, [](const std::string& f) { return f == "Other.tst"; });
  ASSERT_EQ(some.size(), 3u);
  // This flag tells a text that was skipped from one that is really empty; answersText is "" in
  // both cases.
  EXPECT_FALSE(some[0].textRead);
  EXPECT_EQ(some[0].answersText, "");
  EXPECT_EQ(some[0].testFile, Utf8ToAnsi("Дроби.tst"));
  EXPECT_TRUE(some[2].textRead);
  EXPECT_EQ(some[2].answersText, "1:1+");
  const std::vector<TTestItems> items = ComputeItemAnalysis(some);
  // Were skipped texts taken as empty, the other test would be listed too, with pupils but no
  // questions.
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].testFile, "Other.tst");
}

}  // namespace
}  // namespace quor::stats
