/*
 * Tests the dialog service that shows real message boxes and the scripted one that answers without
 * showing any. Real boxes block in a modal loop, so a helper queues a timer that inspects the box
 * and presses a button from inside that loop. The scripted service is installed globally and
 * reached through the free MessageDlg function.
 */
#include "platform/forms/Dialogs.h"

#include <gtest/gtest.h>

#include "platform/forms/tests/QStringPrint.h"

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QTimer>

#include "platform/forms/Application.h"

namespace quor {
namespace {

struct Seen {
  QString title;
  QStringList buttons;
  QMessageBox::Icon icon = QMessageBox::NoIcon;
  bool onTop = false;
};

// Shows a real box and, from inside its modal loop, records it and presses `press`.
Seen ShowAndPress(const std::function<void()>& show, const QString& press) {
  Seen seen;
  // Queued before show() and run by the box's own event loop. Capturing by reference works because
  // show() does not return until the box is closed.
  QTimer::singleShot(0, [&] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    // A failure here leaves only the lambda, so the box would stay open.
    ASSERT_NE(box, nullptr);
    seen.title = box->windowTitle();
    seen.icon = box->icon();
    seen.onTop = box->windowFlags().testFlag(Qt::WindowStaysOnTopHint);
    for (QAbstractButton* b : box->buttons()) {
      seen.buttons << b->text();
      // The click does not stop the loop, so buttons after the pressed one are recorded too.
      if (b->text() == press) b->click();
    }
  });
  show();
  return seen;
}

TEST(TQtDialogService, StandardTitlesButtonsAndResults) {
  TQtDialogService real;
  int r = -1;
  Seen info = ShowAndPress([&] { r = real.MessageDlg("x", TMsgDlgType::mtInformation, mbOK); },
                           "OK");
  EXPECT_EQ(info.title, "Information");
  EXPECT_EQ(info.icon, QMessageBox::Information);
  EXPECT_EQ(info.buttons, QStringList{"OK"});
  EXPECT_TRUE(info.onTop);
  EXPECT_EQ(r, mrOK);

  // The ampersand marks the keyboard shortcut and is part of the text that must match.
  Seen confirm = ShowAndPress(
      [&] { r = real.MessageDlg("y", TMsgDlgType::mtConfirmation, mbYes | mbNo); }, "&No");
  EXPECT_EQ(confirm.title, "Confirm");
  EXPECT_EQ(confirm.icon, QMessageBox::Question);
  // Testing with contains leaves the order of the buttons open.
  EXPECT_TRUE(confirm.buttons.contains("&Yes"));
  EXPECT_TRUE(confirm.buttons.contains("&No"));
  EXPECT_EQ(r, mrNo);

  ShowAndPress([&] { r = real.MessageDlg("z", TMsgDlgType::mtInformation, mbYes | mbNo); },
               "&Yes");
  EXPECT_EQ(r, mrYes);

  Seen error = ShowAndPress([&] { real.ErrorBox(QString::fromUtf8("Тестер"), "boom."); }, "OK");
  EXPECT_EQ(error.title, QString::fromUtf8("Тестер"));
  EXPECT_EQ(error.icon, QMessageBox::Critical);
  EXPECT_EQ(error.buttons, QStringList{"OK"});
}

TEST(TScriptedDialogService, AnswersFromTheQueueThenTheFirstButton) {
  TScriptedDialogService s;
  SetDialogService(&s);
  // One answer is queued for three calls: the first takes it, and the others get their first
  // button, Yes and then OK.
  s.Answer(mrNo);
  EXPECT_EQ(MessageDlg("a", TMsgDlgType::mtConfirmation, mbYes | mbNo), mrNo);
  EXPECT_EQ(MessageDlg("b", TMsgDlgType::mtConfirmation, mbYes | mbNo), mrYes);
  EXPECT_EQ(MessageDlg("c", TMsgDlgType::mtInformation, mbOK), mrOK);
  // Unset before the ASSERT, which may return while s is about to be destroyed.
  SetDialogService(nullptr);
  ASSERT_EQ(s.Boxes().size(), 3u);
  EXPECT_EQ(s.Boxes()[0].title, "Confirm");
  EXPECT_EQ(s.Boxes()[2].title, "Information");
  EXPECT_EQ(s.Boxes()[1].text, "b");
}

}  // namespace
}  // namespace quor
