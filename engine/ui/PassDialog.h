// The table password prompt: asks for the password of an encrypted table when the engine runs
// inside a form designer.
#pragma once

#include <QDialog>
#include <memory>
#include <string>

class QLabel;
class QLineEdit;
class QPushButton;

namespace Ui {
class PassDialog;
}

namespace quor {

class TPassDialog : public QDialog {
  Q_OBJECT

 public:
  explicit TPassDialog(QWidget* parent = nullptr);
  ~TPassDialog() override;

  // Shows the prompt modally for `tableName` with an empty password field. On OK stores the
  // typed text (ANSI, at most 255 characters) in `password` and answers true.
  bool Execute(const std::string& tableName, std::string& password);

  QLabel* TableLabel() const;
  QLineEdit* PasswordEdit() const;
  QPushButton* OKBtn() const;
  QPushButton* CancelBtn() const;

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  std::unique_ptr<Ui::PassDialog> ui_;
};

// Installs the dialog as the engine's table password prompt.
void RegisterPassDialog();

}  // namespace quor
