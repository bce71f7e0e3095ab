/*
 * Turns the exception being handled into one system log line: LogEscapedError gets its text from
 * DescribeCurrentError, while HandlerName gives callers a readable origin to pass in.
 */
#include "platform/escaped_error.h"

#include <cxxabi.h>
#include <syslog.h>

#include <cstdlib>
#include <exception>
#include <memory>
#include <typeinfo>

namespace platform {
namespace {

std::string Demangled(const std::type_info* type) {
  if (type == nullptr) return "unknown error";
  int status = 0;
  // __cxa_demangle allocates its result with malloc, so free must release it.
  const std::unique_ptr<char, decltype(&std::free)> readable(
      abi::__cxa_demangle(type->name(), nullptr, nullptr, &status), &std::free);
  return status == 0 && readable ? std::string(readable.get()) : std::string(type->name());
}

}  // namespace

std::string DescribeCurrentError() {
  std::string type = Demangled(abi::__cxa_current_exception_type());
  try {
    // Rethrowing gives access to the message; with no exception in flight this would terminate the
    // process.
    throw;
  } catch (const std::exception& error) {
    return type + ": " + error.what();
  } catch (...) {
    return type;
  }
}

std::string HandlerName(const std::function<void()>& action) {
  // An empty `action` has target type void, so the name is "void".
  return Demangled(&action.target_type());
}

void LogEscapedError(std::string_view where, std::string_view whom) noexcept {
  try {
    const std::string error = DescribeCurrentError();
    const std::string by = whom.empty() ? std::string() : " (" + std::string(whom) + ")";
    syslog(LOG_ERR, "LumivantaDaemon: %.*s failed%s: %s", static_cast<int>(where.size()),
           where.data(), by.c_str(), error.c_str());
  } catch (...) {
    // Out of memory for the text: the error is dropped unlogged rather than end the process.
  }
}

}  // namespace platform
