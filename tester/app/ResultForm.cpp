#include "tester/app/ResultForm.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QShowEvent>
#include <algorithm>
#include <optional>
#include <stdexcept>

#include "platform/forms/Application.h"
#include "platform/forms/Controls.h"
#include "platform/forms/Dialogs.h"
#include "platform/forms/Fonts.h"
#include "platform/forms/QtAnsi.h"
#include "engine/tables/QTblDataManager.h"
#include "platform/db/Fields.h"
#include "platform/rtl/Exceptions.h"
#include "platform/rtl/DateUtils.h"
#include "platform/rtl/IniFile.h"
#include "platform/rtl/Strings.h"
#include "platform/rtl/SysUtils.h"
#include "tester/app/Grading.h"
#include "tester/app/MainForm.h"
#include "tester/app/PendingResults.h"
#include "ui_MainForm.h"
#include "ui_ResultForm.h"

namespace quor {

namespace {

// What the pupil reads when the result did not reach the results file; the reason follows.
constexpr char kKeptText[] =
    "Результат не удалось записать в базу результатов, но он сохранён в файле Results.pending и будет "
    "записан в базу при следующем запуске тестера. Позовите учителя.";
constexpr char kStoredText[] =
    "Результат записан в базу результатов. При закрытии базы произошла ошибка: сообщите о ней учителю.";
constexpr char kLostText[] =
    "Результат не удалось записать ни в базу результатов, ни в файл Results.pending: он не сохранён. "
    "Запишите оценку и позовите учителя.";

// While a store waits for the file: the window paints and answers.
void PumpEvents() { QCoreApplication::processEvents(QEventLoop::AllEvents); }

// The run's answers as table Answers keeps them; none when they have no text form (a test file
// numbering its questions beyond any real test).
std::optional<TResultAnswers> RunAnswers(const TTestRun& run, const std::string& testPath) {
  TResultAnswers a;
  a.testFile = Utf8ToAnsi(testPath.substr(testPath.find_last_of('/') + 1));
  int32_t count = 0;
  a.questionCount = TryStrToInt(run.questionCountText, count) ? count : static_cast<int>(run.answers.size());
  a.answers = run.answers;
  try {
    stats::FormatAnswers(a.answers);
  } catch (const std::invalid_argument&) {
    return std::nullopt;
  }
  return a;
}

}  // namespace

int StoreWaitMs(const std::string& folder) {
  const int seconds = TIniFile(folder + kTesterSettingsFileName)
                          .ReadInteger(kStoreWaitSection, kStoreWaitKey, kDefaultStoreWaitSeconds);
  return std::clamp(seconds, 0, 600) * 1000;
}

TForm2::TForm2(TForm1& mainForm, TTestRun& run)
    : ui_(std::make_unique<Ui::TForm2>()), mainForm_(mainForm), run_(run) {
  ui_->setupUi(this);
  ApplyDesignedFonts(this);
  for (QLabel* label : findChildren<QLabel*>()) label->adjustSize();
  // Between the mark and the counts, shown while the result is being stored.
  storingLabel_ = new QLabel(QString::fromUtf8("Сохранение результата..."), this);
  storingLabel_->setObjectName(QStringLiteral("Label5"));
  storingLabel_->adjustSize();
  storingLabel_->move((width() - storingLabel_->width()) / 2, 46);
  storingLabel_->hide();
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
  Ui::TForm1& main = mainForm_.Ui();
  // In the record's field order; every value goes as text through the field's conversion.
  const TResultValues values = {QStringToAnsi(main.Edit7->text()), QStringToAnsi(main.Edit8->text()),
                                QStringToAnsi(main.Edit1->text()), QStringToAnsi(main.Edit4->text()),
                                QStringToAnsi(main.Edit5->text()), run_.questionCountText,
                                IntToStr(run_.correctCount),       run_.markText,
                                DateToStr(Date())};
  // Engine paths are ANSI; the program's folder is kept as UTF-8.
  const std::string folder = Utf8ToAnsi(mainForm_.ProgramDir());
  TPendingResults pending(folder + kPendingFileName);
  const std::optional<TResultAnswers> answers = RunAnswers(run_, mainForm_.TestPath());

  // The window cannot be closed while it stores; the line says why it may take a while.
  struct Storing {
    TForm2& form;
    explicit Storing(TForm2& f) : form(f) {
      form.storing_ = true;
      form.ui_->Button1->setEnabled(false);
      form.storingLabel_->show();
    }
    ~Storing() {
      form.storingLabel_->hide();
      form.ui_->Button1->setEnabled(true);
      form.storing_ = false;
    }
  } storing(*this);  // painted at the first pause of a wait, if there is one

  // Connected from here to the flush only, so that the next tester's store can follow at once;
  // another tester's store in progress is waited for.
  database_.SetDatabaseFileName(folder + "Results.qdb");
  database_.SetDatabaseName("Test");
  database_.SetWriteWait(StoreWaitMs(folder), PumpEvents);
  table_.SetDatabaseName("Test");
  table_.SetTableName("Test");
  bool posted = false;
  try {
    table_.Open();
    // Databases of earlier versions have no table Answers: their results go in without answers.
    TQuorTable* answersTable = table_.CanModify() ? OpenAnswersTable("Test", answersTable_) : nullptr;
    // Results kept from earlier runs go first, in the order they were taken.
    if (table_.CanModify()) pending.StoreInto(table_, answersTable);
    table_.Append();
    SetResultFields(table_, values);
    table_.Post();
    posted = true;
    // The answers name the result by the record id it was just given.
    if (answersTable && answers) AppendResultAnswers(table_, *answersTable, *answers);
    // Stored means on the disk: a result is not given up on before that. Both records go in one
    // flush, the result first.
    FlushResultWithAnswers(table_, answersTable);
  } catch (...) {
    const std::string message = CurrentExceptionText();
    // Posted but not flushed: a commit whose sync failed may still reach the disk, so the record
    // is kept marked with the number of its equals before it; unknown, it is kept plainly (a
    // record twice is better than none). Its answers share its fate: they are in the same commit.
    int storedBefore = -1;
    if (posted) {
      try {
        TResultValues asStored;
        for (size_t f = 0; f < asStored.size(); ++f) asStored[f] = table_.FieldByName(kResultFieldNames[f])->AsString();
        storedBefore = CountEqualRecords(table_, asStored) - 1;
      } catch (...) {
        storedBefore = -1;
      }
    }
    // Nothing of this store reaches the file any more: neither a half-filled record when the
    // window or the program closes, nor the answers when closing the result's table fails.
    try {
      DiscardUnflushed(table_);
    } catch (...) {
    }
    try {
      if (table_.State() == dsInsert) table_.Cancel();
      table_.Close();
    } catch (...) {
    }
    try {
      answersTable_.Close();
    } catch (...) {
    }
    try {
      database_.SetConnected(false);
    } catch (...) {
    }
    try {
      pending.Add(values, storedBefore, answers);
    } catch (const std::exception& e) {
      throw Exception(Utf8ToAnsi(kLostText) + "\r\n\r\n" + ErrorBoxText(message) + "\r\n" + "\"" + pending.Path() +
                      "\": " + e.what());
    }
    throw Exception(Utf8ToAnsi(kKeptText) + "\r\n\r\n" + message);
  }
  // The record is on the disk; whatever closing says, the file is let go, and the pupil is told
  // that the result is safe (what failed, such as an index file, the next program rebuilds).
  try {
    table_.Close();
    answersTable_.Close();
  } catch (...) {
    const std::string message = CurrentExceptionText();
    try {
      answersTable_.Close();
    } catch (...) {
    }
    database_.SetConnected(false);
    throw Exception(Utf8ToAnsi(kStoredText) + "\r\n\r\n" + message);
  }
  database_.SetConnected(false);
}

void TForm2::reject() {
  if (!storing_) QDialog::reject();
}

void TForm2::Button1Click() {
  if (MessageDlg(QString::fromUtf8("Вы действительно хотите выйти из программы тестирования?"),
                 TMsgDlgType::mtInformation, mbYes | mbNo) == mrYes) {
    if (TApplication* app = TApplication::Instance()) app->Terminate();
  }
}

void TForm2::closeEvent(QCloseEvent* event) {
  event->ignore();
  // While the result is being stored there is nothing to leave to: the store ends first.
  if (!storing_) RunHandler([this] { Button1Click(); });
}

void TForm2::keyPressEvent(QKeyEvent* event) {
  const bool altF4 = event->key() == Qt::Key_F4 && (event->modifiers() & Qt::AltModifier);
  if (altF4 || event->key() == Qt::Key_Escape) {
    if (!storing_) RunHandler([this] { Button1Click(); });
    return;
  }
  QDialog::keyPressEvent(event);
}

void TForm2::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  if (!event->spontaneous()) RunHandler([this] { FormActivate(); });
}

}  // namespace quor
