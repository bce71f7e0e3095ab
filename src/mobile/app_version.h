// The application's version as the mobile interface writes it.
#pragma once

#include <string_view>

namespace mobile {

inline constexpr std::string_view kAppVersion = "2.2.2";
// The "Server" header of every answer, and the signature of the error pages.
inline constexpr std::string_view kServerName = "Lumivanta Daemon 2.2.2";

}  // namespace mobile
