#include "units/unit_protocol.h"

#include <chrono>

#include "core/xml_helper.h"
#include "platform/module_lock.h"
#include "units/unit_datagrams.h"
#include "units/unit_elements.h"

namespace LumivantaModule {
namespace {

std::vector<xml::Node> UnitsOfSetting(const State& module, const std::string& id) {
  return module.LumivantaLightXML.Select("//setting[@id=$id]/units/unit", {{"id", id}});
}

}  // namespace

void UnitProtocol::SendLightsToUnit(const xml::Node& unit, double factor) {
  try {
    if (units::IsHueUnit(unit)) {
      if (SetPhilipsHueLights) SetPhilipsHueLights(unit, factor);
      return;
    }
    const auto channels = units::TwelveChannels(unit);
    if (!channels) return;
    if (const auto packet = units::SetLightsPacket(*channels, factor)) SendToUnit(unit, *packet);
  } catch (...) {
  }
}

void UnitProtocol::SendLightsToUnit(const xml::Node& unit, double factor, std::int64_t input) {
  try {
    if (units::IsHueUnit(unit)) {
      if (SetPhilipsHueLights) SetPhilipsHueLights(unit, factor);
      return;
    }
    const xml::Node preset = XMLHelper::FindNodeNameInXMLNode(unit, "btn" + std::to_string(input));
    if (!preset) return;
    const auto channels = units::TwelveChannels(preset);
    if (!channels) return;
    if (const auto packet = units::SetLightsPacket(*channels, factor)) SendToUnit(unit, *packet);
  } catch (...) {
  }
}

void UnitProtocol::SetLightSetting(const std::string& id, double factor) {
  for (const xml::Node& unit : UnitsOfSetting(Module, id)) {
    // One unit's failure (its hue bridge, say) must not keep the light from the others.
    try {
      SendLightsToUnit(unit, factor);
    } catch (...) {
    }
  }
}

void UnitProtocol::SetLightSetting(const std::string& id, double factor, bool report) {
  try {
    const std::vector<xml::Node> units = UnitsOfSetting(Module, id);
    SetLightSetting(id, factor);
    if (!report) return;
    platform::SleepUnlocked(std::chrono::milliseconds(500));
    LumivantaReporter::ReporterSock1* socket = Reporter.MyReporterSock1.get();
    if (socket == nullptr || !socket->IsBound()) return;
    const std::string request =
        units::UnitCommandPacket(units::UnitCommand::ReadChannelLevels).ToByteString();
    for (const xml::Node& unit : units) {
      if (units::IsHueUnit(unit)) continue;
      socket->Send(unit.Attribute("ip"), PortNumber(unit.Attribute("port")), request);
    }
  } catch (...) {
  }
}

void UnitProtocol::ApplyLightSetting(const std::string& id, double factor) {
  if (Reporter.IsOn()) {
    SetLightSetting(id, factor, true);
  } else {
    SetLightSetting(id, factor);
  }
}

}  // namespace LumivantaModule
