#include "core/message_box.h"
#include "units/unit_protocol.h"

namespace LumivantaModule {
namespace {

constexpr char kConfigurationError[] = "An exception error ocurred in GetLumivantaUnitStatus.";

}  // namespace

void UnitProtocol::SetPWMFrequency(std::int64_t index, const xml::Node& unit) {
  try {
    const auto packet = units::SetPWMFrequencyPacket(static_cast<int>(index),
                                                     units::IsDimType(unit.Attribute("type")));
    UDPSock1Mode = 20;
    if (!SendToUnit(unit, packet)) throw std::runtime_error("not sent");
  } catch (...) {
    core::ShowMessageBox(kConfigurationError);
  }
}

void UnitProtocol::SetTmax(std::int64_t threshold, const xml::Node& unit) {
  try {
    const auto packet =
        units::SetTmaxPacket(static_cast<int>(std::clamp<std::int64_t>(threshold, 20, 80)));
    UDPSock1Mode = 20;
    if (!SendToUnit(unit, packet)) throw std::runtime_error("not sent");
  } catch (...) {
    core::ShowMessageBox(kConfigurationError);
  }
}

}  // namespace LumivantaModule
