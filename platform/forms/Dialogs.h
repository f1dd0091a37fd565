// The standard message dialog and the error box, behind a service that tests can replace so
// that no box is shown and the answers come from a script.
#pragma once

#include <QString>
#include <deque>
#include <memory>
#include <vector>

namespace quor {

enum class TMsgDlgType { mtWarning, mtError, mtInformation, mtConfirmation, mtCustom };

enum TMsgDlgBtn : unsigned { mbYes = 1, mbNo = 2, mbOK = 4, mbCancel = 8 };
using TMsgDlgButtons = unsigned;

enum TModalResult { mrNone = 0, mrOK = 1, mrCancel = 2, mrYes = 6, mrNo = 7 };

class IDialogService {
 public:
  virtual ~IDialogService() = default;
  // The standard message dialog: title by kind ("Information", "Confirm", ...), the kind's icon,
  // the buttons in the order Yes, No, OK, Cancel. Returns the modal result of the pressed button.
  virtual int MessageDlg(const QString& text, TMsgDlgType type, TMsgDlgButtons buttons) = 0;
  // The application's error box: error icon, one "OK" button.
  virtual void ErrorBox(const QString& title, const QString& text) = 0;
};

// The caption the standard dialog gives each kind of message.
QString MsgDlgTitle(TMsgDlgType type);

// Captions of the standard dialog's buttons ("&Yes", "&No", "OK", "Cancel" until set); a
// program whose users read another language sets its own.
struct TMsgDlgCaptions {
  QString yes = QStringLiteral("&Yes");
  QString no = QStringLiteral("&No");
  QString ok = QStringLiteral("OK");
  QString cancel = QStringLiteral("Cancel");
};
void SetMessageDlgCaptions(const TMsgDlgCaptions& captions);
const TMsgDlgCaptions& MessageDlgCaptions();

// Real boxes (QMessageBox), kept above the kiosk window.
class TQtDialogService : public IDialogService {
 public:
  int MessageDlg(const QString& text, TMsgDlgType type, TMsgDlgButtons buttons) override;
  void ErrorBox(const QString& title, const QString& text) override;
};

// Records every box and answers from a queue; an empty queue answers with the first button
// offered (Yes before No before OK).
class TScriptedDialogService : public IDialogService {
 public:
  struct Shown {
    bool error = false;  // error box rather than message dialog
    QString title;
    QString text;
    TMsgDlgType type = TMsgDlgType::mtInformation;
    TMsgDlgButtons buttons = 0;
  };

  void Answer(int modalResult) { answers_.push_back(modalResult); }
  const std::vector<Shown>& Boxes() const { return boxes_; }
  void Clear() { boxes_.clear(); answers_.clear(); }

  int MessageDlg(const QString& text, TMsgDlgType type, TMsgDlgButtons buttons) override;
  void ErrorBox(const QString& title, const QString& text) override;

 private:
  std::deque<int> answers_;
  std::vector<Shown> boxes_;
};

// The service in use (a TQtDialogService until another is set). SetDialogService does not take
// ownership; passing nullptr goes back to the real boxes.
IDialogService& DialogService();
void SetDialogService(IDialogService* service);

int MessageDlg(const QString& text, TMsgDlgType type, TMsgDlgButtons buttons);

}  // namespace quor
