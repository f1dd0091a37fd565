// The printed report from the statistics window over a real results file: a PDF that readers
// open, on as many A4 pages as the list needs, with what the window shows.
#include "viewer/ResultsReport.h"

#include <gtest/gtest.h>

#include <QChart>
#include <QChartView>
#include <QFile>
#include <QLabel>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTest>

#include "engine/dataset/tests/DatasetTestSupport.h"
#include "platform/db/DataSource.h"
#include "platform/forms/Dialogs.h"
#include "platform/rtl/Strings.h"
#include "viewer/StatsForm.h"
#include "viewer/stats/StatsSource.h"

namespace quor::testing {

extern TScriptedDialogService g_dialogs;

namespace {

QString U(const char* s) { return QString::fromUtf8(s); }

// Page objects of the file itself, so the count does not depend on a reader being installed.
int PdfPageCount(const QByteArray& pdf) {
  return static_cast<int>(QString::fromLatin1(pdf).count(QRegularExpression("/Type\\s*/Page(?![s\\w])")));
}

// The text of pages `first`..`last` (0: to the end), or a null string without poppler's reader.
QString PdfText(const QString& path, int first = 1, int last = 0) {
  const QString tool = QStandardPaths::findExecutable("pdftotext");
  if (tool.isEmpty()) return QString();
  QStringList args{"-f", QString::number(first)};
  if (last) args << "-l" << QString::number(last);
  QProcess p;
  p.start(tool, args << path << "-");
  p.waitForFinished(30000);
  return QString::fromUtf8(p.readAllStandardOutput());
}

class ResultsReportTest : public DatasetTest {
 protected:
  // A class of `pupils` who took a test of five questions: everyone answered the first right, and
  // pupil i as many of the next four as i % 5, choosing option 2 for each of the others.
  void MakeClass(int pupils, bool withAnswers) {
    g_dialogs.Clear();
    TQuorTable t;
    t.SetDatabaseName("Test");
    t.SetTableName("Test");
    t.SetAutoIndexes(true);
    for (const char* f : {"CLASS", "NAME", "TEST", "SUBJECT", "TOPIC", "COUNT"}) t.FieldDefs().Add(f, ftString, 100, false);
    t.FieldDefs().Add("TRUE_COUNT", ftInteger, 0, false);
    t.FieldDefs().Add("ESTIMATION", ftString, 40, false);
    t.FieldDefs().Add("DATE", ftString, 20, false);
    t.InternalCreateTable();
    t.Open();
    const char* const marks[] = {"2  ( Неудовлетворительно )", "2  ( Неудовлетворительно )",
                                 "3  ( Удовлетворительно )", "4  ( Хорошо )", "5  ( Отлично )"};
    for (int i = 1; i <= pupils; ++i) {
      AppendText(t, {{"CLASS", Utf8ToAnsi("9А")},
                     {"NAME", Utf8ToAnsi("Ученик ") + std::to_string(i)},
                     {"TEST", Utf8ToAnsi("Дроби")},
                     {"COUNT", "005"},
                     {"TRUE_COUNT", std::to_string(1 + i % 5)},
                     {"ESTIMATION", Utf8ToAnsi(marks[i % 5])},
                     {"DATE", "04.01.2027"}});
    }
    t.Close();
    if (!withAnswers) return;
    TQuorTable a;
    a.SetDatabaseName("Test");
    a.SetTableName(stats::kAnswersTable);
    stats::AddAnswersFieldDefs(a.FieldDefs());
    a.InternalCreateTable();
    a.Open();
    for (int i = 1; i <= pupils; ++i) {
      std::string text;
      for (int q = 1; q <= 5; ++q)
        text += (q > 1 ? ";" : "") + std::to_string(q) + (q == 1 || q - 1 <= i % 5 ? ":1+" : ":2-");
      stats::AppendAnswers(a, i, Utf8ToAnsi("Дроби.tst"), 5, *stats::ParseAnswers(text));
    }
    a.Close();
  }
  void OpenResults() {
    table_ = OpenTable("Test");
    source_.SetDataSet(table_.get());
  }
  QString Path(const char* name) const { return QString::fromStdString((dir_ / name).string()); }
  static QByteArray Read(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
  }

  RussianFormats russian_;
  std::unique_ptr<TQuorTable> table_;
  TDataSource source_;
};

// A class of 30: the choice, the figures, the charts and the item analysis on the first page, the
// list running onto the second.
TEST_F(ResultsReportTest, AClassOfThirtyIsTwoPagesOfFiguresChartsItemsAndTheList) {
  MakeClass(30, true);
  OpenResults();
  table_->SetFilter(Utf8ToAnsi("CLASS='9А*'"));
  table_->SetFiltered(true);
  TStatsForm form(&source_);
  form.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
  std::vector<QSizeF> chartSizes;
  for (QChartView* v : form.findChildren<QChartView*>()) chartSizes.push_back(v->chart()->size());
  ASSERT_EQ(chartSizes.size(), 2u);

  const QString path = Path("report.pdf");
  ASSERT_TRUE(form.WriteReport(path));
  const QByteArray pdf = Read(path);
  ASSERT_TRUE(pdf.startsWith("%PDF-"));
  EXPECT_TRUE(pdf.trimmed().endsWith("%%EOF"));
  EXPECT_EQ(PdfPageCount(pdf), 2);
  EXPECT_EQ(form.SaveNote()->text(), U("Отчёт записан в файл report.pdf, страниц: 2"));
  EXPECT_EQ(form.SaveNote()->toolTip(), path);
  // The window's charts were drawn at the page's size and given theirs back.
  size_t i = 0;
  for (QChartView* v : form.findChildren<QChartView*>()) EXPECT_EQ(v->chart()->size(), chartSizes[i++]);

  const QString first = PdfText(path, 1, 1);
  if (first.isNull()) GTEST_SKIP() << "pdftotext (poppler-utils) is not installed: the text is not checked";
  for (const char* expected :
       {"Результаты тестирования", "Класс: 9А", "Тест: Дроби", "Отбор: Класс начинается с «9А»", "Результатов: 30",
        "Доля верных ответов", "Анализ заданий: Дроби.tst", "Учеников: 30", "почти все ответили верно",
        "Выделены вопросы", "Список результатов (30)", "Ученик 1", "2 из 5", "3 ( Удовлетворительно )",
        "Страница 1 из 2"})
    EXPECT_TRUE(first.contains(U(expected))) << expected << "\n" << first.toStdString();
  const QString second = PdfText(path, 2, 2);
  for (const char* expected : {"Ф.И.О.", "Ученик 30", "Страница 2 из 2"})
    EXPECT_TRUE(second.contains(U(expected))) << expected << "\n" << second.toStdString();
  EXPECT_TRUE(g_dialogs.Boxes().empty());
}

// More results than a teacher would print by mistake are asked about first; the list then runs
// onto further pages, each with the table's header, and the footer counts them all.
TEST_F(ResultsReportTest, ALongListAsksFirstThenRunsOntoPagesWithItsHeaderOnEach) {
  const int pupils = TStatsForm::kLongReport + 1;
  MakeClass(pupils, false);
  OpenResults();
  TStatsForm form(&source_);
  const QString path = Path("all.pdf");
  g_dialogs.Answer(mrNo);
  EXPECT_FALSE(form.WriteReport(path));
  ASSERT_EQ(g_dialogs.Boxes().size(), 1u);
  EXPECT_TRUE(g_dialogs.Boxes()[0].text.startsWith(U("В отчёт войдут все показанные результаты: 1001")));
  EXPECT_FALSE(QFile::exists(path));

  g_dialogs.Answer(mrYes);
  ASSERT_TRUE(form.WriteReport(path));
  const QByteArray pdf = Read(path);
  ASSERT_TRUE(pdf.startsWith("%PDF-"));
  const int pages = PdfPageCount(pdf);
  EXPECT_GT(pages, 15);
  EXPECT_EQ(form.SaveNote()->text(), U("Отчёт записан в файл all.pdf, страниц: ") + QString::number(pages));

  const QString first = PdfText(path, 1, 1);
  if (first.isNull()) GTEST_SKIP() << "pdftotext (poppler-utils) is not installed: the text is not checked";
  EXPECT_TRUE(first.contains(U("Отбор: нет, все результаты базы")));
  EXPECT_TRUE(first.contains(U("В базе нет таблицы Answers")));
  EXPECT_TRUE(first.contains(U("Страница 1 из ") + QString::number(pages)));
  const QString last = PdfText(path, pages, pages);
  EXPECT_TRUE(last.contains(U("Ф.И.О.")));
  EXPECT_TRUE(last.contains(U("Ученик ") + QString::number(pupils)));
  EXPECT_TRUE(last.contains(U("Страница ") + QString::number(pages) + U(" из ") + QString::number(pages)));
}

}  // namespace
}  // namespace quor::testing
