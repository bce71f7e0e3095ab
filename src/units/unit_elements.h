// Reading the unit elements of the lights store: channel values and the hue test.
#pragma once

#include <optional>
#include <vector>

#include "core/xml_document.h"
#include "units/unit_command_packet.h"

namespace units {

// A channel element's values; missing or malformed numbers read as 0.
Channel ReadChannel(const xml::Node& element);
// Channels 1 to 12 from the first twelve child elements of `source`; nothing when it has fewer.
std::optional<std::vector<Channel>> TwelveChannels(const xml::Node& source);
// The unit element is a hue bridge (its type is "hue", letter case ignored).
bool IsHueUnit(const xml::Node& unit);

}  // namespace units
