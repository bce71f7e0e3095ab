/*
 * Sends a unit light values to store, either as its defaults or for one of its inputs. Both
 * functions read twelve channels through StoredChannels, have a packet built and send it. If the
 * preset or some channels are missing, or something throws, nothing is sent and the caller is not
 * told.
 */
#include "core/xml_helper.h"
#include "units/unit_elements.h"
#include "units/unit_protocol.h"

namespace LumivantaModule {
namespace {

// Channels 1 to 12 of `source`, with a relay's stored value above 1 corrected to "1" in the
// store first.
std::optional<std::vector<units::Channel>> StoredChannels(const xml::Node& source) {
  const std::vector<xml::Node> elements = source.ElementChildren();
  if (elements.size() < units::kChannelCount) return std::nullopt;
  std::vector<units::Channel> channels;
  for (int c = 0; c < units::kChannelCount; ++c) {
    units::Channel channel = units::ReadChannel(elements[c]);
    if (const auto corrected = units::CorrectedRelayValue(channel)) {
      // Store and copy change together, so the packet matches what is stored. A switched-on relay
      // stored as 100 becomes 1 in both.
      elements[c].SetAttribute("value", "1");
      channel.value = *corrected;
    }
    channels.push_back(channel);
  }
  return channels;
}

}  // namespace

void StoreLumivantaDefaultLights(const xml::Node& unit) {
  try {
    const auto channels = StoredChannels(unit);
    if (!channels) return;
    if (const auto packet = units::StoreDefaultLightsPacket(*channels)) SendToUnit(unit, *packet);
  } catch (...) {
  }
}

void StoreLumivantaBtnValues(const xml::Node& unit, std::int64_t input) {
  try {
    // Checked on the 64-bit value, before the cast to int below could change it.
    if (input < 1 || input > 7) return;
    const xml::Node preset = XMLHelper::FindNodeNameInXMLNode(unit, "btn" + std::to_string(input));
    if (!preset) return;
    const auto channels = StoredChannels(preset);
    if (!channels) return;
    if (const auto packet = units::StoreInputLightsPacket(static_cast<int>(input), *channels)) {
      SendToUnit(unit, *packet);
    }
  } catch (...) {
  }
}

}  // namespace LumivantaModule
