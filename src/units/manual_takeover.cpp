/*
 * Switches a setting's channels between manual and automatic by sending takeover frames to its
 * units. For each unit copy in the setting, set_auto_manual goes through the unit's presets, one
 * per input, and builds one frame for each. A channel either keeps its level or gets the preset's
 * stored level and speed; get_auto_manual_ch_state decides where another manual setting may hold
 * it. Both read the module's shared light XML.
 */
#include "core/lumivanta_module.h"
#include "core/text_values.h"
#include "core/xml_helper.h"
#include "platform/net_interfaces.h"
#include "units/unit_datagrams.h"
#include "units/unit_elements.h"
#include "units/unit_protocol.h"

namespace LumivantaModule {
namespace {

bool IsOnState(const xml::Node& channel) {
  return core::Val(channel.Attribute("state")) == 1;
}

// "<ip> -  <man> - " and each byte of the frame followed by a blank.
std::string TakeoverAnnouncement(const std::string& ip, const std::string& man,
                                 const units::UnitCommandPacket& packet) {
  std::string text = ip + " -  " + man + " - ";
  // to_string widens the byte to int, so it appears as a decimal number and not as a character.
  for (std::uint8_t byte : packet.Encode()) text += std::to_string(byte) + " ";
  return text;
}

}  // namespace

bool get_auto_manual_ch_state(const std::string& setting_id, const std::string& mac,
                              const std::string& channel, bool check) {
  if (!check) return false;
  const std::string ch = "ch" + channel;
  for (const xml::Node& setting :
       Module().LumivantaLightXML.Elements("/LumivantaLight/mysettings/setting", "man", "1")) {
    // `@id!=$id` holds only for a setting that has an id.
    if (!setting.HasAttribute("id") || setting.Attribute("id") == setting_id) continue;
    for (const xml::Node& units : setting.ElementChildren("units")) {
      for (const xml::Node& unit : units.ElementChildren("unit")) {
        if (!unit.HasAttribute("mac") || unit.Attribute("mac") != mac) continue;
        for (const xml::Node& own : unit.ElementChildren()) {
          if (own.Name() == ch && own.HasAttribute("state") && own.Attribute("state") == "1") {
            return true;
          }
        }
      }
    }
  }
  return false;
}

void set_auto_manual(const xml::Node& setting, const std::string& man) {
  try {
    // Counted once for the whole call: with fewer than two manual settings in the document, the
    // search for another holder is skipped for every channel.
    const bool multi = Module().LumivantaLightXML.Elements("//setting", "man", "1").size() > 1;
    const std::string id = setting.Attribute("id");
    const xml::Node copies = XMLHelper::FindNodeNameInXMLNode(setting, "units");
    if (!copies) return;
    for (const xml::Node& copy : copies.ElementChildren()) {
      const std::string mac = copy.Attribute("mac");
      const xml::Node unit =
          Module().LumivantaLightXML.FirstElement("/LumivantaLight/myunits/units/unit", "mac", mac);
      // The setting's copy supplies the channel states, while the presets and the address come
      // from this unit, matched by MAC.
      if (!unit) continue;
      const std::vector<xml::Node> channels = copy.ElementChildren();
      for (std::int64_t input = 1; input <= Module().iptakeoverbtns; ++input) {
        const xml::Node preset =
            XMLHelper::FindNodeNameInXMLNode(unit, "btn" + std::to_string(input));
        if (!preset) continue;
        // Every frame starts from zeros: no byte of an earlier frame leaks into it.
        units::UnitCommandPacket packet(
            units::UnitCommand::TakeoverLights(static_cast<int>(input)));
        bool taken_any = false;
        // Channels pair up by position, not by name: the copy's child j goes with the preset's
        // child j.
        for (std::size_t j = 0; j < channels.size() && j < units::kChannelCount; ++j) {
          const int c = static_cast<int>(j) + 1;
          const xml::Node own = preset.ElementAt(j);
          // The throw lands in the outer catch and ends the whole call: later inputs and units get
          // no frame, while frames already sent stand.
          if (!own) throw std::invalid_argument("preset without this channel");
          const bool taken = IsOnState(channels[j]) && IsOnState(own);
          taken_any = taken_any || taken;
          // With any other man value a taken channel is released: it returns to its stored level
          // unless another manual setting holds it.
          if (taken && man == "1") {
            packet.KeepLevel(c);
          } else if (get_auto_manual_ch_state(id, mac, std::to_string(c), multi)) {
            packet.KeepLevel(c);
          } else {
            const auto bytes = units::StoredChannelBytes(units::ReadChannel(own), true);
            // Channel 1 has its level in byte 2 and its speed in byte 14; channel 12 uses bytes 13
            // and 25, so the two blocks do not overlap.
            packet.SetByte(static_cast<std::size_t>(1 + c), bytes.level);
            packet.SetByte(static_cast<std::size_t>(13 + c), bytes.speed);
          }
        }
        // An input that shares no switched-on channel with the setting sends nothing.
        if (!taken_any) continue;
        SendToUnit(unit, packet);
        if (Module().ManualConflictBroadcast && Module().MyUDPSock1) {
          // The network's own broadcast address: the limited one cannot leave a host that has
          // no default route.
          Module().MyUDPSock1->Send(platform::LocalBroadcastAddress(), units::kForwarderPort,
                                    TakeoverAnnouncement(unit.Attribute("ip"), man, packet));
        }
      }
    }
  } catch (...) {
  }
}

}  // namespace LumivantaModule
