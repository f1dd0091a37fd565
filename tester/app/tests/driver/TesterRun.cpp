// The tester's own windows taking one whole test without a screen, for tests that need the tester
// as a process of its own beside another program:
//   tester_run PROGRAM_DIR CLASS NAME [--wait GO] [--hold GO]
//   tester_run --start PROGRAM_DIR
// PROGRAM_DIR holds Tests/ with the test, tester.key and Results.qdb, as beside the program. The
// first test of the list is taken and option 1 chosen for every question. Prints every box shown
// ("error: TEXT" for error boxes, "box: TEXT" for the others) and the result window's mark
// ("mark: TEXT"); exits 0 when the result window was shown, 1 otherwise.
// --wait: before the last answer, creates GO.ready and waits until GO exists, so that another
// program can be started in between or several testers finish at one moment. --hold: the same on
// the result window, after the store, while the tester holds the results file.
// --start: the tester's start only (it stores what an earlier run kept), then the end.
#include <QApplication>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>
#include <memory>
#include <string>

#include "platform/forms/Application.h"
#include "platform/forms/Dialogs.h"
#include "platform/forms/Fonts.h"
#include "platform/forms/Taskbar.h"
#include "platform/rtl/SysUtils.h"
#include "tester/app/MainForm.h"
#include "tester/app/ResultForm.h"
#include "ui_MainForm.h"
#include "ui_ResultForm.h"

namespace {

// Says it is ready, then waits for the go (at most a minute).
void WaitFor(const std::string& go) {
  if (go.empty()) return;
  std::ofstream(go + ".ready").put('\n');
  for (int i = 0; i < 6000 && !std::filesystem::exists(go); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

}  // namespace

int main(int argc, char** argv) {
  const bool startOnly = argc == 3 && std::string(argv[1]) == "--start";
  std::string waitGo, holdGo;
  for (int i = 4; i + 1 < argc; i += 2) {
    const std::string option = argv[i];
    if (option == "--wait") {
      waitGo = argv[i + 1];
    } else if (option == "--hold") {
      holdGo = argv[i + 1];
    } else {
      argc = 0;
    }
  }
  if (!startOnly && (argc < 4 || argc % 2 != 0)) {
    std::fprintf(stderr, "usage: tester_run PROGRAM_DIR CLASS NAME [--wait GO] [--hold GO] | --start PROGRAM_DIR\n");
    return 2;
  }
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  quor::TApplication app(argc, argv);
  app.SetTitle(QString::fromUtf8("Тестер"));
  quor::InstallFontSubstitutions();
  quor::TScriptedDialogService dialogs;  // every box answered with its first button: OK, Yes
  quor::SetDialogService(&dialogs);

  const std::string programDir = std::string(argv[startOnly ? 2 : 1]) + "/";
  quor::TNullTaskbar taskbar;
  quor::TTestRun run;
  auto form1 = std::make_unique<quor::TForm1>(programDir, run, taskbar);
  auto form2 = std::make_unique<quor::TForm2>(*form1, run);
  form1->SetResultForm(form2.get());
  form1->resize(1024, 768);
  form1->show();
  if (startOnly) {
    for (const auto& box : dialogs.Boxes())
      std::printf("%s: %s\n", box.error ? "error" : "box", box.text.toUtf8().constData());
    std::fflush(stdout);
    quor::SetDialogService(nullptr);
    form2.reset();
    form1.reset();
    return 0;
  }

  Ui::TForm1& ui = form1->Ui();
  bool resultShown = false;
  QString mark;
  ui.ListBox1->setCurrentRow(0);
  form1->ListBox1Click();
  ui.Button1->click();
  ui.Edit7->setText(QString::fromUtf8(argv[2]));
  ui.Edit8->setText(QString::fromUtf8(argv[3]));
  ui.Button4->click();
  ui.Button7->click();  // the first question
  for (int i = 0; i < 1000 && !resultShown && ui.Button7->isVisible(); ++i) {
    ui.RadioButton1->click();
    if (run.questionCounter >= quor::StrToInt(run.questionCountText)) WaitFor(waitGo);
    // Runs inside the result window's modal loop when this step ends the test, once the store
    // (which may wait for another tester, pumping events) is over.
    std::function<void()> onResult = [&] {
      if (!form2->isVisible()) return;
      if (form2->Storing()) {
        QTimer::singleShot(10, form2.get(), onResult);
        return;
      }
      resultShown = true;
      mark = form2->Ui().Label4->text();
      WaitFor(holdGo);
      form2->reject();
    };
    QTimer::singleShot(0, form2.get(), onResult);
    ui.Button7->click();
  }
  for (const auto& box : dialogs.Boxes())
    std::printf("%s: %s\n", box.error ? "error" : "box", box.text.toUtf8().constData());
  if (resultShown) std::printf("mark: %s\n", mark.toUtf8().constData());
  std::fflush(stdout);
  quor::SetDialogService(nullptr);
  form2.reset();  // the results database is released with the window
  form1.reset();
  return resultShown ? 0 : 1;
}
