/*
 * Holds the installed prompt in a function-local static, so it exists by the time either function
 * first uses it.
 */
#include "engine/database/PasswordPrompt.h"

namespace quor {

namespace {
TPasswordPrompt& Prompt() {
  static TPasswordPrompt prompt;
  return prompt;
}
}  // namespace

void SetPasswordPrompt(TPasswordPrompt prompt) { Prompt() = std::move(prompt); }

bool AskTablePassword(const std::string& tableName, std::string& password) {
  if (!Prompt()) return false;
  std::string typed;
  if (!Prompt()(tableName, typed)) return false;
  if (typed.size() > 255) typed.resize(255);
  // Reached only on OK; a cancelled prompt leaves the caller's text untouched.
  password = typed;
  return true;
}

}  // namespace quor
