// The tester's own windows taking one whole test without a screen, for tests that need the tester
// as a process of its own beside another program:
//   tester_run PROGRAM_DIR CLASS NAME
// PROGRAM_DIR holds Tests/ with the test, tester.key and Results.qdb, as beside the program. The
// first test of the list is taken and option 1 chosen for every question. Prints every box shown
// ("error: TEXT" for error boxes, "box: TEXT" for the others) and the result window's mark
// ("mark: TEXT"); exits 0 when the result window was shown, 1 otherwise.
#include <QApplication>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>
#include <cstdio>
#include <memory>
#include <string>

#include "platform/forms/Application.h"
#include "platform/forms/Dialogs.h"
#include "platform/forms/Fonts.h"
#include "platform/forms/Taskbar.h"
#include "tester/app/MainForm.h"
#include "tester/app/ResultForm.h"
#include "ui_MainForm.h"
#include "ui_ResultForm.h"

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: tester_run PROGRAM_DIR CLASS NAME\n");
    return 2;
  }
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  quor::TApplication app(argc, argv);
  app.SetTitle(QString::fromUtf8("Тестер"));
  quor::InstallFontSubstitutions();
  quor::TScriptedDialogService dialogs;  // every box answered with its first button: OK, Yes
  quor::SetDialogService(&dialogs);

  const std::string programDir = std::string(argv[1]) + "/";
  quor::TNullTaskbar taskbar;
  quor::TTestRun run;
  auto form1 = std::make_unique<quor::TForm1>(programDir, run, taskbar);
  auto form2 = std::make_unique<quor::TForm2>(*form1, run);
  form1->SetResultForm(form2.get());
  form1->resize(1024, 768);
  form1->show();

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
    // Runs inside the result window's modal loop when this step ends the test.
    QTimer::singleShot(0, form2.get(), [&] {
      if (!form2->isVisible()) return;
      resultShown = true;
      mark = form2->Ui().Label4->text();
      form2->reject();
    });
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
