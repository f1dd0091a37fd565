// The statistics window: the results the viewer shows (its filter applied) as counts, marks and
// shares with their charts, tables per class and per test, and the item analysis of one test.
// It follows its data source live: every change of the records shown (a filter keystroke, a
// refresh) computes the figures again when the event loop is next reached.
#pragma once

#include <QWidget>
#include <memory>
#include <string>
#include <vector>

#include "viewer/stats/ItemAnalysis.h"
#include "viewer/stats/ResultStats.h"

class QBarSet;
class QBarCategoryAxis;
class QValueAxis;
class QComboBox;
class QLabel;
class QTabWidget;
class QTableWidget;

namespace quor {

class TDataSource;
class TQuorTable;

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

 private:
  class Link;

  std::vector<stats::TResultRow> ShownRows();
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
};

}  // namespace quor
