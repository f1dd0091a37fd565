// The result window: the mark and the counts of one test run, shown modally at its end.
#pragma once

#include <QDialog>
#include <memory>

#include "engine/database/QuorDatabase.h"
#include "engine/dataset/QuorTable.h"

namespace Ui {
class TForm2;
}

namespace quor {

class TForm1;
struct TTestRun;

class TForm2 : public QDialog {
  Q_OBJECT

 public:
  TForm2(TForm1& mainForm, TTestRun& run);
  ~TForm2() override;

  Ui::TForm2& Ui() { return *ui_; }

  // Centred on the desktop, above the kiosk window; returns when the window closes.
  int ShowModal();

  void FormActivate();  // runs each time the window is shown
  void Button1Click();  // "OK"

  // Appends the run's record to table "Test" of "Results.qdb" in the program's folder; raises
  // with the engine's message when it cannot, and then nothing is stored.
  void StoreResult();

 protected:
  void showEvent(QShowEvent* event) override;
  // The close box, Alt+F4 and Escape ask as "OK" does: the window never closes onto a main
  // window where nothing can be done.
  void closeEvent(QCloseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  std::unique_ptr<Ui::TForm2> ui_;
  TForm1& mainForm_;
  TTestRun& run_;
  // The results database stays connected from the first store to the program's end.
  TQuorDatabase database_;
  TQuorTable table_;  // destroyed first: it connects through database_
};

}  // namespace quor
