/*
 * Shows errors to the pupil and sets up the Russian texts: RunPupilHandler catches what a handler
 * raises and passes its message through ShowPupilError and PupilText to the error box.
 */
#include "tester/app/PupilMessages.h"

#include <QApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

#include "platform/forms/Application.h"
#include "platform/forms/Dialogs.h"
#include "platform/forms/QtAnsi.h"

namespace quor {

QString PupilText(const QString& sentence, const std::string& ansiDetail) {
  if (ansiDetail.empty()) return sentence;
  return sentence + QStringLiteral("\n\n") + AnsiToQString(ErrorBoxText(ansiDetail));
}

void ShowPupilError(const QString& sentence, const std::string& ansiDetail) {
  const TApplication* app = TApplication::Instance();
  DialogService().ErrorBox(app ? app->Title() : QApplication::applicationDisplayName(),
                           PupilText(sentence, ansiDetail));
}

void RunPupilHandler(const QString& sentence, const std::function<void()>& handler) {
  try {
    handler();
  } catch (...) {
    // The text is taken from the exception being handled, so this call has to stay inside the
    // catch block.
    ShowPupilError(sentence, CurrentExceptionText());
  }
}

void InstallPupilLanguage() {
  SetMessageDlgCaptions(TMsgDlgCaptions{QString::fromUtf8("&Да"), QString::fromUtf8("&Нет"),
                                        QStringLiteral("OK"), QString::fromUtf8("Отмена")});
  // Static because installTranslator does not take ownership: Qt goes on using the object after
  // this function returns.
  static QTranslator qt;
  if (qt.load(QLocale(QLocale::Russian, QLocale::Russia), QStringLiteral("qtbase"),
              QStringLiteral("_"), QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
    QApplication::installTranslator(&qt);
  }
}

}  // namespace quor
