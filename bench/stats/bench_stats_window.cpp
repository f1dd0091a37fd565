// The statistics window over a large results database, offscreen: opening it (figures, charts and
// tables made and painted), following a filter keystroke in the viewer, and opening the item
// analysis page for one class and test. The raw floor is the statistics computed over rows
// already in memory, as in bench_stats.
//
// Usage: bench_stats_window [N]   (default 100000)
#include <unistd.h>

#include <QApplication>
#include <QTabWidget>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <random>
#include <string>

#include "engine/database/QuorDatabase.h"
#include "engine/database/Registries.h"
#include "engine/dataset/QuorTable.h"
#include "engine/files/PFSManager.h"
#include "platform/db/DataSource.h"
#include "platform/rtl/Strings.h"
#include "viewer/StatsForm.h"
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

}  // namespace

int main(int argc, char** argv) {
  if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  int qargc = 1;
  QApplication app(qargc, argv);
  const int n = argc > 1 ? std::atoi(argv[1]) : 100000;
  const int rounds = 5;
  const auto dir = std::filesystem::temp_directory_path() / ("quor-bench-statswin-" + std::to_string(::getpid()));
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);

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
  {
    TQuorTable answers;
    answers.SetDatabaseName("Test");
    answers.SetTableName(stats::kAnswersTable);
    answers.SetAutoIndexes(true);
    stats::AddAnswersFieldDefs(answers.FieldDefs());
    answers.InternalCreateTable();
    table->Open();
    answers.Open();
    static const char* marks[] = {"2  ( Неудовлетворительно )", "3  ( Удовлетворительно )", "4  ( Хорошо )",
                                  "5  ( Отлично )"};
    static const char* letters[] = {"А", "Б", "В", "Г"};
    std::mt19937 rng(12345);
    const auto t = Clock::now();
    TField* id = table->Fields(table->FieldCount() - 1);
    for (int i = 0; i < n; ++i) {
      const std::string test = A("Тест ") + std::to_string(rng() % 40);
      const int count = 10 + static_cast<int>(rng() % 21);
      std::vector<stats::TAnswer> given;
      int right = 0;
      const double skill = (rng() % 1000) / 1000.0;
      for (int q = 1; q <= count; ++q) {
        const bool ok = (rng() % 1000) / 1000.0 < 0.25 + 0.7 * skill;
        right += ok;
        given.push_back({q, std::to_string(1 + rng() % 4), ok});
      }
      const double p = 100.0 * right / count;
      table->Append();
      table->FieldByName("CLASS")->SetAsString(std::to_string(5 + rng() % 7) + A(letters[rng() % 4]));
      table->FieldByName("TEST")->SetAsString(test);
      table->FieldByName("COUNT")->SetAsString(std::to_string(count));
      table->FieldByName("TRUE_COUNT")->SetAsInteger(right);
      table->FieldByName("ESTIMATION")->SetAsString(A(marks[p > 89 ? 3 : p > 69 ? 2 : p > 39 ? 1 : 0]));
      table->Post();
      stats::AppendAnswers(answers, id->AsInteger(), test + ".tst", count, given);
    }
    answers.Close();
    std::printf("setup: %d results with their answers appended in %.0f ms\n", n, Ms(t));
  }
  TDataSource source;
  source.SetDataSet(table.get());

  const double qOpen = Best(rounds, [&] {
    TStatsForm form(&source);
    form.show();
    QApplication::processEvents();
  });
  TStatsForm form(&source);
  form.show();
  QApplication::processEvents();
  const double qDirect = Best(rounds, [&] {
    form.Recompute();
    QApplication::processEvents();
  });
  // Keystrokes between two classes, as when the teacher corrects "7Б" to "7В".
  const std::string classes[2] = {A("CLASS='7Б'"), A("CLASS='7В'")};
  int k = 0;
  const double qKey = Best(rounds, [&] {
    table->SetFilter(classes[k++ % 2]);
    table->SetFiltered(true);
    QApplication::processEvents();
  });
  const int classShown = form.Stats().all.results;
  const double qBack = Best(rounds, [&] {
    table->SetFiltered(true);
    table->SetFiltered(false);
    QApplication::processEvents();
  });
  table->SetFilter(A("CLASS='7Б' and TEST='Тест 7'"));
  table->SetFiltered(true);
  QApplication::processEvents();
  const int pupils = form.Stats().all.results;
  const double qItems = Best(rounds, [&] {
    form.Tabs()->setCurrentIndex(0);
    form.Recompute();  // the answers become stale, as after a new result
    form.Tabs()->setCurrentIndex(form.Tabs()->count() - 1);
    QApplication::processEvents();
  });
  const std::string tests[2] = {A("CLASS='7Б' and TEST='Тест 8'"), A("CLASS='7Б' and TEST='Тест 7'")};
  const double qItemsKey = Best(rounds, [&] {
    table->SetFilter(tests[k++ % 2]);
    table->SetFiltered(true);
    QApplication::processEvents();
  });
  table->SetFiltered(false);
  const double qItemsAll = Best(rounds, [&] {
    table->SetFiltered(true);
    QApplication::processEvents();
    table->SetFiltered(false);
    QApplication::processEvents();
  });
  std::printf("\n%d results, best of %d runs (ms)\n", n, rounds);
  std::printf("  %-66s %8.1f\n", "open the window over every result (figures, charts, tables, painted)", qOpen);
  std::printf("  %-66s %8.1f\n", "recompute over every result, asked directly", qDirect);
  std::printf("  %-66s %8.1f\n", ("filter keystroke to one class, window follows (" + std::to_string(classShown) + " shown)").c_str(), qKey);
  std::printf("  %-66s %8.1f\n", "filter cleared again, window follows (every result)", qBack);
  std::printf("  %-66s %8.1f\n", ("item analysis page of one class and test (" + std::to_string(pupils) + " pupils)").c_str(), qItems);
  std::printf("  %-66s %8.1f\n", "  a filter keystroke to another test while that page is open", qItemsKey);
  std::printf("  %-66s %8.1f\n", "  filter on and off again there (the second over every result)", qItemsAll);

  table->Close();
  table.reset();
  db.reset();
  FinalizeEngine();
  std::filesystem::remove_all(dir);
  return 0;
}
