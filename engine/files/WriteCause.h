// What the system said about the container write that failed, for the messages of the file
// objects above the container: a full disk is named as such, not taken for a lock.
#pragma once

#include <string>

#include "engine/container/QSingleFileSystem.h"
#include "platform/os/File.h"
#include "platform/rtl/Exceptions.h"

namespace quor {

// The system's error with its file ("No space left on device (file ...)"), else the container's
// own account of what spoilt it; empty when neither is known.
inline std::string WriteCauseOf(const TQSingleFileSystem& container) {
  const std::string os = os::DescribeWriteFailure();
  return os.empty() ? container.FailureText() : os;
}

// Runs one container call; a message it raises about a page that could not be saved gains that
// cause, once.
template <typename Call>
auto WithWriteCause(const TQSingleFileSystem& container, Call&& call) -> decltype(call()) {
  try {
    return call();
  } catch (const EOSError&) {
    throw;
  } catch (const Exception& e) {
    const std::string cause = WriteCauseOf(container);
    if (cause.empty() || e.Message().find(cause) != std::string::npos) throw;
    throw Exception(e.Message() + " (" + cause + ")");
  }
}

}  // namespace quor
