// The viewer's window: every result record in a grid, the current one in a detail panel, the
// record navigator, and a live filter on one chosen field.
#pragma once

#include <QWidget>
#include <cstdint>
#include <memory>
#include <string>

class QLabel;
class QTimer;

#include "platform/db/DataSource.h"
#include "viewer/ResultsTable.h"

namespace Ui {
class TForm1;
}

namespace quor {

class TDataSet;
class TStatsForm;

class TForm1 : public QWidget {
  Q_OBJECT

 public:
  // `programDir` ends with the path separator. The table comes from `factory` when the window
  // is created; errors of setting it up or opening it go to the error box and leave the grid
  // empty.
  TForm1(std::string programDir, TResultsTableFactory factory = CreateResultsTable);
  ~TForm1() override;

  Ui::TForm1& Ui() { return *ui_; }
  // The results table; nullptr when it could not be set up.
  TDataSet* Table() const;
  TDataSource& DataSource1() { return dataSource1_; }

  // Centred on the desktop.
  void ShowCentred();

  void FormCreate();
  void FormDestroy();
  void Button1Click();  // "Выход"
  void Button2Click();  // "Очистить"
  void Edit1Change();

  // Reads the table anew when a tester may have stored something since it was last read, or
  // always with `force` (F5). The current record, the filter, the order, the column widths and
  // the record's row on screen stay. A failed automatic refresh is tried again at the next
  // check; a failed forced one goes to the error box.
  void RefreshResults(bool force);
  // Sorts by the column's field; the same column again turns the order round.
  void ColumnTitleClick(int column);
  // "Ожидают записи в базу: N", the results testers keep beside the program until they can
  // store them.
  QLabel* PendingLabel() const { return pendingLabel_; }
  void ShowPendingCount();
  // How often the window looks for new results, in milliseconds.
  static constexpr int kRefreshIntervalMs = 500;

 private:
  std::unique_ptr<Ui::TForm1> ui_;
  std::string programDir_;
  TResultsTableFactory factory_;
  std::unique_ptr<TResultsTable> results_;
  TDataSource dataSource1_;
  QLabel* pendingLabel_;
  QTimer* refreshTimer_;
  uint64_t stamp_ = 0;  // ChangeStamp when the table was last read
  int sortColumn_ = -1;
  bool sortDescending_ = false;
  std::unique_ptr<TStatsForm> stats_;  // last: closed before the table and its source go
};

}  // namespace quor
