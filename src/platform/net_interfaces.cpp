/*
 * Reads the system's interface list afresh for each address lookup, so a changed address shows at
 * the next call. FirstInterface takes the first usable entry in list order and returns both
 * addresses as text; the two public lookups each pick one and fall back to a fixed address when
 * there is none. IsIPv4Address looks only at its text.
 */
#include "platform/net_interfaces.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <memory>
#include <optional>

namespace platform {
namespace {

struct Interface {
  std::string address;
  std::string broadcast;
};

std::string Text(in_addr address) {
  char text[INET_ADDRSTRLEN] = {};
  return inet_ntop(AF_INET, &address, text, sizeof text) ? text : "";
}

in_addr AddressOf(const sockaddr* address) {
  return reinterpret_cast<const sockaddr_in*>(address)->sin_addr;
}

std::optional<Interface> FirstInterface() {
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return std::nullopt;
  // Frees the list on each way out below, once getifaddrs has succeeded.
  const std::unique_ptr<ifaddrs, decltype(&freeifaddrs)> owner(list, freeifaddrs);
  for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
    // An interface without an address has a null ifa_addr, so that is tested before the family is
    // read.
    if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_INET) continue;
    if ((entry->ifa_flags & IFF_LOOPBACK) || !(entry->ifa_flags & IFF_UP)) continue;
    const in_addr address = AddressOf(entry->ifa_addr);
    in_addr broadcast{INADDR_BROADCAST};
    if ((entry->ifa_flags & IFF_BROADCAST) && entry->ifa_broadaddr != nullptr) {
      broadcast = AddressOf(entry->ifa_broadaddr);
    } else if (entry->ifa_netmask != nullptr) {
      // No broadcast address configured: the all-ones host part of the network.
      broadcast.s_addr = address.s_addr | ~AddressOf(entry->ifa_netmask).s_addr;
    }
    return Interface{Text(address), Text(broadcast)};
  }
  return std::nullopt;
}

}  // namespace

std::string LocalBroadcastAddress() {
  const auto found = FirstInterface();
  return found ? found->broadcast : "255.255.255.255";
}

std::string LocalAddress() {
  const auto found = FirstInterface();
  return found ? found->address : "127.0.0.1";
}

bool IsIPv4Address(std::string_view text) {
  in_addr address{};
  return !text.empty() && text.size() <= 15 &&
         ::inet_pton(AF_INET, std::string(text).c_str(), &address) == 1;
}

}  // namespace platform
