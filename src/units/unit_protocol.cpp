#include "units/unit_protocol.h"

#include <cmath>

#include "core/text_values.h"

namespace LumivantaModule {

int PortNumber(const std::string& text) {
  const double value = std::trunc(core::Val(text));
  return value >= 0 && value <= 65535 ? static_cast<int>(value) : 0;
}

UnitProtocol::UnitProtocol(State& state, platform::EventLoop& loop)
    : Module(state),
      Loop(loop),
      MyUDPSock1(loop, *this),
      MyDelayTimer(loop, *this),
      Reporter(loop, state) {}

bool UnitProtocol::SendToUnit(const xml::Node& unit, const units::UnitCommandPacket& packet) {
  return MyUDPSock1.Send(unit.Attribute("ip"), PortNumber(unit.Attribute("port")),
                         packet.ToByteString());
}

xml::Node UnitProtocol::RegistryUnitAt(const std::string& address, int port) const {
  for (const xml::Node& unit : Module.LumivantaLightXML.Select(
           "/LumivantaLight/myunits/units/unit[@ip=$ip]", {{"ip", address}})) {
    if (PortNumber(unit.Attribute("port")) == port) return unit;
  }
  return {};
}

}  // namespace LumivantaModule
