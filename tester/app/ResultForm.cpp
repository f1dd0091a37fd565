#include "tester/app/ResultForm.h"

#include <QPushButton>
#include <QScreen>
#include <QShowEvent>

#include "platform/forms/Application.h"
#include "platform/forms/Controls.h"
#include "platform/forms/Dialogs.h"
#include "platform/forms/Fonts.h"
#include "platform/forms/QtAnsi.h"
#include "platform/db/Fields.h"
#include "platform/rtl/DateUtils.h"
#include "platform/rtl/Strings.h"
#include "platform/rtl/SysUtils.h"
#include "tester/app/Grading.h"
#include "tester/app/MainForm.h"
#include "ui_MainForm.h"
#include "ui_ResultForm.h"

namespace quor {

TForm2::TForm2(TForm1& mainForm, TTestRun& run)
    : ui_(std::make_unique<Ui::TForm2>()), mainForm_(mainForm), run_(run) {
  ui_->setupUi(this);
  ApplyDesignedFonts(this);
  for (QLabel* label : findChildren<QLabel*>()) label->adjustSize();
  // Dialog border: a title with a close box, fixed size; kept above the kiosk window.
  setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint |
                 Qt::WindowStaysOnTopHint);
  setFixedSize(size());
  ui_->Button1->setAutoDefault(true);
  connect(ui_->Button1, &QPushButton::clicked, this, [this] { RunHandler([this] { Button1Click(); }); });
}

TForm2::~TForm2() = default;

int TForm2::ShowModal() {
  if (QScreen* s = mainForm_.screen()) {
    const QRect desk = s->availableGeometry();
    move(desk.x() + (desk.width() - width()) / 2, desk.y() + (desk.height() - height()) / 2);
  }
  setWindowModality(Qt::ApplicationModal);
  setWindowFlag(Qt::WindowStaysOnTopHint, true);
  return exec();
}

void TForm2::FormActivate() {
  // 1. The main window leaves the question screen.
  Ui::TForm1& main = mainForm_.Ui();
  main.Panel3->hide();
  main.Panel4->hide();
  main.Memo1->hide();
  mainForm_.SetColor(kStartColor);
  // 2. The mark.
  const long double p = Percentage(run_.correctCount, StrToInt(run_.questionCountText));
  const TMark mark = MarkFor(p);
  SetLabelCaption(ui_->Label4, AnsiToQString(mark.display));
  run_.markText = mark.stored;
  // 3. The counts.
  SetLabelCaption(ui_->Label2, QString::fromUtf8("Правильных ответов ..............  ") +
                                   QString::number(run_.correctCount));
  SetLabelCaption(ui_->Label3,
                  QString::fromUtf8("Неправильных ответов ..........  ") +
                      QString::number(StrToInt(run_.questionCountText) - run_.correctCount));
  // 4. Centred on the white panel's width, the button on the window's.
  const int panelWidth = ui_->Panel1->width();
  for (QLabel* label : {ui_->Label4, ui_->Label2, ui_->Label3}) {
    label->move((panelWidth - label->width()) / 2, label->y());
  }
  ui_->Button1->move((width() - ui_->Button1->width()) / 2, ui_->Button1->y());
  // 5. The record.
  StoreResult();
}

void TForm2::StoreResult() {
  // Engine paths are ANSI; the program's folder is kept as UTF-8.
  database_.SetDatabaseFileName(Utf8ToAnsi(mainForm_.ProgramDir()) + "Results.qdb");
  database_.SetDatabaseName("Test");
  table_.SetDatabaseName("Test");
  table_.SetTableName("Test");
  Ui::TForm1& main = mainForm_.Ui();
  try {
    table_.Open();
    table_.Append();
    // In the record's field order; every value goes as text through the field's conversion.
    table_.FieldByName("Class")->SetAsString(QStringToAnsi(main.Edit7->text()));
    table_.FieldByName("Name")->SetAsString(QStringToAnsi(main.Edit8->text()));
    table_.FieldByName("Test")->SetAsString(QStringToAnsi(main.Edit1->text()));
    table_.FieldByName("SUBJECT")->SetAsString(QStringToAnsi(main.Edit4->text()));
    table_.FieldByName("TOPIC")->SetAsString(QStringToAnsi(main.Edit5->text()));
    table_.FieldByName("COUNT")->SetAsString(run_.questionCountText);
    table_.FieldByName("TRUE_COUNT")->SetAsString(IntToStr(run_.correctCount));
    table_.FieldByName("ESTIMATION")->SetAsString(run_.markText);
    table_.FieldByName("DATE")->SetAsString(DateToStr(Date()));
    table_.Post();
  } catch (...) {
    // A half-filled record must not reach the table when the window or the program closes.
    try {
      if (table_.State() == dsInsert) table_.Cancel();
      table_.Close();
    } catch (...) {
    }
    throw;
  }
  table_.Close();
}

void TForm2::Button1Click() {
  if (MessageDlg(QString::fromUtf8("Вы действительно хотите выйти из программы тестирования?"),
                 TMsgDlgType::mtInformation, mbYes | mbNo) == mrYes) {
    if (TApplication* app = TApplication::Instance()) app->Terminate();
  }
}

void TForm2::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  if (!event->spontaneous()) RunHandler([this] { FormActivate(); });
}

}  // namespace quor
