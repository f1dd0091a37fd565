/*
 * Shows statistics of the records a data source currently presents, and saves them as CSV or as a
 * PDF report. Link turns dataset changes into one queued Recompute, which reads the rows through a
 * mirror dataset, keeps stats_ and shownIds_, and fills the charts and group tables. The item
 * analysis depends on those ids and is marked stale each time; ComputeItems redoes it when its
 * page is visible or a report is built. Export and report take the records from ShownDataSet in
 * the viewer's order and call ResetOrder when done, on failure too.
 */
#include "viewer/StatsForm.h"

#include <QBarCategoryAxis>
#include <QBarSeries>
#include <QBarSet>
#include <QChart>
#include <QChartView>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeySequence>
#include <QLabel>
#include <QPushButton>
#include <QShortcut>
#include <QStandardPaths>
#include <QTabWidget>
#include <QTableWidget>
#include <QValueAxis>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <map>
#include <unordered_set>

#include "engine/dataset/QuorTable.h"
#include "platform/db/DataSet.h"
#include "platform/db/DataSource.h"
#include "platform/db/Fields.h"
#include "platform/forms/Application.h"
#include "platform/forms/Dialogs.h"
#include "platform/rtl/DateUtils.h"
#include "platform/rtl/Exceptions.h"
#include "platform/rtl/Strings.h"
#include "platform/rtl/SysUtils.h"
#include "viewer/ResultsReport.h"
#include "viewer/stats/CsvExport.h"
#include "viewer/stats/StatsReport.h"
#include "viewer/stats/StatsSource.h"

namespace quor {

namespace {

QString U(const char* utf8) { return QString::fromUtf8(utf8); }
QString FromUtf8(const std::string& utf8) { return QString::fromStdString(utf8); }
QString FromAnsi(const std::string& ansi) { return QString::fromStdString(AnsiToUtf8(ansi)); }

// The table starts without rows; whoever fills it sets the row count first. It has no parent yet
// and gets one from the layout or tab widget it is added to.
QTableWidget* MakeTable(const QStringList& headers) {
  auto* t = new QTableWidget(0, static_cast<int>(headers.size()));
  t->setHorizontalHeaderLabels(headers);
  t->setEditTriggers(QAbstractItemView::NoEditTriggers);
  t->setSelectionBehavior(QAbstractItemView::SelectRows);
  t->verticalHeader()->setVisible(false);
  t->horizontalHeader()->setStretchLastSection(true);
  return t;
}

// The row must exist already. The table takes ownership of the item and deletes the one it
// replaces, so refilling needs no clearing.
void SetCell(QTableWidget* t, int row, int col, const QString& text, bool right = true) {
  auto* item = new QTableWidgetItem(text);
  item->setTextAlignment((right ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignVCenter);
  t->setItem(row, col, item);
}

// Hands back through the references the parts that change later: the bars, their labels and the
// value axis. The chart owns them and the view owns the chart, so the pointers are good only as
// long as the view lives.
QChartView* MakeChart(const QString& title, QBarSet*& set, QBarCategoryAxis*& categories, QValueAxis*& values,
                      const QStringList& names) {
  auto* chart = new QChart;
  chart->setTitle(title);
  chart->legend()->hide();
  chart->setAnimationOptions(QChart::NoAnimation);
  set = new QBarSet(title);
  set->setLabelColor(Qt::black);  // the theme's label colour is meant for inside the bar
  // One zero for each category, because Recompute only replaces values at existing indexes.
  for (qsizetype i = 0; i < names.size(); ++i) *set << 0;
  auto* series = new QBarSeries;
  series->append(set);
  series->setLabelsVisible(true);
  series->setLabelsPosition(QAbstractBarSeries::LabelsOutsideEnd);
  chart->addSeries(series);
  categories = new QBarCategoryAxis;
  categories->append(names);
  // An axis is added to the chart before the series is attached to it; attaching works only when
  // both belong to the same chart.
  chart->addAxis(categories, Qt::AlignBottom);
  series->attachAxis(categories);
  values = new QValueAxis;
  values->setLabelFormat("%d");
  values->setTickAnchor(0);
  values->setTickInterval(1);
  values->setRange(0, 1);
  values->setTickType(QValueAxis::TicksDynamic);
  chart->addAxis(values, Qt::AlignLeft);
  series->attachAxis(values);
  auto* view = new QChartView(chart);
  view->setRenderHint(QPainter::Antialiasing);
  return view;
}

// A value axis from 0 in whole steps (1, 2, 5, 10, 20, ...) that leaves room above the highest
// bar for its label. Of range and step the one that shrinks the tick count is set first: the axis
// would otherwise make a tick item for every old step across the new range.
void FitAxis(QValueAxis* axis, int highest) {
  // Tries 1, 2, 5, 10, 20 and so on until at most 5 whole steps fit below the highest bar. For 23,
  // steps 1 and 2 give 23 and 11, and 5 gives 4, so the step is 5 and the top 25. For 60 the step
  // is 20 and the top 80. The break leaves only the inner loop; the outer condition then ends the
  // search.
  int step = 1;
  for (int magnitude = 1; highest / step > 5; magnitude *= 10)
    for (int s : {1, 2, 5})
      if (highest / (step = s * magnitude) <= 5) break;
  // One step more than fits, so the top is always above the bar: 10 with step 2 gives 12, and 0
  // gives 1, never an empty range.
  const int top = (highest / step + 1) * step;
  if (step > axis->tickInterval()) {
    axis->setTickInterval(step);
    axis->setRange(0, top);
  } else {
    axis->setRange(0, top);
    axis->setTickInterval(step);
  }
}

}  // namespace

// Follows the data source: a change of the records shown recomputes; scrolling does not. One
// filter change sends the dataset's change several times, so the figures are computed once, when
// the event loop is reached again.
class TStatsForm::Link : public TDataLink {
 public:
  explicit Link(TStatsForm* form) : form_(form) {}

 protected:
  void ActiveChanged() override { form_->ScheduleRecompute(); }
  void DataSetChanged() override { form_->ScheduleRecompute(); }
  void DataSetScrolled(int) override {}
  void RecordChanged(TField*) override {}

 private:
  // The form owns the link and detaches it in its destructor, so the pointer stays valid for as
  // long as notifications can arrive.
  TStatsForm* form_;
};

TStatsForm::TStatsForm(TDataSource* results, QWidget* parent)
    : QWidget(parent, Qt::Window), results_(results), link_(std::make_unique<Link>(this)) {
  setWindowTitle(U("Статистика"));
  resize(780, 560);
  auto* layout = new QVBoxLayout(this);
  summary_ = new QLabel;
  summary_->setWordWrap(true);
  layout->addWidget(summary_);
  tabs_ = new QTabWidget;
  layout->addWidget(tabs_, 1);

  auto* charts = new QWidget;
  auto* chartRow = new QHBoxLayout(charts);
  // Not kept in the form: the labels of the bands never change, unlike those of the marks, which
  // carry percentages.
  QBarCategoryAxis* shareAxis = nullptr;
  markChart_ = MakeChart(U("Оценки"), markSet_, markAxis_, markValues_, {"2", "3", "4", "5"});
  chartRow->addWidget(markChart_);
  QStringList bands;
  // Each band is labelled with its lower edge in percent: with 10 buckets, bucket 3 is "30".
  for (int b = 0; b < stats::kShareBuckets; ++b) bands << QString::number(b * 100 / stats::kShareBuckets);
  shareChart_ = MakeChart(U("Доля верных ответов, % (полосы по 10 %)"), shareSet_, shareAxis, shareValues_, bands);
  chartRow->addWidget(shareChart_);
  tabs_->addTab(charts, U("Оценки"));

  // The order must match the columns ShowGroups writes: count, mean, then the marks from the
  // highest down.
  const QStringList groupHeaders = {U("Кол-во"), U("Средняя"), U("«5»"), U("«4»"), U("«3»"), U("«2»")};
  classTable_ = MakeTable(QStringList{U("Класс")} + groupHeaders);
  tabs_->addTab(classTable_, U("По классам"));
  testTable_ = MakeTable(QStringList{U("Тест")} + groupHeaders);
  tabs_->addTab(testTable_, U("По тестам"));

  auto* items = new QWidget;
  auto* itemLayout = new QVBoxLayout(items);
  auto* choiceRow = new QHBoxLayout;
  choiceRow->addWidget(new QLabel(U("Тест:")));
  testChoice_ = new QComboBox;
  testChoice_->setSizeAdjustPolicy(QComboBox::AdjustToContents);
  choiceRow->addWidget(testChoice_);
  choiceRow->addStretch(1);
  itemLayout->addLayout(choiceRow);
  itemNote_ = new QLabel;
  itemNote_->setWordWrap(true);
  itemLayout->addWidget(itemNote_);
  itemTable_ = MakeTable({U("Вопрос"), U("Верно"), U("Доля верных"), U("Различение"), U("Неверные ответы")});
  itemLayout->addWidget(itemTable_, 1);
  // This page must stay the last one: RecomputeItems recognises it by its position.
  tabs_->addTab(items, U("Анализ заданий"));

  auto* saveRow = new QHBoxLayout;
  // One line: the file's name, with the whole path in its tip.
  saveNote_ = new QLabel;
  saveRow->addWidget(saveNote_, 1);
  exportButton_ = new QPushButton(U("Экспорт..."));
  exportButton_->setObjectName("ExportButton");
  exportButton_->setToolTip(U("Записать показанные результаты в файл CSV для электронной таблицы (Ctrl+E)"));
  reportButton_ = new QPushButton(U("Отчёт..."));
  reportButton_->setObjectName("ReportButton");
  reportButton_->setToolTip(U("Составить отчёт для печати: статистика, анализ заданий и список результатов в файле "
                              "PDF (Ctrl+P)"));
  saveRow->addWidget(exportButton_);
  saveRow->addWidget(reportButton_);
  layout->addLayout(saveRow);
  connect(exportButton_, &QPushButton::clicked, this, [this] { RunHandler([this] { ExportClick(); }); });
  connect(reportButton_, &QPushButton::clicked, this, [this] { RunHandler([this] { ReportClick(); }); });
  // The shortcuts click the buttons instead of calling the handlers, so keyboard and mouse take
  // the same path.
  for (const auto& [key, button] : {std::pair{Qt::Key_E, exportButton_}, std::pair{Qt::Key_P, reportButton_}}) {
    auto* shortcut = new QShortcut(QKeySequence(Qt::CTRL | key), this);
    connect(shortcut, &QShortcut::activated, button, &QPushButton::click);
  }

  // The answers are read only when their page is looked at: they are the costly part.
  connect(tabs_, &QTabWidget::currentChanged, this, [this] { RecomputeItems(); });
  // The file name comes from the item's data, not from its text, which also shows a count. Marking
  // the items stale makes RecomputeItems read the answers again for the new choice. ComputeItems
  // blocks this signal while it refills the box.
  connect(testChoice_, &QComboBox::currentIndexChanged, this, [this] {
    chosenFile_ = Utf8ToAnsi(testChoice_->currentData().toString().toStdString());
    itemsStale_ = true;
    RecomputeItems();
  });
  // Attached only when every widget exists, because a recompute fills them all. The direct call
  // after it gives the window its first figures without waiting for a change.
  link_->SetDataSource(results_);
  Recompute();
}

TStatsForm::~TStatsForm() {
  // Detached first, so that no change of the viewer's dataset reaches the form while it is taken
  // apart.
  link_->SetDataSource(nullptr);
  CloseTables();
}

// Makes one attempt for each opening of the results: answersTried_ holds back further ones until
// CloseTables clears it. On return answers_ is either an open table or null.
void TStatsForm::OpenAnswers() {
  if (answersTried_) return;
  auto* table = results_ ? dynamic_cast<TQuorTable*>(results_->DataSet()) : nullptr;
  // Returns before answersTried_ is set, so results that are not open yet do not use up the
  // attempt.
  if (!table || !table->Active()) return;
  answersTried_ = true;
  // A results database without table Answers: statistics without item analysis.
  if (!stats::DatabaseHasTable(table->DatabaseName(), stats::kAnswersTable)) return;
  auto answers = std::make_unique<TQuorTable>();
  answers->SetDatabaseName(table->DatabaseName());
  answers->SetTableName(stats::kAnswersTable);
  answers->SetReadOnly(true);
  answers->SetPassword(table->Password());
  try {
    answers->Open();
  } catch (const Exception& e) {
    // Not passed on, since the other statistics do not need this table; ShowItems shows the
    // message in its place.
    answersError_ = e.Message();
    return;
  }
  // Stored only after a successful Open, so a non-null answers_ never stands for a table that
  // failed to open.
  answers_ = std::move(answers);
}

// Gives the dataset to walk for the records now shown: the mirror, or the viewer's own dataset if
// that cannot be mirrored, or null if nothing can be read now. The caller does not own it and must
// not keep it, as CloseTables may destroy the mirror. After a call with `inViewerOrder` the caller
// has to call ResetOrder.
TDataSet* TStatsForm::ShownDataSet(bool inViewerOrder) {
  TDataSet* ds = results_ ? results_->DataSet() : nullptr;
  if (!ds || !ds->Active()) {
    // Closed, perhaps to be opened anew: the tables of this window follow it.
    CloseTables();
    return nullptr;
  }
  // Open but in the middle of something else, such as an edit: there is nothing to walk now, but
  // the mirror and the answers stay open.
  if (ds->State() != dsBrowse) return nullptr;
  auto* table = dynamic_cast<TQuorTable*>(ds);
  // Another kind of dataset cannot be opened a second time here, so it is walked itself.
  if (!table) return ds;
  // A walk of the viewer's own dataset would centre its current record in the grid; a second
  // dataset on the same table with the same filter shows the same records without moving it.
  if (!mirror_) {
    auto mirror = std::make_unique<TQuorTable>();
    mirror->SetDatabaseName(table->DatabaseName());
    mirror->SetTableName(table->TableName());
    mirror->SetReadOnly(true);
    mirror->SetPassword(table->Password());
    try {
      mirror->Open();
    } catch (const Exception&) {
      // mirror_ stays null, so the next call tries to open it again.
      return ds;  // the grid may move, but the figures are right
    }
    mirror_ = std::move(mirror);
  }
  // The mirror keeps its settings between calls, so only differences are carried over. The switch
  // comes last, when options and expression are already in place.
  if (mirror_->FilterOptions() != table->FilterOptions()) mirror_->SetFilterOptions(table->FilterOptions());
  if (mirror_->Filter() != table->Filter()) mirror_->SetFilter(table->Filter());
  if (mirror_->Filtered() != table->Filtered()) mirror_->SetFiltered(table->Filtered());
  mirror_->CheckTableChanged();
  if (inViewerOrder) {
    // The indexes are the table's, shared by both datasets; the viewer's descending order is a
    // temporary index it made. One that cannot be opened leaves the record order.
    try {
      // The viewer's order is either a named index or a list of fields, and the name goes first.
      // With no name and the fields "NAME", the mirror gets "NAME"; with both empty it gets "" and
      // returns to record order. A name left on the mirror also leads to the second branch, even
      // if the field lists are equal.
      if (!table->IndexName().empty()) {
        if (mirror_->IndexName() != table->IndexName()) mirror_->SetIndexName(table->IndexName());
      } else if (!mirror_->IndexName().empty() || mirror_->IndexFieldNames() != table->IndexFieldNames()) {
        mirror_->SetIndexFieldNames(table->IndexFieldNames());
      }
    } catch (const Exception&) {
      ResetOrder();
    }
  }
  return mirror_.get();
}

// Back to record order, so that no index of the viewer's is held between two uses.
void TStatsForm::ResetOrder() {
  // Touches only the mirror. When ShownDataSet returned the viewer's own dataset, its order
  // belongs to the viewer and stays.
  if (mirror_ && mirror_->Active() && (!mirror_->IndexName().empty() || !mirror_->IndexFieldNames().empty()))
    mirror_->SetIndexFieldNames("");
}

std::vector<stats::TResultRow> TStatsForm::ShownRows() {
  // Statistics do not depend on the order of the records, so no index is requested. Without a
  // dataset the rows are empty and the figures become those of no results.
  TDataSet* ds = ShownDataSet(false);
  return ds ? stats::ReadResultRows(*ds) : std::vector<stats::TResultRow>{};
}

void TStatsForm::CloseTables() {
  for (std::unique_ptr<TQuorTable>* t : {&mirror_, &answers_}) {
    if (!*t) continue;
    // The destructor calls this, so no exception may get out; the table is released whether or not
    // it closed properly.
    try {
      (*t)->Close();
    } catch (...) {
    }
    t->reset();
  }
  // Lets OpenAnswers try again once the results are open, perhaps on a different database.
  answersTried_ = false;
  answersError_.clear();
}

void TStatsForm::ScheduleRecompute() {
  if (computing_ || recomputePending_) return;  // computing_: the walk's own notifications
  recomputePending_ = true;
  // With the form as context, Qt drops the queued call if the form is destroyed before the event
  // loop gets to it.
  QMetaObject::invokeMethod(
      this,
      [this] {
        // Cleared before the work, so that a failing Recompute does not block later requests.
        recomputePending_ = false;
        try {
          Recompute();
        } catch (...) {
          HandleApplicationException();  // the error box; the window shows the last figures
        }
      },
      Qt::QueuedConnection);
}

// Works in two stages. The rows are read and counted first, with computing_ set; only then are the
// widgets changed. If reading fails, stats_ has not been assigned and the window keeps its former
// figures.
void TStatsForm::Recompute() {
  if (computing_) return;
  // Walking the records can itself send dataset changes; ScheduleRecompute ignores them while this
  // is set. It must be cleared on the failing path too, or the window would never update again.
  computing_ = true;
  try {
    const std::vector<stats::TResultRow> rows = ShownRows();
    stats_ = stats::ComputeResultStats(rows);
    // Kept for ComputeItems, which picks the answers that belong to the results shown.
    shownIds_.clear();
    for (const stats::TResultRow& r : rows) shownIds_.push_back(r.recordId);
  } catch (...) {
    computing_ = false;
    throw;
  }
  computing_ = false;

  const stats::TMarkSummary& m = stats_.all;
  QString text = U("Результатов: ") + QString::number(m.results);
  // Mean and median are shown only if at least one result has a mark; the count is shown in any
  // case.
  if (m.marked)
    text += U("; средняя оценка ") + FromUtf8(stats::DecimalText(m.mean, 2)) + U(", медиана ") +
            FromUtf8(stats::DecimalText(m.median, 1));
  if (stats_.shareCounted) text += U("; верных ответов в среднем ") + FromUtf8(stats::PercentText(stats_.meanShare));
  summary_->setText(text);

  QStringList markNames;
  int highest = 0;
  for (int mark = stats::kMinMark; mark <= stats::kMaxMark; ++mark) {
    // Bars are indexed from the lowest mark, in the order of the categories the chart was made
    // with. A share of 0.4286 for mark 4 gives the label "4: 43%"; with no marks at all the label
    // is just "4".
    markSet_->replace(mark - stats::kMinMark, m.Count(mark));
    highest = std::max(highest, m.Count(mark));
    // Whole percents: the category label has the width of a bar.
    markNames << QString::number(mark) +
                     (m.marked ? ": " + QString::number(std::lround(m.Share(mark) * 100)) + "%" : QString());
  }
  markAxis_->setCategories(markNames);
  FitAxis(markValues_, highest);
  highest = 0;
  for (int b = 0; b < stats::kShareBuckets; ++b) {
    shareSet_->replace(b, stats_.shareBuckets[static_cast<size_t>(b)]);
    highest = std::max(highest, stats_.shareBuckets[static_cast<size_t>(b)]);
  }
  FitAxis(shareValues_, highest);
  ShowGroups(classTable_, stats_.byClass);
  ShowGroups(testTable_, stats_.byTest);
  // Set even when the item page is hidden. The call below then does nothing, and the flag makes
  // the page compute when it is opened.
  itemsStale_ = true;
  RecomputeItems();
}

void TStatsForm::ShowGroups(QTableWidget* table, const std::vector<stats::TGroupStats>& groups) {
  // Sets the exact number of rows, which also removes those left from a longer list.
  table->setRowCount(static_cast<int>(groups.size()));
  for (size_t i = 0; i < groups.size(); ++i) {
    const int row = static_cast<int>(i);
    const stats::TGroupStats& g = groups[i];
    SetCell(table, row, 0, g.key.empty() ? U("(не указан)") : FromAnsi(g.key), false);
    SetCell(table, row, 1, QString::number(g.marks.results));
    SetCell(table, row, 2, FromUtf8(stats::DecimalText(g.marks.mean, 2)));
    // With a highest mark of 5, mark 5 goes to column 3 and mark 2 to column 6, under the headings
    // set in the constructor.
    for (int mark = stats::kMaxMark; mark >= stats::kMinMark; --mark)
      SetCell(table, row, 3 + stats::kMaxMark - mark, QString::number(g.marks.Count(mark)));
  }
  table->resizeColumnsToContents();
  table->resizeRowsToContents();
}

void TStatsForm::RecomputeItems() {
  // Does nothing while the figures are current or another page is in front. itemsStale_ is left as
  // it is, so the work is put off and not lost.
  if (!itemsStale_ || tabs_->currentIndex() != tabs_->count() - 1) return;
  ComputeItems();
}

// Reads the answers of the results shown, settles which test is analysed, and refills the choice
// box and the table. BuildReport calls it directly, because a report needs the analysis even if
// its page was never opened.
void TStatsForm::ComputeItems() {
  itemsStale_ = false;
  OpenAnswers();
  items_.clear();
  std::vector<std::pair<std::string, int>> files;  // test file, results shown with answers
  if (answers_) {
    answers_->CheckTableChanged();
    // Limits the reading to the results that pass the viewer's filter.
    const std::unordered_set<int32_t> ids(shownIds_.begin(), shownIds_.end());
    // Only the chosen test's answers texts are read; the others give their file name.
    auto read = [&] {
      return stats::ReadAnswers(*answers_, &ids, [this](const std::string& f) { return f == chosenFile_; });
    };
    std::vector<stats::TAnswersRecord> records = read();
    // Every record counts here, also those whose answers text was not read. The map keeps the
    // files sorted by name, which becomes the order of the choice box.
    std::map<std::string, int> counts;
    for (const stats::TAnswersRecord& r : records) ++counts[r.testFile];
    files.assign(counts.begin(), counts.end());
    if (!files.empty() && !counts.count(chosenFile_)) {
      // The test chosen is not among the results shown: the one with the most results instead.
      chosenFile_ = std::max_element(files.begin(), files.end(), [](const auto& a, const auto& b) {
                      return a.second < b.second;
                    })->first;
      // The first reading fetched texts for the former choice. The lambda looks at chosenFile_ at
      // each call, so the second one fetches those of the new test. Of equally frequent tests the
      // first by name wins: with counts 5, 9 and 9 for a, b and c it is b.
      records = read();
    }
    items_ = stats::ComputeItemAnalysis(records);
  }
  {
    // Clearing and filling the box would otherwise emit currentIndexChanged, whose handler
    // overwrites chosenFile_ and calls back into this computation.
    const QSignalBlocker block(testChoice_);
    testChoice_->clear();
    for (const auto& [file, count] : files) {
      // The text carries the count for the reader; the data holds the bare file name, which the
      // handler in the constructor turns back into ANSI.
      testChoice_->addItem(FromAnsi(file) + " (" + QString::number(count) + ")", FromAnsi(file));
      if (file == chosenFile_) testChoice_->setCurrentIndex(testChoice_->count() - 1);
    }
  }
  ShowItems();
}

void TStatsForm::ShowItems() {
  // Emptied first, so that the early returns below leave a note and no rows of a former test.
  itemTable_->setRowCount(0);
  if (!answers_) {
    // answers_ is null both without the table and after a failed opening; the stored error tells
    // the two apart.
    itemNote_->setText(answersError_.empty()
                           ? U("В базе нет таблицы Answers: ответы учеников не сохранялись, анализ заданий недоступен.")
                           : U("Ответы учеников не прочитаны: таблица Answers не открылась. Остальная статистика от этого "
                               "не зависит.\n") + FromAnsi(answersError_));
    return;
  }
  if (items_.empty()) {
    itemNote_->setText(U("Среди показанных результатов нет сохранённых ответов."));
    return;
  }
  const stats::TTestItems& t = items_.front();
  itemNote_->setText(ItemsNoteText(t));
  itemTable_->setRowCount(static_cast<int>(t.questions.size()));
  for (size_t i = 0; i < t.questions.size(); ++i) {
    const stats::TQuestionStats& q = t.questions[i];
    const int row = static_cast<int>(i);
    SetCell(itemTable_, row, 0, QString::number(q.question));
    SetCell(itemTable_, row, 1, QString::number(q.right) + U(" из ") + QString::number(q.answered));
    SetCell(itemTable_, row, 2, FromUtf8(stats::PercentText(q.difficulty)));
    SetCell(itemTable_, row, 3, FromUtf8(stats::DecimalText(q.discrimination, 2)));
    QString wrong = WrongChoicesText(q);
    if (const QString flag = QuestionFlagText(q); !flag.isEmpty()) wrong += "  [" + flag + "]";
    SetCell(itemTable_, row, 4, wrong, false);
    // Colours every cell of the row, which works only after all five have been set: item() returns
    // null for a cell that has none. The report uses the same colour.
    if (q.tooEasy || q.tooHard)
      for (int c = 0; c < itemTable_->columnCount(); ++c) itemTable_->item(row, c)->setBackground(QColor(255, 236, 179));
  }
  itemTable_->resizeColumnsToContents();
  itemTable_->resizeRowsToContents();
}

// ---- export and report ------------------------------------------------------------------------

namespace {

// One for the whole program, shared by all statistics windows. While it is empty, AskSavePath
// opens Qt's file dialog.
TStatsForm::TSaveFileQuestion& SaveFileQuestion() {
  static TStatsForm::TSaveFileQuestion question;
  return question;
}

// The folder of the last file saved in this session, so the next one is saved beside it.
QString& LastSaveFolder() {
  static QString folder;
  return folder;
}

// The classes or tests shown, by name: one, a few, or the first few and how many more.
QString GroupNames(const std::vector<stats::TGroupStats>& groups) {
  constexpr size_t kNamed = 6;
  QStringList names;
  for (size_t i = 0; i < groups.size() && i < kNamed; ++i)
    names << (groups[i].key.empty() ? U("(не указан)") : FromAnsi(groups[i].key));
  QString text = names.join(", ");
  // With 8 groups, six are named and the text ends in "и ещё 2"; with 6 or fewer nothing is added.
  if (groups.size() > kNamed) text += U(" и ещё ") + QString::number(groups.size() - kNamed);
  return text;
}

// The viewer's filter in words: "Класс начинается с «9А»" for the one form its window writes,
// the expression itself for any other.
QString FilterInWords(const std::string& filter) {
  const size_t eq = filter.find('=');
  // The length test makes sure that the opening and the closing quote are two different
  // characters: A='' passes with an empty value, while A=' does not.
  if (eq != std::string::npos && eq > 0 && filter.size() >= eq + 3 && filter[eq + 1] == '\'' && filter.back() == '\'') {
    const std::string field = filter.substr(0, eq);
    std::string value;
    // A blank, a bracket or a comparison sign before the first '=' means a larger expression. In
    // CLASS<='9' the text before it is "CLASS<", so the filter is shown as written.
    bool plain = field.find_first_of(" \t<>()") == std::string::npos;
    // Runs from behind the opening quote to just before the closing one and turns a doubled quote
    // into one: 'A''B' gives A'B. In A='1' or B='2' the quote after 1 is followed by a blank, so
    // the form is not the simple one and the whole expression is returned.
    for (size_t i = eq + 2; plain && i + 1 < filter.size(); ++i) {
      value += filter[i];
      if (filter[i] == '\'') {
        if (filter[i + 1] != '\'') plain = false;  // a quote that ends the value early: another form
        ++i;
      }
    }
    if (plain) {
      // A star at the end means "begins with": CLASS='9*' gives the value 9 and the wording for a
      // prefix.
      const bool prefix = !value.empty() && value.back() == '*';
      if (prefix) value.pop_back();
      return FromAnsi(stats::RussianColumnTitle(field)) + (prefix ? U(" начинается с «") : U(" = «")) +
             FromAnsi(value) + U("»");
    }
  }
  return FromAnsi(filter);
}

// A null field, meaning the table has no such column, gives an empty text, so callers need not
// test for it.
QString FieldText(TField* f) { return f ? FromAnsi(stats::TrimBlanks(f->AsString())) : QString(); }

void NotWritten(const QString& path, const QString& what) {
  MessageDlg(what + U(" не записан в файл ") + QDir::toNativeSeparators(path) +
                 U(". Результаты в базе от этого не пострадали. Проверьте, что папка существует и открыта для "
                   "записи и что на диске есть место, и запишите файл ещё раз."),
             TMsgDlgType::mtError, mbOK);
}

}  // namespace

void TStatsForm::SetSaveFileQuestion(TSaveFileQuestion question) { SaveFileQuestion() = std::move(question); }

QString TStatsForm::SuggestedFileName(const QString& suffix) const {
  // A class or test goes into the name only if it is the single one shown and has a name. One
  // class 9А with several tests gives "Результаты 9А" and the date. A test called "1/2" appears as
  // "1_2".
  QString name = U("Результаты");
  if (stats_.byClass.size() == 1 && !stats_.byClass[0].key.empty()) name += " " + FromAnsi(stats_.byClass[0].key);
  if (stats_.byTest.size() == 1 && !stats_.byTest[0].key.empty()) name += " " + FromAnsi(stats_.byTest[0].key);
  name += " " + FromAnsi(FormatDateTime("yyyy-mm-dd", Now()));
  // Characters no file system of the school's machines takes in a name.
  for (QChar& c : name)
    if (QStringLiteral("/\\:*?\"<>|").contains(c) || c.unicode() < 32) c = '_';
  return name + suffix;
}

QString TStatsForm::AskSavePath(const QString& caption, const QString& suffix, const QString& filter) {
  QString folder = LastSaveFolder();
  // The folder may have gone since the last save, a removed drive for example, so it is checked
  // each time. Next come the documents folder and finally the home folder.
  if (folder.isEmpty() || !QFileInfo(folder).isDir())
    folder = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
  if (folder.isEmpty() || !QFileInfo(folder).isDir()) folder = QDir::homePath();
  const QString suggested = QDir(folder).filePath(SuggestedFileName(suffix));
  QString path = SaveFileQuestion() ? SaveFileQuestion()(this, caption, suggested, filter)
                                    : QFileDialog::getSaveFileName(this, caption, suggested, filter);
  // Empty means the question was cancelled; the callers then write nothing, and the remembered
  // folder stays.
  if (path.isEmpty()) return path;
  // Added only when the name has no extension: "9А" becomes "9А.csv", while "9А.txt" is kept as
  // typed.
  if (QFileInfo(path).suffix().isEmpty()) path += suffix;
  LastSaveFolder() = QFileInfo(path).absolutePath();
  return path;
}

void TStatsForm::ExportClick() {
  const QString path = AskSavePath(U("Экспорт результатов"), ".csv", U("Файлы CSV (*.csv)"));
  if (!path.isEmpty()) ExportCsv(path);
}

void TStatsForm::ReportClick() {
  const QString path = AskSavePath(U("Отчёт о результатах"), ".pdf", U("Документы PDF (*.pdf)"));
  if (!path.isEmpty()) WriteReport(path);
}

// Returns true only when the file has been written. Every other outcome leaves a note in the
// window or an exception.
bool TStatsForm::ExportCsv(const QString& path) {
  TDataSet* ds = ShownDataSet(true);
  if (!ds) {
    saveNote_->setText(U("Нечего записывать: результаты не открыты."));
    return false;
  }
  stats::TCsvOptions options;
  // Where the decimal separator is a comma, spreadsheets take ';' between values.
  options.separator = FormatSettings().DecimalSeparator == ',' ? ';' : ',';
  options.russianTitles = true;
  options.mark = true;
  options.isoDates = true;
  stats::TCsvText csv;
  // The outer try covers both attempts, including a failure of the second one inside the inner
  // handler, so the mirror's order is reset whichever of them throws.
  try {
    try {
      csv = stats::CsvOfDataSet(*ds, options);
    } catch (const stats::ENoMarkField&) {
      options.mark = false;  // a table of another writer without marks: the rest is still useful
      csv = stats::CsvOfDataSet(*ds, options);
    }
  } catch (...) {
    ResetOrder();
    throw;
  }
  ResetOrder();
  // The writer takes a narrow path, so the name is encoded the way Qt encodes file names on this
  // platform.
  if (!stats::WriteFileReplacing(QFile::encodeName(path).toStdString(), csv.text)) {
    saveNote_->setText(U("Файл не записан."));
    NotWritten(path, U("Список результатов"));
    return false;
  }
  saveNote_->setText(U("Записано результатов: ") + QString::number(csv.records) + U(", в файл ") +
                     QFileInfo(path).fileName());
  saveNote_->setToolTip(QDir::toNativeSeparators(path));
  return true;
}

// Collects everything the PDF needs. Both computations come first because the summary, the note
// and the charts are taken from the widgets they fill.
TResultsReport TStatsForm::BuildReport() {
  Recompute();
  ComputeItems();
  TResultsReport r;
  r.title = U("Результаты тестирования");
  if (stats_.all.results) {
    r.chosen.push_back({stats_.byClass.size() == 1 ? U("Класс") : U("Классы"), GroupNames(stats_.byClass)});
    r.chosen.push_back({stats_.byTest.size() == 1 ? U("Тест") : U("Тесты"), GroupNames(stats_.byTest)});
  }
  // The filter is read from the viewer's dataset, where it is set; the mirror only holds a copy.
  // An expression that is present but switched off counts as no filter.
  TDataSet* viewed = results_ ? results_->DataSet() : nullptr;
  r.chosen.push_back({U("Отбор"), viewed && viewed->Filtered() && !viewed->Filter().empty()
                                      ? FilterInWords(viewed->Filter())
                                      : U("нет, все результаты базы")});
  r.summary = summary_->text();
  r.stats = stats_;
  // Lent, not copied: the report has to be rendered while this window exists.
  r.charts = {markChart_->chart(), shareChart_->chart()};
  r.itemsHeading = U("Анализ заданий");
  if (!items_.empty()) {
    r.itemsHeading += U(": ") + FromAnsi(items_.front().testFile);
    r.items = items_.front();
  }
  r.itemsNote = itemNote_->text();
  r.created = FromAnsi(FormatDateTime(FormatSettings().ShortDateFormat + " hh:nn", Now()));

  // Requested again after the computations, now in the viewer's order, so the printed list follows
  // the grid.
  TDataSet* ds = ShownDataSet(true);
  try {
    if (ds) {
      // The fields are looked up once, before the walk, and give the values of whichever record is
      // current.
      TField* klass = ds->FindField("CLASS");
      TField* name = ds->FindField("NAME");
      TField* test = ds->FindField("TEST");
      TField* count = ds->FindField("COUNT");
      TField* right = ds->FindField("TRUE_COUNT");
      TField* mark = ds->FindField("ESTIMATION");
      TField* date = ds->FindField("DATE");
      stats::WalkRecords(*ds, [&] {
        TReportedResult line{FieldText(klass), FieldText(name), FieldText(test), QString(), FieldText(mark),
                             FieldText(date)};
        const QString questions = FieldText(count);
        // -1 stands for a missing column. With 7 right answers, a count of 10 gives "7 из 10"; a
        // count that yields no positive number is shown as it is stored, and an empty one leaves
        // just "7".
        const int asked = count ? stats::QuestionCountOf(count->AsString()) : -1;
        if (right && !right->IsNull())
          line.answers = FieldText(right) + (questions.isEmpty() ? QString()
                                             : U(" из ") + (asked > 0 ? QString::number(asked) : questions));
        r.results.push_back(std::move(line));
      });
    }
  } catch (...) {
    ResetOrder();
    throw;
  }
  ResetOrder();
  return r;
}

bool TStatsForm::WriteReport(const QString& path) {
  if (!ShownDataSet(false)) {
    saveNote_->setText(U("Нечего записывать: результаты не открыты."));
    return false;
  }
  // Brings the number of results up to date for the question below. BuildReport computes once
  // more, since the records may change while the question is open.
  Recompute();
  // Any answer but yes, closing the box included, ends here without a file.
  if (stats_.all.results > kLongReport &&
      MessageDlg(U("В отчёт войдут все показанные результаты: ") + QString::number(stats_.all.results) +
                     U(", каждый строкой списка, это много страниц. Чтобы напечатать один класс или тест, задайте "
                       "отбор в окне просмотра. Составить отчёт обо всех?"),
                 TMsgDlgType::mtConfirmation, mbYes | mbNo) != mrYes)
    return false;
  // Set only after the question, so that box has a normal cursor. Override cursors are stacked, so
  // each path must restore this one exactly once, and does so before a message can appear.
  QApplication::setOverrideCursor(Qt::WaitCursor);
  TPdfDocument pdf;
  try {
    pdf = RenderResultsReport(BuildReport());
  } catch (...) {
    QApplication::restoreOverrideCursor();
    throw;
  }
  QApplication::restoreOverrideCursor();
  // The PDF is complete in memory before the file is touched, so a failure while rendering leaves
  // an existing file as it was.
  if (!stats::WriteFileReplacing(QFile::encodeName(path).toStdString(), pdf.bytes.toStdString())) {
    saveNote_->setText(U("Файл не записан."));
    NotWritten(path, U("Отчёт"));
    return false;
  }
  saveNote_->setText(U("Отчёт записан в файл ") + QFileInfo(path).fileName() + U(", страниц: ") +
                     QString::number(pdf.pages));
  saveNote_->setToolTip(QDir::toNativeSeparators(path));
  return true;
}

}  // namespace quor
