#include "tester/app/MainForm.h"

#include <QCloseEvent>
#include <QCollator>
#include <QFile>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QPainter>
#include <QScreen>
#include <QSignalBlocker>
#include <algorithm>

#include "platform/forms/Application.h"
#include "platform/forms/Controls.h"
#include "platform/forms/Dialogs.h"
#include "platform/forms/Fonts.h"
#include "platform/forms/QtAnsi.h"
#include "platform/rtl/Strings.h"
#include "platform/rtl/SysUtils.h"
#include "tester/app/Catalogue.h"
#include "tester/app/KioskKeyboard.h"
#include "tester/app/PendingResults.h"
#include "tester/app/PupilMessages.h"
#include "tester/app/ResultForm.h"
#include "tester/core/TestCrypt.h"
#include "ui_MainForm.h"

namespace quor {

namespace {

const std::string kGlobal = "Global";
constexpr int kItemHeight = 13;

QString U(const char* utf8) { return QString::fromUtf8(utf8); }

// What a pupil is told when a step fails: nothing is stored before the result; on the question
// screen "Завершить" is the way out.
QString StepFailed(bool questionScreen) {
  return U("Произошла ошибка, тест не может идти дальше. Результат пока не сохранён. "
           "Позовите учителя") +
         (questionScreen ? U("; выйти можно кнопкой \"Завершить\".") : QStringLiteral("."));
}
QString KeyMissing() {
  return U("Тесты нельзя начать: ключ тестов (файл tester.key рядом с программой) не найден или "
           "повреждён. Позовите учителя.");
}
QString LeaveQuestion() { return U("Вы действительно хотите выйти из программы тестирования?"); }

// Catalogue entries in the list's alphabetical order: letter case ignored, ties by code point.
class TCatalogueItem : public QListWidgetItem {
 public:
  using QListWidgetItem::QListWidgetItem;
  bool operator<(const QListWidgetItem& other) const override {
    static const QCollator collator = [] {
      QCollator c{QLocale(QLocale::Russian, QLocale::Russia)};
      c.setCaseSensitivity(Qt::CaseInsensitive);
      return c;
    }();
    const int r = collator.compare(text(), other.text());
    return r != 0 ? r < 0 : text() < other.text();
  }
};

// Line breaks of a decrypted text as the question area takes them.
QString QuestionLines(const std::string& ansi) {
  QString text = AnsiToQString(ansi);
  // Pairs go first; replacing lone CRs first would turn each CR LF into two line breaks.
  text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
  return text;
}

}  // namespace

TForm1::TForm1(std::string programDir, TTestRun& run, ITaskbar& taskbar)
    : ui_(std::make_unique<Ui::TForm1>()),
      programDir_(std::move(programDir)),
      run_(run),
      taskbar_(taskbar) {
  ui_->setupUi(this);
  ApplyDesignedFonts(this);
  for (QLabel* label : findChildren<QLabel*>()) label->adjustSize();

  auto on = [this](auto* sender, auto signal, void (TForm1::*handler)()) {
    connect(sender, signal, this, [this, handler] {
      try {
        (this->*handler)();
      } catch (...) {
        // Told for the screen the step failed on.
        ShowPupilError(StepFailedText(), CurrentExceptionText());
      }
    });
  };
  on(ui_->ListBox1, &QListWidget::currentRowChanged, &TForm1::ListBox1Click);
  on(ui_->ListBox1, &QListWidget::itemClicked, &TForm1::ListBox1Click);
  on(ui_->Button1, &QPushButton::clicked, &TForm1::Button1Click);
  on(ui_->Button2, &QPushButton::clicked, &TForm1::Button2Click);
  on(ui_->Button3, &QPushButton::clicked, &TForm1::Button3Click);
  on(ui_->Button4, &QPushButton::clicked, &TForm1::Button4Click);
  on(ui_->Button5, &QPushButton::clicked, &TForm1::Button5Click);
  on(ui_->Button6, &QPushButton::clicked, &TForm1::Button6Click);
  on(ui_->Button7, &QPushButton::clicked, &TForm1::Button7Click);
  on(ui_->RadioButton1, &QRadioButton::clicked, &TForm1::RadioButton1Click);
  on(ui_->RadioButton2, &QRadioButton::clicked, &TForm1::RadioButton2Click);
  on(ui_->RadioButton3, &QRadioButton::clicked, &TForm1::RadioButton3Click);
  on(ui_->RadioButton4, &QRadioButton::clicked, &TForm1::RadioButton4Click);
  on(ui_->RadioButton5, &QRadioButton::clicked, &TForm1::RadioButton5Click);
  // Enter presses a focused button, as on the designed system.
  for (QPushButton* b : findChildren<QPushButton*>()) b->setAutoDefault(true);
  // Enter in the list and the two fields, Alt+F4, the answer keys and Enter on the question
  // screen, whichever widget has the focus.
  qApp->installEventFilter(this);

  FormCreate();
}

TForm1::~TForm1() { FormDestroy(); }

void TForm1::FormCreate() {
  taskbar_.Hide();
  // Done before the first show: Qt hides a visible widget when its window flags change.
  setWindowFlags(Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
  SetColor(kStartColor);
  for (QWidget* w : std::initializer_list<QWidget*>{
           ui_->Panel2, ui_->Panel3, ui_->Panel4, ui_->Memo1, ui_->Label20, ui_->Label21,
           ui_->RadioButton1, ui_->RadioButton2, ui_->RadioButton3, ui_->RadioButton4,
           ui_->RadioButton5}) {
    w->hide();
  }
  // Stays off until ListBox1Click has loaded a test; a highlighted row alone is not enough.
  ui_->Button1->setEnabled(false);
  ScanCatalogue();
  // Results an earlier run could not store go in now that the file may be free again.
  StorePendingResults(programDir_);
}

void TForm1::ScanCatalogue() {
  QListWidget* list = ui_->ListBox1;
  const QSignalBlocker quiet(list);  // filling and highlighting the list loads no test
  list->clear();
  const std::string folder = TestsFolder(programDir_);
  for (const TCatalogueEntry& e : ScanTests(folder)) {
    auto* item = new TCatalogueItem(QFile::decodeName(QByteArray::fromStdString(e.entry)));
    // The row shows the entry name but carries the full path, which ListBox1Click reads back from
    // the same role.
    item->setData(Qt::UserRole, QString::fromStdString(folder + e.fileName));
    list->addItem(item);
  }
  if (list->count() > 0) list->setCurrentRow(0);
  const QFontMetrics metrics(list->font());
  int widest = 0;
  for (int i = 0; i < list->count(); ++i) {
    widest = std::max(widest, metrics.horizontalAdvance(list->item(i)->text()));
  }
  listExtent_ = widest + 2;
  // The list scrolls sideways as far as its items are wide.
  for (int i = 0; i < list->count(); ++i) list->item(i)->setSizeHint(QSize(listExtent_, kItemHeight));
}

// Runs when the program shows the window and when the window becomes active, so the panels are
// centred again at the current size: a 600-wide panel in a 1280-wide window goes to x = 340.
void TForm1::FormActivate() {
  for (QWidget* panel : {static_cast<QWidget*>(ui_->Panel1), static_cast<QWidget*>(ui_->Panel2)}) {
    panel->move((width() - panel->width()) / 2, (height() - panel->height()) / 2);
  }
}

void TForm1::FormDestroy() {
  if (destroyed_) return;
  destroyed_ = true;
  ReleaseKioskKeyboard();
  taskbar_.Show();
  testFile_.reset();
}

void TForm1::ListBox1Click() {
  const QList<QListWidgetItem*> selected = ui_->ListBox1->selectedItems();
  if (!selected.isEmpty()) {
    testPath_ = QFile::encodeName(selected.front()->data(Qt::UserRole).toString()).toStdString();
  }
  testFile_ = std::make_unique<TIniFile>(OpenTestFile(testPath_));
  const std::pair<QLineEdit*, const char*> fields[] = {{ui_->Edit1, "Name"},    {ui_->Edit2, "Class"},
                                                       {ui_->Edit3, "Quarter"}, {ui_->Edit4, "Subject"},
                                                       {ui_->Edit5, "Topic"}};
  for (const auto& [edit, key] : fields) {
    edit->setText(AnsiToQString(ReadTest(kGlobal, key)));
    edit->setCursorPosition(0);  // a long title shows from its start
  }
  ui_->Memo2->setPlainText(AnsiToQString(ReadTest(kGlobal, "Book")));
  // A test that could not be shown whole must not start: it would end with a wrong mark stored.
  refusal_ = CheckChosenTest();
  ShowRefusal();
}

QString TForm1::CheckChosenTest() const {
  TFieldDecrypter decrypt = decrypter_;
  if (!decrypt) {
    TTesterKey key;
    try {
      key = LoadTesterKey(programDir_ + kTesterKeyFileName);
    } catch (...) {
      return PupilText(KeyMissing(), CurrentExceptionText());
    }
    decrypt = [key](const std::string& field) { return DecryptTestField(field, key); };
  }
  TProblems problems;
  try {
    problems = CheckTestFile(testPath_, decrypt);
  } catch (...) {
    return PupilText(U("Этот тест нельзя начать: файл теста не удалось проверить. Позовите учителя."),
                     CurrentExceptionText());
  }
  const TProblem* first = nullptr;
  bool otherKey = false;
  for (const TProblem& p : problems) {
    if (p.level != TProblem::TLevel::Error) continue;
    if (first == nullptr) first = &p;
    otherKey = otherKey || p.undecryptable;
  }
  if (first == nullptr) return {};
  const QString sentence =
      otherKey ? U("Этот тест нельзя начать: его вопросы зашифрованы другим ключом или файл теста "
                   "повреждён. Позовите учителя.")
               : U("Этот тест нельзя начать: в файле теста ошибка. Позовите учителя.");
  // The detail is for the teacher: where the file is wrong, as tsttool check names it.
  std::string detail = FormatProblem(*first);
  const std::string errorPrefix = "ошибка: ";
  if (detail.rfind(errorPrefix, 0) == 0) detail.erase(0, errorPrefix.size());
  return sentence + QStringLiteral("\n\n") + QString::fromStdString(detail);
}

QString TForm1::StepFailedText() const { return StepFailed(ui_->Panel3->isVisible()); }

void TForm1::ShowRefusal() {
  if (!refusal_.isEmpty()) ui_->Memo2->setPlainText(refusal_);
  ui_->Button1->setEnabled(refusal_.isEmpty());
}

void TForm1::CheckKeyAtStart() {
  if (decrypter_) return;
  try {
    LoadTesterKey(programDir_ + kTesterKeyFileName);
  } catch (...) {
    ShowPupilError(KeyMissing(), CurrentExceptionText());
  }
}

void TForm1::ListBox1KeyPress(int key) {
  if (key != 13) return;
  if (ui_->Button1->isEnabled()) {
    ui_->Button1->setFocus();
  } else {
    // A highlighted entry is not loaded yet, or the chosen test is refused; "Далее" cannot take
    // the focus.
    MessageDlg(refusal_.isEmpty() ? U("Сначала выберите тест в списке.") : refusal_,
               TMsgDlgType::mtInformation, mbOK);
  }
}

// Enter walks from Edit7 to Edit8 to Button4, which as an auto-default button takes the next Enter
// as a press.
void TForm1::Edit7KeyPress(int key) {
  if (key == 13) ui_->Edit8->setFocus();
}

void TForm1::Edit8KeyPress(int key) {
  if (key == 13) ui_->Button4->setFocus();
}

void TForm1::Button1Click() {
  // The file may have changed since it was chosen.
  refusal_ = CheckChosenTest();
  ShowRefusal();
  if (!refusal_.isEmpty()) return;
  ui_->Panel1->hide();
  ui_->Panel2->show();
  ui_->Edit7->setFocus();
  SetLabelCaption(ui_->Label9, ui_->Edit1->text());
  SetLabelCaption(ui_->Label13, ui_->Edit2->text());
  SetLabelCaption(ui_->Label15, ui_->Edit4->text());
}

void TForm1::Button2Click() { Leave(); }

void TForm1::Button3Click() { Leave(); }

void TForm1::Leave() {
  closeAllowed_ = true;
  close();
}

void TForm1::Button4Click() {
  if (!ui_->Edit7->text().isEmpty() && !ui_->Edit8->text().isEmpty()) {
    ui_->Panel4->show();
    ui_->Panel2->hide();
    ui_->Label21->show();
    QPushButton* finish = ui_->Button6;
    QPushButton* next = ui_->Button7;
    // Right-aligned with a 12-pixel gap, the bevels 12 pixels further left: in a 1280-wide bar a
    // 100-wide button goes to x = 1168 and its bevel to 1156. The bevels come after the buttons
    // because they use the moved x.
    finish->move(ui_->Panel3->width() - finish->width() - 12, finish->y());
    next->move(ui_->Panel4->width() - next->width() - 12, next->y());
    QLabel* prompt = ui_->Label21;
    prompt->move((width() - prompt->width()) / 2, (height() - prompt->height()) / 2);
    ui_->Bevel2->move(finish->x() - 12, ui_->Bevel2->y());
    ui_->Bevel3->move(next->x() - 12, ui_->Bevel3->y());
  } else {
    MessageDlg(U("Обязательно укажите класс и Ф.И.О."), TMsgDlgType::mtInformation, mbOK);
    ui_->Edit7->setFocus();
  }
}

void TForm1::Button5Click() {
  ui_->Panel2->hide();
  ui_->Panel1->show();
}

void TForm1::Button6Click() {
  // Asked on every question, the last one too, and whatever "Aq" holds: the pupil can always
  // leave, and never loses a test by one press without being told.
  if (MessageDlg(U("Внимание! Тестирование ещё не завершено.  Всё равно выйти?"),
                 TMsgDlgType::mtConfirmation, mbYes | mbNo) == mrYes) {
    MessageDlg(U("Данные о тестировании не будут сохранены."), TMsgDlgType::mtInformation, mbOK);
    Leave();
  }
}

void TForm1::RequestLeave() {
  if (form2_ != nullptr && form2_->isVisible()) {
    form2_->Button1Click();
  } else if (ui_->Panel4->isVisible()) {
    Button6Click();
  } else if (MessageDlg(LeaveQuestion(), TMsgDlgType::mtConfirmation, mbYes | mbNo) == mrYes) {
    Leave();
  }
}

void TForm1::Button7Click() {
  // 1. The question screen.
  ui_->Panel3->show();
  SetColor(kQuestionColor);
  ui_->Label21->hide();
  ui_->Label20->show();
  ui_->RadioButton1->show();
  ui_->RadioButton2->show();
  ui_->RadioButton3->show();
  // 2. The question area.
  ui_->Memo1->show();
  ui_->Memo1->setGeometry(30, ui_->Memo1->y(), width() - 60, height() - 120);
  // 3. Judge the previous answer, and keep it for the teacher's item analysis.
  if (run_.answerCorrect == 1) ++run_.correctCount;
  if (run_.questionCounter > 0)
    run_.answers.push_back({run_.questionCounter, run_.optionChosen ? run_.chosenOption : std::string(),
                            run_.answerCorrect == 1});
  run_.answerCorrect = 0;
  run_.optionChosen = false;
  // 4, 5.
  run_.questionCountText = ReadTest(kGlobal, "Aq");
  SetLabelCaption(ui_->Label16, AnsiToQString(run_.questionCountText));
  ++run_.questionCounter;
  // 6. The end of the test.
  if (StrToInt(run_.questionCountText) < run_.questionCounter) {
    MessageDlg(U("Тестирование завершено. Нажмите кнопку \"OK\" для просмотра результатов."),
               TMsgDlgType::mtInformation, mbOK);
    if (form2_) form2_->ShowModal();
  } else {
    // 7 to 12. The next question.
    const std::string section = "Ques" + std::to_string(run_.questionCounter);
    run_.questionText = Decrypt(ReadTest(section, "Q"));
    const std::string face = ReadTest(section, "FN");
    QFont font = ui_->Memo1->font();
    if (!face.empty()) {
      font.setFamily(AnsiToQString(face));
      ui_->Memo1->setFont(font);
    }
    const int pixels = PointsToPixels(StrToInt(ReadTest(section, "FS")));
    if (pixels > 0) {
      font.setPixelSize(pixels);
      ui_->Memo1->setFont(font);
    }
    ui_->Memo1->setPlainText(QStringLiteral("\n") + QuestionLines(run_.questionText));
    run_.optionsText = ReadTest(section, "Av");
    switch (StrToInt(run_.optionsText)) {
      case 5:
        ui_->RadioButton4->show();
        ui_->RadioButton5->show();
        break;
      case 4:
        ui_->RadioButton4->show();
        ui_->RadioButton5->hide();
        break;
      case 3:
        ui_->RadioButton4->hide();
        ui_->RadioButton5->hide();
        break;
      default:
        break;
    }
    run_.correctAnswer = Decrypt(ReadTest(section, "Ca"));
    for (QRadioButton* r : {ui_->RadioButton1, ui_->RadioButton2, ui_->RadioButton3,
                            ui_->RadioButton4, ui_->RadioButton5}) {
      UncheckRadio(r);
    }
    SetLabelCaption(ui_->Label17, QString::number(run_.questionCounter));
  }
  // 13.
  ui_->Button7->setEnabled(false);
}

void TForm1::AnswerChoice(int option) {
  run_.chosenOption = std::to_string(option);
  run_.optionChosen = true;
  run_.answerCorrect = run_.chosenOption == run_.correctAnswer ? 1 : 0;
  ui_->Button7->setEnabled(true);
}

void TForm1::SetColor(const QColor& color) {
  color_ = color;
  update();
}

void TForm1::ShowKiosk() {
  if (QScreen* s = screen()) setGeometry(s->geometry());
  showFullScreen();
  raise();
  activateWindow();
  keyboardHeld_ = GrabKioskKeyboard(this);
}

// Before a test is loaded each field reads as empty, like a missing key.
std::string TForm1::ReadTest(const std::string& section, const std::string& key) const {
  return testFile_ ? testFile_->ReadString(section, key, "") : std::string();
}

// Without a replacement decrypter the key file is loaded on each call, twice per question: for "Q"
// and for "Ca".
std::string TForm1::Decrypt(const std::string& fieldText) const {
  if (decrypter_) return decrypter_(fieldText);
  // The key is a setting read when it is needed, like the test file.
  return DecryptTestField(fieldText, LoadTesterKey(programDir_ + kTesterKeyFileName));
}

void TForm1::AlignBars() {
  // The top bar and the bottom bar span the window.
  ui_->Panel3->setGeometry(0, 0, width(), ui_->Panel3->height());
  // The height is kept: a 60-pixel bar in a 1024-high window starts at y = 964.
  ui_->Panel4->setGeometry(0, height() - ui_->Panel4->height(), width(), ui_->Panel4->height());
}

void TForm1::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), color_);
}

void TForm1::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  AlignBars();
}

void TForm1::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  AlignBars();
  if (!event->spontaneous()) RunHandler([this] { FormActivate(); });
}

void TForm1::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  if (event->type() == QEvent::ActivationChange && isActiveWindow()) {
    RunHandler([this] { FormActivate(); });
    // The grab fails until the window is viewable and while the window manager holds one; it is
    // tried again whenever the kiosk becomes active, until it holds. Grabbing anew while held
    // would send focus changes that deactivate the window.
    if (isFullScreen() && !keyboardHeld_) keyboardHeld_ = GrabKioskKeyboard(this);
  }
}

void TForm1::closeEvent(QCloseEvent* event) {
  // The window manager's close (a close request, Alt+F4 without the grab) asks first. A Yes sets
  // closeAllowed_; its own close() is a no-op while this close is under way.
  if (!closeAllowed_) RunPupilHandler(StepFailedText(), [this] { RequestLeave(); });
  if (!closeAllowed_) {
    event->ignore();
    return;
  }
  event->accept();
  // Closing the main window ends the program.
  if (TApplication* app = TApplication::Instance()) app->Terminate();
}

bool TForm1::TestKey(QKeyEvent* event) {
  const int key = event->key();
  if (key == Qt::Key_F4 && (event->modifiers() & Qt::AltModifier)) {
    RunPupilHandler(StepFailedText(), [this] { RequestLeave(); });
    return true;
  }
  // The question screen: 1 to 5 choose a shown option, Enter is "Далее".
  if (!ui_->Panel4->isVisible() || (event->modifiers() & (Qt::AltModifier | Qt::ControlModifier))) {
    return false;
  }
  QRadioButton* options[] = {ui_->RadioButton1, ui_->RadioButton2, ui_->RadioButton3,
                             ui_->RadioButton4, ui_->RadioButton5};
  if (key >= Qt::Key_1 && key <= Qt::Key_5) {
    QRadioButton* option = options[key - Qt::Key_1];
    if (option->isVisible()) option->click();
    return true;
  }
  if (key == Qt::Key_Return || key == Qt::Key_Enter) {
    if (ui_->Button6->hasFocus()) {
      ui_->Button6->click();
    } else {
      ui_->Button7->click();  // does nothing while "Далее" is disabled
    }
    return true;
  }
  return false;
}

bool TForm1::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::KeyPress && watched->isWidgetType()) {
    // Keys of this window only, not of a message box or the result window above it.
    auto* widget = static_cast<QWidget*>(watched);
    if (widget->window() == this && QApplication::activeModalWidget() == nullptr &&
        TestKey(static_cast<QKeyEvent*>(event))) {
      return true;
    }
  }
  if (event->type() == QEvent::KeyPress && (watched == ui_->ListBox1 || watched == ui_->Edit7 ||
                                            watched == ui_->Edit8)) {
    const int key = static_cast<QKeyEvent*>(event)->key();
    if (key == Qt::Key_Return || key == Qt::Key_Enter) {
      if (watched == ui_->ListBox1) RunHandler([this] { ListBox1KeyPress(13); });
      if (watched == ui_->Edit7) RunHandler([this] { Edit7KeyPress(13); });
      if (watched == ui_->Edit8) RunHandler([this] { Edit8KeyPress(13); });
      return true;
    }
  }
  return QWidget::eventFilter(watched, event);
}

}  // namespace quor
