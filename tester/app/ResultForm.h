// The result window: the mark and the counts of one test run, shown modally at its end.
#pragma once

#include <QDialog>
#include <memory>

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

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  std::unique_ptr<Ui::TForm2> ui_;
  TForm1& mainForm_;
  TTestRun& run_;
};

}  // namespace quor
