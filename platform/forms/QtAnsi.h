// Text at the UI boundary: the engine and the programs keep ANSI (Windows-1251) std::string,
// the widgets take QString.
#pragma once

#include <QString>
#include <string>
#include <string_view>

namespace quor {

QString AnsiToQString(std::string_view ansi);
std::string QStringToAnsi(const QString& text);

}  // namespace quor
