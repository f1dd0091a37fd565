#include "viewer/StatsForm.h"

#include <QBarCategoryAxis>
#include <QBarSeries>
#include <QBarSet>
#include <QChart>
#include <QChartView>
#include <QComboBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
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
#include "platform/rtl/Exceptions.h"
#include "platform/rtl/Strings.h"
#include "viewer/stats/StatsReport.h"
#include "viewer/stats/StatsSource.h"

namespace quor {

namespace {

QString U(const char* utf8) { return QString::fromUtf8(utf8); }
QString FromUtf8(const std::string& utf8) { return QString::fromStdString(utf8); }
QString FromAnsi(const std::string& ansi) { return QString::fromStdString(AnsiToUtf8(ansi)); }

QTableWidget* MakeTable(const QStringList& headers) {
  auto* t = new QTableWidget(0, static_cast<int>(headers.size()));
  t->setHorizontalHeaderLabels(headers);
  t->setEditTriggers(QAbstractItemView::NoEditTriggers);
  t->setSelectionBehavior(QAbstractItemView::SelectRows);
  t->verticalHeader()->setVisible(false);
  t->horizontalHeader()->setStretchLastSection(true);
  return t;
}

void SetCell(QTableWidget* t, int row, int col, const QString& text, bool right = true) {
  auto* item = new QTableWidgetItem(text);
  item->setTextAlignment((right ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignVCenter);
  t->setItem(row, col, item);
}

QChartView* MakeChart(const QString& title, QBarSet*& set, QBarCategoryAxis*& categories, QValueAxis*& values,
                      const QStringList& names) {
  auto* chart = new QChart;
  chart->setTitle(title);
  chart->legend()->hide();
  chart->setAnimationOptions(QChart::NoAnimation);
  set = new QBarSet(title);
  set->setLabelColor(Qt::black);  // the theme's label colour is meant for inside the bar
  for (qsizetype i = 0; i < names.size(); ++i) *set << 0;
  auto* series = new QBarSeries;
  series->append(set);
  series->setLabelsVisible(true);
  series->setLabelsPosition(QAbstractBarSeries::LabelsOutsideEnd);
  chart->addSeries(series);
  categories = new QBarCategoryAxis;
  categories->append(names);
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
  int step = 1;
  for (int magnitude = 1; highest / step > 5; magnitude *= 10)
    for (int s : {1, 2, 5})
      if (highest / (step = s * magnitude) <= 5) break;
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
  QBarCategoryAxis* shareAxis = nullptr;
  chartRow->addWidget(MakeChart(U("Оценки"), markSet_, markAxis_, markValues_, {"2", "3", "4", "5"}));
  QStringList bands;
  for (int b = 0; b < stats::kShareBuckets; ++b) bands << QString::number(b * 100 / stats::kShareBuckets);
  chartRow->addWidget(MakeChart(U("Доля верных ответов, % (полосы по 10 %)"), shareSet_, shareAxis, shareValues_, bands));
  tabs_->addTab(charts, U("Оценки"));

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
  tabs_->addTab(items, U("Анализ заданий"));

  // The answers are read only when their page is looked at: they are the costly part.
  connect(tabs_, &QTabWidget::currentChanged, this, [this] { RecomputeItems(); });
  connect(testChoice_, &QComboBox::currentIndexChanged, this, [this] {
    chosenFile_ = Utf8ToAnsi(testChoice_->currentData().toString().toStdString());
    itemsStale_ = true;
    RecomputeItems();
  });
  link_->SetDataSource(results_);
  Recompute();
}

TStatsForm::~TStatsForm() {
  link_->SetDataSource(nullptr);
  CloseTables();
}

void TStatsForm::OpenAnswers() {
  if (answersTried_) return;
  auto* table = results_ ? dynamic_cast<TQuorTable*>(results_->DataSet()) : nullptr;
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
    answersError_ = e.Message();
    return;
  }
  answers_ = std::move(answers);
}

std::vector<stats::TResultRow> TStatsForm::ShownRows() {
  TDataSet* ds = results_ ? results_->DataSet() : nullptr;
  if (!ds || !ds->Active()) {
    // Closed, perhaps to be opened anew: the tables of this window follow it.
    CloseTables();
    return {};
  }
  if (ds->State() != dsBrowse) return {};
  auto* table = dynamic_cast<TQuorTable*>(ds);
  if (!table) return stats::ReadResultRows(*ds);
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
      return stats::ReadResultRows(*ds);  // the grid may move, but the figures are right
    }
    mirror_ = std::move(mirror);
  }
  if (mirror_->FilterOptions() != table->FilterOptions()) mirror_->SetFilterOptions(table->FilterOptions());
  if (mirror_->Filter() != table->Filter()) mirror_->SetFilter(table->Filter());
  if (mirror_->Filtered() != table->Filtered()) mirror_->SetFiltered(table->Filtered());
  mirror_->CheckTableChanged();
  return stats::ReadResultRows(*mirror_);
}

void TStatsForm::CloseTables() {
  for (std::unique_ptr<TQuorTable>* t : {&mirror_, &answers_}) {
    if (!*t) continue;
    try {
      (*t)->Close();
    } catch (...) {
    }
    t->reset();
  }
  answersTried_ = false;
  answersError_.clear();
}

void TStatsForm::ScheduleRecompute() {
  if (computing_ || recomputePending_) return;  // computing_: the walk's own notifications
  recomputePending_ = true;
  QMetaObject::invokeMethod(
      this,
      [this] {
        recomputePending_ = false;
        try {
          Recompute();
        } catch (...) {
          HandleApplicationException();  // the error box; the window shows the last figures
        }
      },
      Qt::QueuedConnection);
}

void TStatsForm::Recompute() {
  if (computing_) return;
  computing_ = true;
  try {
    const std::vector<stats::TResultRow> rows = ShownRows();
    stats_ = stats::ComputeResultStats(rows);
    shownIds_.clear();
    for (const stats::TResultRow& r : rows) shownIds_.push_back(r.recordId);
  } catch (...) {
    computing_ = false;
    throw;
  }
  computing_ = false;

  const stats::TMarkSummary& m = stats_.all;
  QString text = U("Результатов: ") + QString::number(m.results);
  if (m.marked)
    text += U("; средняя оценка ") + FromUtf8(stats::DecimalText(m.mean, 2)) + U(", медиана ") +
            FromUtf8(stats::DecimalText(m.median, 1));
  if (stats_.shareCounted) text += U("; верных ответов в среднем ") + FromUtf8(stats::PercentText(stats_.meanShare));
  summary_->setText(text);

  QStringList markNames;
  int highest = 0;
  for (int mark = stats::kMinMark; mark <= stats::kMaxMark; ++mark) {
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
  itemsStale_ = true;
  RecomputeItems();
}

void TStatsForm::ShowGroups(QTableWidget* table, const std::vector<stats::TGroupStats>& groups) {
  table->setRowCount(static_cast<int>(groups.size()));
  for (size_t i = 0; i < groups.size(); ++i) {
    const int row = static_cast<int>(i);
    const stats::TGroupStats& g = groups[i];
    SetCell(table, row, 0, g.key.empty() ? U("(не указан)") : FromAnsi(g.key), false);
    SetCell(table, row, 1, QString::number(g.marks.results));
    SetCell(table, row, 2, FromUtf8(stats::DecimalText(g.marks.mean, 2)));
    for (int mark = stats::kMaxMark; mark >= stats::kMinMark; --mark)
      SetCell(table, row, 3 + stats::kMaxMark - mark, QString::number(g.marks.Count(mark)));
  }
  table->resizeColumnsToContents();
  table->resizeRowsToContents();
}

void TStatsForm::RecomputeItems() {
  if (!itemsStale_ || tabs_->currentIndex() != tabs_->count() - 1) return;
  itemsStale_ = false;
  OpenAnswers();
  items_.clear();
  std::vector<std::pair<std::string, int>> files;  // test file, results shown with answers
  if (answers_) {
    answers_->CheckTableChanged();
    const std::unordered_set<int32_t> ids(shownIds_.begin(), shownIds_.end());
    // Only the chosen test's answers texts are read; the others give their file name.
    auto read = [&] {
      return stats::ReadAnswers(*answers_, &ids, [this](const std::string& f) { return f == chosenFile_; });
    };
    std::vector<stats::TAnswersRecord> records = read();
    std::map<std::string, int> counts;
    for (const stats::TAnswersRecord& r : records) ++counts[r.testFile];
    files.assign(counts.begin(), counts.end());
    if (!files.empty() && !counts.count(chosenFile_)) {
      // The test chosen is not among the results shown: the one with the most results instead.
      chosenFile_ = std::max_element(files.begin(), files.end(), [](const auto& a, const auto& b) {
                      return a.second < b.second;
                    })->first;
      records = read();
    }
    items_ = stats::ComputeItemAnalysis(records);
  }
  {
    const QSignalBlocker block(testChoice_);
    testChoice_->clear();
    for (const auto& [file, count] : files) {
      testChoice_->addItem(FromAnsi(file) + " (" + QString::number(count) + ")", FromAnsi(file));
      if (file == chosenFile_) testChoice_->setCurrentIndex(testChoice_->count() - 1);
    }
  }
  ShowItems();
}

void TStatsForm::ShowItems() {
  itemTable_->setRowCount(0);
  if (!answers_) {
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
  QString note = U("Учеников: ") + QString::number(t.pupils);
  if (t.quarterSize)
    note += U("; различение: доля верных в сильной четверти минус в слабой (по ") + QString::number(t.quarterSize) +
            U(" уч.)");
  if (t.unreadable) note += U("; повреждённых записей ответов: ") + QString::number(t.unreadable);
  itemNote_->setText(note);
  itemTable_->setRowCount(static_cast<int>(t.questions.size()));
  for (size_t i = 0; i < t.questions.size(); ++i) {
    const stats::TQuestionStats& q = t.questions[i];
    const int row = static_cast<int>(i);
    SetCell(itemTable_, row, 0, QString::number(q.question));
    SetCell(itemTable_, row, 1, QString::number(q.right) + U(" из ") + QString::number(q.answered));
    SetCell(itemTable_, row, 2, FromUtf8(stats::PercentText(q.difficulty)));
    SetCell(itemTable_, row, 3, FromUtf8(stats::DecimalText(q.discrimination, 2)));
    QString wrong;
    for (const auto& [choice, n] : q.wrongChoices)
      wrong += (wrong.isEmpty() ? "" : ", ") + (choice.empty() ? U("без ответа") : FromAnsi(choice)) + ": " +
               QString::number(n);
    if (q.tooEasy) wrong += U("  [почти все ответили верно]");
    if (q.tooHard) wrong += U("  [почти никто не ответил верно]");
    SetCell(itemTable_, row, 4, wrong, false);
    if (q.tooEasy || q.tooHard)
      for (int c = 0; c < itemTable_->columnCount(); ++c) itemTable_->item(row, c)->setBackground(QColor(255, 236, 179));
  }
  itemTable_->resizeColumnsToContents();
  itemTable_->resizeRowsToContents();
}

}  // namespace quor
