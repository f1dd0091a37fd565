// The statistics and the item analysis on small record sets whose figures are worked out by hand.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "platform/rtl/Strings.h"
#include "viewer/stats/AnswersText.h"
#include "viewer/stats/ItemAnalysis.h"
#include "viewer/stats/ResultStats.h"

namespace quor::stats {
namespace {

// Feeds hand-built records to the statistics, the answer text format and the item analysis, and
// compares the results with figures small enough to work out on paper. Row builds result records
// for ComputeResultStats, and EightPupils builds answer records for ComputeItemAnalysis. Cyrillic
// literals are UTF-8 here and pass through this conversion on both the input and the expected
// side, since the records hold ANSI text. The tests share only constants, so they can run in any
// order.
std::string A(const char* utf8) { return Utf8ToAnsi(utf8); }

// The count goes in unconverted because the texts used for it are plain ASCII. The null flag of
// trueCount keeps its default; a test that needs a null sets it afterwards.
TResultRow Row(const char* klass, const char* test, const char* count, int right, const char* mark) {
  TResultRow r;
  r.klass = A(klass);
  r.test = A(test);
  r.countText = count;
  r.trueCount = right;
  r.estimation = A(mark);
  return r;
}

const char* const k5 = "5  ( Отлично )";
const char* const k4 = "4  ( Хорошо )";
const char* const k3 = "3  ( Удовлетворительно )";
const char* const k2 = "2  ( Неудовлетворительно )";

TEST(ResultStats, MarkAndCountTexts) {
  // A mark is a whole number from 2 to 5 at the start of the text, leading blanks allowed; all
  // else gives 0. "10" gives 0, so reading just the first digit would not do, and "( 4 )" gives 0
  // because the number does not come first.
  const std::pair<const char*, int> marks[] = {
      {"4  ( Хорошо )", 4}, {"  3  ( Удовлетворительно )", 3}, {"5", 5}, {"2 (", 2}, {"1  ( x )", 0},
      {"6", 0},  {"10", 0}, {"", 0}, {"Хорошо", 0}, {"( 4 )", 0}};
  for (const auto& [text, mark] : marks) EXPECT_EQ(MarkOf(A(text)), mark) << text;
  // A leading zero does not mean octal: "010" is ten. Every text without a positive whole number
  // gives -1, including "1O", which ends in a letter.
  const std::pair<const char*, int> counts[] = {{"010", 10}, {" 5 ", 5}, {"0", -1}, {"", -1}, {"1O", -1}, {"-3", -1}};
  for (const auto& [text, n] : counts) EXPECT_EQ(QuestionCountOf(text), n) << text;
}

// 7 results: marks 5 4 3 | 2 4 5 | none; shares 1 .8 .5 | .2 .8 1 | none.
TEST(ResultStats, FiguresOfASmallClassByHand) {
  // The last row has neither mark nor question count: it adds to results but not to marked or
  // shareCounted.
  const std::vector<TResultRow> rows = {
      Row("9А", "Дроби", "010", 10, k5),  Row("9А", "Дроби", "010", 8, k4),  Row("9А", "Дроби", "010", 5, k3),
      Row("9Б", "Дроби", "010", 2, k2),   Row("9Б", "Степени", "005", 4, k4), Row(" 9Б ", "Степени", "005", 5, k5),
      Row("9Б", "Степени", "", 3, ""),
  };
  const TResultStats s = ComputeResultStats(rows);
  EXPECT_EQ(s.all.results, 7);
  EXPECT_EQ(s.all.marked, 6);
  EXPECT_EQ(s.all.Count(2), 1);
  EXPECT_EQ(s.all.Count(3), 1);
  EXPECT_EQ(s.all.Count(4), 2);
  EXPECT_EQ(s.all.Count(5), 2);
  // 5 + 4 + 3 + 2 + 4 + 5 = 23, divided by the six marked results and not by all seven.
  EXPECT_DOUBLE_EQ(s.all.mean, 23.0 / 6);
  EXPECT_DOUBLE_EQ(s.all.median, 4.0);  // 2 3 [4 4] 5 5
  EXPECT_DOUBLE_EQ(s.all.Share(4), 2.0 / 6);
  EXPECT_EQ(s.shareCounted, 6);
  // 1 + .8 + .5 + .2 + .8 + 1 = 4.3 over the six shares that could be taken.
  EXPECT_DOUBLE_EQ(s.meanShare, 4.3 / 6);
  // Each bucket is a tenth wide: .2 falls in bucket 2, .5 in 5, both .8 in 8. A full share would
  // be index 10, so it joins bucket 9.
  const std::array<int, kShareBuckets> buckets = {0, 0, 1, 0, 0, 1, 0, 0, 2, 2};
  EXPECT_EQ(s.shareBuckets, buckets);

  ASSERT_EQ(s.byClass.size(), 2u);  // " 9Б " is class 9Б
  EXPECT_EQ(s.byClass[0].key, A("9А"));
  EXPECT_EQ(s.byClass[0].marks.results, 3);
  EXPECT_DOUBLE_EQ(s.byClass[0].marks.mean, 4.0);
  EXPECT_EQ(s.byClass[1].key, A("9Б"));
  EXPECT_EQ(s.byClass[1].marks.results, 4);
  EXPECT_EQ(s.byClass[1].marks.marked, 3);
  // Marks 2, 4 and 5 make 11; the fourth result of the class has no mark and stays out of the
  // divisor.
  EXPECT_DOUBLE_EQ(s.byClass[1].marks.mean, 11.0 / 3);
  EXPECT_DOUBLE_EQ(s.byClass[1].marks.median, 4.0);

  ASSERT_EQ(s.byTest.size(), 2u);
  EXPECT_EQ(s.byTest[0].key, A("Дроби"));
  EXPECT_DOUBLE_EQ(s.byTest[0].marks.mean, 3.5);
  EXPECT_DOUBLE_EQ(s.byTest[0].marks.median, 3.5);  // 2 [3 4] 5
  EXPECT_EQ(s.byTest[1].key, A("Степени"));
  EXPECT_EQ(s.byTest[1].marks.Count(4), 1);
  EXPECT_EQ(s.byTest[1].marks.Count(5), 1);
  EXPECT_DOUBLE_EQ(s.byTest[1].marks.median, 4.5);
}

TEST(ResultStats, EmptyOneAndUniformSets) {
  const TResultStats none = ComputeResultStats({});
  EXPECT_EQ(none.all.results, 0);
  // Without marks there is no mean or median, which is told by NaN. NaN equals nothing, itself
  // included, so isnan is the only check that works; Share gives a plain 0 instead.
  EXPECT_TRUE(std::isnan(none.all.mean));
  EXPECT_TRUE(std::isnan(none.all.median));
  EXPECT_TRUE(std::isnan(none.meanShare));
  EXPECT_EQ(none.all.Share(5), 0.0);
  EXPECT_TRUE(none.byClass.empty());

  const TResultStats one = ComputeResultStats({Row("7В", "Т", "3", 1, k2)});
  EXPECT_DOUBLE_EQ(one.all.mean, 2.0);
  EXPECT_DOUBLE_EQ(one.all.median, 2.0);
  EXPECT_EQ(one.shareBuckets[3], 1);  // 1 of 3 is 33%

  const TResultStats same = ComputeResultStats({Row("7В", "Т", "10", 7, k4), Row("7В", "Т", "10", 7, k4),
                                                Row("7В", "Т", "10", 7, k4), Row("7В", "Т", "10", 7, k4)});
  EXPECT_DOUBLE_EQ(same.all.mean, 4.0);
  EXPECT_DOUBLE_EQ(same.all.median, 4.0);
  EXPECT_DOUBLE_EQ(same.all.Share(4), 1.0);
  EXPECT_EQ(same.shareBuckets[7], 4);  // 7 of 10 is the 70% bucket, not the one below
}

TEST(ResultStats, SharesThatCannotBeTakenAreLeftOut) {
  TResultRow nullCount = Row("1", "T", "10", 5, k3);
  nullCount.trueCountNull = true;
  // Four rows drop out of the shares: more right than asked, a count of zero, a count that is no
  // number, and a null trueCount. What remains is 10 of 10 and 0 of 10, hence the mean of 0.5.
  const TResultStats s =
      ComputeResultStats({Row("1", "T", "10", 11, k3), Row("1", "T", "0", 0, k3), Row("1", "T", "x", 1, k3), nullCount,
                          Row("1", "T", "10", 10, k5), Row("1", "T", "10", 0, k2)});
  EXPECT_EQ(s.shareCounted, 2);
  EXPECT_EQ(s.shareBuckets[9], 1);  // all right lands in the last bucket
  EXPECT_EQ(s.shareBuckets[0], 1);
  EXPECT_DOUBLE_EQ(s.meanShare, 0.5);
  EXPECT_EQ(s.all.marked, 6);  // the marks still count
}

TEST(AnswersText, FormAndDamage) {
  // The third answer has no option chosen; it is written as "3:-" and must read back as an empty
  // option.
  const std::vector<TAnswer> answers = {{1, "2", true}, {2, "3", false}, {3, "", false}};
  EXPECT_EQ(FormatAnswers(answers), "1:2+;2:3-;3:-");
  EXPECT_EQ(ParseAnswers("1:2+;2:3-;3:-"), answers);
  EXPECT_EQ(ParseAnswers(" 1:2+ ; 2:3- ;3:-"), answers);
  // An empty text is a valid list of no answers, unlike a damaged text, which yields no value at
  // all.
  EXPECT_EQ(ParseAnswers(""), std::vector<TAnswer>{});
  // One bad part refuses the whole text: "1:2+;2" fails although its first answer is well formed.
  for (const char* bad : {"1:2", "x:2+", "0:1+", "1:2+;", ";", "1:2:3+", "10001:1+", ":1+", "1:2+;2", "1:a;b+"})
    EXPECT_FALSE(ParseAnswers(bad).has_value()) << bad;
  // A semicolon separates answers, so an option containing one could not be read back; the writer
  // throws instead.
  EXPECT_THROW(FormatAnswers({{1, "a;b", true}}), std::invalid_argument);
  EXPECT_THROW(FormatAnswers({{0, "1", true}}), std::invalid_argument);
}

// Eight pupils, three questions whose right options are 1, 2, 3. Ranked by score (ties by id):
// 1(3) 2(2) 3(2) 4(1) 5(1) 6(1) 7(1) 8(0); quarters of two: strongest {1,2}, weakest {7,8}.
std::vector<TAnswersRecord> EightPupils() {
  const char* const texts[] = {
      "1:1+;2:2+;3:3+", "1:1+;2:2+;3:1-", "1:1+;2:3-;3:3+", "1:2-;2:2+;3:1-",
      "1:1+;2:1-;3:2-", "1:1+;2:3-;3:1-", "1:1+;2:3-;3:2-", "1:3-;2:1-;3:4-",
  };
  std::vector<TAnswersRecord> r;
  // Ids follow the array order, so the text at index i belongs to pupil i + 1, and ties are ranked
  // by that id.
  for (int i = 0; i < 8; ++i) r.push_back({i + 1, "A.tst", 3, texts[i]});
  return r;
}

TEST(ItemAnalysis, DifficultyDiscriminationAndWrongChoicesByHand) {
  for (bool reversed : {false, true}) {
    std::vector<TAnswersRecord> records = EightPupils();
    // Pupils 4..7 tie; the weakest quarter must not depend on the order the records come in.
    if (reversed) std::reverse(records.begin(), records.end());
    const std::vector<TTestItems> items = ComputeItemAnalysis(records);
    ASSERT_EQ(items.size(), 1u);
    const TTestItems& t = items[0];
    EXPECT_EQ(t.pupils, 8);
    EXPECT_EQ(t.quarterSize, 2);
    ASSERT_EQ(t.questions.size(), 3u);
    const TQuestionStats &q1 = t.questions[0], &q2 = t.questions[1], &q3 = t.questions[2];
    // Difficulty is the share who answered right, so a higher figure means an easier question.
    EXPECT_DOUBLE_EQ(q1.difficulty, 6.0 / 8);
    EXPECT_DOUBLE_EQ(q1.discrimination, 0.5);  // strongest 2 of 2, weakest 1 of 2
    EXPECT_DOUBLE_EQ(q2.difficulty, 3.0 / 8);
    // Both of the strongest are right and neither of the weakest, 1 - 0. Were pupil 4 taken in
    // place of 7, one of the weakest would be right and the figure would drop to 0.5.
    EXPECT_DOUBLE_EQ(q2.discrimination, 1.0) << "reversed " << reversed;  // pupil 4 is not in the weakest
    EXPECT_DOUBLE_EQ(q3.difficulty, 2.0 / 8);
    EXPECT_DOUBLE_EQ(q3.discrimination, 0.5);
    // Pupil 4 chose 2 and pupil 8 chose 3. For each question the wrong choices and the right
    // answers add up to the eight pupils.
    EXPECT_EQ(q1.wrongChoices, (std::map<std::string, int>{{"2", 1}, {"3", 1}}));
    EXPECT_EQ(q2.wrongChoices, (std::map<std::string, int>{{"1", 2}, {"3", 3}}));
    EXPECT_EQ(q3.wrongChoices, (std::map<std::string, int>{{"1", 3}, {"2", 2}, {"4", 1}}));
    for (const TQuestionStats& q : t.questions) EXPECT_FALSE(q.tooEasy || q.tooHard);
  }
}

TEST(ItemAnalysis, MarksQuestionsEveryoneOrNoOneGotRight) {
  const std::vector<TTestItems> items = ComputeItemAnalysis(
      {{1, "B.tst", 2, "1:1+;2:2-"}, {2, "B.tst", 2, "1:1+;2:3-"}, {3, "B.tst", 2, "1:1+;2:2-"}});
  ASSERT_EQ(items.size(), 1u);
  // A quarter of three rounds down to zero, yet the size is kept at one so that the two ends can
  // still be compared.
  EXPECT_EQ(items[0].quarterSize, 1);  // three pupils: one in each quarter
  EXPECT_TRUE(items[0].questions[0].tooEasy);
  EXPECT_FALSE(items[0].questions[0].tooHard);
  EXPECT_TRUE(items[0].questions[1].tooHard);
  EXPECT_DOUBLE_EQ(items[0].questions[1].discrimination, 0.0);
}

TEST(ItemAnalysis, OnePupilDamagedTextsAndSeveralTests) {
  // The records arrive as Z, Y, X and the tests come out sorted by file name.
  const std::vector<TTestItems> items =
      ComputeItemAnalysis({{5, "Z.tst", 2, "1:1+;2:1-"}, {6, "Z.tst", 2, "garbage"}, {7, "Y.tst", 1, "1:1+;1:2-"}, {8, "X.tst", 1, ""}});
  ASSERT_EQ(items.size(), 3u);
  EXPECT_EQ(items[0].testFile, "X.tst");  // a record with no answers: a pupil with no questions
  EXPECT_EQ(items[0].pupils, 1);
  EXPECT_TRUE(items[0].questions.empty());
  EXPECT_EQ(items[1].testFile, "Y.tst");  // a question named twice keeps its first answer
  ASSERT_EQ(items[1].questions.size(), 1u);
  EXPECT_EQ(items[1].questions[0].answered, 1);
  EXPECT_EQ(items[1].questions[0].right, 1);
  const TTestItems& z = items[2];
  EXPECT_EQ(z.pupils, 1);
  // The garbage text is counted here and left out of pupils, so it does not lower the difficulty
  // figures.
  EXPECT_EQ(z.unreadable, 1);
  EXPECT_EQ(z.quarterSize, 0);
  EXPECT_DOUBLE_EQ(z.questions[0].difficulty, 1.0);
  // A single pupil cannot be both strongest and weakest, so the quarter is empty and
  // discrimination is NaN, not 0.
  EXPECT_TRUE(std::isnan(z.questions[0].discrimination));
  EXPECT_TRUE(ComputeItemAnalysis({}).empty());
}

}  // namespace
}  // namespace quor::stats
