// Exception classes of the runtime. Messages are ANSI (Windows-1251) text, exactly as shown to
// the user; conversion to the screen's encoding happens at the UI boundary.
#pragma once

#include <exception>
#include <string>

namespace quor {

// The platform's general exception: every engine error is one of these unless stated otherwise.
class Exception : public std::exception {
 public:
  explicit Exception(std::string message) : message_(std::move(message)) {}
  const char* what() const noexcept override { return message_.c_str(); }
  const std::string& Message() const noexcept { return message_; }

 private:
  std::string message_;
};

// Database error: raised for key violations and other dataset-level refusals.
class EDatabaseError : public Exception {
 public:
  using Exception::Exception;
};

// Conversion error: text that is not a valid number or date.
class EConvertError : public Exception {
 public:
  using Exception::Exception;
};

// Floating-point error ("Invalid floating point operation" for 0/0 and the like).
class EInvalidOp : public Exception {
 public:
  EInvalidOp() : Exception("Invalid floating point operation") {}
  using Exception::Exception;
};

// Operating-system error: the text of errno, with the code kept.
class EOSError : public Exception {
 public:
  EOSError(int code, std::string message) : Exception(std::move(message)), code_(code) {}
  int Code() const noexcept { return code_; }

 private:
  int code_;
};

// Raises EOSError for errno `code` (the current errno when omitted), text from the system.
[[noreturn]] void RaiseLastOSError(int code = -1);

}  // namespace quor
