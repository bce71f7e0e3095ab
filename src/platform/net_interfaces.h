// The host's own IPv4 address and the broadcast address of its network, from the first
// non-loopback IPv4 interface that is up.
#pragma once

#include <string>

namespace platform {

// Dotted IPv4 text; "255.255.255.255" when there is no such interface.
std::string LocalBroadcastAddress();
// Dotted IPv4 text; "127.0.0.1" when there is no such interface.
std::string LocalAddress();

}  // namespace platform
