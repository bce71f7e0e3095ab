#include "platform/server_options.h"

#include <charconv>
#include <filesystem>
#include <optional>
#include <string_view>
#include <system_error>

#include "platform/ignoring_case.h"

namespace platform {
namespace {

std::optional<int> ParsePort(std::string_view text) {
  int port = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), port);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  if (port < 1 || port > 65535) return std::nullopt;
  return port;
}

RefusedArgument Refused(std::string_view argument, std::string_view why) {
  // Quoted, so that an empty argument or one with blanks shows as given.
  return {"'" + std::string(argument) + "': " + std::string(why) + " (--help lists the options)"};
}

// What one argument does to `options`; nullopt when it is taken.
std::optional<CommandLine> Read(std::string_view argument, ServerOptions& options) {
  if (EqualsIgnoringCase(argument, "--help") || EqualsIgnoringCase(argument, "-h")) {
    return UsageAsked{};
  }
  const auto equals = argument.find('=');
  const std::string_view key = argument.substr(0, equals);
  const std::string_view value =
      equals == std::string_view::npos ? "" : argument.substr(equals + 1);
  int* const port = EqualsIgnoringCase(key, "--port")         ? &options.port
                    : EqualsIgnoringCase(key, "--secureport") ? &options.secure_port
                                                              : nullptr;
  if (port == nullptr && !EqualsIgnoringCase(key, "--certificate")) {
    return Refused(argument, "unknown option");
  }
  if (value.empty()) return Refused(argument, "needs a value after '='");
  if (port == nullptr) {
    // The daemon reads it once detached, from the root folder: a path relative to where it was
    // started would name another file.
    std::error_code ec;
    const auto absolute = std::filesystem::absolute(value, ec);
    options.certificate = ec ? std::string(value) : absolute.string();
  } else if (const auto number = ParsePort(value)) {
    *port = *number;
  } else {
    return Refused(argument, "a port is a whole number from 1 to 65535");
  }
  return std::nullopt;
}

}  // namespace

CommandLine ReadCommandLine(const std::vector<std::string>& arguments) {
  ServerOptions options;
  for (const std::string& argument : arguments) {
    if (auto ended = Read(argument, options)) return *std::move(ended);
  }
  return options;
}

CommandLine ReadCommandLine(int argc, const char* const* argv) {
  std::vector<std::string> arguments;
  for (int i = 1; i < argc; ++i) arguments.emplace_back(argv[i]);
  return ReadCommandLine(arguments);
}

}  // namespace platform
