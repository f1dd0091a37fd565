#include "viewer/MainForm.h"

#include <QGuiApplication>
#include <QScreen>

#include "platform/db/DataSet.h"
#include "platform/forms/Application.h"
#include "platform/forms/DBGrid.h"
#include "platform/forms/DBNavigator.h"
#include "platform/forms/DBText.h"
#include "platform/forms/Fonts.h"
#include "platform/forms/QtAnsi.h"
#include "platform/rtl/Strings.h"
#include "ui_MainForm.h"
#include "viewer/StatsForm.h"

namespace quor {

namespace {

QString U(const char* utf8) { return QString::fromUtf8(utf8); }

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

  RunHandler([this] { FormCreate(); });
}

TForm1::~TForm1() {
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
  results_->Table().Open();
}

void TForm1::FormDestroy() {
  if (TDataSet* table = Table()) table->Close();
}

void TForm1::Button1Click() { close(); }

void TForm1::Button2Click() { ui_->Edit1->setText(QString()); }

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
