/*
 * Tests the error box text, the handling of exceptions that leave handlers, and the conversion
 * between ANSI and QString. A global environment creates the application before the first test and
 * destroys it after the last. Its title is what the exception test expects on the boxes, which a
 * scripted dialog service records instead of showing.
 */
#include "platform/forms/Application.h"

#include <gtest/gtest.h>

#include "platform/forms/tests/QStringPrint.h"

#include <QEvent>
#include <QWidget>

#include "platform/forms/Dialogs.h"
#include "platform/forms/QtAnsi.h"
#include "platform/rtl/Exceptions.h"
#include "platform/rtl/Strings.h"

namespace quor {
namespace {

// One application object for the whole test binary.
class AppEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    // Static because Qt needs argc and argv to stay valid as long as the application object
    // exists.
    static int argc = 1;
    static char arg0[] = "forms_tests";
    static char* argv[] = {arg0, nullptr};
    app_ = std::make_unique<TApplication>(argc, argv);
    app_->SetTitle(QString::fromUtf8("Тестер"));
  }
  void TearDown() override { app_.reset(); }

 private:
  std::unique_ptr<TApplication> app_;
};
// Registered during static initialization, before the tests run; googletest takes ownership of the
// object.
const auto* const g_env = ::testing::AddGlobalTestEnvironment(new AppEnvironment);

TEST(ErrorBoxText, FullStopOnlyAfterCharactersThatSortAfterIt) {
  struct Case { std::string in, out; };
  // The last byte decides: '7' (0x37) and '/' (0x2F) lie above '.' (0x2E) and get a full stop,
  // while ')' (0x29) does not. Empty text stays empty.
  const Case cases[] = {
      {"'x' is not a valid integer value", "'x' is not a valid integer value."},
      {"Done.", "Done."},
      {"Stop!", "Stop!"},          // '!' sorts before '.'
      {"(a, b)", "(a, b)"},        // ')' too
      {"ends with 7", "ends with 7."},
      {"path/", "path/."},         // '/' sorts right after '.'
      {Utf8ToAnsi("Файл не найден"), Utf8ToAnsi("Файл не найден.")},  // Cyrillic bytes are high
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(ErrorBoxText(c.in), c.out) << c.in;
}

class ThrowingWidget : public QWidget {
 protected:
  bool event(QEvent* e) override {
    // Only the User event throws, so the widget's other events are handled normally.
    if (e->type() == QEvent::User) throw EConvertError("'abc' is not a valid integer value");
    return QWidget::event(e);
  }
};

TEST(TApplication, ExceptionsFromHandlersGoToTheErrorBoxAndTheProgramGoesOn) {
  TScriptedDialogService dialogs;
  SetDialogService(&dialogs);

  // Escaping an event handler.
  ThrowingWidget w;
  QEvent ev(QEvent::User);
  // The exception must not get out of sendEvent; the event counts as not handled.
  EXPECT_FALSE(QApplication::sendEvent(&w, &ev));
  // Escaping a handler run under RunHandler; the code after it still runs.
  bool after = false;
  RunHandler([] { throw EInvalidOp(); });
  RunHandler([] { throw std::runtime_error("plain failure"); });
  after = true;

  // Unset before the ASSERT below, which can leave the test early while the service would still
  // point to the local object.
  SetDialogService(nullptr);
  ASSERT_EQ(dialogs.Boxes().size(), 3u);
  for (const auto& b : dialogs.Boxes()) {
    EXPECT_TRUE(b.error);
    EXPECT_EQ(b.title, QString::fromUtf8("Тестер"));
  }
  EXPECT_EQ(dialogs.Boxes()[0].text, QStringLiteral("'abc' is not a valid integer value."));
  EXPECT_EQ(dialogs.Boxes()[1].text, QStringLiteral("Invalid floating point operation."));
  EXPECT_EQ(dialogs.Boxes()[2].text, QStringLiteral("plain failure."));
  EXPECT_TRUE(after);
}

TEST(QtAnsi, CyrillicSurvivesTheUiBoundary) {
  const std::string ansi = Utf8ToAnsi("Всего вопросов в тесте : №5");
  const QString q = AnsiToQString(ansi);
  EXPECT_EQ(q, QString::fromUtf8("Всего вопросов в тесте : №5"));
  EXPECT_EQ(QStringToAnsi(q), ansi);
  // What code page 1251 cannot hold becomes '?'.
  EXPECT_EQ(QStringToAnsi(QString::fromUtf8("a€b✓")), std::string("a\x88" "b?"));
}

}  // namespace
}  // namespace quor
