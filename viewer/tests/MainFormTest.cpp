/*
 * Drives the real viewer window with simulated keys and clicks over an in-memory table, then
 * checks the grid, the detail panel, the filter text and the error boxes. The window is given a
 * factory that fills the table from kRows, so no results file is needed. The form owns that table
 * while the fixture keeps a plain pointer to it, valid only as long as the form lives. Message
 * boxes go to a scripted service shared by the whole test binary, so it is cleared before a window
 * is built for a new test.
 */
#include "viewer/MainForm.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QHeaderView>
#include <QKeyEvent>
#include <QTableView>
#include <QTest>
#include <QToolButton>

#include "platform/db/DataSet.h"
#include "platform/db/Fields.h"
#include "platform/forms/DBGrid.h"
#include "platform/forms/DBNavigator.h"
#include "platform/forms/DBText.h"
#include "platform/forms/Dialogs.h"
#include "platform/forms/QtAnsi.h"
#include "platform/forms/tests/QStringPrint.h"
#include "platform/rtl/Exceptions.h"
#include "platform/rtl/Strings.h"
#include "ui_MainForm.h"
#include "viewer/tests/ResultsDataSet.h"

namespace quor::testing {

extern TScriptedDialogService g_dialogs;

namespace {

// The rows are picked for the filters. Four names begin with a capital "И", three of them with
// "Ив" and two with "Ива"; "иванова" differs only in case; two names hold a quote. Classes 9А and
// 9Б make four rows for "9", and 11Б makes two for "11". The expected names below follow this
// order.
const std::vector<TResultRow> kRows = {
    {"9А", "Иванов Иван", "Дроби", "Математика", "Сложение дробей", "010", 9, "5  ( Отлично )", "18.12.2026"},
    {"9А", "Ивашкин Пётр", "Дроби", "Математика", "Сложение дробей", "010", 7, "4  ( Хорошо )", "18.12.2026"},
    {"9Б", "Ивлев Антон", "Столицы", "География", "Европа", "12", 5, "3  ( Удовлетворительно )", "19.12.2026"},
    {"9Б", "Игнатьев Олег", "Столицы", "География", "Европа", "12", 12, "5  ( Отлично )", "19.12.2026"},
    {"10А", "иванова Мария", "Падежи", "Русский язык", "Имя существительное", "8", 8, "5  ( Отлично )", "20.12.2026"},
    {"10А", "O'Neil Sean", "Падежи", "Русский язык", "Имя существительное", "8", 2, "2  ( Неудовлетворительно )", "20.12.2026"},
    {"11Б", "O'Brien Kate", "Законы Ньютона", "Физика", "Механика", "5", 3, "3  ( Удовлетворительно )", "20.12.2026"},
    {"11Б", "Петров Илья", "Законы Ньютона", "Физика", "Механика", "5", 4, "4  ( Хорошо )", "20.12.2026"},
};

QString U(const char* s) { return QString::fromUtf8(s); }

// The window's table: the form owns it, the test keeps a view of it and learns how the window
// left it when it goes.
struct TTestResults : TResultsTable {
  // The flag behind closedAtEnd is written in the destructor, so it must outlive the form that
  // owns this object.
  explicit TTestResults(std::unique_ptr<TResultsDataSet> table, bool* closedAtEnd = nullptr)
      : ds(std::move(table)), closedAtEnd(closedAtEnd) {}
  // The body runs before ds is destroyed, so this sees the state in which the window left the
  // table.
  ~TTestResults() override {
    if (closedAtEnd) *closedAtEnd = !ds->Active();
  }
  TDataSet& Table() override { return *ds; }
  std::unique_ptr<TResultsDataSet> ds;
  bool* closedAtEnd;
};

// A table whose opening fails as the engine's does for a missing file.
class TMissingFileTable : public TResultsDataSet {
 public:
  static constexpr const char* kMessage = "TQuorDatabase.SetConnected - File \"/prog/Results.qdb\" doesn't exist.";
 protected:
  void InternalOpen() override { throw Exception(kMessage); }
};

class ViewerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_dialogs.Clear();
    Create(ftString);
  }
  // Builds the window over a fresh table whose CLASS field has the given type. The old form goes
  // first: a plain assignment would destroy it after the new one was built, and its table would
  // then write closedAtEnd late. The factory runs inside the form's constructor, so ds and
  // programDir are set by the time make_unique returns.
  void Create(TFieldType classType) {
    form.reset();
    form = std::make_unique<TForm1>("/prog/", [this, classType](const std::string& dir) {
      programDir = dir;
      auto r = std::make_unique<TTestResults>(std::make_unique<TResultsDataSet>(classType), &closedAtEnd);
      r->ds->Fill(kRows);
      ds = r->ds.get();
      return r;
    });
    form->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
  }
  Ui::TForm1& ui() { return form->Ui(); }
  // The names the grid shows, top to bottom.
  QStringList Names() {
    TDBGridModel& m = ui().DBGrid1->Model();
    QStringList out;
    for (int r = 0; r < m.rowCount(); ++r) out << m.index(r, 1).data().toString();
    return out;
  }
  // One key press as typed on the keyboard, any letter.
  void Type(const QString& text) {
    for (QChar c : text) {
      QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString(c));
      QApplication::sendEvent(ui().Edit1, &press);
      QKeyEvent release(QEvent::KeyRelease, Qt::Key_unknown, Qt::NoModifier, QString(c));
      QApplication::sendEvent(ui().Edit1, &release);
    }
  }
  void Backspace() { QTest::keyClick(ui().Edit1, Qt::Key_Backspace); }
  // Order of the result: class, name, test, subject, estimation, date. Index 1 is therefore the
  // name, which the tests use to tell records apart.
  QStringList Detail() {
    QStringList out;
    for (TDBText* t : {ui().DBText1, ui().DBText2, ui().DBText3, ui().DBText4, ui().DBText5, ui().DBText6})
      out << t->text();
    return out;
  }
  std::string Filter() { return AnsiToUtf8(ds->Filter()); }

  std::unique_ptr<TForm1> form;
  // Belongs to the form through its results object; resetting the form makes this pointer invalid.
  TResultsDataSet* ds = nullptr;
  std::string programDir;
  bool closedAtEnd = false;
};

QStringList AllNames() {
  QStringList out;
  for (const TResultRow& r : kRows) out << U(r.name.c_str());
  return out;
}

TEST_F(ViewerTest, StartsWithEveryRecordInTheDesignedWindow) {
  EXPECT_EQ(programDir, "/prog/");
  EXPECT_EQ(form->windowTitle(), U("Результаты"));
  EXPECT_EQ(form->size(), QSize(709, 480));
  // Equal minimum and maximum sizes are how a fixed-size widget shows itself.
  EXPECT_EQ(form->minimumSize(), form->maximumSize());
  EXPECT_FALSE(form->windowFlags() & Qt::WindowMaximizeButtonHint);
  const std::pair<QWidget*, QRect> designed[] = {
      {ui().DBGrid1, {8, 31, 697, 300}},       {ui().DBNavigator1, {491, 338, 200, 20}},
      {ui().GroupBox2, {10, 335, 305, 137}},   {ui().GroupBox1, {324, 363, 377, 78}},
      {ui().Button1, {477, 448, 75, 25}},      {ui().Edit1, {167, 17, 198, 21}},
      {ui().Button2, {232, 44, 75, 25}},       {ui().RadioButton6, {90, 52, 70, 17}},
      {ui().DBText6, {70, 118, 230, 17}},
  };
  for (const auto& [w, rect] : designed) EXPECT_EQ(w->geometry(), rect) << w->objectName().toStdString();
  EXPECT_TRUE(ui().RadioButton2->isChecked());

  ASSERT_TRUE(ds->Active());
  EXPECT_FALSE(ds->Filtered());
  EXPECT_EQ(Names(), AllNames());
  TDBGridModel& m = ui().DBGrid1->Model();
  const std::pair<const char*, int> columns[] = {{"Класс", 40},   {"Ф.И.О.", 95},   {"Тест", 95},
                                                 {"Предмет", 95}, {"Тема", 95},     {"Вопросов", 55},
                                                 {"Ответов", 50}, {"Оценка", 70},   {"Дата", 60}};
  ASSERT_EQ(m.columnCount(), 9);
  for (int c = 0; c < 9; ++c) {
    EXPECT_EQ(m.headerData(c, Qt::Horizontal).toString(), U(columns[c].first));
    EXPECT_EQ(ui().DBGrid1->View()->horizontalHeader()->sectionSize(c), columns[c].second);
  }
  // COUNT is text and keeps its leading zero, unlike the whole number in the next column.
  EXPECT_EQ(m.index(0, 5).data().toString(), "010");  // the question count as stored
  EXPECT_EQ(m.index(0, 6).data().toString(), "9");
  EXPECT_EQ(Detail(), (QStringList{U("9А"), U("Иванов Иван"), U("Дроби"), U("Математика"),
                                   U("5  ( Отлично )"), "18.12.2026"}));
  const std::pair<TNavigateBtn, const char*> hints[] = {
      {nbFirst, "Начало"}, {nbPrior, "Назад"}, {nbNext, "Вперёд"}, {nbLast, "Конец"}};
  for (const auto& [b, hint] : hints) EXPECT_EQ(ui().DBNavigator1->Button(b)->toolTip(), U(hint));
  EXPECT_TRUE(g_dialogs.Boxes().empty());
}

TEST_F(ViewerTest, TypingNarrowsAtEachKeyAndOchistitShowsAll) {
  struct Step { const char* typed; const char* filter; QStringList names; };
  // The steps build on each other: the letters add up to "Ива" in the same field, and the list
  // shrinks from four names to three and then two.
  const Step steps[] = {
      {"И", "Name='И*'", {U("Иванов Иван"), U("Ивашкин Пётр"), U("Ивлев Антон"), U("Игнатьев Олег")}},
      {"в", "Name='Ив*'", {U("Иванов Иван"), U("Ивашкин Пётр"), U("Ивлев Антон")}},
      {"а", "Name='Ива*'", {U("Иванов Иван"), U("Ивашкин Пётр")}},  // not "иванова": case counts
  };
  for (const Step& s : steps) {
    Type(U(s.typed));
    EXPECT_EQ(Filter(), s.filter);
    EXPECT_TRUE(ds->Filtered());
    EXPECT_EQ(Names(), s.names) << s.typed;
  }
  // Leaves "Ив", so the third name comes back: deleting widens the list just as typing narrows it.
  Backspace();
  EXPECT_EQ(Names().size(), 3);

  QTest::mouseClick(ui().Button2, Qt::LeftButton);  // "Очистить"
  EXPECT_TRUE(ui().Edit1->text().isEmpty());
  EXPECT_FALSE(ds->Filtered());
  EXPECT_EQ(Names(), AllNames());
  EXPECT_TRUE(g_dialogs.Boxes().empty());
}

// Edit1Change switches the filter on twice when there is text, and the count expects two reads for
// it. Clearing may add just one, for a total of 3, before the filter is dropped. The filter text
// remains as Name='*' although it no longer applies.
TEST_F(ViewerTest, FilterIsReadTwiceWithTextAndOnceThenDroppedWithout) {
  ui().Edit1->setText("O");  // set by the program counts as a change too
  EXPECT_EQ(ds->FilterReads, 2);
  EXPECT_EQ(Names(), (QStringList{"O'Neil Sean", "O'Brien Kate"}));
  ui().Edit1->clear();
  EXPECT_EQ(ds->FilterReads, 3);
  EXPECT_EQ(Filter(), "Name='*'");
  EXPECT_FALSE(ds->Filtered());
}

TEST_F(ViewerTest, TypedQuoteStaysPartOfTheValue) {
  Type("O'Ne");
  EXPECT_EQ(Filter(), "Name='O''Ne*'");
  EXPECT_EQ(Names(), QStringList{"O'Neil Sean"});
  // Each typed quote is doubled, so the two in the middle become four and the closing quote of the
  // value is still the one the window adds. No name matches the long value, hence an empty list
  // and no error box.
  Type("' or ''='");  // cannot break out of the quoted value
  EXPECT_EQ(Filter(), "Name='O''Ne'' or ''''=''*'");
  EXPECT_TRUE(Names().isEmpty());
  EXPECT_TRUE(g_dialogs.Boxes().empty());
}

TEST_F(ViewerTest, AnotherFieldChoiceTakesEffectAtTheNextChange) {
  Type("5");
  EXPECT_TRUE(Names().isEmpty());  // no name begins with 5
  // The click leaves the text alone, so the old Name filter stays in force. Only after the field
  // has been emptied and "5" typed again is the new field read, and three estimations begin with
  // 5.
  QTest::mouseClick(ui().RadioButton5, Qt::LeftButton);  // "Оценка"
  ASSERT_TRUE(ui().RadioButton5->isChecked());
  EXPECT_EQ(Filter(), "Name='5*'");
  EXPECT_TRUE(Names().isEmpty());
  Backspace();
  EXPECT_FALSE(ds->Filtered());
  EXPECT_EQ(Names(), AllNames());
  Type("5");
  EXPECT_EQ(Filter(), "Estimation='5*'");
  EXPECT_EQ(Names(), (QStringList{U("Иванов Иван"), U("Игнатьев Олег"), U("иванова Мария")}));

  // Every choice writes its own field word.
  const std::pair<QRadioButton*, const char*> words[] = {
      {ui().RadioButton1, "Class='1*'"}, {ui().RadioButton2, "Name='1*'"},
      {ui().RadioButton3, "Test='1*'"},  {ui().RadioButton4, "Subject='1*'"},
      {ui().RadioButton5, "Estimation='1*'"}, {ui().RadioButton6, "Date='1*'"}};
  for (const auto& [button, filter] : words) {
    button->setChecked(true);
    ui().Edit1->setText("1");
    EXPECT_EQ(Filter(), filter);
    // Without clearing, the next setText("1") would set the same text, emit no change and leave
    // the previous field's filter in place.
    ui().Edit1->clear();
  }
  ui().RadioButton1->setChecked(true);
  ui().Edit1->setText("11");
  EXPECT_EQ(Names(), (QStringList{"O'Brien Kate", U("Петров Илья")}));
}

TEST_F(ViewerTest, DetailPanelFollowsTheCurrentRecord) {
  QTest::mouseClick(ui().DBNavigator1->Button(nbNext), Qt::LeftButton);
  EXPECT_EQ(Detail()[1], U("Ивашкин Пётр"));
  QTest::mouseClick(ui().DBNavigator1->Button(nbLast), Qt::LeftButton);
  EXPECT_EQ(Detail(), (QStringList{U("11Б"), U("Петров Илья"), U("Законы Ньютона"), U("Физика"),
                                   U("4  ( Хорошо )"), "20.12.2026"}));
  QTableView* view = ui().DBGrid1->View();
  // visualRect gives coordinates of the viewport, so the click goes there and not to the view. Row
  // 2 of the model counts from 0 and is record 3 for RecNo, which counts from 1.
  QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, view->visualRect(view->model()->index(2, 0)).center());
  EXPECT_EQ(Detail()[1], U("Ивлев Антон"));
  EXPECT_EQ(ds->RecNo(), 3);
  // Filtering moves to the first record that passes, and the panel goes with it.
  ui().RadioButton4->setChecked(true);
  Type(U("Физ"));
  EXPECT_EQ(Detail()[1], "O'Brien Kate");
  // The field now holds "Физx", which no subject begins with, so there is no current record and
  // the six texts go blank.
  Type("x");
  EXPECT_EQ(Detail(), (QStringList{"", "", "", "", "", ""}));  // nothing passes
}

TEST_F(ViewerTest, RejectedFilterGoesToTheErrorBoxAndTheWindowGoesOn) {
  // Replaces the window that SetUp made with a text CLASS field. With whole numbers "9" is a
  // usable filter value, but "9x" is not.
  Create(ftInteger);  // a table whose CLASS holds whole numbers
  ui().RadioButton1->setChecked(true);
  Type("9");
  EXPECT_EQ(Names().size(), 4);
  Type("x");
  // The exception leaves Edit1Change at the first call that raises, so one key press yields one
  // box. Clearing the text afterwards must bring all rows back without a second.
  ASSERT_EQ(g_dialogs.Boxes().size(), 1u);
  EXPECT_TRUE(g_dialogs.Boxes()[0].error);
  EXPECT_EQ(g_dialogs.Boxes()[0].title, U("Результаты"));
  EXPECT_TRUE(g_dialogs.Boxes()[0].text.contains("9x")) << g_dialogs.Boxes()[0].text.toStdString();
  QTest::mouseClick(ui().Button2, Qt::LeftButton);
  EXPECT_EQ(Names(), AllNames());
  EXPECT_EQ(g_dialogs.Boxes().size(), 1u);
}

TEST_F(ViewerTest, ExitClosesTheWindowAndTheTableWithIt) {
  // The button only closes the window, which hides it; the form object and its table live on. The
  // table is closed by the form's destructor, so the flag is cleared just before the reset to show
  // that it is set there.
  QTest::mouseClick(ui().Button1, Qt::LeftButton);
  EXPECT_FALSE(form->isVisible());
  closedAtEnd = false;
  form.reset();
  EXPECT_TRUE(closedAtEnd);
}

// Uses no fixture, since the windows are built directly with failing factories and are not shown.
// The constructor must not let the exception out: a single box tells the error, and the object
// stays usable.
TEST(ViewerStart, ATableThatCannotBeOpenedIsToldAndLeavesAnEmptyWindow) {
  struct Case {
    const char* what;
    TResultsTableFactory factory;
    bool hasTable;
  };
  const Case cases[] = {
      {"no table at all", [](const std::string&) -> std::unique_ptr<TResultsTable> {
         throw Exception("Error in TForm1 - no table for \"/prog/Results.qdb\"");
       }, false},
      {"a missing file",
       [](const std::string&) { return std::make_unique<TTestResults>(std::make_unique<TMissingFileTable>()); },
       true},
  };
  for (const Case& c : cases) {
    g_dialogs.Clear();
    TForm1 form("/prog/", c.factory);
    ASSERT_EQ(g_dialogs.Boxes().size(), 1u) << c.what;
    const auto& box = g_dialogs.Boxes()[0];
    EXPECT_TRUE(box.error);
    EXPECT_EQ(box.title, U("Результаты"));
    EXPECT_TRUE(box.text.contains("\"/prog/Results.qdb\"")) << box.text.toStdString();
    if (c.hasTable) {
      EXPECT_EQ(box.text.toStdString(), TMissingFileTable::kMessage);
    }
    // In the first case the factory raised before results_ was assigned, so there is no table. In
    // the second the table was attached before Open raised, so it is there but closed.
    EXPECT_EQ(form.Table() != nullptr, c.hasTable) << c.what;
    EXPECT_EQ(form.Ui().DBGrid1->Model().rowCount(), 0);
    EXPECT_EQ(form.Ui().DBText2->text(), "");
    // Without a table Edit1Change returns at once; with a closed one it still sets the filter.
    // Neither may add a box to the one from the start.
    form.Ui().Edit1->setText("x");  // the filter has nothing to work on
    form.Ui().Edit1->clear();
    EXPECT_EQ(g_dialogs.Boxes().size(), 1u) << c.what;
  }
}

}  // namespace
}  // namespace quor::testing
