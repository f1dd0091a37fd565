// The result window: the mark and the counts of one test run, shown modally at its end.
#pragma once

#include <QDialog>
#include <memory>
#include <string>

class QLabel;

#include "engine/database/QuorDatabase.h"
#include "engine/dataset/QuorTable.h"

namespace Ui {
class TForm2;
}

namespace quor {

class TForm1;
struct TTestRun;

// The settings file beside the tester, and how long a store waits for another tester that is
// writing the results file (seconds, 0 to 600; 20 when the file or the key is missing).
inline constexpr char kTesterSettingsFileName[] = "tester.ini";
inline constexpr char kStoreWaitSection[] = "Results";
inline constexpr char kStoreWaitKey[] = "WaitSeconds";
inline constexpr int kDefaultStoreWaitSeconds = 20;
// The bound in milliseconds the settings file beside the program gives (`folder` ANSI, ending
// with '/').
int StoreWaitMs(const std::string& folder);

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

  // Appends the run's record to table "Test" of "Results.qdb" in the program's folder, and what
  // the pupil answered to table "Answers" when the database has it, holding
  // the file only from the connection to the flush; while another tester writes the file it
  // waits (the window shows "Сохранение результата..." and goes on answering). When it cannot
  // store, the result is kept in "Results.pending" and it raises a message that says so, with
  // the engine's message as the detail.
  void StoreResult();
  // True while StoreResult waits or writes: the window cannot be closed then.
  bool Storing() const { return storing_; }
  QLabel* StoringLabel() const { return storingLabel_; }

  void reject() override;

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
  QLabel* storingLabel_;
  bool storing_ = false;
  // Connected only while a store runs.
  TQuorDatabase database_;
  TQuorTable table_;  // destroyed before database_: it connects through it
  TQuorTable answersTable_;
};

}  // namespace quor
