/*
 * Drives the password dialog without a user, by simulated key presses and button clicks. Each test
 * queues its answer with WhenShown and then makes the blocking call, whose event loop runs that
 * answer on the visible dialog. The order matters, since a queued answer fires only once events
 * are processed. What the answer saw comes back through locals captured by reference, compared
 * after the call returns.
 */
#include "engine/ui/PassDialog.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QTimer>
#include <functional>

#include "engine/database/PasswordPrompt.h"

namespace quor {
namespace {

class AppEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    // QApplication keeps references to argc and argv for its whole life, so they cannot be plain
    // locals of SetUp.
    static int argc = 1;
    static char arg0[] = "ui_tests";
    static char* argv[] = {arg0, nullptr};
    app_ = std::make_unique<QApplication>(argc, argv);
  }
  void TearDown() override { app_.reset(); }

 private:
  std::unique_ptr<QApplication> app_;
};
// GoogleTest takes ownership of the environment and deletes it itself.
const auto* const g_env = ::testing::AddGlobalTestEnvironment(new AppEnvironment);

// Runs `answer` on the prompt once it is up.
void WhenShown(std::function<void(TPassDialog&)> answer) {
  // Captures a copy, since WhenShown has returned by the time the timer fires.
  QTimer::singleShot(0, [answer] {
    for (QWidget* w : QApplication::topLevelWidgets())
      if (auto* dialog = qobject_cast<TPassDialog*>(w); dialog && dialog->isVisible()) {
        answer(*dialog);
        return;
      }
    ADD_FAILURE() << "the prompt did not come up";
  });
}

TEST(TPassDialog, OkGivesTheTypedPasswordCancelKeepsTheOld) {
  TPassDialog dialog;
  EXPECT_EQ(dialog.windowTitle(), "Table authentication");
  EXPECT_TRUE(dialog.OKBtn()->isDefault());
  EXPECT_EQ(dialog.TableLabel()->alignment() & Qt::AlignHCenter, Qt::AlignHCenter);
  std::string password = "old";

  QString shown, label;
  QPoint centre;
  WhenShown([&](TPassDialog& d) {
    label = d.TableLabel()->text();
    centre = d.frameGeometry().center();
    QTest::keyClicks(d.PasswordEdit(), "abc");
    shown = d.PasswordEdit()->displayText();
    QTest::keyClick(d.PasswordEdit(), Qt::Key_Return);  // the default button
  });
  EXPECT_TRUE(dialog.Execute("Test", password));
  EXPECT_EQ(password, "abc");
  EXPECT_EQ(label, "Test");
  EXPECT_EQ(shown, "***");
  const QPoint screenCentre = QGuiApplication::primaryScreen()->availableGeometry().center();
  // Integer centres round, so a total offset of two pixels over both axes passes.
  EXPECT_LE((centre - screenCentre).manhattanLength(), 2);

  QString before;
  WhenShown([&](TPassDialog& d) {
    before = d.PasswordEdit()->text();
    QTest::keyClicks(d.PasswordEdit(), "zzz");
    d.CancelBtn()->click();
  });
  EXPECT_FALSE(dialog.Execute("Test", password));
  EXPECT_EQ(before, "");  // emptied before showing
  EXPECT_EQ(password, "abc");
}

TEST(TPassDialog, RegisteredAsTheEnginePromptAndCutTo255) {
  RegisterPassDialog();
  WhenShown([](TPassDialog& d) {
    d.PasswordEdit()->setText(QString(300, QChar('x')));
    d.OKBtn()->click();
  });
  std::string password;
  EXPECT_TRUE(AskTablePassword("Test", password));
  EXPECT_EQ(password, std::string(255, 'x'));
  // The prompt is process-wide, so it is cleared for the tests that follow.
  SetPasswordPrompt(nullptr);
}

}  // namespace
}  // namespace quor
