// The network-settings exchange with a light unit: plain-text datagrams on the unit's UDP port
// 65535 that log in, read the unit's DHCP, gateway, broadcast and netmask settings one query at a
// time, set them, and make the unit store them and reboot; and the broadcast that forces an
// address onto a unit named by its MAC.
//
// The exchange table (the module's MyIPDialogData) is keyed by the unit's address text followed
// by a suffix: "-L" holds "0" while a login waits for the unit's "A" and "1" after it; the four
// answers are stored under the query's name ("-GDH", "-GGI", "-GBU", "-GNM"), strictly in that
// order, each with its first character dropped.
#pragma once

#include <array>
#include <string>
#include <string_view>

namespace units {

// The preference holding the units' login code, and the code the units' firmware has until one
// is stored.
inline constexpr const char* kUnitLoginKey = "UnitLoginCode";
inline constexpr std::string_view kDefaultUnitLogin = "Kd3Wo9";
std::string UnitLoginCode();

// The queries of a read-back, in the order they are asked.
inline constexpr std::array<std::string_view, 4> kNetworkQueries = {"GDH", "GGI", "GBU", "GNM"};

// Exchange table keys of a unit address.
std::string LoginKey(std::string_view address);
std::string AnswerKey(std::string_view address, std::string_view query);

// The login datagram: "L" and the login code.
std::string LoginDatagram();
// The force-address datagram: "A", the MAC, "/", the login code, "/", the new address.
std::string ForceAddressDatagram(std::string_view mac, std::string_view address);

}  // namespace units
