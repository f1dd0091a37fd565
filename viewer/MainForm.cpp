#include "viewer/MainForm.h"

#include <QGuiApplication>
#include <QHeaderView>
#include <QLabel>
#include <QScreen>
#include <QShortcut>
#include <QTableView>
#include <QTimer>

#include "engine/container/ContainerDamage.h"
#include "platform/db/DataSet.h"
#include "platform/forms/Application.h"
#include "platform/forms/DBGrid.h"
#include "platform/forms/DBNavigator.h"
#include "platform/forms/DBText.h"
#include "platform/forms/Dialogs.h"
#include "platform/forms/Fonts.h"
#include "platform/forms/QtAnsi.h"
#include "platform/rtl/Strings.h"
#include "ui_MainForm.h"
#include "viewer/StatsForm.h"

namespace quor {

namespace {

QString U(const char* utf8) { return QString::fromUtf8(utf8); }

// Scrolls the dataset's window so that its active record sits on `row`, as far as the records
// before and after it allow: a move past the window's edge scrolls it, the move back does not.
void PlaceActiveRecordOnRow(TDataSet& t, int row) {
  const int now = t.ActiveRecord();
  if (row < now) {
    const int away = (t.BufferCount() - 1 - now) + (now - row);
    t.MoveBy(-t.MoveBy(away));
  } else if (row > now) {
    t.MoveBy(-t.MoveBy(-row));
  }
}

}  // namespace

TForm1::TForm1(std::string programDir, TResultsTableFactory factory)
    : ui_(std::make_unique<Ui::TForm1>()), programDir_(std::move(programDir)), factory_(std::move(factory)) {
  ui_->setupUi(this);
  ApplyDesignedFonts(this);
  for (QLabel* label : {ui_->Label2, ui_->Label3, ui_->Label4, ui_->Label5, ui_->Label6, ui_->Label7}) {
    label->adjustSize();
  }
  // A fixed dialog border: caption with a close box, no resizing.
  setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowCloseButtonHint |
                 Qt::MSWindowsFixedSizeDialogHint);
  setFixedSize(709, 480);

  ui_->DBGrid1->SetColumns({
      {"CLASS", U("Класс"), 40},
      {"NAME", U("Ф.И.О."), 95},
      {"TEST", U("Тест"), 95},
      {"SUBJECT", U("Предмет"), 95},
      {"TOPIC", U("Тема"), 95},
      {"COUNT", U("Вопросов"), 55},
      {"TRUE_COUNT", U("Ответов"), 50},
      {"ESTIMATION", U("Оценка"), 70},
      {"DATE", U("Дата"), 60},
  });
  ui_->DBGrid1->SetDataSource(&dataSource1_);

  TDBNavigator* nav = ui_->DBNavigator1;
  nav->SetHint(nbFirst, U("Начало"));
  nav->SetHint(nbPrior, U("Назад"));
  nav->SetHint(nbNext, U("Вперёд"));
  nav->SetHint(nbLast, U("Конец"));
  nav->SetShowHint(true);
  nav->SetDataSource(&dataSource1_);

  const std::pair<TDBText*, const char*> texts[] = {
      {ui_->DBText1, "Class"}, {ui_->DBText2, "Name"},       {ui_->DBText3, "Test"},
      {ui_->DBText4, "Subject"}, {ui_->DBText5, "Estimation"}, {ui_->DBText6, "Date"},
  };
  for (const auto& [text, field] : texts) {
    text->SetDataField(field);
    text->SetDataSource(&dataSource1_);
  }

  auto on = [this](auto* sender, auto signal, void (TForm1::*handler)()) {
    connect(sender, signal, this, [this, handler] { RunHandler([&] { (this->*handler)(); }); });
  };
  on(ui_->Button1, &QPushButton::clicked, &TForm1::Button1Click);
  on(ui_->Button2, &QPushButton::clicked, &TForm1::Button2Click);
  // The statistics window, from the free space left of "Выход"; made once, then raised again.
  auto* statsButton = new QPushButton(U("Статистика"), this);
  statsButton->setObjectName("StatsButton");
  statsButton->setGeometry(380, 448, 90, 25);
  connect(statsButton, &QPushButton::clicked, this, [this] {
    RunHandler([this] {
      if (!stats_) stats_ = std::make_unique<TStatsForm>(&dataSource1_, this);
      stats_->show();
      stats_->raise();
    });
  });
  // Typed or set by the program alike.
  on(ui_->Edit1, &QLineEdit::textChanged, &TForm1::Edit1Change);

  // Under the grid, left of the navigator.
  pendingLabel_ = new QLabel(this);
  pendingLabel_->setObjectName(QStringLiteral("Label8"));
  pendingLabel_->setGeometry(324, 341, 162, 16);
  pendingLabel_->setToolTip(
      U("Результаты, которые тестеры не смогли сразу записать в базу и сохранили в файле Results.pending "
        "рядом с программой. Они будут записаны в базу при следующем запуске тестера."));

  QHeaderView* titles = ui_->DBGrid1->View()->horizontalHeader();
  titles->setSectionsClickable(true);
  connect(titles, &QHeaderView::sectionClicked, this,
          [this](int column) { RunHandler([&] { ColumnTitleClick(column); }); });
  auto* f5 = new QShortcut(QKeySequence(Qt::Key_F5), this);
  f5->setContext(Qt::WindowShortcut);
  connect(f5, &QShortcut::activated, this, [this] { RunHandler([this] { RefreshResults(true); }); });

  RunHandler([this] { FormCreate(); });
  ShowPendingCount();

  // Testers store while the teacher watches: new results show without anything being pressed.
  refreshTimer_ = new QTimer(this);
  refreshTimer_->setInterval(kRefreshIntervalMs);
  connect(refreshTimer_, &QTimer::timeout, this, [this] { RunHandler([this] { RefreshResults(false); }); });
  refreshTimer_->start();
}

TForm1::~TForm1() {
  refreshTimer_->stop();
  RunHandler([this] { FormDestroy(); });
  dataSource1_.SetDataSet(nullptr);
}

TDataSet* TForm1::Table() const { return results_ ? &results_->Table() : nullptr; }

void TForm1::ShowCentred() {
  if (QScreen* screen = QGuiApplication::primaryScreen()) {
    QRect frame = frameGeometry();
    frame.moveCenter(screen->availableGeometry().center());
    move(frame.topLeft());
  }
  show();
}

void TForm1::FormCreate() {
  // The factory names the file, the database and the table; opening connects the database.
  results_ = factory_(programDir_);
  dataSource1_.SetDataSet(&results_->Table());
  // Taken before the read, so that a store during it is not missed.
  stamp_ = results_->ChangeStamp();
  try {
    results_->Table().Open();
  } catch (const EContainerDamage& e) {
    throw Exception(Utf8ToAnsi("Файл результатов повреждён, таблицу результатов не удаётся прочитать. Команда "
                               "qdb recover Results.qdb Новый.qdb спасёт в новый файл все записи, которые можно "
                               "прочитать.") +
                    "\r\n\r\n" + e.Message());
  }
  if (const int damaged = results_->DamagedRecords(); damaged > 0) {
    MessageDlg(U("Часть записей в файле результатов повреждена и не может быть прочитана: ") +
                   QString::number(damaged) +
                   U(". Остальные записи показаны, новые результаты в этот файл не записываются. Команда "
                     "qdb recover Results.qdb Новый.qdb спасёт в новый файл все записи, которые можно "
                     "прочитать.\n\n") +
                   AnsiToQString(results_->DamageReport()),
               TMsgDlgType::mtWarning, mbOK);
  }
}

void TForm1::RefreshResults(bool force) {
  ShowPendingCount();
  if (!results_) return;
  const uint64_t stamp = results_->ChangeStamp();
  if (!force && (stamp == 0 || stamp == stamp_)) return;
  TDataSet& t = results_->Table();
  TBookmark current;
  int row = 0;
  if (t.Active() && !t.IsEmpty()) {
    current = t.GetBookmark();
    row = t.ActiveRecord();
  }
  t.DisableControls();
  try {
    results_->Reopen();
    stamp_ = stamp;
    // A record the filter no longer shows, or one gone, leaves the first one current.
    if (!current.empty() && t.BookmarkValid(current)) {
      try {
        t.GotoBookmark(current);
        PlaceActiveRecordOnRow(t, row);
      } catch (const std::exception&) {
        t.First();
      }
    }
  } catch (...) {
    t.EnableControls();
    // Tried again at the next check; the teacher who pressed F5 is told.
    if (force) throw;
    return;
  }
  t.EnableControls();
}

void TForm1::ColumnTitleClick(int column) {
  if (!results_) return;
  const std::vector<TGridColumn>& columns = ui_->DBGrid1->Model().Columns();
  if (column < 0 || column >= static_cast<int>(columns.size())) return;
  const bool descending = column == sortColumn_ && !sortDescending_;
  TDataSet& t = results_->Table();
  TBookmark current;
  if (t.Active() && !t.IsEmpty()) current = t.GetBookmark();
  bool sorted = false;
  t.DisableControls();
  try {
    sorted = results_->SortBy(columns[static_cast<size_t>(column)].FieldName, descending);
    if (sorted && !current.empty() && t.BookmarkValid(current)) t.GotoBookmark(current);
  } catch (...) {
    t.EnableControls();
    throw;
  }
  t.EnableControls();
  if (!sorted) return;
  sortColumn_ = column;
  sortDescending_ = descending;
  QHeaderView* titles = ui_->DBGrid1->View()->horizontalHeader();
  titles->setSortIndicatorShown(true);
  titles->setSortIndicator(column, descending ? Qt::DescendingOrder : Qt::AscendingOrder);
}

void TForm1::ShowPendingCount() {
  const int count = PendingResultCount(programDir_);
  if (count < 0) {
    pendingLabel_->setText(U("Файл Results.pending не читается"));
  } else {
    pendingLabel_->setText(U("Ожидают записи в базу: ") + QString::number(count));
  }
  // A teacher must not miss results that are not in the grid yet.
  pendingLabel_->setStyleSheet(count == 0 ? QString() : QStringLiteral("color: #c00000;"));
}

void TForm1::FormDestroy() {
  if (TDataSet* table = Table()) table->Close();
}

void TForm1::Button1Click() { close(); }

// Emptying the text emits textChanged, so Edit1Change is what switches the filter off; with the
// field already empty nothing happens.
void TForm1::Button2Click() { ui_->Edit1->setText(QString()); }

// Name chosen and "O'Ne" typed gives Name='O''Ne*', where the star asks for values that begin with
// the text. A radio button alone changes nothing until the text changes again. Empty text leaves
// Name='*' set but switched off.
void TForm1::Edit1Change() {
  TDataSet* table = Table();
  if (!table) return;
  // The last chosen field wins; the choices exclude each other, so that is the one chosen.
  const std::pair<QRadioButton*, const char*> choices[] = {
      {ui_->RadioButton1, "Class="}, {ui_->RadioButton2, "Name="},       {ui_->RadioButton3, "Test="},
      {ui_->RadioButton4, "Subject="}, {ui_->RadioButton5, "Estimation="}, {ui_->RadioButton6, "Date="},
  };
  std::string word = "Name=";
  for (const auto& [button, w] : choices) {
    if (button->isChecked()) word = w;
  }
  const std::string text = QStringToAnsi(ui_->Edit1->text());
  // Quotes doubled, so that whatever was typed stays one quoted value.
  std::string value;
  for (char c : text) {
    value += c;
    if (c == '\'') value += '\'';
  }
  table->SetFilter(word + "'" + value + "*'");
  table->SetFiltered(true);
  if (text.empty()) table->SetFiltered(false);
  else table->SetFiltered(true);
}

}  // namespace quor
