/*
 * Checks the way from a count of right answers to a percentage and on to a mark with its two
 * texts, one to display and one to store. The limits, the exact wording and a division by zero are
 * covered.
 */
#include "tester/app/Grading.h"

#include <gtest/gtest.h>

#include "platform/rtl/Exceptions.h"
#include "platform/rtl/Strings.h"

namespace quor {
namespace {

TEST(Grading, MarksAtAndAroundTheThresholds) {
  // The counts go through Percentage first, so rounding there would show here: 17 of 19 is 89.47
  // and must stay a 4.
  struct Case { int correct, count; int mark; };
  const Case cases[] = {
      {9, 10, 5}, {10, 10, 5}, {8, 10, 4}, {7, 10, 4}, {6, 10, 3}, {4, 10, 3}, {3, 10, 2},
      {17, 19, 4},  // 89.47: between 89 and 90
      {2, 3, 3},    {0, 5, 2},   {1, 1, 5},  {0, 1, 2},
  };
  for (const Case& c : cases) {
    const TMark m = MarkFor(Percentage(c.correct, c.count));
    // The stored text begins with the mark's digit, so its first character is enough to compare.
    EXPECT_EQ(m.stored.substr(0, 1), std::to_string(c.mark)) << c.correct << " of " << c.count;
  }
  // Fractions between the integer bounds fall to the lower mark.
  EXPECT_EQ(MarkFor(89.5L).stored.substr(0, 1), "4");
  EXPECT_EQ(MarkFor(69.5L).stored.substr(0, 1), "3");
  EXPECT_EQ(MarkFor(39.5L).stored.substr(0, 1), "2");
  EXPECT_EQ(MarkFor(90.0L).stored.substr(0, 1), "5");
}

TEST(Grading, ExactTexts) {
  struct Case { long double p; const char* display; const char* stored; };
  const Case cases[] = {
      {95, "Оценка :  5  ( Отлично )", "5  ( Отлично )"},
      {75, "Оценка :  4  ( Хорошо )", "4  ( Хорошо )"},
      {50, "Оценка :  3  ( Удовлетворительно )", "3  ( Удовлетворительно )"},
      {10, "Оценка :  2  ( Неудовлетворительно )", "2  ( Неудовлетворительно )"},
  };
  for (const Case& c : cases) {
    const TMark m = MarkFor(c.p);
    EXPECT_EQ(AnsiToUtf8(m.display), c.display);
    EXPECT_EQ(AnsiToUtf8(m.stored), c.stored);
  }
}

TEST(Grading, ZeroQuestions) {
  // Caught by hand rather than with EXPECT_THROW, because the message text is checked as well.
  try {
    Percentage(0, 0);
    FAIL() << "0 / 0 must fail";
  } catch (const EInvalidOp& e) {
    EXPECT_EQ(e.Message(), "Invalid floating point operation");
  }
  EXPECT_THROW(Percentage(1, 0), Exception);
  // A negative count ends the test at once; the share is then not positive.
  EXPECT_EQ(MarkFor(Percentage(0, -1)).stored.substr(0, 1), "2");
}

}  // namespace
}  // namespace quor
