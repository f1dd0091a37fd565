// Runs the built qdb report on a small class whose figures are worked out by hand.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "engine/database/QuorDatabase.h"
#include "engine/database/Registries.h"
#include "engine/dataset/QuorTable.h"
#include "platform/db/Fields.h"

#include "QdbTestSupport.h"

namespace quor {
namespace {

using qdbtest::Result;

// Rows go in through append and the printed report is searched for exact fragments, column padding
// included, so the tests drive qdb by its command line alone except where a table is built with
// the engine in process. Results have to be added before their answers, because an answers record
// points at its result by RESULT_ID.
class QdbReport : public qdbtest::QdbTest {
 protected:
  QdbReport() : QdbTest("quor_qdbrep_", "Results.qdb", qdbtest::Start::Folder) {}
  // Russian number formats whatever the machine's locale: "3,80".
  const qdbtest::ScopedEnv russian_{"LC_ALL", "C"};

  // COUNT is given as the text 003, so the report has to read it as the number 3 to get shares
  // such as 2 of 3. The mark is a digit followed by its wording, and the statistics need only the
  // digit.
  void AddResult(const std::string& klass, int right, const std::string& mark) {
    ASSERT_EQ(Run({"append", file_, "Test", "CLASS=" + klass, "TEST=Дроби", "COUNT=003",
                   "TRUE_COUNT=" + std::to_string(right), "ESTIMATION=" + mark})
                  .code,
              0);
  }
  // Each item in answers is question:chosen option, then + for right or - for wrong, so "3:1-"
  // means option 1 was wrongly chosen in question 3.
  void AddAnswers(int resultId, const std::string& answers) {
    ASSERT_EQ(Run({"append", file_, "Answers", "RESULT_ID=" + std::to_string(resultId), "TEST_FILE=Дроби.tst",
                   "COUNT=3", "ANSWERS=" + answers})
                  .code,
              0);
  }
  // Four pupils of 9А with their answers (right options 1, 2, 3) and one of 9Б without.
  void MakeClass() {
    ASSERT_EQ(Run({"init-results", file_}).code, 0);
    AddResult("9А", 3, "5  ( Отлично )");
    AddResult("9А", 2, "4  ( Хорошо )");
    AddResult("9А", 1, "3  ( Удовлетворительно )");
    AddResult("9А", 0, "2  ( Неудовлетворительно )");
    AddResult("9Б", 3, "5  ( Отлично )");
    // The ids 1 to 4 rely on a new table numbering its records from 1 in the order they were
    // appended. Changing the order of the results above would tie these answers to other pupils.
    AddAnswers(1, "1:1+;2:2+;3:3+");
    AddAnswers(2, "1:1+;2:2+;3:1-");
    AddAnswers(3, "1:1+;2:3-;3:1-");
    AddAnswers(4, "1:2-;2:3-;3:2-");
  }
  // Looks for each fragment anywhere in the output and does not check their order. EXPECT lets one
  // run name every missing fragment.
  static void ExpectLines(const std::string& out, const std::vector<std::string>& lines) {
    for (const std::string& l : lines) EXPECT_NE(out.find(l), std::string::npos) << "missing: " << l << "\n" << out;
  }
};

TEST_F(QdbReport, StatisticsAndItemAnalysisOfAClass) {
  MakeClass();
  Result r = Run({"report", file_});
  ASSERT_EQ(r.code, 0) << r.err;
  // The marks 5, 4, 3, 2, 5 sum to 19, so the mean is 3,80; sorted as 2, 3, 4, 5, 5 their median
  // is 4. The shares of right answers, 100, 66.7, 33.3, 0 and 100 %, average 60. A quarter of four
  // pupils is one, and in each question the strongest was right and the weakest wrong, which gives
  // 1,00. In question 3 two pupils chose option 1 and one chose option 2, hence "1: 2, 2: 1".
  ExpectLines(r.out, {
                         "Результатов: 5\n",
                         "С оценкой: 5; средняя оценка 3,80, медиана 4,0\n",
                         "  5              2    40,0 %",
                         "  2              1    20,0 %",
                         "в среднем 60,0 %",
                         "  0–10 %           1",
                         "  90–100 %         2",
                         "  9А            4     3,50     1     1     1     1\n",
                         "  9Б            1     5,00     1     0     0     0\n",
                         "Без сохранённых ответов: 1 из 5",
                         "Анализ заданий: Дроби.tst (учеников: 4, в сильной и слабой четверти по 1)",
                         "  1           3 из 4   75,0 %        1,00  2: 1\n",
                         "  2           2 из 4   50,0 %        1,00  3: 2\n",
                         "  3           1 из 4   25,0 %        1,00  1: 2, 2: 1\n",
                     });

  // The filter applies to the statistics and to the answers taken.
  r = Run({"report", file_, "--filter", "CLASS='9Б'"});
  ASSERT_EQ(r.code, 0) << r.err;
  ExpectLines(r.out, {"Отбор: CLASS='9Б'", "Результатов: 1\n", "средняя оценка 5,00", "Без сохранённых ответов: 1 из 1"});
  EXPECT_EQ(r.out.find("Анализ заданий"), std::string::npos) << r.out;

  // A test by its title or its file name; two pupils who both got question 1 right.
  r = Run({"report", file_, "--test", "Дроби.tst", "--filter", "TRUE_COUNT>=2"});
  ASSERT_EQ(r.code, 0) << r.err;
  // Right counts 3, 2 and 3 pass the filter, but the 9Б result has no answers, which leaves two
  // pupils. Both got question 1 right, so the two quarters do not differ and the figure is 0,00.
  ExpectLines(r.out, {"Результатов: 3\n", "(учеников: 2, в сильной и слабой четверти по 1)",
                      "  1           2 из 2  100,0 %        0,00  —  [почти все ответили верно]"});
  EXPECT_EQ(Run({"report", file_, "--test", "Дроби"}).code, 0);
  r = Run({"report", file_, "--test", "Степени"});
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("no result of test Степени among the records (tests: Дроби)"), std::string::npos) << r.err;
}

TEST_F(QdbReport, EmptyAndOlderDatabasesAndBadInput) {
  ASSERT_EQ(Run({"init-results", file_}).code, 0);
  Result r = Run({"report", file_});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.out.find("Результатов: 0\n"), std::string::npos) << r.out;

  // A results database made before table Answers: statistics without item analysis.
  const std::string older = (dir_ / "Older.qdb").string();
  ASSERT_EQ(Run({"create", older}).code, 0);
  {
    TQuorDatabase db;
    db.SetDatabaseFileName(older);
    db.SetDatabaseName("Old");
    TQuorTable t;
    t.SetDatabaseName("Old");
    t.SetTableName("Test");
    for (const char* f : {"CLASS", "TEST", "COUNT", "ESTIMATION"}) t.FieldDefs().Add(f, ftString, 40, false);
    t.FieldDefs().Add("TRUE_COUNT", ftInteger, 0, false);
    t.InternalCreateTable();
  }
  // The table and database objects have left their scope by now, and the engine is shut down
  // before qdb opens the same file as a separate process.
  FinalizeEngine();
  ASSERT_EQ(Run({"append", older, "Test", "CLASS=5", "COUNT=10", "TRUE_COUNT=7", "ESTIMATION=4  ( Хорошо )"}).code, 0);
  r = Run({"report", older});
  ASSERT_EQ(r.code, 0) << r.err;
  // 7 of 10 is exactly 70 %, which counts in the band that starts at 70, not in the one that ends
  // there.
  ExpectLines(r.out, {"Результатов: 1\n", "медиана 4,0", "  70–80 %          1", "нет таблицы Answers"});

  struct Case {
    std::vector<std::string> args;
    int code;
    std::string err;
  };
  // Exit code 2 marks arguments that cannot be used, and 1 a well-formed command that could not do
  // its work.
  const Case cases[] = {
      {{"report", (dir_ / "missing.qdb").string()}, 1, "no such file"},
      {{"report", file_, "--filter", "CLASS=="}, 2, "filter"},
      {{"report", file_, "--no-partial"}, 2, "needs --filter"},
      {{"report", (dir_ / "Empty.qdb").string()}, 1, "no table Test"},
  };
  // The list above only holds the path of Empty.qdb, so the file has to be created before the
  // loop, or its case would fail as a missing file instead of a missing table.
  ASSERT_EQ(Run({"create", (dir_ / "Empty.qdb").string()}).code, 0);
  for (const Case& c : cases) {
    r = Run(c.args);
    EXPECT_EQ(r.code, c.code) << c.args.back();
    EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
  }
}

}  // namespace
}  // namespace quor
