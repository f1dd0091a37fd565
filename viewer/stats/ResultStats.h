// Statistics of a set of result records: the spread of marks, the share of correct answers, and
// the same figures per class and per test. Pure computation over rows already read, so the
// viewer, qdb and the benchmarks share one definition of every figure.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace quor::stats {

// One result record as the statistics need it. Texts are ANSI, as stored.
struct TResultRow {
  int32_t recordId = 0;
  std::string klass;       // CLASS
  std::string test;        // TEST (the title the pupil saw)
  std::string countText;   // COUNT, the question count as the test file writes it ("010")
  int32_t trueCount = 0;   // TRUE_COUNT
  bool trueCountNull = false;
  std::string estimation;  // ESTIMATION, the stored mark text, e.g. "4  ( Хорошо )"
};

// The mark 2..5 at the start of a stored mark text (leading blanks allowed, and the digit must
// not run on into another digit); 0 when the text holds no mark.
int MarkOf(const std::string& estimation);
// The question count of a COUNT text ("010" is 10); -1 when it is not a positive whole number.
int QuestionCountOf(const std::string& countText);
// Blanks at both ends removed: "10Б " and "10Б" are one class.
std::string TrimBlanks(const std::string& s);

inline constexpr int kMinMark = 2;
inline constexpr int kMaxMark = 5;
// Buckets of the correct-answer share: [0,10%), [10%,20%), ..., [90%,100%]; 100% lands in the last.
inline constexpr int kShareBuckets = 10;

// Counts of marks 2..5 with their mean and median, over the records that have a mark.
struct TMarkSummary {
  int results = 0;                   // every record, with or without a mark
  int marked = 0;                    // records whose mark text holds a mark 2..5
  std::array<int, 4> markCounts{};   // [0] is mark 2 ... [3] is mark 5
  double mean = 0;                   // NaN when marked == 0
  double median = 0;                 // NaN when marked == 0
  int Count(int mark) const { return markCounts[static_cast<size_t>(mark - kMinMark)]; }
  // Share of the marked records with this mark (0..1); 0 when nothing is marked.
  double Share(int mark) const { return marked ? double(Count(mark)) / marked : 0.0; }
};

struct TGroupStats {
  std::string key;  // the class or the test title (ANSI, trimmed)
  TMarkSummary marks;
};

struct TResultStats {
  TMarkSummary all;
  // Records whose share TRUE_COUNT / COUNT could be taken (COUNT a positive number, TRUE_COUNT
  // present, 0 <= TRUE_COUNT <= COUNT).
  int shareCounted = 0;
  double meanShare = 0;  // NaN when shareCounted == 0
  std::array<int, kShareBuckets> shareBuckets{};
  // In ascending byte order of the key; an empty class or title is a group of its own.
  std::vector<TGroupStats> byClass;
  std::vector<TGroupStats> byTest;
};

TResultStats ComputeResultStats(const std::vector<TResultRow>& rows);
// The bucket of the share right / count (0 <= right <= count, count > 0), in whole numbers so a
// share on a bucket's edge (3 of 10) never slips into the bucket below.
int ShareBucket(int right, int count);

}  // namespace quor::stats
