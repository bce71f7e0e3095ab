#include "platform/server_options.h"

#include <charconv>
#include <optional>
#include <string_view>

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

}  // namespace

ServerOptions ParseServerOptions(const std::vector<std::string>& arguments) {
  ServerOptions options;
  for (const std::string& argument : arguments) {
    std::string_view text(argument);
    if (!text.starts_with("--")) continue;
    text.remove_prefix(2);
    const auto equals = text.find('=');
    if (equals == std::string_view::npos) continue;
    const std::string_view key = text.substr(0, equals);
    const std::string_view value = text.substr(equals + 1);
    if (EqualsIgnoringCase(key, "port")) {
      if (const auto port = ParsePort(value)) options.port = *port;
    } else if (EqualsIgnoringCase(key, "secureport")) {
      if (const auto port = ParsePort(value)) options.secure_port = *port;
    } else if (EqualsIgnoringCase(key, "certificate")) {
      options.certificate = std::string(value);
    }
  }
  return options;
}

ServerOptions ParseServerOptions(int argc, const char* const* argv) {
  std::vector<std::string> arguments;
  for (int i = 1; i < argc; ++i) arguments.emplace_back(argv[i]);
  return ParseServerOptions(arguments);
}

}  // namespace platform
