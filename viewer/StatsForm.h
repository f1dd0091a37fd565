// The statistics window: the results the viewer shows (its filter applied) as counts, marks and
// shares with their charts, tables per class and per test, and the item analysis of one test.
// It follows its data source live: every change of the records shown (a filter keystroke, a
// refresh) computes the figures again when the event loop is next reached. "Экспорт..." writes the
// records shown as CSV, "Отчёт..." the figures, the charts and the list of results as a PDF.
#pragma once

#include <QWidget>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "viewer/stats/ItemAnalysis.h"
#include "viewer/stats/ResultStats.h"

class QBarSet;
class QBarCategoryAxis;
class QValueAxis;
class QChartView;
class QComboBox;
class QLabel;
class QPushButton;
class QTabWidget;
class QTableWidget;

namespace quor {

class TDataSet;
class TDataSource;
class TQuorTable;
struct TResultsReport;

class TStatsForm : public QWidget {
  Q_OBJECT

 public:
  // `results` must outlive the window. When its dataset is a table, the answers come from table
  // Answers of the same database; without that table the item analysis says so.
  explicit TStatsForm(TDataSource* results, QWidget* parent = nullptr);
  ~TStatsForm() override;

  // Computes every figure from the records shown now.
  void Recompute();
  // Recompute once the event loop is reached; what the window does when its data changes.
  void ScheduleRecompute();

  const stats::TResultStats& Stats() const { return stats_; }
  // The item analysis of the test chosen (one entry, or none).
  const std::vector<stats::TTestItems>& Items() const { return items_; }
  bool HasAnswersTable() const { return answers_ != nullptr; }
  QLabel* Summary() const { return summary_; }
  QTabWidget* Tabs() const { return tabs_; }
  QTableWidget* ClassTable() const { return classTable_; }
  QTableWidget* TestTable() const { return testTable_; }
  QComboBox* TestChoice() const { return testChoice_; }
  QTableWidget* ItemTable() const { return itemTable_; }
  QLabel* ItemNote() const { return itemNote_; }
  QPushButton* ExportButton() const { return exportButton_; }
  QPushButton* ReportButton() const { return reportButton_; }
  // What the last export or report wrote, or why nothing was written.
  QLabel* SaveNote() const { return saveNote_; }

  // Asks where to save a file (caption, suggested path, file type filter); an empty answer
  // cancels. The real save dialog unless a test answers instead; an empty function restores it.
  using TSaveFileQuestion =
      std::function<QString(QWidget* parent, const QString& caption, const QString& suggested, const QString& filter)>;
  static void SetSaveFileQuestion(TSaveFileQuestion question);

  void ExportClick();  // "Экспорт..."
  void ReportClick();  // "Отчёт..."
  // What the buttons do once the file is chosen: the records shown, in the viewer's order, as
  // CSV for a spreadsheet; the report as PDF. False when nothing was written (the teacher has
  // been told why).
  bool ExportCsv(const QString& path);
  bool WriteReport(const QString& path);
  // The report of what is shown now, as WriteReport prints it.
  TResultsReport BuildReport();
  // More results than this make the report ask first: every one of them is a line of the list.
  static constexpr int kLongReport = 1000;

 private:
  class Link;

  // The records the viewer shows: a second dataset with its filter (and, when asked, its order),
  // or the viewer's own dataset; null when it is closed or being edited.
  TDataSet* ShownDataSet(bool inViewerOrder);
  void ResetOrder();
  std::vector<stats::TResultRow> ShownRows();
  QString SuggestedFileName(const QString& suffix) const;
  QString AskSavePath(const QString& caption, const QString& suffix, const QString& filter);
  void ComputeItems();
  void CloseTables();
  void OpenAnswers();
  void RecomputeItems();
  void ShowItems();
  void ShowGroups(QTableWidget* table, const std::vector<stats::TGroupStats>& groups);

  TDataSource* results_;
  std::unique_ptr<Link> link_;
  std::unique_ptr<TQuorTable> mirror_;  // the viewer's table, read without moving its cursor
  std::unique_ptr<TQuorTable> answers_;
  bool answersTried_ = false;
  std::string answersError_;  // ANSI; why table Answers, which is there, did not open
  bool computing_ = false;
  bool recomputePending_ = false;
  stats::TResultStats stats_;
  std::vector<stats::TTestItems> items_;
  std::vector<int32_t> shownIds_;
  std::string chosenFile_;  // ANSI; the test whose item analysis is shown
  bool itemsStale_ = true;

  QLabel* summary_ = nullptr;
  QTabWidget* tabs_ = nullptr;
  QBarSet* markSet_ = nullptr;
  QBarCategoryAxis* markAxis_ = nullptr;
  QValueAxis* markValues_ = nullptr;
  QBarSet* shareSet_ = nullptr;
  QValueAxis* shareValues_ = nullptr;
  QTableWidget* classTable_ = nullptr;
  QTableWidget* testTable_ = nullptr;
  QComboBox* testChoice_ = nullptr;
  QTableWidget* itemTable_ = nullptr;
  QLabel* itemNote_ = nullptr;
  QChartView* markChart_ = nullptr;
  QChartView* shareChart_ = nullptr;
  QPushButton* exportButton_ = nullptr;
  QPushButton* reportButton_ = nullptr;
  QLabel* saveNote_ = nullptr;
};

}  // namespace quor
