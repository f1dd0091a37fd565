// The application object: its title (the caption of error boxes), the error box for exceptions
// that escape event handlers, and ending the program from inside nested modal loops.
#pragma once

#include <QApplication>
#include <exception>
#include <functional>
#include <string>

namespace quor {

class TApplication : public QApplication {
  Q_OBJECT

 public:
  TApplication(int& argc, char** argv);
  ~TApplication() override;

  // The running application object, or nullptr.
  static TApplication* Instance();

  const QString& Title() const { return title_; }
  void SetTitle(const QString& title);

  // Shows the current exception in the error box and returns; call it from a catch block.
  void HandleException();
  // The error box for one message (ANSI): the title, the error icon, the message with a full
  // stop added when its last character sorts after ".".
  void ShowException(const std::string& ansiMessage);

  // Ends the program: leaves every running event loop, nested modal ones included.
  void Terminate();
  bool Terminated() const { return terminated_; }
  // Forgets an earlier Terminate (tests run several program runs in one process).
  void ResetTerminated() { terminated_ = false; }

  // Exceptions that escape an event handler are shown in the error box; the program goes on.
  bool notify(QObject* receiver, QEvent* event) override;

 private:
  QString title_;
  bool terminated_ = false;
};

// The message as the error box shows it.
std::string ErrorBoxText(const std::string& ansiMessage);
// The ANSI text of the exception being handled; call it only inside a catch block.
std::string CurrentExceptionText();

// Runs one event handler; what it raises goes to the error box (through the application object
// when there is one) and does not leave this call.
void RunHandler(const std::function<void()>& handler);

}  // namespace quor
