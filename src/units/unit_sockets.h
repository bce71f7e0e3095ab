// The long-lived sockets and the discovery timer of the unit protocol, as the module start makes
// them. The receivers, the discovery window and the forwarding are attached to them by the unit
// protocol.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "platform/timer.h"
#include "platform/udp_socket.h"

namespace units {

// The unit socket: every frame to a unit and every reply and lookup answer.
class UDPSock1 : public platform::UdpSocket {
 public:
  using platform::UdpSocket::UdpSocket;
  // Reassembly table: the bytes received so far from each unit address.
  std::map<std::string, std::string> UDPbuffer;
};

// The network-settings exchange with one unit.
class IPDialogSock1 : public platform::UdpSocket {
 public:
  using platform::UdpSocket::UdpSocket;
};

// The status forwarding socket on UDP port 6060.
class ReporterSock1 : public platform::UdpSocket {
 public:
  using platform::UdpSocket::UdpSocket;
  std::string SpitDestination;  // the URL the status reports are posted to
  std::int64_t SpitFormat = 0;
  std::map<std::string, std::string> ReporterSock1Buffer;
};

// The DiscoveryWindow timer: one-second ticks counted in `tics`.
class delayTimer : public platform::Timer {
 public:
  using platform::Timer::Timer;
  std::int64_t tics = 0;
};

}  // namespace units
