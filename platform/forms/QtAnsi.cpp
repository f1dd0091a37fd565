/*
 * Converts between ANSI strings and QString by way of UTF-16, passing lengths explicitly so that
 * no conversion relies on finding a terminator.
 */
#include "platform/forms/QtAnsi.h"

#include "platform/rtl/Strings.h"

namespace quor {

QString AnsiToQString(std::string_view ansi) {
  const std::u16string wide = AnsiToWide(ansi);
  return QString::fromUtf16(wide.data(), static_cast<qsizetype>(wide.size()));
}

std::string QStringToAnsi(const QString& text) {
  return WideToAnsi(std::u16string_view(reinterpret_cast<const char16_t*>(text.utf16()),
                                        static_cast<std::size_t>(text.size())));
}

}  // namespace quor
