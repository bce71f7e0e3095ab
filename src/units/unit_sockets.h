// The long-lived sockets and the discovery timer of the unit protocol, as the module start makes
// them, with their handlers: the unit receiver, the DiscoveryWindow and the status forwarder.
// Every handler runs under the module lock and works on the installed module state.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "core/xml_document.h"
#include "platform/timer.h"
#include "platform/udp_socket.h"
#include "units/reassembly_table.h"
#include "units/setting_frames.h"
#include "units/status_turns.h"
#include "units/unit_command_packet.h"

namespace units {

// The unit socket: every frame to a unit leaves through it, and every reply and lookup answer
// arrives here.
class UDPSock1 : public platform::UdpSocket {
 public:
  explicit UDPSock1(platform::EventLoop& loop);

  ReassemblyTable UDPbuffer;
  // The last complete ReadStoredLights reply; while StoredLightsFrom holds a unit's address,
  // only that unit's reply is taken (the unit panel sets it with its request), and
  // StoredLightsAnswered, when set, runs once it is in (then it is unset).
  std::string btnState;
  std::string StoredLightsFrom;
  std::function<void()> StoredLightsAnswered;
  // One StatusExchange at a time (StatusExchange in units/unit_protocol.h holds the turn), where
  // its request went (replies from anywhere else are not taken), and whom to tell when the
  // answer is in.
  StatusTurns StatusTurn;
  std::string StatusAddress;
  int StatusPort = 0;
  std::function<void()> StatusAnswered;
  // What each light setting sends, kept for the next switch.
  SettingFrames LightFrames;

  void Event_DataAvailable(const platform::Datagram& datagram);
  void Process_Lookup(const platform::Datagram& datagram);
  void Process_Cmd_50(const platform::Datagram& datagram, UnitCommandPacket& frame,
                      const xml::Node& unit);
  void Process_Cmd_51(const platform::Datagram& datagram, const UnitCommandPacket& frame,
                      const xml::Node& unit);
  void Process_Cmd_52(const UnitCommandPacket& frame, const xml::Node& unit);
  void Process_Cmd_55(const UnitCommandPacket& frame, const xml::Node& unit);
  void Process_Cmd_56(const UnitCommandPacket& frame, const xml::Node& unit);
  static std::string get_op(int level);
};

// The network-settings exchange (units/ip_config_exchange.h): every query to a unit leaves
// through it and every answer arrives here. Only a unit whose address has a login entry in the
// module's MyIPDialogData is heard.
class IPDialogSock1 : public platform::UdpSocket {
 public:
  explicit IPDialogSock1(platform::EventLoop& loop);
  void Event_DataAvailable(const platform::Datagram& datagram);
};

// The status forwarding socket on UDP port 6060: takes the units' event datagrams, asks the
// unit for its channel levels on port 1001 and posts each level frame as a UnitStatusReport.
class ReporterSock1 : public platform::UdpSocket {
 public:
  explicit ReporterSock1(platform::EventLoop& loop);
  // Reports still waiting are dropped; one being posted goes out.
  ~ReporterSock1();

  std::string SpitDestination;  // the URL the status reports are posted to
  std::int64_t SpitFormat = 0;  // 1: JSON; anything else posts nothing
  ReassemblyTable ReporterSock1Buffer;

  void Event_DataAvailable(const platform::Datagram& datagram);
  void ProcessReporterData(const xml::Node& unit, const std::string& address,
                           const std::string& frame);
  // Posts the level frame to SpitDestination (3 s limit, answer ignored) on a background
  // worker; returns at once. Reports go out one at a time in the order of their frames; while
  // kWaitingReports wait behind the one being posted, further frames are not reported.
  void SpitStatus(const xml::Node& unit, const std::string& address,
                  const UnitCommandPacket& frame);
  static constexpr std::size_t kWaitingReports = 32;

 private:
  struct ReportLine;
  std::shared_ptr<ReportLine> reports_;
};

// The DiscoveryWindow timer: one-second ticks counted in `tics`; the lookup goes out on the
// second tick and the window ends on the fifth.
class delayTimer : public platform::Timer {
 public:
  explicit delayTimer(platform::EventLoop& loop);
  std::int64_t tics = 0;
  void Event_Action();
};

}  // namespace units
