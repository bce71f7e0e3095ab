// The panel's tabs: a pick closes the view below the tabs and builds the chosen one. An editor
// tab first asks the unit for the lights it has stored for that tab and writes the answer into
// the store, then fills the editor from the store.
#include <chrono>
#include <optional>
#include <string>

#include "admin/light_units/light_unit.h"
#include "admin/page/admin_session.h"
#include "core/lights_store.h"
#include "core/lumivanta_module.h"
#include "core/text_values.h"
#include "core/xml_helper.h"
#include "platform/ignoring_case.h"
#include "platform/module_lock.h"
#include "platform/whole_number.h"
#include "units/unit_command_packet.h"
#include "units/unit_protocol.h"
#include "units/unit_sockets.h"

namespace admin {

namespace {

using namespace std::chrono_literals;

constexpr int kStatusTab = 0, kDefaultTab = 1, kSeventhInputTab = 8;
constexpr int kSegmentsWithSeventhInput = 9;

// Asks `unit` for the lights it has stored under `store` (3 the default lights, 10 + N the preset
// of input N) and waits up to `limit` for its answer, which only that unit may give.
std::optional<units::UnitCommandPacket> ReadStoredLights(const xml::Node& unit, std::uint8_t store,
                                                         std::chrono::milliseconds limit) {
  auto& module = LumivantaModule::Module();
  units::UDPSock1* socket = module.MyUDPSock1.get();
  if (socket == nullptr) return std::nullopt;
  socket->btnState.clear();
  socket->StoredLightsFrom = unit.Attribute("ip");
  module.UDPSock1Mode = 20;
  LumivantaModule::SendToUnit(unit, units::ReadStoredLightsPacket(store));
  platform::WaitUntil(
      [&module] { return module.MyUDPSock1 == nullptr || !module.MyUDPSock1->btnState.empty(); },
      limit);
  socket = module.MyUDPSock1.get();
  if (socket == nullptr) return std::nullopt;
  socket->StoredLightsFrom.clear();
  if (socket->btnState.size() != units::kPacketSize) return std::nullopt;
  units::UnitCommandPacket::Bytes bytes{};
  std::copy(socket->btnState.begin(), socket->btnState.end(), bytes.begin());
  return units::UnitCommandPacket::FromBytes(bytes);
}

// The input element of the seventh input, made as a unit without one gets it: twelve channels
// on at full level, each with the kind of the unit's channel so that a relay stays a relay.
xml::Node MakeSeventhInput(const xml::Node& unit) {
  const xml::Node input = XMLHelper::AddChildNodeToNode(unit, "btn7");
  input.SetAttribute("btnID", "7");
  for (int i = 0; i < units::kChannelCount; ++i) {
    const xml::Node ch = XMLHelper::AddChildNodeToNode(input, "ch" + std::to_string(i + 1));
    ch.SetAttribute("state", "1");
    ch.SetAttribute("value", "250");
    ch.SetAttribute("dimspeed", "8");
    const xml::Node unit_channel = unit.ElementAt(static_cast<std::size_t>(i));
    if (unit_channel && unit_channel.HasAttribute("color"))
      ch.SetAttribute("color", unit_channel.Attribute("color"));
  }
  LumivantaModule::SaveLumivantaLightXML(LumivantaModule::Module());
  return input;
}

// The number of channel rows shown: the unit's channel count, at most twelve; a unit without
// one has four channels when its kind has four, else twelve.
std::int64_t ShownChannelCount(const xml::Node& unit) {
  const std::int64_t n =
      platform::SaturatedWholeNumber<std::int64_t>(core::Val(unit.Attribute("channels")));
  if (n != 0) return std::min<std::int64_t>(n, units::kChannelCount);
  const std::string type = unit.Attribute("type");
  for (const char* kind : {"DIM", "PoE", "SLD", "LSD"})
    if (platform::StartsWithIgnoringCase(type, kind)) return 4;
  return units::kChannelCount;
}

// Writes the read lights into the channels of `lights` (the unit or an input) that the panel shows.
void StoreReadLights(const xml::Node& unit, const xml::Node& lights,
                     const units::UnitCommandPacket& reply) {
  const std::int64_t count = ShownChannelCount(unit);
  for (int i = 0; i < count; ++i) {
    const xml::Node c = lights.ElementAt(static_cast<std::size_t>(i));
    if (!c) throw std::out_of_range("no channel " + std::to_string(i + 1));
    const int level = reply.Level(i + 1);
    if (level == units::LevelKeep) {
      c.SetAttribute("state", "0");
    } else {
      c.SetAttribute("state", "1");
      if (platform::EqualsIgnoringCase(c.Attribute("color"), "NC"))
        c.SetAttribute("value", level == 0 ? "1" : "0");
      else
        c.SetAttribute("value", std::to_string(level));
    }
    c.SetAttribute("dimspeed", std::to_string(reply.Speed(i + 1)));
  }
}

}  // namespace

void LightUnit::CloseTabView() {}

void LightUnit::SegmentedControl1_MouseDown() {
  CloseTabView();
  ProgressWheel1.SetVisible(true);
}

void LightUnit::SegmentedControl1_Action(int segment) {
  try {
    OpenTab(segment);
  } catch (...) {
    // The tab stays as far as it got, as a unit that does not answer leaves it.
  }
}

void LightUnit::OpenTab(int segment) {
  CloseTabView();
  SelectedSegment = segment;
  if (segment == kStatusTab) {
    HideInputSettings();
    ProgressWheel1.SetVisible(false);
    return;
  }
  // A frame this unit left half sent would spoil its answer.
  if (units::UDPSock1* socket = LumivantaModule::Module().MyUDPSock1.get())
    socket->UDPbuffer.Erase(UnitNode.Attribute("ip"));
  xml::Node lights;
  std::optional<units::UnitCommandPacket> reply;
  if (segment == kDefaultTab) {
    lights = UnitNode;
    HideInputSettings();
    if (SegmentedControl1.SegmentCount() >= kSegmentsWithSeventhInput)
      reply = ReadStoredLights(UnitNode, units::UnitCommand::StoreDefaultLights, 1500ms);
  } else {
    const int input = segment - 1;
    lights = XMLHelper::FindNodeNameInXMLNode(UnitNode, "btn" + std::to_string(input));
    if (segment == kSeventhInputTab && !lights) lights = MakeSeventhInput(UnitNode);
    reply = ReadStoredLights(UnitNode, units::UnitCommand::StoreInputLights(input), 1200ms);
    if (lights) ShowInputSettings(lights, segment);
  }
  if (reply) StoreReadLights(UnitNode, lights, *reply);
}

}  // namespace admin
