// The statistics window over a large results database, offscreen: opening it (figures, charts and
// tables made and painted), following a filter keystroke in the viewer, and opening the item
// analysis page for one class and test, and writing the printed report (PDF) of one class. The raw floor is the statistics computed over rows
// already in memory, as in bench_stats.
//
// Usage: bench_stats_window [N]   (default 100000)
#include <QApplication>
#include <QTabWidget>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "bench/stats/StatsBenchSupport.h"
#include "platform/db/DataSource.h"
#include "viewer/ResultsReport.h"
#include "viewer/StatsForm.h"
#include "viewer/stats/CsvExport.h"

namespace {

using namespace quor;
using quor::bench::Best;

std::string A(const char* utf8) { return Utf8ToAnsi(utf8); }

}  // namespace

int main(int argc, char** argv) {
  if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  int qargc = 1;
  QApplication app(qargc, argv);
  const int n = argc > 1 ? std::atoi(argv[1]) : 100000;
  const int rounds = 5;
  bench::TBenchResultsDb data("quor-bench-statswin", bench::MakeBenchResults(n));
  TQuorTable* table = &data.Results();
  data.Answers().Close();  // the window opens its own

  TDataSource source;
  source.SetDataSet(table);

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
  // The report of one class, as "Отчёт..." writes it: figures, charts, item analysis, list.
  table->SetFilter(A("CLASS='7Б'"));
  table->SetFiltered(true);
  QApplication::processEvents();
  const int classPupils = form.Stats().all.results;
  const std::string reportPath = (std::filesystem::temp_directory_path() / "quor-bench-report.pdf").string();
  int reportPages = 0;
  const double qReport = Best(rounds, [&] {
    const TPdfDocument pdf = RenderResultsReport(form.BuildReport());
    reportPages = pdf.pages;
    stats::WriteFileReplacing(reportPath, pdf.bytes.toStdString());
  });
  std::filesystem::remove(reportPath);
  table->SetFiltered(false);

  std::printf("\n%d results, best of %d runs (ms)\n", n, rounds);
  std::printf("  %-66s %8.1f\n", "open the window over every result (figures, charts, tables, painted)", qOpen);
  std::printf("  %-66s %8.1f\n", "recompute over every result, asked directly", qDirect);
  std::printf("  %-66s %8.1f\n", ("filter keystroke to one class, window follows (" + std::to_string(classShown) + " shown)").c_str(), qKey);
  std::printf("  %-66s %8.1f\n", "filter cleared again, window follows (every result)", qBack);
  std::printf("  %-66s %8.1f\n", ("item analysis page of one class and test (" + std::to_string(pupils) + " pupils)").c_str(), qItems);
  std::printf("  %-66s %8.1f\n", "  a filter keystroke to another test while that page is open", qItemsKey);
  std::printf("  %-66s %8.1f\n", "  filter on and off again there (the second over every result)", qItemsAll);

  std::printf("  %-66s %8.1f\n",
              ("PDF report of one class (" + std::to_string(classPupils) + " results, " + std::to_string(reportPages) +
               " pages), written")
                  .c_str(),
              qReport);

  return 0;
}
