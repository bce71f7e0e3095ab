/*
 * Builds ConfigureUnit frames and sends them to the unit through SendToUnit. UDPSock1Mode is set
 * to 20 before the send, and a send that returns false is turned into an exception so that it ends
 * in the same message box as other errors.
 */
#include <algorithm>

#include "core/lumivanta_module.h"
#include "core/message_box.h"
#include "units/unit_protocol.h"

namespace LumivantaModule {
namespace {

constexpr char kConfigurationError[] = "An exception error ocurred in GetLumivantaUnitStatus.";

}  // namespace

void SetPWMFrequency(std::int64_t index, const xml::Node& unit) {
  try {
    const auto packet = units::SetPWMFrequencyPacket(static_cast<int>(index),
                                                     units::IsDimType(unit.Attribute("type")));
    Module().UDPSock1Mode = 20;
    if (!SendToUnit(unit, packet)) throw std::runtime_error("not sent");
  } catch (...) {
    core::ShowMessageBox(kConfigurationError);
  }
}

void SetTmax(std::int64_t threshold, const xml::Node& unit) {
  try {
    // Clamped while still 64 bits wide, since narrowing first could wrap: 4294967346 gives 80
    // here, not 50.
    const auto packet =
        units::SetTmaxPacket(static_cast<int>(std::clamp<std::int64_t>(threshold, 20, 80)));
    Module().UDPSock1Mode = 20;
    if (!SendToUnit(unit, packet)) throw std::runtime_error("not sent");
  } catch (...) {
    core::ShowMessageBox(kConfigurationError);
  }
}

}  // namespace LumivantaModule
