// The viewer's application object for a whole test binary, set up as the program sets it up,
// with boxes answered by a script.
#pragma once

#include <gtest/gtest.h>

#include <QStyleFactory>
#include <memory>
#include <string>

#include "platform/forms/Application.h"
#include "platform/forms/Dialogs.h"
#include "platform/forms/Fonts.h"

namespace quor::testing {

class ViewerAppEnvironment : public ::testing::Environment {
 public:
  ViewerAppEnvironment(const char* program, TScriptedDialogService& dialogs)
      : arg0_(program), dialogs_(dialogs) {}
  void SetUp() override {
    argv_[0] = arg0_.data();
    app_ = std::make_unique<TApplication>(argc_, argv_);
    app_->SetTitle(QString::fromUtf8("Результаты"));
    app_->setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    InstallFontSubstitutions();
    SetDialogService(&dialogs_);
  }
  void TearDown() override {
    SetDialogService(nullptr);
    app_.reset();
  }

 private:
  // The application keeps argc and argv for its whole life.
  int argc_ = 1;
  std::string arg0_;
  char* argv_[2] = {nullptr, nullptr};
  TScriptedDialogService& dialogs_;
  std::unique_ptr<TApplication> app_;
};

}  // namespace quor::testing
