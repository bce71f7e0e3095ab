#include "platform/http_server/open_files.h"

#include <sys/resource.h>
#include <syslog.h>

#include <algorithm>
#include <string>

namespace platform {

std::uint64_t RaiseOpenFileLimit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return 0;
  if (limit.rlim_cur < limit.rlim_max) {
    rlimit raised = limit;
    raised.rlim_cur = limit.rlim_max;
    // An unlimited hard limit is refused past the kernel's own cap: the soft one then stays.
    if (::setrlimit(RLIMIT_NOFILE, &raised) == 0) limit = raised;
  }
  return limit.rlim_cur;
}

bool FitToOpenFiles(HttpServerLimits& limits, std::uint64_t open_files) {
  const std::uint64_t room = open_files > kOwnDescriptors ? open_files - kOwnDescriptors : 0;
  // A waiting newcomer holds its socket alone.
  const std::uint64_t wanted =
      kDescriptorsPerConnection * (limits.connections_total + limits.tls_connections_total) +
      limits.waiting_total + limits.tls_waiting_total;
  if (wanted <= room) return false;
  const auto fitted = [&](std::size_t cap) {
    return static_cast<std::size_t>(cap * room / wanted);
  };
  // Each port's places, and a quarter of them per address.
  const auto fit = [&](std::size_t& total, std::size_t& per_address) {
    total = std::max<std::size_t>(1, fitted(total));
    per_address = std::clamp<std::size_t>(total / 4, 1, per_address);
  };
  fit(limits.connections_total, limits.connections_per_address);
  fit(limits.tls_connections_total, limits.tls_connections_per_address);
  limits.waiting_total = fitted(limits.waiting_total);
  limits.tls_waiting_total = fitted(limits.tls_waiting_total);
  return true;
}

bool FewerPlacesThanAHomeNetwork(const HttpServerLimits& limits) {
  return limits.connections_total < kPlacesForAHomeNetwork;
}

std::string FittedCapsWarning(const HttpServerLimits& limits, std::uint64_t open_files) {
  const std::string flood =
      FewerPlacesThanAHomeNetwork(limits)
          ? " Fewer than a home network has addresses: a flood from " +
                std::to_string(limits.connections_total - 1) +
                " of them can close the new connections of an address that has shown no login "
                "before they are answered."
          : "";
  return "LumivantaDaemon may open only " + std::to_string(open_files) +
         " files: it serves at most " + std::to_string(limits.connections_total) +
         " connections over HTTP, " + std::to_string(limits.connections_per_address) +
         " per address, and " + std::to_string(limits.tls_connections_total) + " over HTTPS, " +
         std::to_string(limits.tls_connections_per_address) + " per address." + flood;
}

void LogFittedCaps(const HttpServerLimits& limits, std::uint64_t open_files) {
  syslog(LOG_WARNING, "%s", FittedCapsWarning(limits, open_files).c_str());
}

}  // namespace platform
