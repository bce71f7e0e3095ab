/*
 * Works out how many connections the server can afford with the descriptors it may open.
 * RaiseOpenFileLimit gives the number, FitToOpenFiles cuts the caps in place to match, and the
 * warning functions read the caps after that. The fitting first scales the connection places of
 * both ports by one ratio, then shares what is left between the two waiting rooms.
 */
#include "platform/http_server/open_files.h"

#include <sys/resource.h>
#include <syslog.h>

#include <algorithm>
#include <cstdint>
#include <string>

namespace platform {

std::uint64_t RaiseOpenFileLimit() {
  rlimit limit{};
  // On failure the answer is 0, which FitToOpenFiles would take as no room at all.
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
  // The test keeps the unsigned subtraction from wrapping to a huge room.
  const std::uint64_t room = open_files > kOwnDescriptors ? open_files - kOwnDescriptors : 0;
  const auto places = [&] {
    return kDescriptorsPerConnection * (limits.connections_total + limits.tls_connections_total);
  };
  if (places() + limits.waiting_total + limits.tls_waiting_total <= room) return false;
  // Taken before fit changes the totals, which places() reads by reference; otherwise the second
  // port would be scaled by another ratio. It exceeds room here, so it is not zero.
  const std::uint64_t wanted = places() + limits.waiting_total + limits.tls_waiting_total;
  // Each port's places, and a quarter of them per address.
  const auto fit = [&](std::size_t& total, std::size_t& per_address) {
    // With 3 descriptors per connection, 200 places and 100 waiters on each port and a room of
    // 600, wanted is 1400 and each total becomes 200 * 600 / 1400 = 85, with at most 21 per
    // address.
    total = std::max<std::size_t>(1, static_cast<std::size_t>(total * room / wanted));
    per_address = std::clamp<std::size_t>(total / 4, 1, per_address);
  };
  fit(limits.connections_total, limits.connections_per_address);
  fit(limits.tls_connections_total, limits.tls_connections_per_address);
  // The waiting rooms: the descriptors left, so that each port's places and waiters are alike in
  // number, within their caps.
  using Count = std::int64_t;
  // Signed, because the difference below may be negative. In the example 600 - 510 leaves 90; the
  // minimum of one place per port can also push places() past room, which counts as 0.
  const Count spare = std::max<Count>(0, static_cast<Count>(room) - static_cast<Count>(places()));
  // Solves for equal sums of places and waiters: (90 + 85 - 85) / 2 = 45 for each port.
  const Count even = (spare + static_cast<Count>(limits.tls_connections_total) -
                      static_cast<Count>(limits.connections_total)) /
                     2;
  const Count http =
      std::clamp<Count>(even, 0, std::min<Count>(spare, static_cast<Count>(limits.waiting_total)));
  limits.tls_waiting_total = static_cast<std::size_t>(
      std::min<Count>(spare - http, static_cast<Count>(limits.tls_waiting_total)));
  // HTTP gets what the HTTPS cap left unused, so the HTTPS figure must be settled first: with a
  // cap of 10 there, HTTP could have 80 of the 90.
  limits.waiting_total =
      static_cast<std::size_t>(std::min<Count>(spare - static_cast<Count>(limits.tls_waiting_total),
                                               static_cast<Count>(limits.waiting_total)));
  return true;
}

std::size_t AddressesHeld(const HttpServerLimits& limits) {
  return std::min(limits.connections_total + limits.waiting_total,
                  limits.tls_connections_total + limits.tls_waiting_total);
}

std::string FittedCapsWarning(const HttpServerLimits& limits, std::uint64_t open_files) {
  const std::size_t held = AddressesHeld(limits);
  const std::string flood =
      held < kHomeNetworkHosts
          ? " Fewer than a home network has addresses: a flood from " + std::to_string(held) +
                " of them can turn away the new connections of an address that has shown no "
                "login."
          : "";
  return "LumivantaDaemon may open only " + std::to_string(open_files) +
         " files: it serves at most " + std::to_string(limits.connections_total) +
         " connections over HTTP, " + std::to_string(limits.connections_per_address) +
         " per address, " + std::to_string(limits.waiting_total) + " more waiting, and " +
         std::to_string(limits.tls_connections_total) + " over HTTPS, " +
         std::to_string(limits.tls_connections_per_address) + " per address, " +
         std::to_string(limits.tls_waiting_total) + " more waiting." + flood;
}

void LogFittedCaps(const HttpServerLimits& limits, std::uint64_t open_files) {
  // The text goes in as an argument, so a "%" in it would not be read as a format.
  syslog(LOG_WARNING, "%s", FittedCapsWarning(limits, open_files).c_str());
}

}  // namespace platform
