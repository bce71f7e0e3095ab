#include "core/lights_store.h"
#include "core/unit_registry.h"
#include "platform/net_interfaces.h"
#include "units/unit_datagrams.h"
#include "units/unit_protocol.h"

namespace LumivantaModule {

void UnitProtocol::DetectLumivantaUnits() {
  if (!MyUDPSock1.IsBound() && !MyUDPSock1.Bind(0)) {
    throw std::runtime_error("the unit socket cannot be bound");
  }
  MyUDPSock1.Send(platform::LocalBroadcastAddress(), units::kLookupPort,
                  std::string(units::kLookupRequest));
}

void UnitProtocol::OpenDiscoveryWindow(std::int64_t mode) {
  UDPSock1Mode = mode;
  MyDelayTimer.tics = 0;
  MyDelayTimer.SetMode(platform::Timer::Mode::Multiple);
}

void UDPSock1::Process_Lookup(const platform::Datagram& datagram) {
  // A malformed reply is ignored; it neither ends a scan nor reaches the store.
  const auto reply = units::ParseUnitLookupReply(datagram.data);
  if (!reply) return;
  const xml::Document& lights = module_.Module.LumivantaLightXML;
  const std::vector<xml::Node> known = lights.Select("//unit[@mac=$mac]", {{"mac", reply->mac}});
  for (const xml::Node& unit : known) {
    unit.SetAttribute("ip", datagram.address);
    unit.SetAttribute("port", reply->port);
  }
  if (!known.empty() || module_.UDPSock1Mode != 2) return;
  AddLumivantaLightUnit(lights, reply->mac, datagram.address, reply->port, reply->type);
  Send(datagram.address, PortNumber(reply->port),
       units::UnitCommandPacket(units::UnitCommand::ReadUnitInfo).ToByteString());
}

delayTimer::delayTimer(platform::EventLoop& loop, UnitProtocol& module)
    : platform::Timer(loop), module_(module) {
  SetPeriod(1000);
  Action = [this] { Event_Action(); };
}

void delayTimer::Event_Action() {
  if (tics > 3) {
    // A save that fails leaves the window at its last tick, so the next tick tries again.
    if (module_.UDPSock1Mode == 2) SaveLumivantaLightXML(module_.Module);
    module_.UDPSock1Mode = 0;
    SetMode(Mode::Off);
    tics = 0;
  } else if (tics == 1) {
    if (module_.UDPSock1Mode > 0) {
      if (module_.DetectPhilipsHueBridge) module_.DetectPhilipsHueBridge();
    } else {
      module_.UDPSock1Mode = 1;
    }
    module_.DetectLumivantaUnits();
    ++tics;
  } else {
    ++tics;
  }
}

}  // namespace LumivantaModule
