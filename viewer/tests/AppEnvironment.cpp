// One application object for the whole test binary, set up as the program sets it up, with
// boxes answered by a script.
#include <gtest/gtest.h>

#include <QApplication>
#include <QFont>

#include "platform/forms/Dialogs.h"
#include "viewer/tests/ViewerAppEnvironment.h"

namespace quor::testing {

TScriptedDialogService g_dialogs;

namespace {

// The viewer's own form tests also take the program's classic 11-pixel face.
class AppEnvironment : public ViewerAppEnvironment {
 public:
  AppEnvironment() : ViewerAppEnvironment("viewer_tests", g_dialogs) {}
  void SetUp() override {
    ViewerAppEnvironment::SetUp();
    QFont font(QStringLiteral("MS Sans Serif"));
    font.setPixelSize(11);
    QApplication::setFont(font);
  }
};

const auto* const g_env = ::testing::AddGlobalTestEnvironment(new AppEnvironment);

}  // namespace
}  // namespace quor::testing
