/*
 * Turns channel elements of the store into Channel values, numbering them by their position among
 * the child elements.
 */
#include "units/unit_elements.h"

#include "core/text_values.h"

namespace units {

Channel ReadChannel(const xml::Node& element) {
  return Channel{core::Val(element.Attribute("state")), core::Val(element.Attribute("value")),
                 core::Val(element.Attribute("dimspeed")), element.Attribute("color")};
}

std::optional<std::vector<Channel>> TwelveChannels(const xml::Node& source) {
  std::vector<Channel> channels;
  for (const xml::Node& element : source.ElementChildren()) {
    if (channels.size() == kChannelCount) break;
    channels.push_back(ReadChannel(element));
  }
  // A short list is refused, not padded, because the frame builders need twelve channels; children
  // after the twelfth are ignored.
  if (channels.size() < kChannelCount) return std::nullopt;
  return channels;
}

bool IsHueUnit(const xml::Node& unit) {
  return xml::NamesEqualIgnoringCase(unit.Attribute("type"), "hue");
}

}  // namespace units
