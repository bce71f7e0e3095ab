// The factory reset of the status view: one step per tick of Timer1, every half second.
#include <chrono>
#include <cstddef>
#include <stdexcept>
#include <string>
#include <vector>

#include "admin/light_units/light_unit.h"
#include "admin/light_units/light_unit_status.h"
#include "admin/page/admin_session.h"
#include "core/lights_store.h"
#include "core/lumivanta_module.h"
#include "core/xml_helper.h"
#include "units/unit_command_packet.h"
#include "units/unit_protocol.h"

namespace admin {
namespace {

using namespace std::chrono_literals;

constexpr std::int64_t kLastStep = 12;
constexpr std::size_t kChannels = units::kChannelCount;

// The progress line each of steps 0 to 11 puts on top of the status text.
constexpr const char* kProgressLines[] = {
    "Restoring the default setting...", "Restoring input 1 setting...",
    "Restoring input 2 setting...",     "Restoring input 3 setting...",
    "Restoring input 4 setting...",     "Restoring input 5 setting...",
    "Restoring input 6 setting...",     "Restoring temperature, PWM & dimmer functionality...",
    "Restoring input functionality...", "Restoring input On/Off modes...",
    "Restoring input NO/NC modes...",   "Restoring UDP broadcast event notifications...",
};
constexpr std::int64_t kConfigureStep = 7;
constexpr int kDefaultHeatRow = 35;  // 75 degrees

}  // namespace

void LightUnitStatus::Button2_Action() {
  StatusTxt1.SetText("Resetting the unit to the default factory state...");
  Timer1.SetPeriod(500ms);
  goCounter = 0;
}

void LightUnitStatus::Timer1_Open() {
  Timer1.SetPeriod(10000ms);
}

void LightUnitStatus::Timer1_Action() {
  try {
    FactoryResetTick();
  } catch (...) {
    // Ends quietly: the step that failed before its end runs again at the next tick.
  }
}

void LightUnitStatus::FactoryResetTick() {
  if (goCounter < 0) return;
  if (goCounter > kLastStep) {
    RefreshStatus();
    goCounter = -1;
    ProgressWheel1.SetVisible(false);
    ProgressWheel1.SetEnabled(false);
    Timer1.SetPeriod(10000ms);
    return;
  }

  const auto& panel = Session().MyLightUnit;
  if (!panel || !panel->UnitNode) throw std::runtime_error("no unit panel");
  const xml::Node unit = panel->UnitNode;
  const std::int64_t step = goCounter;
  const units::UnitCommandPacket frame =
      units::FactoryResetPackets().at(static_cast<std::size_t>(step));

  if (step < kLastStep) {
    if (step == 0) {
      ProgressWheel1.SetVisible(true);
      ProgressWheel1.SetEnabled(true);
    }
    StatusTxt1.SetText(std::string(kProgressLines[step]) + "\n" + StatusTxt1.Text());
  }
  if (step == kConfigureStep) {
    // Shows the factory values; the guard keeps the popups from sending them again.
    PopupGuard guard;
    pwmpopup.SetListIndex(0);
    heatpopup.SetListIndex(kDefaultHeatRow);
  }
  if (step == kLastStep) {
    ResetStoredUnit(unit, panel->ID.Text());
    StatusTxt1.SetText("Factory settings have been restored!");
  }
  ++goCounter;
  // A frame that cannot be written is lost; the sequence goes on.
  LumivantaModule::SendToUnit(unit, frame);
}

void LightUnitStatus::ResetStoredUnit(const xml::Node& unit, const std::string& mac) {
  const std::vector<xml::Node> channels = unit.ElementChildren();
  for (std::size_t i = 0; i < channels.size() && i < kChannels; ++i) {
    channels[i].SetAttribute("value", "50");
    channels[i].SetAttribute("dimspeed", "10");
  }

  LumivantaModule::State& module = LumivantaModule::Module();
  // Every copy of the unit: the registry's element, whose later children are its inputs, and
  // each light setting's.
  for (const xml::Node& copy : module.LumivantaLightXML.Elements("//unit", "mac", mac)) {
    const std::vector<xml::Node> children = copy.ElementChildren();
    for (std::size_t i = 0; i < children.size(); ++i) {
      if (i < kChannels) {
        children[i].SetAttribute("color", "w");
        continue;
      }
      const std::vector<xml::Node> input_channels = children[i].ElementChildren();
      for (std::size_t j = 0; j < input_channels.size() && j < kChannels; ++j) {
        input_channels[j].SetAttribute("color", "w");
      }
    }
  }

  for (int input = 1; input <= 7; ++input) {
    const xml::Node btn = XMLHelper::FindNodeNameInXMLNode(unit, "btn" + std::to_string(input));
    if (btn) btn.SetAttribute("delay", "0");
  }
  LumivantaModule::SaveLumivantaLightXML(module);
}

}  // namespace admin
