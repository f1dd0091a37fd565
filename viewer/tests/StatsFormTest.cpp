// The statistics window over a real results file: it shows the figures, follows the filter, and
// reads the answers of table Answers only when it is there.
#include "viewer/StatsForm.h"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QFile>
#include <QFileInfo>
#include <QCoreApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QLabel>
#include <QTabWidget>
#include <QTableWidget>
#include <QTest>

#include "engine/dataset/tests/DatasetTestSupport.h"
#include "platform/db/DataSource.h"
#include "platform/forms/DBGrid.h"
#include "platform/forms/Dialogs.h"
#include "platform/rtl/Strings.h"
#include "viewer/stats/StatsSource.h"
#include "ui_MainForm.h"
#include "viewer/MainForm.h"

namespace quor::testing {

extern TScriptedDialogService g_dialogs;

namespace {

QString U(const char* s) { return QString::fromUtf8(s); }

class StatsFormTest : public DatasetTest {
 protected:
  void MakeResults(bool withAnswers) {
    g_dialogs.Clear();
    TQuorTable t;
    t.SetDatabaseName("Test");
    t.SetTableName("Test");
    t.SetAutoIndexes(true);
    for (const char* f : {"CLASS", "TEST", "COUNT", "ESTIMATION"}) t.FieldDefs().Add(f, ftString, 40, false);
    t.FieldDefs().Add("TRUE_COUNT", ftInteger, 0, false);
    t.FieldDefs().Add("DATE", ftString, 20, false);
    t.InternalCreateTable();
    t.Open();
    const std::tuple<const char*, int, const char*> rows[] = {
        {"9А", 3, "5  ( Отлично )"}, {"9А", 2, "4  ( Хорошо )"}, {"9А", 1, "3  ( Удовлетворительно )"},
        {"9А", 0, "2  ( Неудовлетворительно )"}, {"9Б", 3, "5  ( Отлично )"}};
    for (const auto& [klass, right, mark] : rows) {
      t.Append();
      t.FieldByName("CLASS")->SetAsString(Utf8ToAnsi(klass));
      t.FieldByName("TEST")->SetAsString(Utf8ToAnsi("Дроби"));
      t.FieldByName("COUNT")->SetAsString("003");
      t.FieldByName("TRUE_COUNT")->SetAsInteger(right);
      t.FieldByName("ESTIMATION")->SetAsString(Utf8ToAnsi(mark));
      t.FieldByName("DATE")->SetAsString("04.01.2027");
      t.Post();
    }
    t.Close();
    if (!withAnswers) return;
    TQuorTable a;
    a.SetDatabaseName("Test");
    a.SetTableName(stats::kAnswersTable);
    stats::AddAnswersFieldDefs(a.FieldDefs());
    a.InternalCreateTable();
    a.Open();
    const char* const answers[] = {"1:1+;2:2+;3:3+", "1:1+;2:2+;3:1-", "1:1+;2:3-;3:1-", "1:2-;2:3-;3:2-"};
    for (int i = 0; i < 4; ++i)
      stats::AppendAnswers(a, i + 1, Utf8ToAnsi("Дроби.tst"), 3, *stats::ParseAnswers(answers[i]));
    a.Close();
  }
  std::unique_ptr<TQuorTable> OpenResults() {
    auto t = std::make_unique<TQuorTable>();
    t->SetDatabaseName("Test");
    t->SetTableName("Test");
    t->SetReadOnly(true);
    t->Open();
    return t;
  }
  RussianFormats russian_;
};

TEST_F(StatsFormTest, ShowsTheFiguresAndFollowsTheFilter) {
  MakeResults(true);
  auto table = OpenResults();
  TDataSource source;
  source.SetDataSet(table.get());
  table->Next();
  TStatsForm form(&source);
  form.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
  EXPECT_EQ(form.windowTitle(), U("Статистика"));
  EXPECT_EQ(form.Summary()->text(),
            U("Результатов: 5; средняя оценка 3,80, медиана 4,0; верных ответов в среднем 60,0 %"));
  EXPECT_EQ(table->FieldByName("TRUE_COUNT")->AsInteger(), 2);  // the viewer's record stays current
  ASSERT_EQ(form.ClassTable()->rowCount(), 2);
  EXPECT_EQ(form.ClassTable()->item(0, 0)->text(), U("9А"));
  EXPECT_EQ(form.ClassTable()->item(0, 2)->text(), U("3,50"));
  EXPECT_EQ(form.ClassTable()->item(1, 3)->text(), "1");  // one «5» in 9Б

  // A filter keystroke in the viewer: the window follows without being told.
  table->SetFilter(Utf8ToAnsi("CLASS='9Б'"));
  table->SetFiltered(true);
  EXPECT_EQ(form.Stats().all.results, 5);  // once, when the viewer's keystroke is handled
  QCoreApplication::processEvents();
  EXPECT_EQ(form.Stats().all.results, 1);
  EXPECT_TRUE(form.Summary()->text().startsWith(U("Результатов: 1; средняя оценка 5,00")));
  table->SetFiltered(false);
  QCoreApplication::processEvents();
  EXPECT_EQ(form.Stats().all.results, 5);

  // The answers are read when their page is opened.
  EXPECT_TRUE(form.Items().empty());
  form.Tabs()->setCurrentIndex(form.Tabs()->count() - 1);
  ASSERT_TRUE(form.HasAnswersTable());
  ASSERT_EQ(form.TestChoice()->count(), 1);
  EXPECT_EQ(form.TestChoice()->currentText(), U("Дроби.tst (4)"));
  QTableWidget* items = form.ItemTable();
  ASSERT_EQ(items->rowCount(), 3);
  EXPECT_EQ(items->item(0, 1)->text(), U("3 из 4"));
  EXPECT_EQ(items->item(0, 2)->text(), U("75,0 %"));
  EXPECT_EQ(items->item(2, 3)->text(), U("1,00"));
  EXPECT_EQ(items->item(2, 4)->text(), U("1: 2, 2: 1"));
  // Filtered to 9Б, whose one result has no answers stored.
  table->SetFilter(Utf8ToAnsi("CLASS='9Б'"));
  table->SetFiltered(true);
  QCoreApplication::processEvents();
  EXPECT_EQ(items->rowCount(), 0);
  EXPECT_EQ(form.ItemNote()->text(), U("Среди показанных результатов нет сохранённых ответов."));
  EXPECT_TRUE(g_dialogs.Boxes().empty());
}

TEST_F(StatsFormTest, ADatabaseWithoutAnswersHasStatisticsOnly) {
  MakeResults(false);
  auto table = OpenResults();
  TDataSource source;
  source.SetDataSet(table.get());
  TStatsForm form(&source);
  form.Tabs()->setCurrentIndex(form.Tabs()->count() - 1);
  EXPECT_EQ(form.Stats().all.results, 5);
  EXPECT_FALSE(form.HasAnswersTable());
  EXPECT_TRUE(form.ItemNote()->text().startsWith(U("В базе нет таблицы Answers")));
  EXPECT_TRUE(g_dialogs.Boxes().empty());
  // A closed table: nothing shown, nothing raised.
  table->Close();
  QCoreApplication::processEvents();
  EXPECT_EQ(form.Stats().all.results, 0);
  EXPECT_EQ(form.Summary()->text(), U("Результатов: 0"));
}

// Table Answers is there but does not open (here: encrypted with a password the viewer lacks):
// the window says so instead of claiming the answers were never stored.
TEST_F(StatsFormTest, AnAnswersTableThatDoesNotOpenIsToldAsSuch) {
  MakeResults(false);
  {
    TQuorTable a;
    a.SetDatabaseName("Test");
    a.SetTableName(stats::kAnswersTable);
    a.SetEncrypted(true);
    a.SetPassword("secret");
    stats::AddAnswersFieldDefs(a.FieldDefs());
    a.InternalCreateTable();
  }
  auto table = OpenResults();
  TDataSource source;
  source.SetDataSet(table.get());
  TStatsForm form(&source);
  form.Tabs()->setCurrentIndex(form.Tabs()->count() - 1);
  EXPECT_FALSE(form.HasAnswersTable());
  EXPECT_TRUE(form.ItemNote()->text().startsWith(U("Ответы учеников не прочитаны: таблица Answers не открылась.")))
      << form.ItemNote()->text().toStdString();
  EXPECT_EQ(form.Stats().all.results, 5);
}

TEST_F(StatsFormTest, TheViewersButtonOpensTheWindowOverWhatTheViewerShows) {
  MakeResults(true);
  db_.reset();  // the viewer connects the file itself
  FinalizeEngine();
  TForm1 viewer(dir_.string() + "/");
  viewer.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&viewer));
  auto* button = viewer.findChild<QPushButton*>("StatsButton");
  ASSERT_NE(button, nullptr);
  EXPECT_EQ(button->text(), U("Статистика"));
  QTest::mouseClick(button, Qt::LeftButton);
  auto* stats = viewer.findChild<TStatsForm*>();
  ASSERT_NE(stats, nullptr);
  EXPECT_TRUE(stats->isVisible());
  EXPECT_EQ(stats->Stats().all.results, 5);
  // The teacher types a class into the viewer's filter.
  viewer.Ui().RadioButton1->setChecked(true);
  viewer.Ui().Edit1->setText(U("9Б"));
  QCoreApplication::processEvents();
  EXPECT_EQ(stats->Stats().all.results, 1);
  QTest::mouseClick(button, Qt::LeftButton);  // raised again, not made twice
  EXPECT_EQ(viewer.findChildren<TStatsForm*>().size(), 1);
  EXPECT_TRUE(g_dialogs.Boxes().empty()) << (g_dialogs.Boxes().empty() ? "" : g_dialogs.Boxes()[0].text.toStdString());
}

// Computing the figures must not scroll the teacher's grid: its top row and current row stay.
TEST_F(StatsFormTest, TheViewersGridStaysWhereItWasWhileTheWindowFollows) {
  MakeResults(false);
  {
    auto t = OpenTable("Test");
    for (int i = 0; i < 40; ++i) {
      t->Append();
      t->FieldByName("CLASS")->SetAsString("K" + std::to_string(i));
      t->FieldByName("COUNT")->SetAsString("4");
      t->FieldByName("TRUE_COUNT")->SetAsInteger(i % 5);
      t->Post();
    }
  }
  db_.reset();
  FinalizeEngine();
  TForm1 viewer(dir_.string() + "/");
  viewer.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&viewer));
  TDataSet* table = viewer.Table();
  ASSERT_NE(table, nullptr);
  table->First();
  for (int i = 0; i < 25; ++i) table->Next();  // the grid scrolled: the current record in its last row
  TDBGridModel& grid = viewer.Ui().DBGrid1->Model();
  const QString top = grid.index(0, 0).data().toString();
  const int row = grid.ActiveRow();
  ASSERT_GT(row, 0);
  QTest::mouseClick(viewer.findChild<QPushButton*>("StatsButton"), Qt::LeftButton);
  auto* stats = viewer.findChild<TStatsForm*>();
  ASSERT_NE(stats, nullptr);
  EXPECT_EQ(stats->Stats().all.results, 45);
  stats->Recompute();
  EXPECT_EQ(grid.index(0, 0).data().toString(), top);
  EXPECT_EQ(grid.ActiveRow(), row);
  EXPECT_EQ(table->FieldByName("CLASS")->AsString(), "K20");
  // The viewer's filter still reaches the window.
  viewer.Ui().RadioButton1->setChecked(true);
  viewer.Ui().Edit1->setText("K1");
  QCoreApplication::processEvents();
  EXPECT_EQ(stats->Stats().all.results, 11);  // K1, K10..K19
  EXPECT_TRUE(g_dialogs.Boxes().empty()) << (g_dialogs.Boxes().empty() ? "" : g_dialogs.Boxes()[0].text.toStdString());
}

// "Экспорт...": what the viewer shows, with its filter and in its order, as CSV for a spreadsheet
// of this locale, in the file the save dialog names.
TEST_F(StatsFormTest, ExportWritesWhatTheViewerShowsInItsOrder) {
  MakeResults(false);
  db_.reset();
  FinalizeEngine();
  QStringList suggested;
  QString answer;
  TStatsForm::SetSaveFileQuestion([&](QWidget*, const QString&, const QString& path, const QString&) {
    suggested << path;
    return answer;
  });
  struct RealDialogAfterwards {
    ~RealDialogAfterwards() { TStatsForm::SetSaveFileQuestion({}); }
  } restore;
  auto read = [](const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll().toStdString() : std::string("(missing)");
  };
  TForm1 viewer(dir_.string() + "/");
  QTest::mouseClick(viewer.findChild<QPushButton*>("StatsButton"), Qt::LeftButton);
  auto* stats = viewer.findChild<TStatsForm*>();
  ASSERT_NE(stats, nullptr);
  viewer.Ui().RadioButton1->setChecked(true);
  viewer.Ui().Edit1->setText(U("9А"));
  viewer.ColumnTitleClick(6);  // "Ответов", ascending
  QCoreApplication::processEvents();

  const QString base = QString::fromStdString((dir_ / "9А").string());
  answer = base;  // typed without a suffix
  QTest::mouseClick(stats->ExportButton(), Qt::LeftButton);
  ASSERT_EQ(suggested.size(), 1);
  EXPECT_TRUE(QFileInfo(suggested[0]).fileName().startsWith(U("Результаты 9А Дроби "))) << suggested[0].toStdString();
  EXPECT_TRUE(suggested[0].endsWith(".csv"));
  EXPECT_EQ(read(base + ".csv"),
            "\xEF\xBB\xBF"
            "Класс;Тест;Вопросов;Оценка;Оценка (число);Ответов;Дата;Дата (ISO)\r\n"
            "9А;Дроби;003;2  ( Неудовлетворительно );2;0;04.01.2027;2027-01-04\r\n"
            "9А;Дроби;003;3  ( Удовлетворительно );3;1;04.01.2027;2027-01-04\r\n"
            "9А;Дроби;003;4  ( Хорошо );4;2;04.01.2027;2027-01-04\r\n"
            "9А;Дроби;003;5  ( Отлично );5;3;04.01.2027;2027-01-04\r\n");
  EXPECT_EQ(stats->SaveNote()->text(), U("Записано результатов: 4, в файл 9А.csv"));
  EXPECT_EQ(suggested.size(), 1);

  // Every result, the class column turned round: the viewer's descending order is its own index.
  viewer.Ui().Button2->click();
  viewer.ColumnTitleClick(0);
  viewer.ColumnTitleClick(0);
  ASSERT_TRUE(stats->ExportCsv(base + ".csv"));
  const std::string all = read(base + ".csv");
  EXPECT_NE(all.find("(ISO)\r\n9Б;"), std::string::npos) << all;
  EXPECT_EQ(std::count(all.begin(), all.end(), '\n'), 6);

  // Cancelled: nothing written. A folder that is not there: the teacher is told, the file stays.
  answer.clear();
  QTest::mouseClick(stats->ExportButton(), Qt::LeftButton);
  EXPECT_EQ(read(base + ".csv"), all);
  EXPECT_TRUE(g_dialogs.Boxes().empty());
  EXPECT_FALSE(stats->ExportCsv(QString::fromStdString((dir_ / "missing" / "x.csv").string())));
  ASSERT_EQ(g_dialogs.Boxes().size(), 1u);
  EXPECT_TRUE(g_dialogs.Boxes()[0].text.startsWith(U("Список результатов не записан в файл ")));
  EXPECT_EQ(stats->SaveNote()->text(), U("Файл не записан."));
}

}  // namespace
}  // namespace quor::testing
