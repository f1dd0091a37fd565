// The tester: a full-screen kiosk that takes one pupil through one test.
#include <QCoreApplication>
#include <QFont>
#include <QStyleFactory>
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "platform/forms/Application.h"
#include "engine/database/Registries.h"
#include "engine/ui/FormBuildIndex.h"
#include "platform/forms/Fonts.h"
#include "platform/forms/QuitSignals.h"
#include "platform/forms/Taskbar.h"
#include "tester/app/MainForm.h"
#include "tester/app/PupilMessages.h"
#include "tester/app/ResultForm.h"

namespace {

// Qt aborts with a terse line when there is no display; say what is needed instead.
bool HaveDisplay() {
  auto set = [](const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0';
  };
  // A platform that needs no display server (offscreen, vnc) was asked for on purpose.
  const char* platform = std::getenv("QT_QPA_PLATFORM");
  if (platform != nullptr && *platform != '\0' && std::strncmp(platform, "xcb", 3) != 0 &&
      std::strncmp(platform, "wayland", 7) != 0) {
    return true;
  }
  return set("DISPLAY") || set("WAYLAND_DISPLAY");
}

}  // namespace

int main(int argc, char** argv) {
  if (!HaveDisplay()) {
    std::fputs("Тестеру нужен графический экран: запустите его в графическом сеансе или в сеансе "
               "киоска (README, \"Kiosk session\").\n"
               "The tester needs a display: no DISPLAY or WAYLAND_DISPLAY is set.\n",
               stderr);
    return 1;
  }
  // Before any thread exists: the watchdog that restores hidden panels however we end.
  quor::StartTaskbarWatchdog();

  quor::TApplication app(argc, argv);
  app.SetTitle(QString::fromUtf8("Тестер"));
  app.setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
  quor::InstallPupilLanguage();
  quor::InstallFontSubstitutions();
  QFont font(QStringLiteral("MS Sans Serif"));
  font.setPixelSize(11);
  QApplication::setFont(font);
  quor::InstallQuitSignals([&app] { app.Terminate(); });
  // Index rebuilds (a stale index file at open) show their progress window.
  quor::RegisterIndexBuildWindow();

  const std::string programDir = QCoreApplication::applicationDirPath().toStdString() + "/";
  std::unique_ptr<quor::ITaskbar> taskbar = quor::CreateSystemTaskbar();
  quor::TTestRun run;
  auto form1 = std::make_unique<quor::TForm1>(programDir, run, *taskbar);
  auto form2 = std::make_unique<quor::TForm2>(*form1, run);
  form1->SetResultForm(form2.get());
  form1->ShowKiosk();

  // A missing or damaged key is told at once, once; every test is then refused.
  QTimer::singleShot(0, form1.get(), [&form1] { form1->CheckKeyAtStart(); });

  const int rc = app.Terminated() ? 0 : app.exec();
  form2.reset();
  form1.reset();  // shows the panels again
  quor::FinalizeEngine();  // flushes and frees what is still open
  return rc;
}
