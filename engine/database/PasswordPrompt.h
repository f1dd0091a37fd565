// The table password prompt, as the engine asks for it. The engine has no windows: the user
// interface installs the prompt; without one the prompt answers "cancelled".
#pragma once

#include <functional>
#include <string>

namespace quor {

// Shows the prompt for `tableName`; on OK stores the typed text (at most 255 characters) in
// `password` and answers true.
using TPasswordPrompt = std::function<bool(const std::string& tableName, std::string& password)>;

void SetPasswordPrompt(TPasswordPrompt prompt);
bool AskTablePassword(const std::string& tableName, std::string& password);

}  // namespace quor
