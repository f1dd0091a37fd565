/*
 * Drives the main window as a pupil would, by mouse and keyboard, from choosing a test through
 * identification and the questions to the result window. Each test writes its test files first,
 * then calls Start, since the window's controls are reached only through ui() afterwards. Checks
 * look at the controls, at the run_ record that both windows share, and at the boxes collected in
 * dialogs_. A test that starts a second window drops the first one, and where counts matter it
 * also resets run_.
 */
#include "tester/app/MainForm.h"

#include <QFontMetrics>
#include <QKeyEvent>
#include <QScrollBar>
#include <QTest>

#include "tester/app/tests/TesterFixture.h"
#ifdef QUOR_HAVE_TSTTOOL
#include <random>

#include "tools/tsttool/TstAuthoring.h"
#endif
#include "ui_MainForm.h"
#include "ui_ResultForm.h"

namespace quor::testing {
namespace {

// Each entry holds the question text, the right option, the number of options and the font size in
// points. "%n" in the text shows up as a line break in the memo.
const std::vector<Question> kThree = {
    {"Сколько будет 2+2?%n1) 3  2) 4  3) 5  4) 6  5) 22", "2", "5", "12"},
    {"Столица России?%n1) Москва  2) Тверь  3) Казань  4) Омск", "1", "4", "14"},
    {"Сколько сторон у треугольника?%n1) 1  2) 2  3) 3", "3", "3", "10"},
};

// Helpers that press the real controls, so the enabled state, the focus and the signal connections
// are tested along with the handlers.
class MainFormTest : public TesterTest {
 protected:
  void Click(QAbstractButton* b) { QTest::mouseClick(b, Qt::LeftButton); }
  void ClickEntry(int row) {
    QListWidget* list = ui().ListBox1;
    // visualItemRect gives viewport coordinates, so the click must go to the viewport and not to
    // the list itself.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {},
                      list->visualItemRect(list->item(row)).center());
  }
  QRadioButton* Radio(int n) {
    QRadioButton* r[] = {ui().RadioButton1, ui().RadioButton2, ui().RadioButton3,
                         ui().RadioButton4, ui().RadioButton5};
    // Options are numbered from 1 as on screen; n must be 1 to 5, as nothing checks the index.
    return r[n - 1];
  }
  std::vector<bool> OptionsVisible() {
    std::vector<bool> v;
    // isVisible is also false when a parent is hidden, so this tells what the pupil sees, not just
    // each button's own flag.
    for (int i = 1; i <= 5; ++i) v.push_back(Radio(i)->isVisible());
    return v;
  }
  // Selection and identification done with the mouse: the start prompt is on screen.
  void ToStartPrompt(const QString& cls = "7A", const QString& name = U("Иванов Пётр")) {
    // Needs the selection panel on screen and a loadable test in the first row. The click is
    // required even though that row is already highlighted, because only a selection made by the
    // user enables Button1.
    ClickEntry(0);
    Click(ui().Button1);
    ui().Edit7->setText(cls);
    ui().Edit8->setText(name);
    Click(ui().Button4);
  }
  // Typing of any text, Cyrillic included (QTest::keyClicks takes ASCII only).
  void Type(QWidget* w, const QString& text) {
    // The events go straight to the widget, one per character, and carry the text themselves; the
    // key code is left unknown, so no keyboard layout is involved.
    for (QChar c : text) {
      QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString(c));
      QKeyEvent release(QEvent::KeyRelease, Qt::Key_unknown, Qt::NoModifier, QString(c));
      QApplication::sendEvent(w, &press);
      QApplication::sendEvent(w, &release);
    }
  }
  // Question text begins at index 1, since the memo starts with an empty line.
  QStringList MemoLines() { return ui().Memo1->toPlainText().split('\n'); }
};

TEST_F(MainFormTest, CatalogueIsSortedAndTheFirstEntryHighlightedButNotLoaded) {
  WriteTest("b.tst", TestFileText("1", {kThree[0]}, "Тест Б"));
  WriteTest("A.tst", TestFileText("1", {kThree[0]}, "Тест А"));
  WriteTest("c.tst", TestFileText("1", {kThree[0]}, "Тест В, с очень длинным именем файла"));
  WriteTest("c with a rather long name that does not fit.tst", "");
  QDir(dir_.path()).mkdir("Tests/x.tst");
  Start();
  EXPECT_EQ(taskbar_.hides, 1);
  QListWidget* list = ui().ListBox1;
  QStringList texts;
  for (int i = 0; i < list->count(); ++i) texts << list->item(i)->text();
  EXPECT_EQ(texts, (QStringList{"A", "b", "c", "c with a rather long name that does not fit", "x"}));
  EXPECT_EQ(list->currentRow(), 0);
  EXPECT_TRUE(list->item(0)->isSelected());
  // The highlight alone loads nothing: the fields stay empty and the button disabled until a row
  // is chosen.
  EXPECT_FALSE(ui().Button1->isEnabled());
  EXPECT_EQ(ui().Edit1->text(), "");
  const QFontMetrics fm(list->font());
  // The scroll width is that of the widest entry plus 2 pixels, measured in the list's own font.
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

  // A folder named like a test gives empty fields; the keyboard selects as the mouse does.
  ClickEntry(4);
  EXPECT_EQ(ui().Edit1->text(), "");
  EXPECT_EQ(ui().Memo2->toPlainText(), "");
  list->setFocus();
  // From row 4 two steps up pass the empty file in row 3 and end on row 2, "c.tst", whose name
  // must now be loaded.
  QTest::keyClick(list, Qt::Key_Up);
  QTest::keyClick(list, Qt::Key_Up);
  EXPECT_EQ(ui().Edit1->text(), U("Тест В, с очень длинным именем файла"));
}

TEST_F(MainFormTest, NoTestsLeavesOnlyExit) {
  QDir(dir_.path()).rmdir("Tests");
  Start();
  EXPECT_EQ(ui().ListBox1->count(), 0);
  // With no entries the widest text is 0, which leaves just the 2 extra pixels.
  EXPECT_EQ(form1_->ListHorizontalExtent(), 2);
  EXPECT_FALSE(ui().Button1->isEnabled());
  // A mouse click on a disabled button must do nothing, so the selection panel stays.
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
    // The old window goes before Start makes one of the next size, so each pass measures a fresh
    // layout.
    form1_.reset();
    Start(s.w, s.h);
    // Both panels are centred with integer division: at 800 x 600 Panel1 stands at (317 / 2, 317 /
    // 2), that is (158, 158).
    EXPECT_EQ(ui().Panel1->pos(), QPoint((s.w - 483) / 2, (s.h - 283) / 2));
    EXPECT_EQ(ui().Panel2->pos(), QPoint((s.w - 439) / 2, (s.h - 182) / 2));
    ToStartPrompt();
    EXPECT_EQ(ui().Panel3->geometry(), QRect(0, 0, s.w, 35));
    EXPECT_EQ(ui().Panel4->geometry(), QRect(0, s.h - 35, s.w, 35));
    EXPECT_EQ(ui().Button6->x() + ui().Button6->width(), s.w - 12);
    EXPECT_EQ(ui().Button7->x() + ui().Button7->width(), s.w - 12);
    // The bars' dividers follow their buttons, which keep 12 pixels from the right edge, so the
    // check is relative to the button and holds for any width.
    EXPECT_EQ(ui().Bevel2->x(), ui().Button6->x() - 12);
    EXPECT_EQ(ui().Bevel3->x(), ui().Button7->x() - 12);
    QLabel* prompt = ui().Label21;
    EXPECT_EQ(prompt->pos(), QPoint((s.w - prompt->width()) / 2, (s.h - prompt->height()) / 2));
    Click(ui().Button7);
    // Margins are 30 at the sides and 60 above and below; at 800 x 600 the memo is 740 x 480.
    EXPECT_EQ(ui().Memo1->geometry(), QRect(30, 60, s.w - 60, s.h - 120));
  }
  // Pins the rounding: 541 / 2 and 485 / 2 drop their halves and give 270 and 242.
  EXPECT_EQ(QPoint(270, 242), QPoint((1024 - 483) / 2, (768 - 283) / 2));
}

TEST_F(MainFormTest, WholeRunByMouseAndKeyboard) {
  WriteTest("Алгебра.tst", TestFileText("3", kThree));
  WriteTest("Биология.tst", TestFileText("3", kThree, "Биология"));
  Start();
  // Keyboard focus is reported only in an active window, so without this wait the hasFocus checks
  // below could fail by timing.
  ASSERT_TRUE(QTest::qWaitForWindowActive(form1_.get()));
  QListWidget* list = ui().ListBox1;
  list->setFocus();
  // Down and back up makes a real change of selection, which loads the first entry; it was
  // highlighted from the start but not loaded.
  QTest::keyClick(list, Qt::Key_Down);
  QTest::keyClick(list, Qt::Key_Up);
  EXPECT_EQ(ui().Edit1->text(), U("Алгебра"));
  QTest::keyClick(list, Qt::Key_Return);
  // The first Return only moves the focus from the list to the button; it takes a second one to go
  // on.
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
  // Key_Enter is the keypad key, which must work like Return.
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
  // An option has to be chosen before the pupil can go on, and the button is disabled again with
  // each new question.
  EXPECT_TRUE(ui().Button7->isEnabled());
  Click(Radio(2));  // the last click counts: right
  Click(ui().Button7);  // question 2, four options
  EXPECT_EQ(OptionsVisible(), (std::vector<bool>{true, true, true, true, false}));
  for (int i = 1; i <= 5; ++i) EXPECT_FALSE(Radio(i)->isChecked());
  // The answer is added to the count when the next question is asked, not when the option is
  // clicked, so changing from 1 to 2 counted once.
  EXPECT_EQ(run_.correctCount, 1);
  Radio(3)->setFocus();
  QTest::keyClick(Radio(3), Qt::Key_Space);  // wrong
  EXPECT_TRUE(Radio(3)->isChecked());
  QTest::keyClick(ui().Button7, Qt::Key_Space);  // question 3, three options
  EXPECT_EQ(OptionsVisible(), (std::vector<bool>{true, true, true, false, false}));
  // Question 3 has size 10: at 96 dots per inch that is 13.33 pixels, shown as 13, just as 12
  // points gave 16.
  EXPECT_EQ(ui().Memo1->font().pixelSize(), 13);
  Click(Radio(3));  // right

  // The result window is modal, so the click that opens it does not return until it closes. Its
  // checks therefore run in a callback set beforehand, and the flag proves that the callback ran.
  bool sawResult = false;
  OnResultWindow([&](TForm2& r) {
    sawResult = true;
    EXPECT_FALSE(ui().Panel3->isVisible());
    EXPECT_FALSE(ui().Panel4->isVisible());
    EXPECT_FALSE(ui().Memo1->isVisible());
    EXPECT_EQ(form1_->Color(), kStartColor);
    // 2 of 3 is 66.67 percent, which is below the limit for a 4.
    EXPECT_EQ(r.Ui().Label4->text(), U("Оценка :  3  ( Удовлетворительно )"));
    EXPECT_EQ(r.Ui().Label2->text(), U("Правильных ответов ..............  2"));
    EXPECT_EQ(r.Ui().Label3->text(), U("Неправильных ответов ..........  1"));
    const int panel = r.Ui().Panel1->width();
    for (QLabel* l : {r.Ui().Label4, r.Ui().Label2, r.Ui().Label3}) {
      EXPECT_EQ(l->x(), (panel - l->width()) / 2) << l->objectName().toStdString();
    }
    EXPECT_EQ(r.Ui().Button1->x(), (r.width() - 75) / 2);
    // The answer is set before the click, because the question box is asked inside the click
    // handler.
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
  // The counter moves on with each press of Button7: three questions and the press that ends the
  // test make 4.
  EXPECT_EQ(run_.questionCounter, 4);
  EXPECT_EQ(AnsiToUtf8(run_.markText), "3  ( Удовлетворительно )");
  EXPECT_FALSE(ui().Button7->isEnabled());
  const auto& boxes = dialogs_.Boxes();
  // One box announces the end of the test and two ask about leaving, the first answered No and the
  // second Yes.
  ASSERT_EQ(boxes.size(), 3u);
  EXPECT_EQ(boxes[0].text, U("Тестирование заверщено. Нажмите кнопку \"OK\" для просмотра результатов."));
  EXPECT_EQ(boxes[0].buttons, unsigned{mbOK});
  EXPECT_EQ(boxes[1].title, "Information");
  EXPECT_EQ(boxes[1].text, U("Вы действительно хотите выйти из программы тестирования?"));
  EXPECT_EQ(boxes[1].buttons, unsigned{mbYes | mbNo});
  EXPECT_TRUE(ErrorTexts().empty());
}

TEST_F(MainFormTest, OneQuestionAndOptionsByAv) {
  WriteTest("one.tst", TestFileText("1", {{"Q", "1"}}));
  Start();
  ToStartPrompt();
  Click(ui().Button7);
  EXPECT_EQ(ui().Label17->text(), "1");
  Click(Radio(1));
  OnResultWindow([&](TForm2& r) { EXPECT_EQ(r.Ui().Label4->text(), U("Оценка :  5  ( Отлично )")); });
  Click(ui().Button7);
  EXPECT_EQ(run_.correctCount, 1);

  // Av outside 3..5 keeps 4) and 5) as they were; 4 after 5 hides 5).
  form1_.reset();
  // The run record belongs to the fixture and outlives the window, so the counts of the first part
  // would otherwise carry over.
  run_ = TTestRun{};
  WriteTest("one.tst", TestFileText("4", {{"a", "1", "6"}, {"b", "1", "5"}, {"c", "1", "7"},
                                          {"d", "1", "4"}}));
  Start();
  ToStartPrompt();
  Click(ui().Button7);
  // An option count of 6 changes nothing, and 4) and 5) were still hidden from the start prompt,
  // so three options remain.
  EXPECT_EQ(OptionsVisible(), (std::vector<bool>{true, true, true, false, false}));
  Click(Radio(1));
  Click(ui().Button7);
  EXPECT_EQ(OptionsVisible(), std::vector<bool>(5, true));
  Click(Radio(1));
  Click(ui().Button7);
  // The count of 7 leaves 4) and 5) alone, and the question before, with 5, had shown them both.
  EXPECT_EQ(OptionsVisible(), std::vector<bool>(5, true));
  Click(Radio(1));
  Click(ui().Button7);
  EXPECT_EQ(OptionsVisible(), (std::vector<bool>{true, true, true, true, false}));
}

TEST_F(MainFormTest, ZeroQuestionsShowsTheFloatingPointError) {
  WriteTest("zero.tst", TestFileText("0", {}));
  Start();
  ToStartPrompt();
  // With no questions the first press goes straight to the result window. Its 0 / 0 raises an
  // error after the main window's bars are hidden but before a label is filled, so the labels keep
  // their designed texts.
  OnResultWindow([&](TForm2& r) {
    EXPECT_EQ(r.Ui().Label4->text(), "");
    EXPECT_EQ(r.Ui().Label2->text(), U("Правильных ответов .............."));
    EXPECT_FALSE(ui().Panel4->isVisible());  // the step before the division is done
  });
  Click(ui().Button7);
  EXPECT_EQ(ErrorTexts(), std::vector<QString>{"Invalid floating point operation."});
  EXPECT_EQ(dialogs_.Boxes().back().title, U("Тестер"));
  // The error also stops the handler ahead of its last step, so no record is stored and the mark
  // stays empty.
  EXPECT_EQ(run_.markText, "");
  // Closed by its close box, the result window leaves a main window where nothing can be done.
  EXPECT_FALSE(ui().Button7->isEnabled());
  EXPECT_FALSE(ui().Panel3->isVisible());
}

TEST_F(MainFormTest, AnswersAreComparedExactly) {
  WriteTest("t.tst", TestFileText("2", {{"a", "2%20"}, {"b", "2"}}));
  Start();
  ToStartPrompt();
  Click(ui().Button7);
  Click(Radio(2));  // "2" against "2 ": wrong
  // answerCorrect is set as soon as an option is clicked, whereas correctCount changes only on the
  // next press of Button7. "%20" in the file stands for a space and is not trimmed.
  EXPECT_EQ(run_.answerCorrect, 0);
  Click(ui().Button7);
  Click(Radio(2));
  EXPECT_EQ(run_.answerCorrect, 1);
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
  // Question 1 of 2 is not the last, so leaving has to be confirmed first.
  dialogs_.Answer(mrNo);
  Click(ui().Button6);  // an earlier question: asked first, No keeps everything
  ASSERT_EQ(dialogs_.Boxes().size(), 1u);
  EXPECT_EQ(dialogs_.Boxes()[0].title, "Confirm");
  EXPECT_EQ(dialogs_.Boxes()[0].text, U("Внимание! Тестирование ещё не заверщено.  Всё равно выйти?"));
  EXPECT_EQ(dialogs_.Boxes()[0].buttons, unsigned{mbYes | mbNo});
  EXPECT_TRUE(form1_->isVisible());
  EXPECT_TRUE(Radio(2)->isChecked());
  EXPECT_EQ(ui().Label17->text(), "1");

  Click(ui().Button7);
  dialogs_.Clear();
  Click(ui().Button6);  // the last question: closes at once, the answer is not judged
  EXPECT_TRUE(dialogs_.Boxes().empty());
  EXPECT_FALSE(form1_->isVisible());
  // The 1 comes from question 1, added when Button7 opened question 2.
  EXPECT_EQ(run_.correctCount, 1);
  EXPECT_TRUE(TApplication::Instance()->Terminated());
}

TEST_F(MainFormTest, EveryWayOutEndsTheProgramAndShowsTheTaskbar) {
  WriteTest("t.tst", TestFileText("2", {kThree[0], kThree[1]}));
  // The steps call ui() only when they run, so each acts on the window that its own pass of the
  // loop has started.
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
         // Each pass presses Button7 first and then answers: the first press leaves the start
         // prompt, the second opens question 2, and the one after the loop ends the test.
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
    // A new recorder sets both counts to zero, so every way out is judged alone.
    taskbar_ = RecordingTaskbar{};
    run_ = TTestRun{};
    Start();
    EXPECT_EQ(taskbar_.hides, 1);
    way();
    EXPECT_TRUE(TApplication::Instance()->Terminated());
    EXPECT_EQ(taskbar_.shows, 0);  // shown when the main window is destroyed
    // The result window refers to the main window, so it is destroyed first, in the same order as
    // in main().
    form2_.reset();
    form1_.reset();
    EXPECT_EQ(taskbar_.shows, 1);
    // Cleans up between the ways out. The test framework calls TearDown once more after the body,
    // so it must bear repeated calls. The dialog service is then installed again for the next
    // pass.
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
  // The focus is put on the name field so that its move to the class field is visible. It goes
  // there although the class is filled in and the name is what is missing.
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
  // Still the one box from before: two blanks were accepted as a name without a new message.
  EXPECT_EQ(dialogs_.Boxes().size(), 1u);
  EXPECT_TRUE(ui().Label21->isVisible());
}

TEST_F(MainFormTest, ConversionErrorsStopTheStep) {
  WriteTest("t.tst", TestFileText("3", {kThree[0],
                                        {"Второй", "3", "4", "x", "Times New Roman"},
                                        kThree[2]}));
  Start();
  ToStartPrompt();
  Click(ui().Button7);
  Click(Radio(2));
  // The press fails halfway. The font name is already applied, while the text, the number, the
  // expected answer and the options still belong to question 1.
  Click(ui().Button7);  // "FS" of question 2 is not a number
  EXPECT_EQ(ErrorTexts(), std::vector<QString>{"'x' is not a valid integer value."});
  EXPECT_EQ(dialogs_.Boxes().back().title, U("Тестер"));
  EXPECT_EQ(MemoLines()[1], U("Сколько будет 2+2?"));  // previous contents, new face
  EXPECT_EQ(ui().Memo1->font().family(), "Times New Roman");
  EXPECT_EQ(ui().Label17->text(), "1");
  EXPECT_EQ(run_.correctAnswer, "2");
  EXPECT_TRUE(ui().Button7->isEnabled());
  EXPECT_TRUE(Radio(2)->isChecked());
  EXPECT_EQ(OptionsVisible(), std::vector<bool>(5, true));
  // The counter had moved on before the error, so this press asks for question 3 and not for
  // question 2 again.
  Click(ui().Button7);  // goes on to question 3; question 2 is skipped
  EXPECT_EQ(ui().Label17->text(), "3");
  EXPECT_EQ(ErrorTexts().size(), 1u);

  // A bad "Aq" fails every press and "Завершить" too.
  form1_.reset();
  // The earlier error box must go, or it would be counted among the three expected below.
  dialogs_.Clear();
  run_ = TTestRun{};
  WriteTest("t.tst", TestFileText("abc", {kThree[0]}));
  Start();
  ToStartPrompt();
  Click(ui().Button7);
  Click(ui().Button7);
  Click(ui().Button6);
  EXPECT_EQ(ErrorTexts(), std::vector<QString>(3, "'abc' is not a valid integer value."));
  // Two presses of Button7 raised the counter to 2 although both failed; the failed press of
  // Button6 did not touch it.
  EXPECT_EQ(run_.questionCounter, 2);
  EXPECT_TRUE(form1_->isVisible());
}

#ifdef QUOR_HAVE_TSTTOOL
// The fields as authors encrypt them and the key file beside the program, as in a real kit.
TEST_F(MainFormTest, EncryptedFieldsWithTheKeyFileBesideTheProgram) {
  // The fixed seed makes the keys the same on every run. The engine is held by a shared pointer so
  // that copies of the callable draw from one sequence instead of repeating it.
  auto engine = std::make_shared<std::mt19937_64>(20240917);
  const tsttool::TKeyPair keys = tsttool::GenerateKeyPair([engine] { return (*engine)(); });
  auto field = [&](const char* utf8) {
    // The text is converted to ANSI before it is encrypted, the same encoding as the rest of the
    // file.
    return tsttool::EncryptTestField(Utf8ToAnsi(utf8), keys.authorKey);
  };
  // Just the question text and the right answer are encrypted; font, size and option count stay
  // readable in the file.
  const std::string file = Utf8ToAnsi("[Global]\r\nName=Шифр\r\nAq=1\r\n[Ques1]\r\nQ=") +
                           field("Первая строка\r\n1) да  2) нет  3) не знаю") +
                           "\r\nFN=Arial\r\nFS=12\r\nAv=3\r\nCa=" + field("2") + "\r\n";
  WriteTest("s.tst", file);

  // Without the key file the question step stops with the key's message.
  Start(1024, 768, false);
  ToStartPrompt();
  Click(ui().Button7);
  ASSERT_EQ(ErrorTexts().size(), 1u);
  EXPECT_TRUE(ErrorTexts()[0].contains("tester.key")) << ErrorTexts()[0].toStdString();
  // The failed step leaves the number at 0 and the button enabled, so the pupil stays at the start
  // prompt and can press again.
  EXPECT_EQ(ui().Label17->text(), "0");
  EXPECT_TRUE(ui().Button7->isEnabled());

  form1_.reset();
  run_ = TTestRun{};
  dialogs_.Clear();
  // Fields are encrypted with the author key, and the program gets the tester key of the same
  // pair; a key from another pair would not fit.
  SaveTesterKey(ProgramDir() + kTesterKeyFileName, keys.testerKey);
  Start(1024, 768, false);
  ToStartPrompt();
  Click(ui().Button7);
  EXPECT_TRUE(ErrorTexts().empty());
  // The line break inside the encrypted text survives decryption and splits the memo into lines as
  // "%n" does in a plain field.
  EXPECT_EQ(MemoLines(), (QStringList{"", U("Первая строка"), U("1) да  2) нет  3) не знаю")}));
  Click(Radio(2));
  EXPECT_EQ(run_.correctAnswer, "2");
  EXPECT_EQ(run_.answerCorrect, 1);
}
#endif

}  // namespace
}  // namespace quor::testing
