// The statistics window's work on a large results database, against SQLite in one run:
//   - opening: every result read through the table component (ReadResultRows) and the figures
//     computed (ComputeResultStats), and the computation alone over rows in memory (the floor);
//   - a filter keystroke: the viewer's filter set as the viewer sets it (text, Filtered true), then
//     the rows shown read and the figures computed again; a class (about 1 in 28) and a prefix
//     that keeps about a seventh;
//   - the item analysis of one test: its results chosen by filter, their Answers records read by
//     result id and analysed.
// SQLite answers the same figures with GROUP BY queries over a table with an index on the class,
// the mark held as a number (its best case: no text to read the mark from).
//
// Usage: bench_stats [N]   (default 100000)
#include <sqlite3.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <unordered_set>
#include <vector>

#include "bench/common/BenchSupport.h"
#include "bench/stats/StatsBenchSupport.h"

namespace {

using namespace quor;
using quor::bench::Best;

int64_t Steps(sqlite3_stmt* st) {
  int64_t n = 0;
  while (sqlite3_step(st) == SQLITE_ROW) n += sqlite3_column_int64(st, 1);
  sqlite3_reset(st);
  return n;
}

}  // namespace

int main(int argc, char** argv) {
  const int n = argc > 1 ? std::atoi(argv[1]) : 100000;
  const int rounds = 5;
  const std::vector<bench::TBenchResult> rows = bench::MakeBenchResults(n);
  bench::TBenchResultsDb data("quor-bench-stats", rows);
  TQuorTable* table = &data.Results();
  TQuorTable* answers = &data.Answers();

  // ---- opening the window: every result
  std::vector<stats::TResultRow> got;
  const double qRead = Best(rounds, [&] { got = stats::ReadResultRows(*table); });
  const double qCompute = Best(rounds, [&] { (void)stats::ComputeResultStats(got); });
  stats::TResultStats all;
  const double qOpen = Best(rounds, [&] { all = stats::ComputeResultStats(stats::ReadResultRows(*table)); });

  // ---- a filter keystroke
  const std::string byClass = Utf8ToAnsi("CLASS='7Б'");
  const std::string byPrefix = "CLASS='1*'";  // 10А..11Г: two years of seven
  size_t classRows = 0, prefixRows = 0;
  auto keystroke = [&](const std::string& filter, size_t& shown) {
    table->SetFilter(filter);
    table->SetFiltered(true);
    const std::vector<stats::TResultRow> r = stats::ReadResultRows(*table);
    shown = r.size();
    (void)stats::ComputeResultStats(r);
  };
  double qFilterOnly = Best(rounds, [&] {
    table->SetFilter(byClass);
    table->SetFiltered(true);
  });
  const double qClass = Best(rounds, [&] {
    table->SetFiltered(false);
    keystroke(byClass, classRows);
  });
  const double qPrefix = Best(rounds, [&] {
    table->SetFiltered(false);
    keystroke(byPrefix, prefixRows);
  });

  // ---- item analysis of one test, shown by filter
  const std::string oneTest = Utf8ToAnsi("TEST='Тест 7'");
  size_t testRows = 0, analysed = 0;
  const double qItems = Best(rounds, [&] {
    table->SetFilter(oneTest);
    table->SetFiltered(true);
    const std::vector<stats::TResultRow> r = stats::ReadResultRows(*table);
    std::unordered_set<int32_t> ids;
    for (const auto& x : r) ids.insert(x.recordId);
    const std::vector<stats::TAnswersRecord> a = stats::ReadAnswers(*answers, &ids);
    const std::vector<stats::TTestItems> items = stats::ComputeItemAnalysis(a);
    testRows = r.size();
    analysed = items.empty() ? 0 : static_cast<size_t>(items[0].pupils);
  });
  table->SetFiltered(false);
  size_t readAll = 0;
  const double qReadAll = Best(1, [&] { readAll = stats::ReadAnswers(*answers, nullptr).size(); });
  std::vector<stats::TAnswersRecord> allAnswers;
  for (const bench::TBenchResult& r : rows) allAnswers.push_back({0, r.test, 0, stats::FormatAnswers(r.answers)});
  const double qItemsCompute = Best(rounds, [&] { (void)stats::ComputeItemAnalysis(allAnswers); });

  // ---- SQLite with the same rows
  sqlite3* sq = nullptr;
  sqlite3_open((data.Dir() / "peer.db").string().c_str(), &sq);
  bench::Exec(sq, "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;");
  bench::Exec(sq, "CREATE TABLE t(id INTEGER PRIMARY KEY, cls TEXT, test TEXT, cnt INTEGER, right INTEGER, mark INTEGER)");
  bench::Exec(sq, "BEGIN");
  {
    sqlite3_stmt* ins = nullptr;
    sqlite3_prepare_v2(sq, "INSERT INTO t(cls,test,cnt,right,mark) VALUES(?,?,?,?,?)", -1, &ins, nullptr);
    for (const bench::TBenchResult& r : rows) {
      sqlite3_bind_text(ins, 1, r.cls.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(ins, 2, r.test.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_int(ins, 3, std::atoi(r.count.c_str()));
      sqlite3_bind_int(ins, 4, r.right);
      sqlite3_bind_int(ins, 5, r.mark);
      sqlite3_step(ins);
      sqlite3_reset(ins);
    }
    sqlite3_finalize(ins);
  }
  bench::Exec(sq, "COMMIT");
  bench::Exec(sq, "CREATE INDEX t_cls ON t(cls)");
  const char* groupSql =
      "SELECT %s, count(*), avg(mark), sum(mark=2), sum(mark=3), sum(mark=4), sum(mark=5), "
      "avg(1.0*right/cnt) FROM t %s GROUP BY %s";
  auto prepare = [&](const char* key, const char* where) {
    char sql[512];
    std::snprintf(sql, sizeof sql, groupSql, key, where, key);
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(sq, sql, -1, &st, nullptr) != SQLITE_OK) std::abort();
    return st;
  };
  sqlite3_stmt* gAll[2] = {prepare("cls", ""), prepare("test", "")};
  sqlite3_stmt* gClass[2] = {prepare("cls", "WHERE cls = ?1"), prepare("test", "WHERE cls = ?1")};
  for (sqlite3_stmt* st : gClass) sqlite3_bind_text(st, 1, byClass.substr(7, byClass.size() - 8).c_str(), -1, SQLITE_TRANSIENT);
  int64_t sqAllCount = 0, sqClassCount = 0;
  const double sOpen = Best(rounds, [&] { sqAllCount = Steps(gAll[0]) + Steps(gAll[1]); });
  const double sClass = Best(rounds, [&] { sqClassCount = Steps(gClass[0]) + Steps(gClass[1]); });
  for (sqlite3_stmt* st : gAll) sqlite3_finalize(st);
  for (sqlite3_stmt* st : gClass) sqlite3_finalize(st);
  sqlite3_close(sq);

  std::printf("\n%d results (%d marked), best of %d runs\n", all.all.results, all.all.marked, rounds);
  std::printf("  %-58s %9s %9s %7s\n", "", "ours ms", "SQLite", "ratio");
  std::printf("  %-58s %9.2f %9.2f %7.2f\n", "open: read every result and compute", qOpen, sOpen, qOpen / sOpen);
  std::printf("  %-58s %9.2f\n", "  of which reading the rows through the table component", qRead);
  std::printf("  %-58s %9.2f\n", "  of which the computation over rows in memory (floor)", qCompute);
  std::printf("  %-58s %9.2f %9.2f %7.2f\n", ("keystroke: filter one class, recompute (" + std::to_string(classRows) + " rows)").c_str(),
              qClass, sClass, qClass / sClass);
  std::printf("  %-58s %9.2f\n", "  of which setting the filter", qFilterOnly);
  std::printf("  %-58s %9.2f\n", ("keystroke: filter a class prefix, recompute (" + std::to_string(prefixRows) + " rows)").c_str(),
              qPrefix);
  std::printf("  %-58s %9.2f\n",
              ("item analysis of one test (" + std::to_string(testRows) + " results, " + std::to_string(analysed) +
               " with answers)").c_str(),
              qItems);
  std::printf("  %-58s %9.2f\n", "item analysis computed over every result's answers", qItemsCompute);
  std::printf("  %-58s %9.2f\n", ("every Answers record read (" + std::to_string(readAll) + ")").c_str(), qReadAll);
  std::printf("  (SQLite counted %lld and %lld results)\n", static_cast<long long>(sqAllCount / 2),
              static_cast<long long>(sqClassCount / 2));

  return 0;
}
