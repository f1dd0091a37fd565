// The tester's main window: the kiosk shell with the selection, identification, start-prompt
// and question screens as panels that are shown and hidden.
#pragma once

#include <QColor>
#include <QString>
#include <QWidget>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/forms/Taskbar.h"
#include "platform/rtl/IniFile.h"
#include "tester/core/TestCheck.h"
#include "viewer/stats/AnswersText.h"

class QKeyEvent;

namespace Ui {
class TForm1;
}

namespace quor {

class TForm2;

// The state of one test run, set when the program starts and never reset (one program run serves
// one test). Texts are ANSI.
struct TTestRun {
  int questionCounter = 0;
  int correctCount = 0;
  int answerCorrect = 0;          // 1 when the option chosen for the question on screen is right
  std::string questionCountText;  // "Aq" as last read, unconverted
  std::string questionText;
  std::string correctAnswer;
  std::string chosenOption;
  std::string optionsText;
  std::string markText;  // stored text of the mark, set by the result window
  // Whether an option was chosen for the question on screen, and every question judged so far
  // with its choice, in the order asked (stored with the result in table Answers).
  bool optionChosen = false;
  std::vector<stats::TAnswer> answers;
};

// Start colour of the main window ($C08080: red 128, green 128, blue 192) and the question
// screen's white.
inline const QColor kStartColor(128, 128, 192);
inline const QColor kQuestionColor(255, 255, 255);

class TForm1 : public QWidget {
  Q_OBJECT

 public:
  // `programDir` ends with '/': the Tests folder and the key file are looked for there.
  // The taskbar is hidden from here until the window is destroyed.
  TForm1(std::string programDir, TTestRun& run, ITaskbar& taskbar);
  ~TForm1() override;

  void SetResultForm(TForm2* form) { form2_ = form; }
  // Replaces the decryption with the key file beside the program (tests use plain fields).
  void SetFieldDecrypter(TFieldDecrypter decrypter) { decrypter_ = std::move(decrypter); }
  // Borderless, full screen above all other windows, with the focus and the keyboard.
  void ShowKiosk();
  // Without its key no test can be taken: says so once, in one box (a no-op when the fields are
  // decrypted by SetFieldDecrypter's stand-in).
  void CheckKeyAtStart();
  // What keeps the chosen test from being taken (shown in the description area), or empty.
  const QString& Refusal() const { return refusal_; }
  // Alt+F4 or the window manager's close: the confirmation of the screen on show, never a
  // silent end.
  void RequestLeave();

  Ui::TForm1& Ui() { return *ui_; }
  TTestRun& Run() { return run_; }
  QColor Color() const { return color_; }
  void SetColor(const QColor& color);
  int ListHorizontalExtent() const { return listExtent_; }
  const std::string& TestPath() const { return testPath_; }
  const std::string& ProgramDir() const { return programDir_; }

  // Event handlers; the widgets call them through RunHandler, tests may call them directly.
  void FormCreate();
  void FormActivate();
  void FormDestroy();
  void ListBox1Click();
  void ListBox1KeyPress(int key);
  void Edit7KeyPress(int key);
  void Edit8KeyPress(int key);
  void Button1Click();  // selection "Далее"
  void Button2Click();  // selection "Выход"
  void Button3Click();  // identification "Выход"
  void Button4Click();  // identification "Далее"
  void Button5Click();  // identification "Назад"
  void Button6Click();  // "Завершить"
  void Button7Click();  // question step
  void RadioButton1Click() { AnswerChoice(1); }
  void RadioButton2Click() { AnswerChoice(2); }
  void RadioButton3Click() { AnswerChoice(3); }
  void RadioButton4Click() { AnswerChoice(4); }
  void RadioButton5Click() { AnswerChoice(5); }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void changeEvent(QEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void ScanCatalogue();
  QString CheckChosenTest() const;
  void ShowRefusal();
  QString StepFailedText() const;
  void Leave();  // closes the main window and so ends the program
  bool TestKey(QKeyEvent* event);
  void AnswerChoice(int option);
  void AlignBars();
  std::string ReadTest(const std::string& section, const std::string& key) const;
  std::string Decrypt(const std::string& fieldText) const;

  std::unique_ptr<Ui::TForm1> ui_;
  std::string programDir_;
  TTestRun& run_;
  ITaskbar& taskbar_;
  TForm2* form2_ = nullptr;
  TFieldDecrypter decrypter_;
  QColor color_ = kStartColor;
  int listExtent_ = 2;
  std::string testPath_;
  std::unique_ptr<TIniFile> testFile_;
  QString refusal_;
  bool closeAllowed_ = false;
  bool keyboardHeld_ = false;
  bool destroyed_ = false;
};

}  // namespace quor
