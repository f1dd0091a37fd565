/*
 * Turns a pupil's answers into one line of text and back. Both directions hold question numbers to
 * 1..kMaxQuestion and choices to BadChoiceChar, so separators never occur inside a choice and no
 * escaping is needed. FormatAnswers raises on a bad answer, while ParseAnswers gives up the whole
 * text.
 */
#include "viewer/stats/AnswersText.h"

#include <stdexcept>

#include "viewer/stats/ResultStats.h"

namespace quor::stats {

namespace {
bool BadChoiceChar(char c) { return c == ':' || c == ';' || c == '+' || c == '-' || c == '\r' || c == '\n'; }
}  // namespace

std::string FormatAnswers(const std::vector<TAnswer>& answers) {
  std::string s;
  for (const TAnswer& a : answers) {
    if (a.question < 1 || a.question > kMaxQuestion) throw std::invalid_argument("answer to question " + std::to_string(a.question));
    for (char c : a.chosen)
      if (BadChoiceChar(c)) throw std::invalid_argument("answer choice \"" + a.chosen + "\"");
    if (!s.empty()) s += ';';
    s += std::to_string(a.question) + ':' + a.chosen + (a.right ? '+' : '-');
  }
  return s;
}

std::optional<std::vector<TAnswer>> ParseAnswers(const std::string& text) {
  std::vector<TAnswer> out;
  if (TrimBlanks(text).empty()) return out;
  size_t pos = 0;
  // The bound is inclusive so that a trailing separator is noticed: in "1:2+;" pos reaches 5, the
  // text's size, and the empty item there fails the text.
  while (pos <= text.size()) {
    size_t end = text.find(';', pos);
    if (end == std::string::npos) end = text.size();
    const std::string item = TrimBlanks(text.substr(pos, end - pos));
    const size_t colon = item.find(':');
    if (colon == std::string::npos || colon == 0 || item.size() < colon + 2) return std::nullopt;
    const int q = QuestionCountOf(item.substr(0, colon));  // a positive whole number
    if (q < 1 || q > kMaxQuestion) return std::nullopt;
    const char mark = item.back();
    if (mark != '+' && mark != '-') return std::nullopt;
    TAnswer a;
    a.question = q;
    // For "1:+" colon is 1 and the size 3, so the length is 0: no choice.
    a.chosen = item.substr(colon + 1, item.size() - colon - 2);
    for (char c : a.chosen)
      if (BadChoiceChar(c)) return std::nullopt;
    a.right = mark == '+';
    out.push_back(std::move(a));
    pos = end + 1;
  }
  return out;
}

}  // namespace quor::stats
