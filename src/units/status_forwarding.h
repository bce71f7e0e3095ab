// Status forwarding: the socket on UDP port 6060 that takes the units' event datagrams, asks the
// unit for its channel levels and posts each level frame as a UnitStatusReport.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "core/lumivanta_module.h"
#include "platform/udp_socket.h"
#include "units/reassembly_table.h"
#include "units/unit_command_packet.h"

namespace platform {
class EventLoop;
}

namespace LumivantaReporter {

class ReporterSock1 : public platform::UdpSocket {
 public:
  ReporterSock1(platform::EventLoop& loop, LumivantaModule::State& module);

  units::ReassemblyTable ReporterSock1Buffer;
  std::string SpitDestination;
  std::int64_t SpitFormat = 0;
  // Pending ReadUnitInfo frames by unit address, until that unit's next level frame.
  std::map<std::string, std::string> ReportData;

  void Event_DataAvailable(const platform::Datagram& datagram);
  void ProcessReporterData(const xml::Node& unit, const std::string& address,
                           const std::string& frame);
  // Posts the level frame as a UnitStatusReport to SpitDestination (3 s limit, answer ignored)
  // when SpitFormat is 1.
  void SpitStatus(const xml::Node& unit, const std::string& address,
                  const units::UnitCommandPacket& frame);

 private:
  LumivantaModule::State& module_;
};

// The forwarder while status forwarding is on; none while it is off.
class Forwarder {
 public:
  Forwarder(platform::EventLoop& loop, LumivantaModule::State& module)
      : loop_(loop), module_(module) {}

  std::unique_ptr<ReporterSock1> MyReporterSock1;

  // Switches forwarding on: makes and binds the socket on port 6060 when there is none (a port
  // that cannot be had leaves the socket unbound: nothing is received), then sets where and
  // whether it reports. An existing socket keeps its pending entries.
  void Start(const std::string& destination, std::int64_t format);
  // Switches forwarding off and forgets every pending entry.
  void Stop();
  bool IsOn() const { return MyReporterSock1 != nullptr; }

 private:
  platform::EventLoop& loop_;
  LumivantaModule::State& module_;
};

}  // namespace LumivantaReporter
