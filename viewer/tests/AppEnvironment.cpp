// One application object for the whole test binary, set up as the program sets it up, with
// boxes answered by a script.
#include <gtest/gtest.h>

#include <QFont>
#include <QStyleFactory>

#include "platform/forms/Application.h"
#include "platform/forms/Dialogs.h"
#include "platform/forms/Fonts.h"

namespace quor::testing {

TScriptedDialogService g_dialogs;

namespace {

class AppEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    static int argc = 1;
    static char arg0[] = "viewer_tests";
    static char* argv[] = {arg0, nullptr};
    app_ = std::make_unique<TApplication>(argc, argv);
    app_->SetTitle(QString::fromUtf8("Результаты"));
    app_->setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    InstallFontSubstitutions();
    QFont font(QStringLiteral("MS Sans Serif"));
    font.setPixelSize(11);
    QApplication::setFont(font);
    SetDialogService(&g_dialogs);
  }
  void TearDown() override {
    SetDialogService(nullptr);
    app_.reset();
  }

 private:
  std::unique_ptr<TApplication> app_;
};

const auto* const g_env = ::testing::AddGlobalTestEnvironment(new AppEnvironment);

}  // namespace
}  // namespace quor::testing
