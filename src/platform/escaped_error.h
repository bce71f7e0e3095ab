// Errors that escape a handler of the loop, a connection or a worker: they end that step only,
// and are written to the system log with where they came from, so the daemon runs on and the
// fault can still be found.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace platform {

// The error being handled: its type and, for a std::exception, its message. Only in a catch
// block.
std::string DescribeCurrentError();

// The routine `action` was made in (a lambda's enclosing function), readable, to say which
// handler an error came from.
std::string HandlerName(const std::function<void()>& action);

// Writes "<where> failed (<whom>): <the error>" to the system log at error level; `whom` (a
// client's address, say) may be empty. Only in a catch block.
void LogEscapedError(std::string_view where, std::string_view whom = {}) noexcept;

}  // namespace platform
