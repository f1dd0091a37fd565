#include "platform/rtl/Exceptions.h"

#include <cerrno>
#include <cstring>

namespace quor {

void RaiseLastOSError(int code) {
  if (code < 0) code = errno;
  char buf[256];
  // strerror_r (GNU form) may return a static string instead of filling buf.
  const char* text = strerror_r(code, buf, sizeof buf);
  throw EOSError(code, std::string("System Error.  Code: ") + std::to_string(code) + ".\n" + text);
}

}  // namespace quor
