// Checks on the values that name a hue bridge, a lamp on it and the way to reach it.
#pragma once

#include <string_view>

namespace LumivantaModule {

// A bridge id or a lamp's key on its bridge: one or more ASCII letters and digits.
bool IsHueKey(std::string_view text);

// A destination address: a numeric IPv4 address "a.b.c.d".
bool IsIPv4Address(std::string_view text);

// The user name a bridge issued, as a path segment: letters, digits, "-" and "_" only, so it
// needs no escaping and cannot leave its segment.
bool IsHueUserName(std::string_view text);

}  // namespace LumivantaModule
