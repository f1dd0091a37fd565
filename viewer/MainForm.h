// The viewer's window: every result record in a grid, the current one in a detail panel, the
// record navigator, and a live filter on one chosen field.
#pragma once

#include <QWidget>
#include <memory>
#include <string>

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

 private:
  std::unique_ptr<Ui::TForm1> ui_;
  std::string programDir_;
  TResultsTableFactory factory_;
  std::unique_ptr<TResultsTable> results_;
  TDataSource dataSource1_;
  std::unique_ptr<TStatsForm> stats_;  // last: closed before the table and its source go
};

}  // namespace quor
