// The text form of a pupil's answers, as table Answers stores it in field ANSWERS:
//
//   items separated by ";", one per question asked, in the order asked;
//   each item  QUESTION ":" CHOSEN MARK
//     QUESTION  the question's number in the test file (1 .. kMaxQuestion)
//     CHOSEN    the option the pupil chose, as the tester names it ("1".."5"); may be empty when
//               the pupil gave no answer
//     MARK      "+" when the choice was right, "-" when it was wrong
//
// e.g. "1:2+;2:3-;3:1+". Blanks around items are ignored; nothing else is allowed, so a damaged
// text is noticed rather than half read.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace quor::stats {

// No test has more questions; a larger number is damage, not a question.
inline constexpr int kMaxQuestion = 10000;

struct TAnswer {
  int question = 0;
  std::string chosen;  // ANSI
  bool right = false;
  bool operator==(const TAnswer&) const = default;
};

// Raises std::invalid_argument for a question number outside 1..kMaxQuestion or a choice containing one of the
// form's separators (":", ";", "+", "-") or a line break.
std::string FormatAnswers(const std::vector<TAnswer>& answers);
// nullopt when the text is not of the form above. An empty text is no answers.
std::optional<std::vector<TAnswer>> ParseAnswers(const std::string& text);

}  // namespace quor::stats
