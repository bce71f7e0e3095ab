#include "units/unit_datagrams.h"
#include "units/unit_protocol.h"

namespace LumivantaModule {

UDPSock1::UDPSock1(platform::EventLoop& loop, UnitProtocol& module)
    : platform::UdpSocket(loop), module_(module) {
  DataAvailable = [this](const platform::Datagram& datagram) { Event_DataAvailable(datagram); };
}

void UDPSock1::Event_DataAvailable(const platform::Datagram& datagram) {
  // A fragment that happens to begin with "A" belongs to the frame its sender is sending.
  if (units::LooksLikeLookupReply(datagram.data) && !UDPbuffer.HasPending(datagram.address)) {
    Process_Lookup(datagram);
    return;
  }
  const xml::Node unit = module_.RegistryUnitAt(datagram.address, datagram.port);
  if (!unit) return;
  const auto bytes = UDPbuffer.Append(datagram.address, datagram.data);
  if (!bytes) return;
  auto frame = units::UnitCommandPacket::Parse(*bytes);
  if (!frame) return;

  namespace Code = units::UnitCommand;
  std::optional<std::uint8_t> next;
  switch (frame->Command()) {
    case Code::ReadChannelLevels:
      Process_Cmd_50(datagram, *frame, unit);
      break;
    case Code::ReadUnitInfo:
      Process_Cmd_51(datagram, *frame, unit);
      next = Code::ReadChannelLevels;
      break;
    case Code::ReadInputFunctions:
      Process_Cmd_52(*frame, unit);
      next = Code::ReadInputContactTypes;
      break;
    case Code::ReadStoredLights:
      btnState = *bytes;
      break;
    case Code::ReadInputContactTypes:
      Process_Cmd_55(*frame, unit);
      next = Code::ReadInputEventBroadcast;
      break;
    case Code::ReadInputEventBroadcast:
      Process_Cmd_56(*frame, unit);
      break;
    default:
      break;
  }
  if (next) module_.SendToUnit(unit, units::UnitCommandPacket(*next));
}

}  // namespace LumivantaModule
