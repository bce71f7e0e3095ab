/*
 * Holds the shared helpers that link registry units to the unit socket: sending a frame to a
 * unit's stored address, and finding the unit a datagram came from.
 */
#include "units/unit_protocol.h"

#include <cmath>

#include "core/lumivanta_module.h"
#include "core/text_values.h"
#include "platform/whole_number.h"

namespace LumivantaModule {

void SetHueCalls(HueCalls calls) {
  Module().Hue = std::move(calls);
}

const HueCalls& InstalledHueCalls() {
  return Module().Hue;
}

int PortNumber(const std::string& text) {
  return platform::WholeNumber<int>(core::Val(text), 0, 65535).value_or(0);
}

bool SendToUnit(const xml::Node& unit, const units::UnitCommandPacket& packet) {
  units::UDPSock1* socket = Module().MyUDPSock1.get();
  return socket != nullptr && socket->Send(unit.Attribute("ip"), PortNumber(unit.Attribute("port")),
                                           packet.ToByteString());
}

xml::Node RegistryUnitAt(const std::string& address, int port) {
  for (const xml::Node& unit :
       Module().LumivantaLightXML.Elements("/LumivantaLight/myunits/units/unit", "ip", address)) {
    // Units may share an address, so the port decides, compared as a number so that "0600" matches
    // 600. The first match wins.
    if (PortNumber(unit.Attribute("port")) == port) return unit;
  }
  return {};
}

}  // namespace LumivantaModule
