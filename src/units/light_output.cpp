#include <boost/asio/steady_timer.hpp>

#include <chrono>
#include <memory>
#include <optional>

#include "core/light_settings.h"
#include "core/lumivanta_module.h"
#include "core/xml_helper.h"
#include "platform/event_loop.h"
#include "units/unit_elements.h"
#include "units/unit_protocol.h"

namespace LumivantaModule {
namespace {

// SetLights from the first twelve channels of `source`, none when they cannot be read.
std::optional<units::UnitCommandPacket> SetLightsFrom(const xml::Node& source, double factor) {
  const auto channels = units::TwelveChannels(source);
  if (!channels) return std::nullopt;
  return units::SetLightsPacket(*channels, factor);
}

// SetLights from the first twelve channels of `source` to the unit.
void SendLights(const xml::Node& unit, const xml::Node& source, double factor) {
  if (const auto packet = SetLightsFrom(source, factor)) SendToUnit(unit, *packet);
}

// A hue bridge goes to the hue code instead of a frame.
bool HandedToHue(const xml::Node& unit, double factor) {
  if (!units::IsHueUnit(unit)) return false;
  if (const auto& hue = InstalledHueCalls().SetPhilipsHueLights) hue(unit, factor);
  return true;
}

// What SendLightsToUnit sends each unit of the setting, made for keeping: a unit whose reading
// fails gets nothing, as there.
std::vector<units::SettingFrame> MakeSettingFrames(const std::string& id, double factor) {
  std::vector<units::SettingFrame> frames;
  for (const xml::Node& unit : UnitsOfSetting(Module().LumivantaLightXML, id)) {
    units::SettingFrame& frame = frames.emplace_back();
    frame.unit = unit;
    try {
      frame.hue = units::IsHueUnit(unit);
      if (frame.hue) continue;
      frame.address = unit.Attribute("ip");
      frame.port = PortNumber(unit.Attribute("port"));
      if (const auto packet = SetLightsFrom(unit, factor)) frame.bytes = packet->ToByteString();
    } catch (...) {
    }
  }
  return frames;
}

// One unit's failure (its hue bridge, say) must not keep the light from the others.
void SendLightsToUnits(const std::string& id, double factor) {
  units::UDPSock1* socket = Module().MyUDPSock1.get();
  if (socket == nullptr) {
    for (const xml::Node& unit : UnitsOfSetting(Module().LumivantaLightXML, id)) {
      SendLightsToUnit(unit, factor);
    }
    return;
  }
  const auto frames = socket->LightFrames.Get(Module().LumivantaLightXML, id, factor,
                                              [&] { return MakeSettingFrames(id, factor); });
  // The frames between two hue bridges go out together, in the setting's order.
  std::vector<platform::OutgoingDatagram> batch;
  batch.reserve(frames->size());
  const auto send_batch = [&] {
    socket->SendEach(batch);
    batch.clear();
  };
  for (const units::SettingFrame& frame : *frames) {
    if (frame.bytes) batch.push_back({frame.address, frame.port, *frame.bytes});
    if (!frame.hue) continue;
    send_batch();
    try {
      HandedToHue(frame.unit, factor);
    } catch (...) {
    }
  }
  send_batch();
}

// How long the lights have to settle before the units are asked for their levels.
constexpr std::chrono::milliseconds kSettleTime{500};

// Asks each light unit of the setting for its levels through the status forwarder, which
// reports them.
void AskForLevels(const std::string& id) {
  units::ReporterSock1* socket = Module().MyReporterSock1.get();
  if (socket == nullptr || !socket->IsBound()) return;
  const std::string request =
      units::UnitCommandPacket(units::UnitCommand::ReadChannelLevels).ToByteString();
  for (const xml::Node& unit : UnitsOfSetting(Module().LumivantaLightXML, id)) {
    if (units::IsHueUnit(unit)) continue;
    socket->Send(unit.Attribute("ip"), PortNumber(unit.Attribute("port")), request);
  }
}

}  // namespace

void SendLightsToUnit(const xml::Node& unit, double factor) {
  try {
    if (!HandedToHue(unit, factor)) SendLights(unit, unit, factor);
  } catch (...) {
  }
}

void SendLightsToUnit(const xml::Node& unit, double factor, std::int64_t input) {
  try {
    if (HandedToHue(unit, factor)) return;
    const xml::Node preset = XMLHelper::FindNodeNameInXMLNode(unit, "btn" + std::to_string(input));
    if (preset) SendLights(unit, preset, factor);
  } catch (...) {
  }
}

void SetLightSetting(const std::string& id, double factor) {
  SendLightsToUnits(id, factor);
}

void SetLightSetting(const std::string& id, double factor, bool report) {
  try {
    SendLightsToUnits(id, factor);
    if (!report || Module().Loop == nullptr) return;
    // The units are asked for their levels once the lights have settled; nothing waits meanwhile.
    auto settle =
        std::make_shared<boost::asio::steady_timer>(Module().Loop->Context(), kSettleTime);
    settle->async_wait([settle, id](const boost::system::error_code& ec) {
      if (!ec) platform::RunHandler([&id] { AskForLevels(id); });
    });
  } catch (...) {
  }
}

void ApplyLightSetting(const std::string& id, double factor) {
  if (Module().MyReporterSock1) {
    SetLightSetting(id, factor, true);
  } else {
    SetLightSetting(id, factor);
  }
}

}  // namespace LumivantaModule
