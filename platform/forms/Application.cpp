/*
 * Turns exceptions into error boxes instead of letting them end the program. Event delivery and
 * RunHandler both catch what escapes, take its text through CurrentExceptionText and show it
 * through the dialog service. The latest application object registers itself in g_app, which
 * Instance returns.
 */
#include "platform/forms/Application.h"

#include "platform/forms/Dialogs.h"
#include "platform/forms/QtAnsi.h"
#include "platform/rtl/Exceptions.h"
#include "platform/rtl/Strings.h"

namespace quor {

namespace {

TApplication* g_app = nullptr;

}  // namespace

std::string CurrentExceptionText() {
  try {
    // Rethrows the active exception to sort it by type; with none active, this would terminate the
    // program.
    throw;
  } catch (const Exception& e) {
    return e.Message();
  } catch (const std::exception& e) {
    return Utf8ToAnsi(e.what());
  } catch (...) {
    return "Unknown exception";
  }
}

std::string ErrorBoxText(const std::string& ansiMessage) {
  std::string text = ansiMessage;
  // "Done" gains a stop, while "Done!" does not, as "!" sorts before ".". The unsigned casts keep
  // ANSI letters above 127 from counting as negative.
  if (!text.empty() && static_cast<unsigned char>(text.back()) > static_cast<unsigned char>('.')) {
    text += '.';
  }
  return text;
}

TApplication::TApplication(int& argc, char** argv) : QApplication(argc, argv) {
  g_app = this;
}

TApplication::~TApplication() {
  if (g_app == this) g_app = nullptr;
}

TApplication* TApplication::Instance() { return g_app; }

void TApplication::SetTitle(const QString& title) {
  title_ = title;
  setApplicationDisplayName(title);
}

void TApplication::HandleException() { ShowException(CurrentExceptionText()); }

void TApplication::ShowException(const std::string& ansiMessage) {
  DialogService().ErrorBox(title_, AnsiToQString(ErrorBoxText(ansiMessage)));
}

void TApplication::Terminate() {
  terminated_ = true;
  // exit() ends every event loop on the stack, so a modal window's exec() returns as well.
  QCoreApplication::exit(0);
}

bool TApplication::notify(QObject* receiver, QEvent* event) {
  try {
    return QApplication::notify(receiver, event);
  } catch (...) {
    HandleException();
    return false;
  }
}

void RunHandler(const std::function<void()>& handler) {
  try {
    handler();
  } catch (...) {
    const std::string text = CurrentExceptionText();
    if (TApplication* app = TApplication::Instance()) {
      app->ShowException(text);
    } else {
      // Without an application object the caption comes from Qt's static display name.
      DialogService().ErrorBox(QApplication::applicationDisplayName(),
                               AnsiToQString(ErrorBoxText(text)));
    }
  }
}

}  // namespace quor
