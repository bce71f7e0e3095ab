/*
 * Finds units by broadcast during a timed window. OpenDiscoveryWindow sets the mode and restarts
 * the timer, whose ticks send the lookup and later close the window. Replies reach Process_Lookup,
 * which refreshes known units and, in mode 2 only, adds new ones. UDPSock1Mode is the state that
 * ties these steps together.
 */
#include "core/lights_store.h"
#include "core/lumivanta_module.h"
#include "core/unit_registry.h"
#include "platform/net_interfaces.h"
#include "units/unit_datagrams.h"
#include "units/unit_protocol.h"
#include "units/unit_sockets.h"

namespace LumivantaModule {

void DetectLumivantaUnits() {
  units::UDPSock1* socket = Module().MyUDPSock1.get();
  // Port 0 lets the system choose a free port; a socket already bound keeps the one it has.
  if (socket == nullptr || (!socket->IsBound() && !socket->Bind(0))) {
    throw std::runtime_error("the unit socket cannot be bound");
  }
  socket->Send(platform::LocalBroadcastAddress(), units::kLookupPort,
               std::string(units::kLookupRequest));
}

void OpenDiscoveryWindow(std::int64_t mode) {
  State& module = Module();
  module.UDPSock1Mode = mode;
  if (!module.MyDelayTimer) return;
  // Starting from 0 gives a window that is already open its full length again.
  module.MyDelayTimer->tics = 0;
  module.MyDelayTimer->SetMode(platform::Timer::Mode::Multiple);
}

}  // namespace LumivantaModule

namespace units {

void UDPSock1::Process_Lookup(const platform::Datagram& datagram) {
  // A malformed reply is ignored; it neither ends a scan nor reaches the store.
  const auto reply = ParseUnitLookupReply(datagram.data);
  if (!reply) return;
  LumivantaModule::State& module = LumivantaModule::Module();
  const xml::Document& lights = module.LumivantaLightXML;
  // Every element with this MAC is updated, so duplicates stay in step.
  const std::vector<xml::Node> known = lights.Elements("//unit", "mac", reply->mac);
  for (const xml::Node& unit : known) {
    unit.SetAttribute("ip", datagram.address);
    unit.SetAttribute("port", reply->port);
  }
  if (!known.empty() || module.UDPSock1Mode != 2) return;
  LumivantaModule::AddLumivantaLightUnit(lights, reply->mac, datagram.address, reply->port,
                                         reply->type);
  // The unit is added first because the receiver drops frames whose address and port match no
  // registry unit. The answer to this request makes the receiver ask for the channel levels in
  // turn.
  Send(datagram.address, LumivantaModule::PortNumber(reply->port),
       UnitCommandPacket(UnitCommand::ReadUnitInfo).ToByteString());
}

delayTimer::delayTimer(platform::EventLoop& loop) : platform::Timer(loop) {
  SetPeriod(1000);
  Action = [this] { Event_Action(); };
}

void delayTimer::Event_Action() {
  LumivantaModule::State& module = LumivantaModule::Module();
  // Ticks find tics at 0, 1, 2, 3 and 4, so this branch runs on the fifth.
  if (tics > 3) {
    // A save that fails leaves the window at its last tick, so the next tick tries again.
    if (module.UDPSock1Mode == 2) LumivantaModule::SaveLumivantaLightXML(module);
    module.UDPSock1Mode = 0;
    SetMode(Mode::Off);
    tics = 0;
  } else if (tics == 1) {
    if (module.UDPSock1Mode > 0) {
      if (const auto& detect = LumivantaModule::InstalledHueCalls().DetectPhilipsHueBridge) {
        detect();
      }
    } else {
      // A window opened in mode 0 skips the hue search and runs on as mode 1.
      module.UDPSock1Mode = 1;
    }
    // A throw here leaves tics at 1, as the count moves on only after the broadcast.
    LumivantaModule::DetectLumivantaUnits();
    ++tics;
  } else {
    ++tics;
  }
}

}  // namespace units
