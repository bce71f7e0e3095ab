#include <chrono>

#include "core/light_settings.h"
#include "core/lumivanta_module.h"
#include "core/xml_helper.h"
#include "platform/module_lock.h"
#include "units/unit_elements.h"
#include "units/unit_protocol.h"

namespace LumivantaModule {
namespace {

// One unit's failure (its hue bridge, say) must not keep the light from the others.
void SendLightsToUnits(const std::vector<xml::Node>& units, double factor) {
  for (const xml::Node& unit : units) SendLightsToUnit(unit, factor);
}

// SetLights from the first twelve channels of `source` to the unit; a hue bridge goes to the
// hue code.
void SendLights(const xml::Node& unit, const xml::Node& source, double factor) {
  const auto channels = units::TwelveChannels(source);
  if (!channels) return;
  if (const auto packet = units::SetLightsPacket(*channels, factor)) SendToUnit(unit, *packet);
}

bool HandedToHue(const xml::Node& unit, double factor) {
  if (!units::IsHueUnit(unit)) return false;
  if (const auto& hue = InstalledHueCalls().SetPhilipsHueLights) hue(unit, factor);
  return true;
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
  SendLightsToUnits(UnitsOfSetting(Module().LumivantaLightXML, id), factor);
}

void SetLightSetting(const std::string& id, double factor, bool report) {
  try {
    const std::vector<xml::Node> units = UnitsOfSetting(Module().LumivantaLightXML, id);
    SendLightsToUnits(units, factor);
    if (!report) return;
    platform::SleepUnlocked(std::chrono::milliseconds(500));
    units::ReporterSock1* socket = Module().MyReporterSock1.get();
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

void ApplyLightSetting(const std::string& id, double factor) {
  if (Module().MyReporterSock1) {
    SetLightSetting(id, factor, true);
  } else {
    SetLightSetting(id, factor);
  }
}

}  // namespace LumivantaModule
