// The text datagrams of the unit protocol: the UnitLookup exchange and the units' event
// datagrams, with the fixed ports they use. Pure: no sockets, no stores.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace units {

inline constexpr std::uint16_t kLookupPort = 65535;     // UnitLookup and the network settings
inline constexpr std::uint16_t kForwarderPort = 6060;   // event datagrams and status forwarding
inline constexpr std::uint16_t kUnitStatusPort = 1001;  // a unit's port for forwarder requests

inline constexpr std::string_view kLookupRequest = "X";
inline constexpr std::string_view kProductMarker = "Lumivant";

// A datagram whose first character is "A" or "a" is handled as a lookup reply.
bool LooksLikeLookupReply(std::string_view data);

struct UnitLookupReply {
  std::string mac;   // field 0, 1..32 of hex digits, ':', '-', '.'
  std::string port;  // field 1's leading number, 1..65535, as decimal text without leading zeros
  std::string type;  // field 5, printable ASCII, at most 16 characters
  friend bool operator==(const UnitLookupReply&, const UnitLookupReply&) = default;
};

// "A" or "a", then exactly seven "/"-separated fields with the product marker (any letter case)
// as field 4. A reply whose MAC, port or type fails the checks above is malformed as well.
std::optional<UnitLookupReply> ParseUnitLookupReply(std::string_view data);

// The reply a unit sends: "A" mac "/" port "/" f2 "/" f3 "/Lumivant/" type "/" f6.
std::string FormatUnitLookupReply(std::string_view mac, int port, std::string_view type,
                                  std::string_view field2 = "", std::string_view field3 = "",
                                  std::string_view field6 = "");

// A UnitEventDatagram begins with "cmd=" or "btn=", letter case ignored.
bool IsUnitEventDatagram(std::string_view data);

}  // namespace units
