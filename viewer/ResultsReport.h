// The printed report of the results the viewer shows: what was chosen, the statistics with their
// charts, the item analysis of one test and the list of results, laid out on A4 pages with
// Russian headings and written as PDF by Qt's own writer.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <optional>
#include <utility>
#include <vector>

#include "viewer/stats/ItemAnalysis.h"
#include "viewer/stats/ResultStats.h"

QT_BEGIN_NAMESPACE
class QChart;
QT_END_NAMESPACE

namespace quor {

// One line of the list of results, as the viewer's grid shows it.
struct TReportedResult {
  QString klass, name, test, answers, mark, date;
};

struct TResultsReport {
  QString title;                                   // the document's heading
  std::vector<std::pair<QString, QString>> chosen;  // ("Класс", "9А"), ("Тест", ...), ("Отбор", ...)
  QString summary;                                 // the sentence of the statistics window
  stats::TResultStats stats;
  // Drawn side by side at the width of the page; not owned, and left as they were.
  std::vector<QChart*> charts;
  QString itemsHeading;                 // "Анализ заданий: Дроби.tst", or just "Анализ заданий"
  QString itemsNote;                    // how many pupils, or why there is no analysis
  std::optional<stats::TTestItems> items;
  std::vector<TReportedResult> results;
  QString created;                      // when the report was made, as the footer shows it
};

struct TPdfDocument {
  QByteArray bytes;
  int pages = 0;
};

// Lays the report out and writes it. Needs the application object (fonts, charts).
TPdfDocument RenderResultsReport(const TResultsReport& report);

// Texts the statistics window and the report share, so both say the same.
// The wrong answers of a question with how often each was chosen: "1: 2, без ответа: 1".
QString WrongChoicesText(const stats::TQuestionStats& q);
// "почти все ответили верно", "почти никто не ответил верно", or empty.
QString QuestionFlagText(const stats::TQuestionStats& q);
// "Учеников: 30; различение: ..." for the item analysis of one test.
QString ItemsNoteText(const stats::TTestItems& t);

}  // namespace quor
