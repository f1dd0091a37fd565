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
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <unordered_set>
#include <vector>

#include "engine/database/QuorDatabase.h"
#include "engine/database/Registries.h"
#include "engine/dataset/QuorTable.h"
#include "engine/files/PFSManager.h"
#include "platform/rtl/Strings.h"
#include "viewer/stats/StatsSource.h"

namespace {

using namespace quor;
using Clock = std::chrono::steady_clock;

double Ms(Clock::time_point since) { return std::chrono::duration<double, std::milli>(Clock::now() - since).count(); }

double Best(int rounds, const std::function<void()>& work) {
  double best = 1e300;
  for (int i = 0; i < rounds; ++i) {
    const auto t = Clock::now();
    work();
    best = std::min(best, Ms(t));
  }
  return best;
}

std::string A(const char* utf8) { return Utf8ToAnsi(utf8); }

struct Row {
  std::string cls, test, count, estimation;
  int right = 0, mark = 0;
  std::vector<stats::TAnswer> answers;
};

std::vector<Row> MakeRows(int n) {
  static const char* marks[] = {"2  ( Неудовлетворительно )", "3  ( Удовлетворительно )", "4  ( Хорошо )",
                                "5  ( Отлично )"};
  static const char* letters[] = {"А", "Б", "В", "Г"};
  std::mt19937 rng(12345);
  std::vector<Row> rows(static_cast<size_t>(n));
  for (Row& r : rows) {
    r.cls = std::to_string(5 + rng() % 7) + A(letters[rng() % 4]);
    r.test = A("Тест ") + std::to_string(rng() % 40);
    const int count = 10 + static_cast<int>(rng() % 21);
    r.count = std::to_string(count);
    const double skill = (rng() % 1000) / 1000.0;
    for (int q = 1; q <= count; ++q) {
      const bool right = (rng() % 1000) / 1000.0 < 0.25 + 0.7 * skill;
      r.right += right;
      r.answers.push_back({q, std::to_string(1 + rng() % 4), right});
    }
    const double p = 100.0 * r.right / count;
    r.mark = p > 89 ? 5 : p > 69 ? 4 : p > 39 ? 3 : 2;
    r.estimation = A(marks[r.mark - 2]);
  }
  return rows;
}

void Exec(sqlite3* db, const std::string& sql) {
  char* err = nullptr;
  if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &err) != SQLITE_OK) {
    std::fprintf(stderr, "sqlite: %s\n", err ? err : "?");
    std::abort();
  }
}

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
  const auto dir = std::filesystem::temp_directory_path() / ("quor-bench-stats-" + std::to_string(::getpid()));
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  const std::vector<Row> rows = MakeRows(n);

  const std::string file = (dir / "Results.qdb").string();
  if (!PFSManager().CreateContainer(file, "", false)) return 1;
  auto db = std::make_unique<TQuorDatabase>();
  db->SetDatabaseFileName(file);
  db->SetDatabaseName("Test");
  auto table = std::make_unique<TQuorTable>();
  table->SetDatabaseName("Test");
  table->SetTableName("Test");
  table->SetAutoIndexes(true);
  for (const char* f : {"CLASS", "TEST", "COUNT", "ESTIMATION"}) table->FieldDefs().Add(f, ftString, 40, false);
  table->FieldDefs().Add("TRUE_COUNT", ftInteger, 0, false);
  table->InternalCreateTable();
  auto answers = std::make_unique<TQuorTable>();
  answers->SetDatabaseName("Test");
  answers->SetTableName(stats::kAnswersTable);
  answers->SetAutoIndexes(true);
  stats::AddAnswersFieldDefs(answers->FieldDefs());
  answers->InternalCreateTable();
  table->Open();
  answers->Open();
  {
    const auto t = Clock::now();
    TField* f[5] = {table->FieldByName("CLASS"), table->FieldByName("TEST"), table->FieldByName("COUNT"),
                    table->FieldByName("ESTIMATION"), table->FieldByName("TRUE_COUNT")};
    TField* id = table->Fields(table->FieldCount() - 1);
    table->DisableControls();
    answers->DisableControls();
    for (const Row& r : rows) {
      table->Append();
      f[0]->SetAsString(r.cls);
      f[1]->SetAsString(r.test);
      f[2]->SetAsString(r.count);
      f[3]->SetAsString(r.estimation);
      f[4]->SetAsInteger(r.right);
      table->Post();
      stats::AppendAnswers(*answers, id->AsInteger(), r.test + ".tst", static_cast<int>(r.answers.size()), r.answers);
    }
    table->EnableControls();
    answers->EnableControls();
    std::printf("setup: %d results with their answers appended in %.0f ms\n", n, Ms(t));
  }

  // ---- opening the window: every result
  std::vector<stats::TResultRow> got;
  const double qRead = Best(rounds, [&] { got = stats::ReadResultRows(*table); });
  const double qCompute = Best(rounds, [&] { (void)stats::ComputeResultStats(got); });
  stats::TResultStats all;
  const double qOpen = Best(rounds, [&] { all = stats::ComputeResultStats(stats::ReadResultRows(*table)); });

  // ---- a filter keystroke
  const std::string byClass = A("CLASS='7Б'");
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
  const std::string oneTest = A("TEST='Тест 7'");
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
  for (const Row& r : rows) allAnswers.push_back({0, r.test, 0, stats::FormatAnswers(r.answers)});
  const double qItemsCompute = Best(rounds, [&] { (void)stats::ComputeItemAnalysis(allAnswers); });

  // ---- SQLite with the same rows
  sqlite3* sq = nullptr;
  sqlite3_open((dir / "peer.db").string().c_str(), &sq);
  Exec(sq, "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;");
  Exec(sq, "CREATE TABLE t(id INTEGER PRIMARY KEY, cls TEXT, test TEXT, cnt INTEGER, right INTEGER, mark INTEGER)");
  Exec(sq, "BEGIN");
  {
    sqlite3_stmt* ins = nullptr;
    sqlite3_prepare_v2(sq, "INSERT INTO t(cls,test,cnt,right,mark) VALUES(?,?,?,?,?)", -1, &ins, nullptr);
    for (const Row& r : rows) {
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
  Exec(sq, "COMMIT");
  Exec(sq, "CREATE INDEX t_cls ON t(cls)");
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

  answers.reset();
  table.reset();
  db.reset();
  FinalizeEngine();
  std::filesystem::remove_all(dir);
  return 0;
}
