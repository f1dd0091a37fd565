// What both statistics benchmarks need: a stopwatch, and a results database of N results with
// their answers (classes 5А..11Г, 40 tests of 10 to 30 questions, pupils of every skill), made
// in a fresh folder and removed with the object.
#pragma once

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "engine/database/QuorDatabase.h"
#include "engine/database/Registries.h"
#include "engine/dataset/QuorTable.h"
#include "engine/files/PFSManager.h"
#include "platform/rtl/Strings.h"
#include "viewer/stats/StatsSource.h"

namespace quor::bench {

using StatsClock = std::chrono::steady_clock;

// Elapsed time keeps its fraction, so runs shorter than a millisecond still count, and the steady
// clock does not jump when the system time is changed.
inline double Ms(StatsClock::time_point since) {
  return std::chrono::duration<double, std::milli>(StatsClock::now() - since).count();
}

// Best of `rounds` runs of `work`, in milliseconds.
inline double Best(int rounds, const std::function<void()>& work) {
  // Starts above any real timing, so the first run replaces it; with `rounds` of zero or less
  // nothing runs and 1e300 is returned.
  double best = 1e300;
  for (int i = 0; i < rounds; ++i) {
    const auto t = StatsClock::now();
    work();
    best = std::min(best, Ms(t));
  }
  return best;
}

// The four strings go into the table as they stand. `mark` repeats the digit that opens
// `estimation` and is not stored there; bench_stats gives it to SQLite as a number.
struct TBenchResult {
  std::string cls, test, count, estimation;  // ANSI
  int right = 0, mark = 0;
  std::vector<stats::TAnswer> answers;
};

inline std::vector<TBenchResult> MakeBenchResults(int n) {
  static const char* marks[] = {"2  ( Неудовлетворительно )", "3  ( Удовлетворительно )", "4  ( Хорошо )",
                                "5  ( Отлично )"};
  static const char* letters[] = {"А", "Б", "В", "Г"};
  // The fixed seed gives one build the same rows on each run, so timings can be compared. Adding
  // or reordering a draw changes the rows that follow.
  std::mt19937 rng(12345);
  std::vector<TBenchResult> rows(static_cast<size_t>(n));
  for (TBenchResult& r : rows) {
    r.cls = std::to_string(5 + rng() % 7) + Utf8ToAnsi(letters[rng() % 4]);
    r.test = Utf8ToAnsi("Тест ") + std::to_string(rng() % 40);
    const int count = 10 + static_cast<int>(rng() % 21);
    r.count = std::to_string(count);
    const double skill = (rng() % 1000) / 1000.0;
    for (int q = 1; q <= count; ++q) {
      // The chance of a right answer rises from 0.25 at skill 0 to just under 0.95; a skill of 0.5
      // gives 0.6.
      const bool right = (rng() % 1000) / 1000.0 < 0.25 + 0.7 * skill;
      r.right += right;
      r.answers.push_back({q, std::to_string(1 + rng() % 4), right});
    }
    const double p = 100.0 * r.right / count;
    // The percentage is compared unrounded: 25 of 28 is 89.29 and earns 5, 14 of 20 is 70 and
    // earns 4, 7 of 20 is 35 and earns 2. `count` is at least 10, so the division is defined.
    r.mark = p > 89 ? 5 : p > 69 ? 4 : p > 39 ? 3 : 2;
    r.estimation = Utf8ToAnsi(marks[r.mark - 2]);
  }
  return rows;
}

// Results.qdb in a fresh temporary folder with tables Test and Answers holding `rows`, both open
// through the database named "Test".
class TBenchResultsDb {
 public:
  TBenchResultsDb(const char* name, const std::vector<TBenchResult>& rows)
      : dir_(std::filesystem::temp_directory_path() / (std::string(name) + "-" + std::to_string(::getpid()))) {
    // The process id keeps simultaneous runs apart; clearing first removes what an earlier process
    // with the same id may have left.
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
    const std::string file = (dir_ / "Results.qdb").string();
    if (!PFSManager().CreateContainer(file, "", false)) std::abort();
    db_ = std::make_unique<TQuorDatabase>();
    db_->SetDatabaseFileName(file);
    // `Make` attaches each table through this name, so it has to be set before the first call.
    db_->SetDatabaseName("Test");
    results_ = Make("Test", [](TFieldDefs& d) {
      for (const char* f : {"CLASS", "TEST", "COUNT", "ESTIMATION"}) d.Add(f, ftString, 40, false);
      d.Add("TRUE_COUNT", ftInteger, 0, false);
    });
    answers_ = Make(stats::kAnswersTable, stats::AddAnswersFieldDefs);
    const auto t = StatsClock::now();
    TQuorTable& r = *results_;
    TField* f[5] = {r.FieldByName("CLASS"), r.FieldByName("TEST"), r.FieldByName("COUNT"), r.FieldByName("ESTIMATION"),
                    r.FieldByName("TRUE_COUNT")};
    // The last field is read as the record's id, so the id must stay behind the five fields filled
    // here.
    TField* id = r.Fields(r.FieldCount() - 1);
    for (const TBenchResult& row : rows) {
      r.Append();
      f[0]->SetAsString(row.cls);
      f[1]->SetAsString(row.test);
      f[2]->SetAsString(row.count);
      f[3]->SetAsString(row.estimation);
      f[4]->SetAsInteger(row.right);
      r.Post();
      // Runs after Post and before the next Append, while `id` still belongs to the result just
      // stored; that number ties the answers to it.
      stats::AppendAnswers(*answers_, id->AsInteger(), row.test + ".tst", static_cast<int>(row.answers.size()),
                           row.answers);
    }
    std::printf("setup: %zu results with their answers appended in %.0f ms\n", rows.size(), Ms(t));
  }
  // The explicit resets matter: members would otherwise be destroyed after this body, when the
  // engine is finalised and the folder gone. Tables go before the database they are attached to.
  ~TBenchResultsDb() {
    answers_.reset();
    results_.reset();
    db_.reset();
    FinalizeEngine();
    std::filesystem::remove_all(dir_);
  }
  TQuorTable& Results() { return *results_; }
  TQuorTable& Answers() { return *answers_; }
  // bench_stats puts its SQLite file here too, so it disappears with the folder.
  const std::filesystem::path& Dir() const { return dir_; }

 private:
  // The field definitions and the index setting must be in place before the table is created; it
  // is handed back open, owned by the caller.
  static std::unique_ptr<TQuorTable> Make(const char* name, const std::function<void(TFieldDefs&)>& fields) {
    auto t = std::make_unique<TQuorTable>();
    t->SetDatabaseName("Test");
    t->SetTableName(name);
    t->SetAutoIndexes(true);
    fields(t->FieldDefs());
    t->InternalCreateTable();
    t->Open();
    return t;
  }

  std::filesystem::path dir_;
  std::unique_ptr<TQuorDatabase> db_;
  std::unique_ptr<TQuorTable> results_, answers_;
};

}  // namespace quor::bench
