// The host's own IPv4 address and the broadcast address of its network, from the first
// non-loopback IPv4 interface that is up.
#pragma once

#include <string>
#include <string_view>

namespace platform {

// Dotted IPv4 text; "255.255.255.255" when there is no such interface.
std::string LocalBroadcastAddress();
// Dotted IPv4 text; "127.0.0.1" when there is no such interface.
std::string LocalAddress();

// True for a numeric IPv4 address "a.b.c.d" (the form every stored or typed destination must
// have: nothing is ever resolved).
bool IsIPv4Address(std::string_view text);

}  // namespace platform
