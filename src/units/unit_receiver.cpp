/*
 * Sorts what arrives on the unit socket into lookup replies and binary frames. Fragments are
 * gathered by sender address until a frame is complete, which is then parsed and handed to the
 * handler for its command. Some replies trigger the next request: 51 leads to 50, and 52 to 55 and
 * then 56.
 */
#include <utility>

#include "core/lumivanta_module.h"
#include "units/unit_datagrams.h"
#include "units/unit_protocol.h"
#include "units/unit_sockets.h"

namespace units {

UDPSock1::UDPSock1(platform::EventLoop& loop) : platform::UdpSocket(loop) {
  DataAvailable = [this](const platform::Datagram& datagram) { Event_DataAvailable(datagram); };
}

void UDPSock1::Event_DataAvailable(const platform::Datagram& datagram) {
  // A fragment that happens to begin with "A" belongs to the frame its sender is sending.
  if (LooksLikeLookupReply(datagram.data) && !UDPbuffer.HasPending(datagram.address)) {
    Process_Lookup(datagram);
    return;
  }
  // Looked up before buffering, so bytes from an unregistered sender never enter UDPbuffer.
  const xml::Node unit = LumivantaModule::RegistryUnitAt(datagram.address, datagram.port);
  if (!unit) return;
  const auto bytes = UDPbuffer.Append(datagram.address, datagram.data);
  if (!bytes) return;
  auto frame = UnitCommandPacket::Parse(*bytes);
  if (!frame) return;

  std::optional<std::uint8_t> next;
  switch (frame->Command()) {
    case UnitCommand::ReadChannelLevels:
      Process_Cmd_50(datagram, *frame, unit);
      break;
    case UnitCommand::ReadUnitInfo:
      Process_Cmd_51(datagram, *frame, unit);
      next = UnitCommand::ReadChannelLevels;
      break;
    case UnitCommand::ReadInputFunctions:
      Process_Cmd_52(*frame, unit);
      next = UnitCommand::ReadInputContactTypes;
      break;
    case UnitCommand::ReadStoredLights:
      if (StoredLightsFrom.empty() || StoredLightsFrom == datagram.address) {
        btnState = *bytes;
        // btnState is filled before the call so the callback can read it. The exchange empties the
        // member first, so a callback that installs a new one does not lose it.
        if (StoredLightsAnswered) std::exchange(StoredLightsAnswered, nullptr)();
      }
      break;
    case UnitCommand::ReadInputContactTypes:
      Process_Cmd_55(*frame, unit);
      next = UnitCommand::ReadInputEventBroadcast;
      break;
    case UnitCommand::ReadInputEventBroadcast:
      Process_Cmd_56(*frame, unit);
      break;
    default:
      break;
  }
  // The follow-up goes out only after the handler has finished with the present reply.
  if (next) LumivantaModule::SendToUnit(unit, UnitCommandPacket(*next));
}

}  // namespace units
