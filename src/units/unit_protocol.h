// The light-unit protocol of the central module: the unit socket with its receiver, the
// discovery timer, the StatusExchange slots, the takeover flags and the routines that send
// frames to the units. Every routine runs with the module lock held.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "core/lumivanta_module.h"
#include "platform/timer.h"
#include "platform/udp_socket.h"
#include "units/reassembly_table.h"
#include "units/status_forwarding.h"
#include "units/unit_command_packet.h"

namespace platform {
class EventLoop;
}

namespace LumivantaModule {

class UnitProtocol;

// The unit socket: every frame to a unit leaves through it, and every reply and lookup answer
// arrives here.
class UDPSock1 : public platform::UdpSocket {
 public:
  UDPSock1(platform::EventLoop& loop, UnitProtocol& module);

  units::ReassemblyTable UDPbuffer;
  // The last complete ReadStoredLights reply of any unit.
  std::string btnState;

  void Event_DataAvailable(const platform::Datagram& datagram);
  void Process_Lookup(const platform::Datagram& datagram);
  void Process_Cmd_50(const platform::Datagram& datagram, units::UnitCommandPacket& frame,
                      const xml::Node& unit);
  void Process_Cmd_51(const platform::Datagram& datagram, const units::UnitCommandPacket& frame,
                      const xml::Node& unit);
  void Process_Cmd_52(const units::UnitCommandPacket& frame, const xml::Node& unit);
  void Process_Cmd_55(const units::UnitCommandPacket& frame, const xml::Node& unit);
  void Process_Cmd_56(const units::UnitCommandPacket& frame, const xml::Node& unit);
  static std::string get_op(int level);

 private:
  UnitProtocol& module_;
};

// The DiscoveryWindow timer: five ticks, the lookup on the second, the end on the fifth.
class delayTimer : public platform::Timer {
 public:
  delayTimer(platform::EventLoop& loop, UnitProtocol& module);
  std::int64_t tics = 0;
  void Event_Action();

 private:
  UnitProtocol& module_;
};

enum class StatusForm { Html, Text };

class UnitProtocol {
 public:
  UnitProtocol(State& state, platform::EventLoop& loop);
  UnitProtocol(const UnitProtocol&) = delete;
  UnitProtocol& operator=(const UnitProtocol&) = delete;

  State& Module;
  platform::EventLoop& Loop;

  UDPSock1 MyUDPSock1;
  // 0 idle, 1 discovery of known units, 2 FirstRunScan, 20 an exchange with one unit.
  std::int64_t UDPSock1Mode = 0;
  delayTimer MyDelayTimer;

  // StatusExchange slots; one asker at a time holds StatusExchangeMutex (StatusExchange class).
  std::string UDPResult;
  std::string UDPTempResult;
  std::string UDPResultData;
  xml::Node StatusUnit;
  std::string StatusUnitType;
  double TotalWattage = 0;
  double AvailableWattage = 0;
  std::mutex StatusExchangeMutex;
  // Where the pending request went; replies from anywhere else are not taken.
  std::string StatusAddress;
  int StatusPort = 0;

  // Takeover flags, copied from the preferences at start.
  std::int64_t iptakeoverbtns = 0;
  bool ManualConflict = true;
  bool ManualConflictBroadcast = false;

  // The hue bridge calls, installed at start-up by the hue integration; unset ones do nothing.
  std::function<void(const xml::Node& unit, double factor)> SetPhilipsHueLights;
  std::function<void()> DetectPhilipsHueBridge;

  // Status forwarding (LumivantaReporter.MyReporterSock1 while it is on).
  LumivantaReporter::Forwarder Reporter;

  // Light output.
  void SendLightsToUnit(const xml::Node& unit, double factor);
  void SendLightsToUnit(const xml::Node& unit, double factor, std::int64_t input);
  void SetLightSetting(const std::string& id, double factor);
  void SetLightSetting(const std::string& id, double factor, bool report);
  // The form every caller but the scenario player and the settings slider uses: with the
  // report when status forwarding is on.
  void ApplyLightSetting(const std::string& id, double factor);

  // Stored lights.
  void StoreLumivantaDefaultLights(const xml::Node& unit);
  void StoreLumivantaBtnValues(const xml::Node& unit, std::int64_t input);

  // Discovery.
  void DetectLumivantaUnits();
  void OpenDiscoveryWindow(std::int64_t mode);

  // Status exchange and configuration.
  void GetLumivantaUnitStatus(const xml::Node& unit);
  void SetPWMFrequency(std::int64_t index, const xml::Node& unit);
  void SetTmax(std::int64_t threshold, const xml::Node& unit);

  // Manual takeover.
  void set_auto_manual(const xml::Node& setting, const std::string& man);
  bool get_auto_manual_ch_state(const std::string& setting_id, const std::string& mac,
                                const std::string& channel, bool check);

  // Writes `packet` through the unit socket to the unit's ip and port; false when it could not.
  bool SendToUnit(const xml::Node& unit, const units::UnitCommandPacket& packet);
  // The registry unit whose ip and port a datagram came from, or none.
  xml::Node RegistryUnitAt(const std::string& address, int port) const;
};

// One asker's hold on the StatusExchange: takes the exchange's mutex (with the module lock given
// up while it waits for it), and at its end sets UDPSock1Mode to 0 and empties the slots.
class StatusExchange {
 public:
  explicit StatusExchange(UnitProtocol& module);
  ~StatusExchange();
  StatusExchange(const StatusExchange&) = delete;
  StatusExchange& operator=(const StatusExchange&) = delete;

  // Asks `unit` for its status and waits up to `limit` (1.2 s for the status page, 2 s for the
  // status view). Gives the answer, or nothing when the unit did not answer in time.
  std::optional<std::string> Ask(const xml::Node& unit, StatusForm form,
                                 std::chrono::milliseconds limit);

 private:
  UnitProtocol& module_;
  std::unique_lock<std::mutex> hold_;
};

// Numeric port text of a unit element as a port number; 0 when it is none.
int PortNumber(const std::string& text);

}  // namespace LumivantaModule
