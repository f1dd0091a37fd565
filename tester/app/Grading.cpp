/*
 * Turns a count of right answers into a percentage and that into a Russian school mark.
 */
#include "tester/app/Grading.h"

#include "platform/rtl/Exceptions.h"
#include "platform/rtl/Strings.h"

namespace quor {

long double Percentage(int correct, int count) {
  // Widened before multiplying, so large counts cannot overflow int.
  const long long product = static_cast<long long>(correct) * 100;
  if (count == 0) {
    if (product == 0) throw EInvalidOp();
    throw Exception("Floating point division by zero");
  }
  return static_cast<long double>(product) / static_cast<long double>(count);
}

TMark MarkFor(long double p) {
  static const char* const kStored[] = {"5  ( Отлично )", "4  ( Хорошо )",
                                        "3  ( Удовлетворительно )", "2  ( Неудовлетворительно )"};
  int grade = -1;
  // Order settles the overlaps between whole numbers: 89.5 passes this test and the next, ending
  // as grade 1; 39.5 ends as grade 3.
  if (p > 89) grade = 0;
  if (p > 69 && p < 90) grade = 1;
  if (p > 39 && p < 70) grade = 2;
  if (p < 40) grade = 3;
  TMark mark;
  if (grade >= 0) {  // NaN passes none of the tests and leaves no mark
    mark.stored = Utf8ToAnsi(kStored[grade]);
    mark.display = Utf8ToAnsi("Оценка :  ") + mark.stored;
  }
  return mark;
}

}  // namespace quor
