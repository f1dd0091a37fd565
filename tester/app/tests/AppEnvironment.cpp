// One application object for the whole test binary, set up as the program sets it up.
#include <gtest/gtest.h>

#include <QStyleFactory>

#include "platform/forms/Application.h"
#include "platform/forms/Fonts.h"
#include "tester/app/PupilMessages.h"

namespace {

class AppEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    static int argc = 1;
    static char arg0[] = "tester_app_tests";
    static char* argv[] = {arg0, nullptr};
    app_ = std::make_unique<quor::TApplication>(argc, argv);
    app_->SetTitle(QString::fromUtf8("Тестер"));
    app_->setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    quor::InstallFontSubstitutions();
    quor::InstallPupilLanguage();
  }
  void TearDown() override { app_.reset(); }

 private:
  std::unique_ptr<quor::TApplication> app_;
};

const auto* const g_env = ::testing::AddGlobalTestEnvironment(new AppEnvironment);

}  // namespace
