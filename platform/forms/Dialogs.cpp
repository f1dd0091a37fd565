/*
 * Builds and runs the message and error boxes, behind a service pointer that can be swapped at run
 * time. The free MessageDlg asks DialogService for the current service on each call and forwards
 * to it; the Qt service shows a modal box and turns the clicked button into a modal result, while
 * the scripted one records the request and answers at once. Both take their titles from
 * MsgDlgTitle. The button captions and the service pointer are globals of this unit, so a change
 * affects boxes opened afterwards.
 */
#include "platform/forms/Dialogs.h"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>

namespace quor {

namespace {

IDialogService* g_service = nullptr;
TMsgDlgCaptions g_captions;

QMessageBox::Icon IconOf(TMsgDlgType type) {
  switch (type) {
    case TMsgDlgType::mtWarning: return QMessageBox::Warning;
    case TMsgDlgType::mtError: return QMessageBox::Critical;
    case TMsgDlgType::mtInformation: return QMessageBox::Information;
    case TMsgDlgType::mtConfirmation: return QMessageBox::Question;
    case TMsgDlgType::mtCustom: return QMessageBox::NoIcon;
  }
  return QMessageBox::NoIcon;
}

// Boxes are owned by the window the user is looking at and marked stay-on-top, so that they are
// never hidden behind the full-screen kiosk window. Set last: adding buttons resets the flags.
void PrepareBox(QMessageBox& box) {
  box.setWindowModality(Qt::ApplicationModal);  // before the flag: a modality change resets it
  box.setWindowFlag(Qt::WindowStaysOnTopHint, true);
}

// A modal widget wins over the active window, so a box raised from inside a dialog belongs to that
// dialog. With neither, the box has no parent.
QWidget* BoxParent() {
  if (QWidget* w = QApplication::activeModalWidget()) return w;
  if (QWidget* w = QApplication::activeWindow()) return w;
  return nullptr;
}

}  // namespace

QString MsgDlgTitle(TMsgDlgType type) {
  switch (type) {
    case TMsgDlgType::mtWarning: return QStringLiteral("Warning");
    case TMsgDlgType::mtError: return QStringLiteral("Error");
    case TMsgDlgType::mtInformation: return QStringLiteral("Information");
    case TMsgDlgType::mtConfirmation: return QStringLiteral("Confirm");
    // Custom messages have no title of their own and take the application's display name below.
    case TMsgDlgType::mtCustom: break;
  }
  return QApplication::applicationDisplayName();
}

void SetMessageDlgCaptions(const TMsgDlgCaptions& captions) { g_captions = captions; }

const TMsgDlgCaptions& MessageDlgCaptions() { return g_captions; }

int TQtDialogService::MessageDlg(const QString& text, TMsgDlgType type, TMsgDlgButtons buttons) {
  QMessageBox box(IconOf(type), MsgDlgTitle(type), text, QMessageBox::NoButton, BoxParent());
  // The caption is a reference into g_captions, so this table must not outlive the call. Its order
  // fixes the order in which buttons are added and which one becomes the default.
  struct Btn { TMsgDlgBtn flag; const QString& caption; int result; QMessageBox::ButtonRole role; };
  const Btn kButtons[] = {
      {mbYes, g_captions.yes, mrYes, QMessageBox::YesRole},
      {mbNo, g_captions.no, mrNo, QMessageBox::NoRole},
      {mbOK, g_captions.ok, mrOK, QMessageBox::AcceptRole},
      {mbCancel, g_captions.cancel, mrCancel, QMessageBox::RejectRole},
  };
  std::vector<std::pair<QAbstractButton*, int>> made;
  for (const Btn& b : kButtons) {
    if (buttons & b.flag) {
      QPushButton* pb = box.addButton(b.caption, b.role);
      made.emplace_back(pb, b.result);
    }
  }
  // A mask with none of the four known bits still gets a button, so the user can leave the box.
  if (made.empty()) made.emplace_back(box.addButton(g_captions.ok, QMessageBox::AcceptRole), mrOK);
  // The default is the first button offered: Yes for mbYes | mbNo, OK for mbOK | mbCancel.
  box.setDefaultButton(static_cast<QPushButton*>(made.front().first));
  PrepareBox(box);
  box.exec();
  // Buttons are matched by pointer, as custom buttons have no standard code to compare. If none
  // was clicked, the fallback prefers Cancel, then No: a mask of 3 (Yes and No) gives mrNo.
  for (const auto& [button, result] : made) {
    if (box.clickedButton() == button) return result;
  }
  // Closed with Escape or the close box.
  return (buttons & mbCancel) ? mrCancel : (buttons & mbNo) ? mrNo : mrCancel;
}

void TQtDialogService::ErrorBox(const QString& title, const QString& text) {
  QMessageBox box(QMessageBox::Critical, title, text, QMessageBox::NoButton, BoxParent());
  box.setDefaultButton(box.addButton(g_captions.ok, QMessageBox::AcceptRole));
  PrepareBox(box);
  box.exec();
}

int TScriptedDialogService::MessageDlg(const QString& text, TMsgDlgType type,
                                       TMsgDlgButtons buttons) {
  // Recorded before the answer is chosen, so Boxes() holds scripted and default answers alike.
  boxes_.push_back(Shown{false, MsgDlgTitle(type), text, type, buttons});
  if (!answers_.empty()) {
    // A queued answer is returned as it is, even if its button was not offered.
    const int a = answers_.front();
    answers_.pop_front();
    return a;
  }
  if (buttons & mbYes) return mrYes;
  if (buttons & mbNo) return mrNo;
  if (buttons & mbOK) return mrOK;
  return mrCancel;
}

void TScriptedDialogService::ErrorBox(const QString& title, const QString& text) {
  boxes_.push_back(Shown{true, title, text, TMsgDlgType::mtError, mbOK});
}

// The pointer is read on each call, so a replacement takes effect with the next box. The real
// service is built on first use.
IDialogService& DialogService() {
  static TQtDialogService real;
  return g_service ? *g_service : real;
}

// The service must stay alive until another is set, because later calls go through the bare
// pointer.
void SetDialogService(IDialogService* service) { g_service = service; }

int MessageDlg(const QString& text, TMsgDlgType type, TMsgDlgButtons buttons) {
  return DialogService().MessageDlg(text, type, buttons);
}

}  // namespace quor
