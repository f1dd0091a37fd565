// The viewer: the teacher's window onto the results of the tester.
#include <QCoreApplication>
#include <QFont>
#include <QStyleFactory>
#include <memory>

#include "platform/forms/Application.h"
#include "engine/database/Registries.h"
#include "engine/ui/FormBuildIndex.h"
#include "platform/forms/Fonts.h"
#include "viewer/MainForm.h"

int main(int argc, char** argv) {
  quor::TApplication app(argc, argv);
  app.SetTitle(QString::fromUtf8("Результаты"));
  app.setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
  quor::InstallFontSubstitutions();
  QFont font(QStringLiteral("MS Sans Serif"));
  font.setPixelSize(11);
  QApplication::setFont(font);
  // Index rebuilds (a stale index file at open) show their progress window.
  quor::RegisterIndexBuildWindow();

  const std::string programDir = QCoreApplication::applicationDirPath().toStdString() + "/";
  auto form1 = std::make_unique<quor::TForm1>(programDir);
  form1->ShowCentred();
  const int rc = app.exec();
  form1.reset();  // closes the table
  quor::FinalizeEngine();  // flushes and frees what is still open
  return rc;
}
