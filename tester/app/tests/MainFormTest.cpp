/*
 * Drives the tester's main window with mouse and key events and checks what the pupil sees, the
 * dialogs that were raised and the counters in run_. A test writes its .tst files, calls Start,
 * and then walks the screens in their fixed order: selection, identification, start prompt,
 * questions, result window. The fixture's form1_, form2_, run_, dialogs_ and taskbar_ carry the
 * state, so a test that starts the program more than once has to reset what the previous pass left
 * behind. Several tests replace the file after it was accepted, to reach errors that the check at
 * selection would otherwise stop. The part built with QUOR_HAVE_TSTTOOL does the same with
 * encrypted files and a key file beside the program.
 */
#include "tester/app/MainForm.h"

#include <QFontMetrics>
#include <QKeyEvent>
#include <QMessageBox>
#include <QScrollBar>
#include <QTest>
#include <cstdio>

#include "tester/app/tests/TesterFixture.h"
#ifdef QUOR_HAVE_TSTTOOL
#include <random>

#include "tools/tsttool/TstAuthoring.h"
#endif
#include "ui_MainForm.h"
#include "ui_ResultForm.h"

namespace quor::testing {
namespace {

// Each entry holds the text, the right option, the number of options and the font size in points.
// "%n" stands for a line break inside the text. The option counts 5, 4 and 3 differ on purpose for
// the checks: taken in this order, each question must hide one more radio button than the one
// before.
const std::vector<Question> kThree = {
    {"Сколько будет 2+2?%n1) 3  2) 4  3) 5  4) 6  5) 22", "2", "5", "12"},
    {"Столица России?%n1) Москва  2) Тверь  3) Казань  4) Омск", "1", "4", "14"},
    {"Сколько сторон у треугольника?%n1) 1  2) 2  3) 3", "3", "3", "10"},
};

class MainFormTest : public TesterTest {
 protected:
  void Click(QAbstractButton* b) { QTest::mouseClick(b, Qt::LeftButton); }
  void ClickEntry(int row) {
    QListWidget* list = ui().ListBox1;
    // The click goes to the viewport because a list view receives its mouse events there, and
    // visualItemRect gives the row's place in viewport coordinates.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {},
                      list->visualItemRect(list->item(row)).center());
  }
  // Takes the option number as the pupil sees it, 1 to 5, the same numbering as the right answers
  // in the test files. Other values of n would index outside the array.
  QRadioButton* Radio(int n) {
    QRadioButton* r[] = {ui().RadioButton1, ui().RadioButton2, ui().RadioButton3,
                         ui().RadioButton4, ui().RadioButton5};
    return r[n - 1];
  }
  // isVisible also depends on the parents and the window, so the result tells what is really on
  // screen: on the start prompt all five are false.
  std::vector<bool> OptionsVisible() {
    std::vector<bool> v;
    for (int i = 1; i <= 5; ++i) v.push_back(Radio(i)->isVisible());
    return v;
  }
  // Selection and identification done with the mouse: the start prompt is on screen.
  void ToStartPrompt(const QString& cls = "7A", const QString& name = U("Иванов Пётр")) {
    // Always takes the first entry, so the test meant to run has to sort first. The form must be
    // on its selection screen. The helper stops before question 1, which the next press of Button7
    // loads.
    ClickEntry(0);
    // Memo2 is printed on failure because it holds the reason when a test is refused.
    EXPECT_TRUE(ui().Button1->isEnabled()) << ui().Memo2->toPlainText().toStdString();
    Click(ui().Button1);
    ui().Edit7->setText(cls);
    ui().Edit8->setText(name);
    Click(ui().Button4);
  }
  // Typing of any text, Cyrillic included (QTest::keyClicks takes ASCII only).
  void Type(QWidget* w, const QString& text) {
    for (QChar c : text) {
      // The character travels as the event's text, which is what a line edit inserts, so the key
      // code can stay unknown. sendEvent delivers at once and does not take ownership, which is
      // why both events can live on the stack.
      QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString(c));
      QKeyEvent release(QEvent::KeyRelease, Qt::Key_unknown, Qt::NoModifier, QString(c));
      QApplication::sendEvent(w, &press);
      QApplication::sendEvent(w, &release);
    }
  }
  // Element 0 is the blank line shown above the question, so the question's own first line is
  // element 1.
  QStringList MemoLines() { return ui().Memo1->toPlainText().split('\n'); }
};

TEST_F(MainFormTest, CatalogueIsSortedAndTheFirstEntryHighlightedButNotLoaded) {
  WriteTest("b.tst", TestFileText("1", {kThree[0]}, "Тест Б"));
  WriteTest("A.tst", TestFileText("1", {kThree[0]}, "Тест А"));
  WriteTest("c.tst", TestFileText("1", {kThree[0]}, "Тест В, с очень длинным именем файла"));
  WriteTest("c with a rather long name that does not fit.tst", "");
  // A folder, not a file, with the test extension: it has to appear in the list as "x" all the
  // same.
  QDir(dir_.path()).mkdir("Tests/x.tst");
  Start();
  EXPECT_EQ(taskbar_.hides, 1);
  QListWidget* list = ui().ListBox1;
  QStringList texts;
  for (int i = 0; i < list->count(); ++i) texts << list->item(i)->text();
  EXPECT_EQ(texts, (QStringList{"A", "b", "c", "c with a rather long name that does not fit", "x"}));
  EXPECT_EQ(list->currentRow(), 0);
  EXPECT_TRUE(list->item(0)->isSelected());
  EXPECT_FALSE(ui().Button1->isEnabled());
  EXPECT_EQ(ui().Edit1->text(), "");
  const QFontMetrics fm(list->font());
  // The extent is the width of the longest name plus 2 pixels. With an empty list only those 2
  // pixels remain, as NoTestsLeavesOnlyExit checks.
  EXPECT_EQ(form1_->ListHorizontalExtent(),
            fm.horizontalAdvance("c with a rather long name that does not fit") + 2);
  EXPECT_GT(list->horizontalScrollBar()->maximum(), 0);  // the long name can be scrolled into view

  ClickEntry(1);
  EXPECT_EQ(ui().Edit1->text(), U("Тест Б"));
  EXPECT_EQ(ui().Edit2->text(), "7");
  EXPECT_EQ(ui().Edit3->text(), "2");
  EXPECT_EQ(ui().Edit4->text(), U("Математика"));
  EXPECT_EQ(ui().Edit5->text(), U("Дроби"));
  EXPECT_EQ(ui().Memo2->toPlainText(), U("Учебник, глава 3"));
  EXPECT_TRUE(ui().Button1->isEnabled());
  EXPECT_EQ(form1_->TestPath(), ProgramDir() + "Tests/b.tst");

  // A folder named like a test gives empty fields and cannot be started; the keyboard selects as
  // the mouse does.
  ClickEntry(4);
  EXPECT_EQ(ui().Edit1->text(), "");
  EXPECT_TRUE(ui().Memo2->toPlainText().startsWith(U("Этот тест нельзя начать")));
  EXPECT_FALSE(ui().Button1->isEnabled());
  list->setFocus();
  // Two steps up from row 4 pass over row 3, the empty file, and stop at row 2, "c", whose fields
  // must then replace those of the refused entry.
  QTest::keyClick(list, Qt::Key_Up);
  QTest::keyClick(list, Qt::Key_Up);
  EXPECT_EQ(ui().Edit1->text(), U("Тест В, с очень длинным именем файла"));
  EXPECT_EQ(ui().Edit1->cursorPosition(), 0);  // a long title shows from its start
  EXPECT_TRUE(ui().Button1->isEnabled());
}

TEST_F(MainFormTest, NoTestsLeavesOnlyExit) {
  // rmdir removes only an empty folder, so this test must not write any test file first. The
  // program then starts with no Tests folder at all.
  QDir(dir_.path()).rmdir("Tests");
  Start();
  EXPECT_EQ(ui().ListBox1->count(), 0);
  EXPECT_EQ(form1_->ListHorizontalExtent(), 2);
  EXPECT_FALSE(ui().Button1->isEnabled());
  // The press goes to a disabled button, so the selection panel must stay.
  Click(ui().Button1);
  EXPECT_TRUE(ui().Panel1->isVisible());
  // Enter in the list cannot reach the disabled "Далее"; the pupil is told what to do.
  ui().ListBox1->setFocus();
  QTest::keyClick(ui().ListBox1, Qt::Key_Return);
  ASSERT_EQ(dialogs_.Boxes().size(), 1u);
  EXPECT_EQ(dialogs_.Boxes()[0].title, "Information");
  Click(ui().Button2);
  EXPECT_FALSE(form1_->isVisible());
}

TEST_F(MainFormTest, LayoutFollowsTheWindowSize) {
  WriteTest("t.tst", TestFileText("3", kThree));
  struct Size { int w, h; };
  for (Size s : {Size{1024, 768}, Size{800, 600}, Size{1366, 768}}) {
    SCOPED_TRACE(std::to_string(s.w) + "x" + std::to_string(s.h));
    // The previous window is destroyed before the next size is tried, so each pass lays out a new
    // form and not a resized one.
    form1_.reset();
    Start(s.w, s.h);
    // Panels are centred with whole-number division. At 800x600 the first one lands at (800 - 483)
    // / 2 = 158 and (600 - 283) / 2 = 158.
    EXPECT_EQ(ui().Panel1->pos(), QPoint((s.w - 483) / 2, (s.h - 283) / 2));
    EXPECT_EQ(ui().Panel2->pos(), QPoint((s.w - 439) / 2, (s.h - 182) / 2));
    ToStartPrompt();
    EXPECT_EQ(ui().Panel3->geometry(), QRect(0, 0, s.w, 35));
    EXPECT_EQ(ui().Panel4->geometry(), QRect(0, s.h - 35, s.w, 35));
    EXPECT_EQ(ui().Button6->x() + ui().Button6->width(), s.w - 12);
    EXPECT_EQ(ui().Button7->x() + ui().Button7->width(), s.w - 12);
    EXPECT_EQ(ui().Bevel2->x(), ui().Button6->x() - 12);
    EXPECT_EQ(ui().Bevel3->x(), ui().Button7->x() - 12);
    QLabel* prompt = ui().Label21;
    EXPECT_EQ(prompt->pos(), QPoint((s.w - prompt->width()) / 2, (s.h - prompt->height()) / 2));
    Click(ui().Button7);
    // Checked only after the press, since the question text first appears with question 1. The
    // margins are 30 at the sides and 60 above and below, so 1024x768 gives a memo of 964x648.
    EXPECT_EQ(ui().Memo1->geometry(), QRect(30, 60, s.w - 60, s.h - 120));
  }
  // Pins the formula used in the loop to plain numbers: 541 / 2 is 270 and 485 / 2 is 242, both
  // rounded down.
  EXPECT_EQ(QPoint(270, 242), QPoint((1024 - 483) / 2, (768 - 283) / 2));
}

TEST_F(MainFormTest, WholeRunByMouseAndKeyboard) {
  WriteTest("Алгебра.tst", TestFileText("3", kThree));
  WriteTest("Биология.tst", TestFileText("3", kThree, "Биология"));
  Start();
  // hasFocus is true only in the active window, so the focus checks below would fail before the
  // window is activated.
  ASSERT_TRUE(QTest::qWaitForWindowActive(form1_.get()));
  QListWidget* list = ui().ListBox1;
  list->setFocus();
  // The first entry starts highlighted but not loaded. Moving down and back up changes the current
  // row, and that loads it by keyboard alone.
  QTest::keyClick(list, Qt::Key_Down);
  QTest::keyClick(list, Qt::Key_Up);
  EXPECT_EQ(ui().Edit1->text(), U("Алгебра"));
  // Enter in the list only moves the focus to "Далее"; a second Enter, on the button itself, opens
  // the identification panel.
  QTest::keyClick(list, Qt::Key_Return);
  EXPECT_TRUE(ui().Button1->hasFocus());
  QTest::keyClick(ui().Button1, Qt::Key_Return);
  // Identification.
  EXPECT_FALSE(ui().Panel1->isVisible());
  EXPECT_TRUE(ui().Panel2->isVisible());
  EXPECT_EQ(ui().Label9->text(), U("Алгебра"));
  EXPECT_EQ(ui().Label13->text(), "7");
  EXPECT_EQ(ui().Label15->text(), U("Математика"));
  ASSERT_TRUE(ui().Edit7->hasFocus());
  Type(ui().Edit7, U("7Б"));
  QTest::keyClick(ui().Edit7, Qt::Key_Return);
  ASSERT_TRUE(ui().Edit8->hasFocus());
  Type(ui().Edit8, U("Петрова Анна"));
  EXPECT_EQ(ui().Edit8->text(), U("Петрова Анна"));
  // Key_Enter is the keypad key and Key_Return the main one; using both along the way checks that
  // either moves on.
  QTest::keyClick(ui().Edit8, Qt::Key_Enter);
  ASSERT_TRUE(ui().Button4->hasFocus());
  QTest::keyClick(ui().Button4, Qt::Key_Return);
  // Start prompt.
  EXPECT_TRUE(ui().Label21->isVisible());
  EXPECT_TRUE(ui().Panel4->isVisible());
  EXPECT_FALSE(ui().Panel2->isVisible());
  EXPECT_FALSE(ui().Panel3->isVisible());
  EXPECT_EQ(OptionsVisible(), std::vector<bool>(5, false));
  EXPECT_EQ(form1_->Color(), kStartColor);

  Click(ui().Button7);  // question 1, five options
  EXPECT_EQ(form1_->Color(), kQuestionColor);
  EXPECT_FALSE(ui().Label21->isVisible());
  EXPECT_TRUE(ui().Panel3->isVisible());
  EXPECT_TRUE(ui().Label20->isVisible());
  EXPECT_EQ(ui().Label16->text(), "3");
  EXPECT_EQ(ui().Label17->text(), "1");
  EXPECT_EQ(MemoLines(), (QStringList{"", U("Сколько будет 2+2?"), "1) 3  2) 4  3) 5  4) 6  5) 22"}));
  EXPECT_EQ(ui().Memo1->font().pixelSize(), 16);  // 12 pt
  EXPECT_EQ(ui().Memo1->font().family(), "Arial");
  EXPECT_EQ(OptionsVisible(), std::vector<bool>(5, true));
  EXPECT_FALSE(ui().Button7->isEnabled());
  Click(Radio(1));
  EXPECT_TRUE(ui().Button7->isEnabled());
  Click(Radio(2));  // the last click counts: right
  Click(ui().Button7);  // question 2, four options
  EXPECT_EQ(OptionsVisible(), (std::vector<bool>{true, true, true, true, false}));
  // The choice made for question 1 must not carry over, or question 2 could be passed without an
  // answer.
  for (int i = 1; i <= 5; ++i) EXPECT_FALSE(Radio(i)->isChecked());
  // Question 1 is counted by the press that leaves it. Option 1 was clicked first and option 2
  // last, and only the last one counts.
  EXPECT_EQ(run_.correctCount, 1);
  Radio(3)->setFocus();
  QTest::keyClick(Radio(3), Qt::Key_Space);  // wrong
  EXPECT_TRUE(Radio(3)->isChecked());
  QTest::keyClick(ui().Button7, Qt::Key_Space);  // question 3, three options
  EXPECT_EQ(OptionsVisible(), (std::vector<bool>{true, true, true, false, false}));
  // The 10 points of question 3 are 10 * 96 / 72 = 13.33 pixels at 96 dpi, cut to 13; the 12
  // points of question 1 gave exactly 16.
  EXPECT_EQ(ui().Memo1->font().pixelSize(), 13);
  Click(Radio(3));  // right

  bool sawResult = false;
  // The last press of Button7 itself brings up the result window, so the callback has to be set
  // before that press. sawResult guards against the callback never running, in which case its
  // checks would be skipped silently.
  OnResultWindow([&](TForm2& r) {
    sawResult = true;
    EXPECT_FALSE(ui().Panel3->isVisible());
    EXPECT_FALSE(ui().Panel4->isVisible());
    EXPECT_FALSE(ui().Memo1->isVisible());
    EXPECT_EQ(form1_->Color(), kStartColor);
    EXPECT_EQ(r.Ui().Label4->text(), U("Оценка :  3  ( Удовлетворительно )"));
    EXPECT_EQ(r.Ui().Label2->text(), U("Правильных ответов ..............  2"));
    EXPECT_EQ(r.Ui().Label3->text(), U("Неправильных ответов ..........  1"));
    const int panel = r.Ui().Panel1->width();
    // The label widths depend on the numbers written into them, so centring is checked against
    // each actual width and not against fixed positions.
    for (QLabel* l : {r.Ui().Label4, r.Ui().Label2, r.Ui().Label3}) {
      EXPECT_EQ(l->x(), (panel - l->width()) / 2) << l->objectName().toStdString();
    }
    EXPECT_EQ(r.Ui().Button1->x(), (r.width() - 75) / 2);
    // An answer is queued before the click that raises the box, because the box is answered while
    // the click is still being handled.
    dialogs_.Answer(mrNo);
    Click(r.Ui().Button1);
    EXPECT_TRUE(r.isVisible());  // No: nothing happens
    EXPECT_FALSE(TApplication::Instance()->Terminated());
    dialogs_.Answer(mrYes);
    Click(r.Ui().Button1);
    EXPECT_TRUE(TApplication::Instance()->Terminated());
  });
  Click(ui().Button7);
  EXPECT_TRUE(sawResult);
  EXPECT_EQ(run_.correctCount, 2);
  // The counter goes up with each press of Button7, the one that ends the test included: four
  // presses for three questions leave it at 4.
  EXPECT_EQ(run_.questionCounter, 4);
  // The mark is kept in the ANSI code page, so it is converted before it is compared with this
  // UTF-8 source text.
  EXPECT_EQ(AnsiToUtf8(run_.markText), "3  ( Удовлетворительно )");
  EXPECT_FALSE(ui().Button7->isEnabled());
  const auto& boxes = dialogs_.Boxes();
  // The three boxes are the notice that the test is finished, then the exit question answered No
  // and the same question answered Yes.
  ASSERT_EQ(boxes.size(), 3u);
  EXPECT_EQ(boxes[0].text, U("Тестирование завершено. Нажмите кнопку \"OK\" для просмотра результатов."));
  EXPECT_EQ(boxes[0].buttons, unsigned{mbOK});
  EXPECT_EQ(boxes[1].title, "Information");
  EXPECT_EQ(boxes[1].text, U("Вы действительно хотите выйти из программы тестирования?"));
  EXPECT_EQ(boxes[1].buttons, unsigned{mbYes | mbNo});
  EXPECT_TRUE(ErrorTexts().empty());
}

TEST_F(MainFormTest, OneQuestionAndOptionsByAv) {
  // Only the text and the right answer are given; the remaining fields take the defaults of
  // Question.
  WriteTest("one.tst", TestFileText("1", {{"Q", "1"}}));
  Start();
  ToStartPrompt();
  Click(ui().Button7);
  EXPECT_EQ(ui().Label17->text(), "1");
  Click(Radio(1));
  OnResultWindow([&](TForm2& r) { EXPECT_EQ(r.Ui().Label4->text(), U("Оценка :  5  ( Отлично )")); });
  Click(ui().Button7);
  EXPECT_EQ(run_.correctCount, 1);

  // Av outside 3..5 keeps 4) and 5) as they were; 4 after 5 hides 5). Such a test is refused
  // when it is chosen; here the file is changed while the test runs.
  form1_.reset();
  // run_ outlives the form, so its counters would otherwise continue from the run before.
  run_ = TTestRun{};
  WriteTest("one.tst", TestFileText("4", {{"a", "1"}, {"b", "1"}, {"c", "1"}, {"d", "1"}}));
  Start();
  ToStartPrompt();
  // The counts 6, 5, 7 and 4 in turn: 6 leaves options 4) and 5) hidden as they were on the start
  // prompt, 5 shows both, 7 leaves both shown, and 4 hides only 5). The swap works because each
  // question is read from the file when its turn comes.
  WriteTest("one.tst", TestFileText("4", {{"a", "1", "6"}, {"b", "1", "5"}, {"c", "1", "7"},
                                          {"d", "1", "4"}}));
  Click(ui().Button7);
  EXPECT_EQ(OptionsVisible(), (std::vector<bool>{true, true, true, false, false}));
  Click(Radio(1));
  Click(ui().Button7);
  EXPECT_EQ(OptionsVisible(), std::vector<bool>(5, true));
  Click(Radio(1));
  Click(ui().Button7);
  EXPECT_EQ(OptionsVisible(), std::vector<bool>(5, true));
  Click(Radio(1));
  Click(ui().Button7);
  EXPECT_EQ(OptionsVisible(), (std::vector<bool>{true, true, true, true, false}));
}

// Refused when chosen (see RefusedTests); a file changed to "Aq=0" while the test runs still ends
// in the division by zero.
TEST_F(MainFormTest, ZeroQuestionsShowsTheFloatingPointError) {
  WriteTest("zero.tst", TestFileText("1", {kThree[0]}));
  Start();
  ToStartPrompt();
  // The file had one valid question when it was chosen. With the count now 0, the first press goes
  // straight to the result window instead of showing a question.
  WriteTest("zero.tst", TestFileText("0", {}));
  OnResultWindow([&](TForm2& r) {
    // The error comes before the result texts are filled in: the mark is empty and the dotted line
    // has no number after it.
    EXPECT_EQ(r.Ui().Label4->text(), "");
    EXPECT_EQ(r.Ui().Label2->text(), U("Правильных ответов .............."));
    EXPECT_FALSE(ui().Panel4->isVisible());  // the step before the division is done
  });
  Click(ui().Button7);
  // No right answers out of no questions is 0 / 0, which floating point arithmetic treats as an
  // invalid operation; hence this wording.
  EXPECT_EQ(ErrorTexts(), std::vector<QString>{"Invalid floating point operation."});
  EXPECT_EQ(dialogs_.Boxes().back().title, U("Тестер"));
  EXPECT_EQ(run_.markText, "");
  // Closed by its close box, the result window leaves a main window where nothing can be done.
  EXPECT_FALSE(ui().Button7->isEnabled());
  EXPECT_FALSE(ui().Panel3->isVisible());
}

// A "Ca" of "2 " is refused when the test is chosen; changed while the test runs, it never matches.
TEST_F(MainFormTest, AnswersAreComparedExactly) {
  WriteTest("t.tst", TestFileText("2", {{"a", "2"}, {"b", "2"}}));
  Start();
  ToStartPrompt();
  // "%20" puts a trailing blank into the stored answer, so the file holds "2 " while the radio
  // button gives "2".
  WriteTest("t.tst", TestFileText("2", {{"a", "2%20"}, {"b", "2"}}));
  Click(ui().Button7);
  Click(Radio(2));  // "2" against "2 ": wrong
  EXPECT_EQ(run_.answerCorrect, 0);
  Click(ui().Button7);
  Click(Radio(2));
  EXPECT_EQ(run_.answerCorrect, 1);
  // Nothing on the result window is checked here, but the last press opens it, so a callback is
  // still set.
  OnResultWindow([](TForm2&) {});
  Click(ui().Button7);
  EXPECT_EQ(run_.correctCount, 1);
}

TEST_F(MainFormTest, EarlyFinish) {
  WriteTest("t.tst", TestFileText("2", {kThree[0], kThree[1]}));
  Start();
  ToStartPrompt();
  Click(ui().Button7);
  Click(Radio(2));
  // One queued answer serves one box. When nothing is queued, a Yes/No question is answered Yes,
  // which is how the later press in this test leaves the program.
  dialogs_.Answer(mrNo);
  Click(ui().Button6);  // an earlier question: asked first, No keeps everything
  ASSERT_EQ(dialogs_.Boxes().size(), 1u);
  EXPECT_EQ(dialogs_.Boxes()[0].title, "Confirm");
  EXPECT_EQ(dialogs_.Boxes()[0].text, U("Внимание! Тестирование ещё не завершено.  Всё равно выйти?"));
  EXPECT_EQ(dialogs_.Boxes()[0].buttons, unsigned{mbYes | mbNo});
  EXPECT_TRUE(form1_->isVisible());
  EXPECT_TRUE(Radio(2)->isChecked());
  EXPECT_EQ(ui().Label17->text(), "1");

  Click(ui().Button7);
  dialogs_.Clear();
  // The last question asks too: one press never loses a test unasked.
  dialogs_.Answer(mrNo);
  Click(ui().Button6);
  ASSERT_EQ(dialogs_.Boxes().size(), 1u);
  EXPECT_TRUE(form1_->isVisible());
  Click(ui().Button6);  // Yes: told that nothing is stored, the answer is not judged
  // Counted since the Clear above: the question answered No, the question answered Yes, and the
  // notice that nothing is stored.
  ASSERT_EQ(dialogs_.Boxes().size(), 3u);
  EXPECT_EQ(dialogs_.Boxes()[2].text, U("Данные о тестировании не будут сохранены."));
  EXPECT_FALSE(form1_->isVisible());
  // The one counted answer is that of question 1, judged by the press that moved on to question 2.
  EXPECT_EQ(run_.correctCount, 1);
  EXPECT_TRUE(TApplication::Instance()->Terminated());
}

TEST_F(MainFormTest, EveryWayOutEndsTheProgramAndShowsTheTaskbar) {
  WriteTest("t.tst", TestFileText("2", {kThree[0], kThree[1]}));
  // Each entry runs on a freshly started program and must end it. The lambdas capture by
  // reference, so they act on the form that exists when they are called, not when the table is
  // built.
  const std::vector<std::pair<const char*, std::function<void()>>> ways = {
      {"selection exit", [&] { Click(ui().Button2); }},
      {"identification exit", [&] { ClickEntry(0); Click(ui().Button1); Click(ui().Button3); }},
      {"finish, confirmed", [&] {
         ToStartPrompt();
         Click(ui().Button7);
         dialogs_.Answer(mrYes);
         Click(ui().Button6);
         EXPECT_EQ(dialogs_.Boxes().back().text, U("Данные о тестировании не будут сохранены."));
       }},
      {"result OK", [&] {
         ToStartPrompt();
         // Each round shows a question and then chooses an option, so after two rounds the last
         // answer is chosen but not yet handed in. The press after the loop does that and opens
         // the result window.
         for (int i = 0; i < 2; ++i) {
           Click(ui().Button7);
           Click(Radio(1));
         }
         OnResultWindow([&](TForm2& r) {
           dialogs_.Answer(mrYes);
           Click(r.Ui().Button1);
         });
         Click(ui().Button7);
       }},
  };
  for (const auto& [name, way] : ways) {
    SCOPED_TRACE(name);
    // A new recorder for each way makes the expected counts exactly one hide and one show,
    // whatever the ways before it did.
    taskbar_ = RecordingTaskbar{};
    run_ = TTestRun{};
    Start();
    EXPECT_EQ(taskbar_.hides, 1);
    way();
    EXPECT_TRUE(TApplication::Instance()->Terminated());
    EXPECT_EQ(taskbar_.shows, 0);  // shown when the main window is destroyed
    form2_.reset();
    form1_.reset();
    EXPECT_EQ(taskbar_.shows, 1);
    // The fixture's cleanup is run by hand between the passes, and gtest runs it once more after
    // the test, so it has to bear being called repeatedly. The dialog recorder is then set again
    // so that the boxes of the next pass are answered here.
    TearDown();
    SetDialogService(&dialogs_);
  }
}

TEST_F(MainFormTest, IdentificationNeedsClassAndName) {
  WriteTest("t.tst", TestFileText("1", {kThree[0]}));
  Start();
  ASSERT_TRUE(QTest::qWaitForWindowActive(form1_.get()));
  ClickEntry(0);
  Click(ui().Button1);
  ui().Edit7->setText("7A");
  // The focus is put on the name first, so the check below proves that it is moved back to the
  // class, although the name is the field left empty.
  ui().Edit8->setFocus();
  Click(ui().Button4);
  ASSERT_EQ(dialogs_.Boxes().size(), 1u);
  EXPECT_EQ(dialogs_.Boxes()[0].text, U("Обязательно укажите класс и Ф.И.О."));
  EXPECT_EQ(dialogs_.Boxes()[0].title, "Information");
  EXPECT_TRUE(ui().Edit7->hasFocus());
  EXPECT_TRUE(ui().Panel2->isVisible());
  // Back and forth keeps what was typed; blanks count as a name.
  ui().Edit8->setText("  ");
  Click(ui().Button5);
  EXPECT_TRUE(ui().Panel1->isVisible());
  Click(ui().Button1);
  EXPECT_EQ(ui().Edit7->text(), "7A");
  EXPECT_EQ(ui().Edit8->text(), "  ");
  Click(ui().Button4);
  // Still the one box from the first attempt: two blanks were accepted as a name without another
  // message.
  EXPECT_EQ(dialogs_.Boxes().size(), 1u);
  EXPECT_TRUE(ui().Label21->isVisible());
}

// Files refused when chosen (see RefusedTests) that are changed while the test runs: the step
// stops at the conversion, the pupil is told in Russian and can always leave.
TEST_F(MainFormTest, ConversionErrorsStopTheStep) {
  WriteTest("t.tst", TestFileText("3", kThree));
  Start();
  ToStartPrompt();
  // The file is swapped after it was accepted. In question 2 the font size is "x"; the right
  // answer, option count and font name are usable, so the step fails at the size alone.
  WriteTest("t.tst", TestFileText("3", {kThree[0],
                                        {"Второй", "3", "4", "x", "Times New Roman"},
                                        kThree[2]}));
  Click(ui().Button7);
  Click(Radio(2));
  Click(ui().Button7);  // "FS" of question 2 is not a number
  const QString stepFailed = U("Произошла ошибка, тест не может идти дальше. Результат пока не сохранён. "
                               "Позовите учителя; выйти можно кнопкой \"Завершить\".\n\n");
  EXPECT_EQ(ErrorTexts(), std::vector<QString>{stepFailed + "'x' is not a valid integer value."});
  EXPECT_EQ(dialogs_.Boxes().back().title, U("Тестер"));
  EXPECT_EQ(MemoLines()[1], U("Сколько будет 2+2?"));  // previous contents, new face
  EXPECT_EQ(ui().Memo1->font().family(), "Times New Roman");
  // The step had already taken the new font name when it stopped, but the number, the right answer
  // and the options on screen are still those of question 1.
  EXPECT_EQ(ui().Label17->text(), "1");
  EXPECT_EQ(run_.correctAnswer, "2");
  EXPECT_TRUE(ui().Button7->isEnabled());
  EXPECT_TRUE(Radio(2)->isChecked());
  EXPECT_EQ(OptionsVisible(), std::vector<bool>(5, true));
  // The counter had moved to 2 before the failure, so this press loads question 3 and does not try
  // question 2 again.
  Click(ui().Button7);  // goes on to question 3; question 2 is skipped
  EXPECT_EQ(ui().Label17->text(), "3");
  EXPECT_EQ(ErrorTexts().size(), 1u);

  // A bad "Aq" fails every press, but "Завершить" still leaves after its question.
  form1_.reset();
  dialogs_.Clear();
  run_ = TTestRun{};
  WriteTest("t.tst", TestFileText("1", {kThree[0]}));
  Start();
  ToStartPrompt();
  WriteTest("t.tst", TestFileText("abc", {kThree[0]}));
  Click(ui().Button7);
  Click(ui().Button7);
  EXPECT_EQ(ErrorTexts(), std::vector<QString>(2, stepFailed + "'abc' is not a valid integer value."));
  // A failed press still moves the counter: two presses, two errors, counter 2.
  EXPECT_EQ(run_.questionCounter, 2);
  Click(ui().Button6);
  // Leaving raises no third error, so the way out does not depend on the broken question count.
  EXPECT_EQ(ErrorTexts().size(), 2u);
  EXPECT_EQ(dialogs_.Boxes().back().text, U("Данные о тестировании не будут сохранены."));
  EXPECT_TRUE(TApplication::Instance()->Terminated());
}


// Every way a window can be closed from outside asks the question of the screen on show; No
// keeps everything, Yes ends the program.
TEST_F(MainFormTest, ClosingFromOutsideAlwaysAsks) {
  WriteTest("t.tst", TestFileText("1", {kThree[0]}));
  // The first text belongs to the screens before the test begins and to the result window, the
  // second to a test under way. The start prompt already counts as under way, although no question
  // has been shown.
  const QString leave = U("Вы действительно хотите выйти из программы тестирования?");
  const QString early = U("Внимание! Тестирование ещё не завершено.  Всё равно выйти?");
  struct Screen {
    const char* name;
    std::function<void()> reach;
    QString question;
  };
  const Screen screens[] = {
      {"selection", [] {}, leave},
      {"identification", [&] { ClickEntry(0); Click(ui().Button1); }, leave},
      {"start prompt", [&] { ToStartPrompt(); }, early},
      {"question", [&] { ToStartPrompt(); Click(ui().Button7); }, early},
  };
  for (const Screen& screen : screens) {
    SCOPED_TRACE(screen.name);
    run_ = TTestRun{};
    Start();
    screen.reach();
    // Reaching a screen may raise boxes of its own; they are dropped so that exactly the two from
    // the closing attempts are counted.
    dialogs_.Clear();
    dialogs_.Answer(mrNo);
    form1_->close();  // the window manager's close request
    dialogs_.Answer(mrNo);
    // The key event goes straight to the form and no window manager sees it, so this checks the
    // form's own handling of Alt+F4.
    QTest::keyClick(form1_.get(), Qt::Key_F4, Qt::AltModifier);
    ASSERT_EQ(dialogs_.Boxes().size(), 2u);
    for (const auto& box : dialogs_.Boxes()) {
      EXPECT_EQ(box.text, screen.question);
      EXPECT_EQ(box.buttons, unsigned{mbYes | mbNo});
    }
    EXPECT_TRUE(form1_->isVisible());
    EXPECT_FALSE(TApplication::Instance()->Terminated());
    form1_->close();  // Yes
    EXPECT_FALSE(form1_->isVisible());
    EXPECT_TRUE(TApplication::Instance()->Terminated());
    form2_.reset();
    form1_.reset();
    // Ending the program marks the one shared TApplication as terminated. The cleanup has to undo
    // that, since the next screen expects Terminated to be false until its own Yes.
    TearDown();
    SetDialogService(&dialogs_);
  }

  // The result window: its close box, Escape and Alt+F4 ask as its "OK" does.
  run_ = TTestRun{};
  Start();
  ToStartPrompt();
  Click(ui().Button7);
  Click(Radio(2));
  bool asked = false;
  OnResultWindow([&](TForm2& r) {
    dialogs_.Clear();
    // One No for each of the three attempts below; the fourth close then finds the queue empty and
    // counts as Yes.
    for (int i = 0; i < 3; ++i) dialogs_.Answer(mrNo);
    r.close();
    QTest::keyClick(&r, Qt::Key_Escape);
    QTest::keyClick(&r, Qt::Key_F4, Qt::AltModifier);
    ASSERT_EQ(dialogs_.Boxes().size(), 3u);
    for (const auto& box : dialogs_.Boxes()) EXPECT_EQ(box.text, leave);
    EXPECT_TRUE(r.isVisible());
    // A failed ASSERT leaves only the lambda, not the test, so this flag is set after it: the
    // check behind the press also fails if the callback was cut short or never ran.
    asked = true;
    r.close();  // Yes
    EXPECT_TRUE(TApplication::Instance()->Terminated());
  });
  Click(ui().Button7);
  EXPECT_TRUE(asked);
}

// On the question screen the number keys choose a shown option and Enter is "Далее".
TEST_F(MainFormTest, NumberKeysChooseAndEnterGoesOn) {
  WriteTest("t.tst", TestFileText("2", {kThree[2], kThree[1]}));  // three options, then four
  Start();
  ToStartPrompt();
  // The keys are sent to the form and not to a radio button or "Далее", so the form itself has to
  // turn them into a choice or a step.
  QTest::keyClick(form1_.get(), Qt::Key_1);  // nothing to choose on the start prompt
  QTest::keyClick(form1_.get(), Qt::Key_Return);
  EXPECT_EQ(ui().Label17->text(), "1");
  QTest::keyClick(form1_.get(), Qt::Key_Return);  // "Далее" is off until an option is chosen
  QTest::keyClick(form1_.get(), Qt::Key_4);       // option 4) is not shown
  EXPECT_EQ(ui().Label17->text(), "1");
  EXPECT_FALSE(ui().Button7->isEnabled());
  QTest::keyClick(form1_.get(), Qt::Key_3);
  EXPECT_TRUE(Radio(3)->isChecked());
  // Choosing an option judges it at once in answerCorrect; correctCount changes only when Enter
  // moves on to the next question.
  EXPECT_EQ(run_.answerCorrect, 1);
  QTest::keyClick(form1_.get(), Qt::Key_Enter);
  EXPECT_EQ(ui().Label17->text(), "2");
  EXPECT_EQ(run_.correctCount, 1);
  QTest::keyClick(form1_.get(), Qt::Key_4, Qt::KeypadModifier);
  EXPECT_TRUE(Radio(4)->isChecked());
  EXPECT_EQ(run_.answerCorrect, 0);
}

// The real message boxes speak Russian.
TEST_F(MainFormTest, BoxButtonsAreRussian) {
  // Without a service MessageDlg shows a real message box, which waits for a click.
  SetDialogService(nullptr);
  QStringList captions;
  // MessageDlg does not return while its box is open, so the click is prepared beforehand: the
  // timer fires inside the box's own event loop, where the box is the active modal widget.
  QTimer::singleShot(0, [&] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    ASSERT_NE(box, nullptr);
    for (QAbstractButton* b : box->buttons()) captions << b->text();
    // A second loop, because clicking closes the box; all the captions have to be collected first.
    for (QAbstractButton* b : box->buttons()) {
      if (b->text() == U("&Нет")) b->click();
    }
  });
  EXPECT_EQ(MessageDlg(U("Выйти?"), TMsgDlgType::mtConfirmation, mbYes | mbNo), mrNo);
  // The order of the buttons depends on the platform's style, so the captions are compared sorted.
  // The "&" marks the shortcut letter and is part of the text.
  captions.sort();
  EXPECT_EQ(captions, (QStringList{U("&Да"), U("&Нет")}));
  SetDialogService(&dialogs_);
}

#ifdef QUOR_HAVE_TSTTOOL
// A test that could not be shown whole is listed but cannot be started, and so never stores a
// mark; a test re-saved in UTF-8 is read as written.
TEST_F(MainFormTest, RefusedTests) {
  // The fixed seed makes keys, ciphertext and garbage bytes the same on every run. The engine is
  // shared through a pointer so that copies of the random function continue one sequence and do
  // not repeat it, which also keeps the two key pairs different.
  auto engine = std::make_shared<std::mt19937_64>(77);
  const tsttool::TRandom random = [engine] { return (*engine)(); };
  const tsttool::TKeyPair keys = tsttool::GenerateKeyPair(random);
  const tsttool::TKeyPair other = tsttool::GenerateKeyPair(random);
  auto enc = [&](const std::string& utf8) {
    // The text is turned into ANSI before it is encrypted, whatever encoding the file around it
    // has. In the UTF-8 rows only the plain fields, such as the name and the subject, are
    // therefore really in UTF-8.
    return tsttool::EncryptTestField(Utf8ToAnsi(utf8), keys.authorKey, &random);
  };
  auto global = [](const std::string& aq) {
    return "[Global]\r\nName=Алгебра\r\nClass=7\r\nQuarter=2\r\nSubject=Математика\r\nTopic=Дроби\r\n"
           "Book=Учебник\r\nAq=" + aq + "\r\n";
  };
  // Question n (UTF-8 text); an empty `av` or `ca` leaves the key out.
  auto question = [&](int n, const std::string& ca, const std::string& av = "3") {
    std::string s = "[Ques" + std::to_string(n) + "]\r\nQ=" + enc("Вопрос " + std::to_string(n) +
                                                                  "  1) а  2) б  3) в") +
                    "\r\nFN=Arial\r\nFS=12\r\n";
    if (!av.empty()) s += "Av=" + av + "\r\n";
    if (!ca.empty()) s += "Ca=" + enc(ca) + "\r\n";
    return s;
  };
  // The right answers are 2 and 3, the same ones the accepted rows click further down.
  const std::string good = global("2") + question(1, "2") + question(2, "3");
  std::string garbage;
  for (int i = 0; i < 3000; ++i) garbage.push_back(static_cast<char>((*engine)() & 0xff));
  const std::string keyFile = ProgramDir() + kTesterKeyFileName;

  const QString keyMissing = U("Тесты нельзя начать: ключ тестов");
  const QString otherKey = U("Этот тест нельзя начать: его вопросы зашифрованы другим ключом");
  const QString broken = U("Этот тест нельзя начать: в файле теста ошибка. Позовите учителя.");
  // One row is one start of the program: the file, the key put beside it, and either the beginning
  // and a detail of the expected refusal or nothing when the test must run.
  struct Row {
    const char* name;
    std::string fileUtf8;  // written in Windows-1251 unless `raw`
    bool raw = false;
    std::function<void()> key;
    QString sentence;  // empty: the test is accepted
    const char* detail = "";
  };
  // Written anew for each row that needs it, because the first rows remove, spoil or replace the
  // key file.
  auto goodKey = [&] { SaveTesterKey(keyFile, keys.testerKey); };
  // The details name the first thing wrong. With a count of 5 and two question sections, question
  // 3 is the first one missing; a right answer of 5 with three options is reported with both
  // numbers. The UTF-8 rows reuse the text of the good test, so only the encoding of the file
  // differs.
  const Row rows[] = {
      {"missing key", good, false, [&] { QFile::remove(QString::fromStdString(keyFile)); }, keyMissing,
       "tester.key"},
      {"garbage key", good, false, [&] { WriteTest("../tester.key", "\x01\x02 garbage\r\n"); }, keyMissing,
       "tester.key"},
      {"other key", good, false, [&] { SaveTesterKey(keyFile, other.testerKey); }, otherKey, "[Ques1]"},
      {"no [Global]", question(1, "2") + question(2, "3"), false, goodKey, broken, "нет раздела [Global]"},
      {"garbage bytes", garbage, true, goodKey, broken, "нет раздела [Global]"},
      {"Aq=три", global("три") + question(1, "2"), false, goodKey, broken, "\"три\" не целое число"},
      {"Aq=0", global("0"), false, goodKey, broken, "хотя бы один вопрос"},
      {"Aq above the sections", global("5") + question(1, "2") + question(2, "3"), false, goodKey, broken,
       "[Ques3] нет раздела вопроса"},
      {"no Av", global("2") + question(1, "2") + question(2, "3", ""), false, goodKey, broken,
       "[Ques2] Av: нет числа вариантов"},
      {"no Ca", global("2") + question(1, "2") + question(2, ""), false, goodKey, broken,
       "[Ques2] Ca: нет номера правильного ответа"},
      {"Ca outside the answers", global("2") + question(1, "5") + question(2, "3"), false, goodKey, broken,
       "[Ques1] Ca: правильный ответ 5 больше числа вариантов Av = 3"},
      {"UTF-8", good, true, goodKey, {}},
      {"UTF-8 with BOM", "\xEF\xBB\xBF" + good, true, goodKey, {}},
  };
  int taken = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    run_ = TTestRun{};
    dialogs_.Clear();
    WriteTest("t.tst", row.raw ? row.fileUtf8 : Utf8ToAnsi(row.fileUtf8));
    // The key file has to be in its final state before the start, which is when it is checked for
    // the first time.
    row.key();
    Start(1024, 768, false);
    // Without a key every test is refused, and the pupil is told once at the start.
    form1_->CheckKeyAtStart();
    // Only a missing or unreadable key is reported at the start. The key of another pair is a
    // valid file, and the mismatch shows only when a test is chosen.
    EXPECT_EQ(ErrorTexts().size(), row.sentence == keyMissing ? 1u : 0u);
    ClickEntry(0);
    if (row.sentence.isEmpty()) {
      EXPECT_TRUE(form1_->Refusal().isEmpty()) << form1_->Refusal().toStdString();
      EXPECT_EQ(ui().Edit1->text(), U("Алгебра"));
      EXPECT_EQ(ui().Edit4->text(), U("Математика"));
      ToStartPrompt();
      for (const char* answer : {"2", "3"}) {
        Click(ui().Button7);
        // The digit character becomes the option number: '2' - '0' is 2.
        Click(Radio(answer[0] - '0'));
      }
      OnResultWindow([&](TForm2& r) { EXPECT_EQ(r.Ui().Label4->text(), U("Оценка :  5  ( Отлично )")); });
      Click(ui().Button7);
      ++taken;
    } else {
      const QString shown = ui().Memo2->toPlainText();
      EXPECT_TRUE(shown.startsWith(row.sentence)) << shown.toStdString();
      EXPECT_TRUE(shown.contains(U(row.detail))) << shown.toStdString();
      EXPECT_EQ(ui().ListBox1->currentItem()->text(), "t");  // still listed under its name
      EXPECT_FALSE(ui().Button1->isEnabled());
      // No way forward: Enter in the list repeats why, and the handler reached some other way
      // refuses too.
      ui().ListBox1->setFocus();
      QTest::keyClick(ui().ListBox1, Qt::Key_Return);
      EXPECT_EQ(dialogs_.Boxes().back().text, shown);
      // Calls the handler directly, past the disabled button, so the refusal has to hold in the
      // handler as well.
      form1_->Button1Click();
      EXPECT_FALSE(ui().Panel2->isVisible());
      EXPECT_TRUE(ui().Panel1->isVisible());
    }
    form2_.reset();
    form1_.reset();
    // Shuts down the engine before the next row starts on the same results file and before qdb, a
    // process of its own, reads it.
    FinalizeEngine();
  }
  // Only the tests that were taken stored a record, with their texts as written.
  std::FILE* dump = ::popen((std::string(QUOR_BIN_DIR) + "/qdb dump " + ResultsPath() + " Test").c_str(), "r");
  ASSERT_NE(dump, nullptr);
  std::string out;
  char buffer[4096];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, dump)) > 0;) out.append(buffer, n);
  ::pclose(dump);
  int records = 0;
  // Matches the tab-separated values of a record with name, subject and topic readable again,
  // which proves that both encodings were stored correctly. The step of one after a match keeps
  // the search from finding the same place twice.
  for (std::size_t at = 0; (at = out.find("\tАлгебра\tМатематика\tДроби\t2\t2\t5  ( Отлично )", at)) != std::string::npos; ++at) {
    ++records;
  }
  EXPECT_EQ(records, taken);
  // The search above counts only records with the expected texts. The number of lines also catches
  // a record left by a refused row: two tests taken make three lines with the heading.
  EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), taken + 1) << out;  // the heading and the records
}
#endif

#ifdef QUOR_HAVE_TSTTOOL
// The fields as authors encrypt them and the key file beside the program, as in a real kit.
TEST_F(MainFormTest, EncryptedFieldsWithTheKeyFileBesideTheProgram) {
  auto engine = std::make_shared<std::mt19937_64>(20240917);
  const tsttool::TKeyPair keys = tsttool::GenerateKeyPair([engine] { return (*engine)(); });
  auto field = [&](const char* utf8) {
    return tsttool::EncryptTestField(Utf8ToAnsi(utf8), keys.authorKey);
  };
  // Only the plain parts are converted here; the encrypted fields are inserted as they come. The
  // line break inside the question is encrypted with it, so it does not split the line in the file
  // and appears only in the question shown.
  const std::string file = Utf8ToAnsi("[Global]\r\nName=Шифр\r\nAq=1\r\n[Ques1]\r\nQ=") +
                           field("Первая строка\r\n1) да  2) нет  3) не знаю") +
                           "\r\nFN=Arial\r\nFS=12\r\nAv=3\r\nCa=" + field("2") + "\r\n";
  WriteTest("s.tst", file);

  // Without the key file the test cannot be started.
  Start(1024, 768, false);
  ClickEntry(0);
  EXPECT_FALSE(ui().Button1->isEnabled());
  EXPECT_TRUE(ui().Memo2->toPlainText().contains("tester.key"));

  form1_.reset();
  // The refused attempt used the same run state and recorder; both are cleared so that the checks
  // below see the second start alone.
  run_ = TTestRun{};
  dialogs_.Clear();
  SaveTesterKey(ProgramDir() + kTesterKeyFileName, keys.testerKey);
  Start(1024, 768, false);
  ToStartPrompt();
  Click(ui().Button7);
  EXPECT_TRUE(ErrorTexts().empty());
  EXPECT_EQ(MemoLines(), (QStringList{"", U("Первая строка"), U("1) да  2) нет  3) не знаю")}));
  Click(Radio(2));
  // The run holds the decrypted answer, which is what the chosen option number is compared with.
  EXPECT_EQ(run_.correctAnswer, "2");
  EXPECT_EQ(run_.answerCorrect, 1);
}
#endif

}  // namespace
}  // namespace quor::testing
