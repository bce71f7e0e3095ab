// The routines of the light-unit protocol: light output, stored lights, discovery, the
// StatusExchange, unit configuration, manual takeover and the switching of status forwarding.
// They work on the installed module state (LumivantaModule::Module()) with the module lock held.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "core/hue_calls.h"
#include "core/xml_document.h"
#include "units/unit_command_packet.h"
#include "units/unit_sockets.h"

namespace LumivantaModule {

// Light output. Both SendLightsToUnit forms and the report form of SetLightSetting catch every
// error; the two-argument SetLightSetting goes on with the next unit when one fails.
void SendLightsToUnit(const xml::Node& unit, double factor);
void SendLightsToUnit(const xml::Node& unit, double factor, std::int64_t input);
void SetLightSetting(const std::string& id, double factor);
void SetLightSetting(const std::string& id, double factor, bool report);
// The form the mobile pages, schedules, alarm and editors use: with the report while status
// forwarding is on.
void ApplyLightSetting(const std::string& id, double factor);

// Stored lights: the unit's power-on lights and the preset of one input.
void StoreLumivantaDefaultLights(const xml::Node& unit);
void StoreLumivantaBtnValues(const xml::Node& unit, std::int64_t input);

// Discovery: the UnitLookup broadcast, and a DiscoveryWindow in the given UDPSock1Mode (1 at
// start, 2 FirstRunScan, 0 the scheduler's rescan).
void DetectLumivantaUnits();
void OpenDiscoveryWindow(std::int64_t mode);

// Configuration (ConfigureUnit); a failure shows the message box of the status view.
void SetPWMFrequency(std::int64_t index, const xml::Node& unit);
void SetTmax(std::int64_t threshold, const xml::Node& unit);

// Manual takeover.
void set_auto_manual(const xml::Node& setting, const std::string& man);
bool get_auto_manual_ch_state(const std::string& setting_id, const std::string& mac,
                              const std::string& channel, bool check);

// Status forwarding switched on (the socket on port 6060 is made when there is none; a port
// that cannot be had leaves forwarding off) or off (every pending entry is forgotten).
void StartStatusForwarding(const std::string& destination, std::int64_t format);
void StopStatusForwarding();

// The StatusExchange request: sends ReadUnitInfo to the unit. Askers use StatusExchange.
void GetLumivantaUnitStatus(const xml::Node& unit);

enum class StatusForm { Html, Text };

// One asker's hold on the StatusExchange. Made, used and ended with the module lock held. While
// it holds the turn no other asker's question goes out; at its end it sets UDPSock1Mode back to
// 0, empties the slots and hands the turn to the next in line.
class StatusExchange {
 public:
  // Joins the line without waiting: HasTurn() tells whether the turn came at once, else
  // `granted` runs (under the module lock) when it comes.
  explicit StatusExchange(std::function<void()> granted);
  // Waits for the turn with the module lock given up.
  StatusExchange();
  ~StatusExchange();
  StatusExchange(const StatusExchange&) = delete;
  StatusExchange& operator=(const StatusExchange&) = delete;

  bool HasTurn() const;
  // Asks the unit for its status (with the turn held). `answered`, when given, runs under the
  // module lock once the unit's full answer is in.
  void Send(const xml::Node& unit, StatusForm form, std::function<void()> answered = {});
  // The answer to the last Send when it is in, else nothing; either way that question ends and
  // a later reply is not taken.
  std::optional<std::string> TakeAnswer();
  // Send, then wait up to `limit` (1.2 s for the status page, 2 s for the status view) with the
  // module lock given up, then TakeAnswer.
  std::optional<std::string> Ask(const xml::Node& unit, StatusForm form,
                                 std::chrono::milliseconds limit);

 private:
  units::UDPSock1* Socket() const;

  units::UDPSock1* socket_;
  units::StatusTurns::Ticket ticket_ = 0;
  std::string marker_;
};

// The hue bridge calls, kept in the module state (see core/hue_calls.h).
void SetHueCalls(HueCalls calls);
const HueCalls& InstalledHueCalls();

// Writes `packet` through the unit socket to the unit's ip and port; false when it could not.
bool SendToUnit(const xml::Node& unit, const units::UnitCommandPacket& packet);
// The registry unit whose ip and port a datagram came from, or none.
xml::Node RegistryUnitAt(const std::string& address, int port);
// A port attribute as a port number; 0 when it is none.
int PortNumber(const std::string& text);

}  // namespace LumivantaModule
