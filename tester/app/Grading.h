// The mark on the school scale from the share of correct answers.
#pragma once

#include <string>

namespace quor {

struct TMark {
  std::string display;  // for the result window, ANSI
  std::string stored;   // for the result record, ANSI
};

// p = (correct * 100) / count: the product in integer arithmetic, the quotient in extended
// precision, not rounded. 0 / 0 raises EInvalidOp ("Invalid floating point operation"),
// another quotient by zero raises EZeroDivide.
long double Percentage(int correct, int count);

// The four tests run one after another, each overwriting the earlier result.
TMark MarkFor(long double p);

}  // namespace quor
