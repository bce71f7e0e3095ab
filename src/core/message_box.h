// Message boxes of the daemon's own texts ("XML Error", the full unit registry). The admin
// interface installs a handler that shows them in the current browser session; until then, and
// where no session is current, nothing is shown.
#pragma once

#include <functional>
#include <string>

namespace core {

using MessageBoxHandler = std::function<void(const std::string& text)>;

// Replaces the handler; an empty handler shows nothing.
void SetMessageBoxHandler(MessageBoxHandler handler);
void ShowMessageBox(const std::string& text);

}  // namespace core
