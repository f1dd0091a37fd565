/*
 * Computes mark and correct-answer figures from result rows in one pass. Each row's mark goes to
 * three accumulators, for the whole set, its class and its test, which are finished into mean and
 * median only after the last row. The share of right answers is gathered separately, so a row
 * without a mark can still count there, and the reverse.
 */
#include "viewer/stats/ResultStats.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>

namespace quor::stats {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// Accumulates marks; the median comes from the counts, so no list of marks is kept.
struct TMarkAccumulator {
  TMarkSummary s;
  void Add(int mark) {
    ++s.results;
    // Out of range marks, such as the 0 MarkOf gives for no mark, count as a result only. The
    // check also keeps the index below within the four counts.
    if (mark < kMinMark || mark > kMaxMark) return;
    ++s.marked;
    ++s.markCounts[static_cast<size_t>(mark - kMinMark)];
  }
  TMarkSummary Finish() const {
    TMarkSummary r = s;
    if (r.marked == 0) {
      r.mean = r.median = kNaN;
      return r;
    }
    long sum = 0;
    for (int m = kMinMark; m <= kMaxMark; ++m) sum += long(m) * r.Count(m);
    r.mean = double(sum) / r.marked;
    // The k-th smallest mark, 0-based.
    auto nth = [&](int k) {
      for (int m = kMinMark; m <= kMaxMark; ++m) {
        if (k < r.Count(m)) return m;
        k -= r.Count(m);
      }
      return kMaxMark;
    };
    const int n = r.marked;
    // Marks 3, 4, 4, 5 take positions 1 and 2, giving 4; marks 3 and 4 give 3.5, which is why the
    // divisor is 2.0.
    r.median = n % 2 ? nth(n / 2) : (nth(n / 2 - 1) + nth(n / 2)) / 2.0;
    return r;
  }
};

std::vector<TGroupStats> Groups(const std::map<std::string, TMarkAccumulator>& m) {
  std::vector<TGroupStats> out;
  out.reserve(m.size());
  for (const auto& [key, acc] : m) out.push_back({key, acc.Finish()});
  return out;
}

}  // namespace

int MarkOf(const std::string& estimation) {
  size_t i = 0;
  while (i < estimation.size() && IsBlank(estimation[i])) ++i;
  if (i >= estimation.size() || !IsDigit(estimation[i])) return 0;
  // "4 (" gives 4, while "45" is no mark at all rather than a 4.
  if (i + 1 < estimation.size() && IsDigit(estimation[i + 1])) return 0;
  const int m = estimation[i] - '0';
  return m >= kMinMark && m <= kMaxMark ? m : 0;
}

int QuestionCountOf(const std::string& countText) {
  const std::string t = TrimBlanks(countText);
  // Nine digits at most, so the sum below stays within a 32-bit int; leading zeros count towards
  // the nine.
  if (t.empty() || t.size() > 9) return -1;
  int n = 0;
  for (char c : t) {
    if (!IsDigit(c)) return -1;
    n = n * 10 + (c - '0');
  }
  return n > 0 ? n : -1;
}

std::string TrimBlanks(const std::string& s) {
  size_t b = 0, e = s.size();
  while (b < e && IsBlank(s[b])) ++b;
  while (e > b && IsBlank(s[e - 1])) --e;
  return s.substr(b, e - b);
}

int ShareBucket(int right, int count) {
  // Widened before multiplying so the product cannot overflow. 3 of 10 gives 30 / 10 = 3; 10 of 10
  // gives 10, which the clamp brings back to 9. `count` must not be 0.
  const long long b = static_cast<long long>(right) * kShareBuckets / count;
  return static_cast<int>(std::clamp<long long>(b, 0, kShareBuckets - 1));
}

TResultStats ComputeResultStats(const std::vector<TResultRow>& rows) {
  TResultStats r;
  TMarkAccumulator all;
  std::map<std::string, TMarkAccumulator> byClass, byTest;
  double shareSum = 0;
  for (const TResultRow& row : rows) {
    const int mark = MarkOf(row.estimation);
    all.Add(mark);
    byClass[TrimBlanks(row.klass)].Add(mark);
    byTest[TrimBlanks(row.test)].Add(mark);
    const int count = QuestionCountOf(row.countText);
    if (count > 0 && !row.trueCountNull && row.trueCount >= 0 && row.trueCount <= count) {
      const double share = double(row.trueCount) / count;
      // The mean is taken over records, not questions: 1 of 2 and 10 of 10 average to 0.75, not 11
      // / 12.
      shareSum += share;
      ++r.shareCounted;
      ++r.shareBuckets[static_cast<size_t>(ShareBucket(row.trueCount, count))];
    }
  }
  r.all = all.Finish();
  r.meanShare = r.shareCounted ? shareSum / r.shareCounted : kNaN;
  r.byClass = Groups(byClass);
  r.byTest = Groups(byTest);
  return r;
}

}  // namespace quor::stats
