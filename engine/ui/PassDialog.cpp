/*
 * Asks for a table password in a modal dialog and hands the typed text back to the engine.
 * RegisterPassDialog installs a callback that builds a dialog for each request and runs Execute,
 * whose answer tells whether the user confirmed.
 */
#include "engine/ui/PassDialog.h"

#include <QGuiApplication>
#include <QScreen>

#include "engine/database/PasswordPrompt.h"
#include "platform/forms/QtAnsi.h"
#include "ui_PassDialog.h"

namespace quor {

TPassDialog::TPassDialog(QWidget* parent) : QDialog(parent), ui_(std::make_unique<Ui::PassDialog>()) {
  ui_->setupUi(this);
  connect(ui_->OKBtn, &QPushButton::clicked, this, &QDialog::accept);
  connect(ui_->CancelBtn, &QPushButton::clicked, this, &QDialog::reject);
}

TPassDialog::~TPassDialog() = default;

QLabel* TPassDialog::TableLabel() const { return ui_->TableLabel; }
QLineEdit* TPassDialog::PasswordEdit() const { return ui_->PasswordEdit; }
QPushButton* TPassDialog::OKBtn() const { return ui_->OKBtn; }
QPushButton* TPassDialog::CancelBtn() const { return ui_->CancelBtn; }

void TPassDialog::showEvent(QShowEvent* event) {
  // Centred on the screen, not on a parent: the prompt may come up before any window exists.
  if (QScreen* screen = QGuiApplication::primaryScreen()) {
    // The frame rectangle includes the title bar, and move() also places the frame, so the whole
    // window ends up centred.
    QRect frame = frameGeometry();
    frame.moveCenter(screen->availableGeometry().center());
    move(frame.topLeft());
  }
  QDialog::showEvent(event);
}

bool TPassDialog::Execute(const std::string& tableName, std::string& password) {
  ui_->TableLabel->setText(AnsiToQString(tableName));
  ui_->PasswordEdit->clear();
  ui_->PasswordEdit->setFocus();
  // On cancel the caller's password is left untouched.
  if (exec() != QDialog::Accepted) return false;
  std::string typed = QStringToAnsi(ui_->PasswordEdit->text());
  // The limit is applied after the conversion, so it counts ANSI bytes.
  if (typed.size() > 255) typed.resize(255);
  password = typed;
  return true;
}

void RegisterPassDialog() {
  SetPasswordPrompt([](const std::string& tableName, std::string& password) {
    TPassDialog dialog;
    return dialog.Execute(tableName, password);
  });
}

}  // namespace quor
