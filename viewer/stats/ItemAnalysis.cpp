/*
 * Turns stored answer records into figures for each question, grouped by test file. Records are
 * first parsed, stripped of repeated questions and scored into one pupil entry each; each file's
 * group is then counted, ranked and compared in a single pass. Ranking by score is what makes the
 * first and last pupils of a group its strongest and weakest, so the quarter counts must follow
 * the sort. A std::map holds the groups, which gives the result its file name order.
 */
#include "viewer/stats/ItemAnalysis.h"

#include <algorithm>
#include <limits>
#include <numeric>

namespace quor::stats {

namespace {

struct TPupil {
  int32_t resultId;
  int score;
  std::vector<TAnswer> answers;
};

// Reorders `pupils` in place. Question numbers must start at 1 and appear at most once per pupil,
// since number n is counted at index n - 1.
TTestItems Analyse(const std::string& file, std::vector<TPupil>& pupils, int unreadable) {
  TTestItems t;
  t.testFile = file;
  t.pupils = static_cast<int>(pupils.size());
  t.unreadable = unreadable;
  int maxQuestion = 0;
  for (const TPupil& p : pupils)
    for (const TAnswer& a : p.answers) maxQuestion = std::max(maxQuestion, a.question);
  std::vector<TQuestionStats> qs(static_cast<size_t>(maxQuestion));
  for (int i = 0; i < maxQuestion; ++i) qs[static_cast<size_t>(i)].question = i + 1;
  for (const TPupil& p : pupils) {
    for (const TAnswer& a : p.answers) {
      TQuestionStats& q = qs[static_cast<size_t>(a.question - 1)];
      ++q.answered;
      if (a.right) ++q.right;
      else ++q.wrongChoices[a.chosen];
    }
  }
  std::sort(pupils.begin(), pupils.end(), [](const TPupil& a, const TPupil& b) {
    return a.score != b.score ? a.score > b.score : a.resultId < b.resultId;
  });
  const int n = t.pupils;
  // 10 pupils give quarters of 2; 3 pupils give 1 each, and the middle one is in neither. The
  // quarters never overlap, as k is at most n / 2.
  t.quarterSize = n < 2 ? 0 : std::max(1, n / 4);
  const int k = t.quarterSize;
  // Right answers per question within the strongest (first k) and weakest (last k) pupils.
  std::vector<int> upper(qs.size()), lower(qs.size());
  for (int i = 0; i < k; ++i) {
    for (const TAnswer& a : pupils[static_cast<size_t>(i)].answers)
      if (a.right) ++upper[static_cast<size_t>(a.question - 1)];
    for (const TAnswer& a : pupils[static_cast<size_t>(n - 1 - i)].answers)
      if (a.right) ++lower[static_cast<size_t>(a.question - 1)];
  }
  for (size_t i = 0; i < qs.size(); ++i) {
    TQuestionStats& q = qs[i];
    q.difficulty = q.answered ? double(q.right) / q.answered : std::numeric_limits<double>::quiet_NaN();
    // With k = 4, upper 3 and lower 1 the value is (3 - 1) / 4 = 0.5; a negative value means the
    // weakest did better.
    q.discrimination = k ? double(upper[i] - lower[i]) / k : std::numeric_limits<double>::quiet_NaN();
    q.tooEasy = q.answered > 0 && q.difficulty >= kTooEasyShare;
    q.tooHard = q.answered > 0 && q.difficulty <= kTooHardShare;
  }
  // Questions no pupil was asked (numbers skipped by every record) are left out.
  std::erase_if(qs, [](const TQuestionStats& q) { return q.answered == 0; });
  t.questions = std::move(qs);
  return t;
}

}  // namespace

std::vector<TTestItems> ComputeItemAnalysis(const std::vector<TAnswersRecord>& records) {
  struct TGroup {
    std::vector<TPupil> pupils;
    int unreadable = 0;
  };
  std::map<std::string, TGroup> groups;
  for (const TAnswersRecord& r : records) {
    if (!r.textRead) continue;
    // The group is made before parsing, so a file whose records are all damaged is still reported,
    // with 0 pupils.
    TGroup& g = groups[r.testFile];
    std::optional<std::vector<TAnswer>> answers = ParseAnswers(r.answersText);
    if (!answers) {
      ++g.unreadable;
      continue;
    }
    // A question named twice in one record keeps its first answer, so no pupil counts twice.
    std::vector<TAnswer> unique;
    std::vector<bool> seen;
    for (TAnswer& a : *answers) {
      // Grown on demand, as question numbers may come in any order.
      if (static_cast<size_t>(a.question) >= seen.size()) seen.resize(static_cast<size_t>(a.question) + 1);
      if (seen[static_cast<size_t>(a.question)]) continue;
      seen[static_cast<size_t>(a.question)] = true;
      unique.push_back(std::move(a));
    }
    // Counted before `unique` is moved into the pupil entry below.
    const int score = static_cast<int>(
        std::count_if(unique.begin(), unique.end(), [](const TAnswer& a) { return a.right; }));
    g.pupils.push_back({r.resultId, score, std::move(unique)});
  }
  std::vector<TTestItems> out;
  for (auto& [file, g] : groups) out.push_back(Analyse(file, g.pupils, g.unreadable));
  return out;
}

}  // namespace quor::stats
