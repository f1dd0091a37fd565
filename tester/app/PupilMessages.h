// What the tester tells a pupil: every box starts with a plain Russian sentence (what happened,
// whether the result is safe, what to do); the engine's own message, when there is one, follows
// on its own line as the detail for the teacher.
#pragma once

#include <QString>
#include <functional>
#include <string>

namespace quor {

// `sentence`, then a blank line and `ansiDetail` (an engine or platform message, ANSI) when it
// is not empty.
QString PupilText(const QString& sentence, const std::string& ansiDetail = {});

// The application's error box (titled with the application title) with PupilText.
void ShowPupilError(const QString& sentence, const std::string& ansiDetail = {});

// Runs one event handler; what it raises is shown with ShowPupilError(sentence, its message)
// and does not leave this call.
void RunPupilHandler(const QString& sentence, const std::function<void()>& handler);

// The Russian face of the program: the standard message dialog's buttons read "Да", "Нет", "OK",
// "Отмена", and Qt's own Russian texts (context menus of the edit fields) are loaded when the
// system has them. Call once after the application object exists.
void InstallPupilLanguage();

}  // namespace quor
