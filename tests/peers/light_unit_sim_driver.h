// Runs tests/peers/light_unit_sim on the test LAN and talks to it.
//
// The simulator's configuration is JSON: {"units": [ {unit}, ... ]}, each unit
//   "ip" (required, one of the LAN addresses), "port" (command port, default 1000), "mac",
//   "type" (default "LED5.1"), ReadUnitInfo fields "channels" (byte 14, default 12), "temp" (2),
//   "voltage" (3), "efficiency" (4, default 250), "version" ([b10, b11, b12, b13]),
//   "dimmer_mode" (16), "heat" (26, default 75), "pwm_multiplier" (27, default 1);
//   present lights "levels"/"speeds" (12 each); "defaults": {"levels", "speeds"};
//   "presets": {"1".."7": {"levels", "speeds"}}; "functions" (7), "switch_modes" (6),
//   "contacts" (7), "events" (8: bytes 2..9 of SetInputEventBroadcast);
//   "lookup_fields": [field 2, field 3, field 6] of the lookup reply;
//   "net": {"dhcp", "broadcast_cmds", "gateway", "netmask", "static_ip"}; "login" (default
//   "Kd3Wo9"); "reboot_ms" (silence after "E", default 1000).
// Unknown keys are refused.
//
// What a unit does: answers "X" (broadcast to port 65535, or unicast to <ip>:65535) from
// <ip>:65535 with "A<mac>/<port>/<f2>/<f3>/Lumivant/<type>/<f6>"; on <ip>:<port> keeps the state
// of codes 0, 3, 4 (a zero byte leaves its setting alone), 5, 6, 7, 8, 11..17, 21..27 and answers
// 50, 51, 52, 53 (store in byte 2; an unknown store gets no answer), 55, 56 to the request's
// source; on <ip>:1001 answers 50 only; on <ip>:65535 answers the network-settings texts
// ("L"+login -> "A"; after login "GDH" -> "D0|1", "GGI" -> "G<gw>", "GBU" -> "B0|1", "GNM" ->
// "N<mask>"; "S..<v>|n" sets; "E" stores, goes silent reboot_ms, then moves to the static
// address when DHCP is off; "O" logs out); a broadcast "A<mac>/<login>/<ip>" moves the unit.
//
// Control lines (Command) and their payloads:
//   ping | units -> JSON list | state <u> -> JSON (the keys above plus "takeover", "logged_in",
//   "asleep") | config <u> <JSON> (merge keys) | move <u> <ip> | quit
//   fault <u|*> silent on|off | late <ms> | split <n> [gap_ms] (frame replies in two datagrams,
//   n bytes first; 0 = whole) | wrongport on|off (frame replies from another port) |
//   markers ok|start|end|both (byte 0 = 253 and/or byte 28 = 0 in frame replies) |
//   lookup ok|six|eight|nomarker|longmarker|upper|lower|raw <text to end of line> | clear
//   event <u> [text [ip:port]]  (default "btn=1" to <LAN broadcast>:6060, from <ip>:<port>)
//   send <u> cmd|fwd|cfg|alt <ip:port> <hex>  (any datagram from one of the unit's sockets)
// <u> is the unit's index in the configuration or its MAC.
//
// Output lines: "rx <t_us> <u|*> <cmd|fwd|cfg|alt|lookup> <from ip:port> <hex> <arrival_us>" per
// datagram received ("*"/"lookup" is the shared broadcast socket), "tx <t_us> <u> <sock> <to>
// <hex>" per datagram sent, "note <t_us> <u> <text>". t_us is CLOCK_MONOTONIC in microseconds,
// taken when the simulator read the datagram (rx) or sent it (tx); arrival_us, on the same clock,
// is when the datagram reached the unit's socket (0 when the kernel did not tell). Records are
// written in batches at most a millisecond after they are made, but every record made before a
// datagram the simulator sends (or an answer to a control line) is written before it goes out.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace testsupport {

struct SimRecord {
  bool received = true;         // "rx", else "tx"
  std::int64_t t_us = 0;        // steady clock, microseconds
  std::int64_t arrival_us = 0;  // rx: when it reached the socket, same clock; 0 when unknown
  std::string unit;             // index, or "*" for the broadcast socket
  std::string socket;           // cmd, fwd, cfg, alt, lookup
  std::string peer;             // sender (rx) or destination (tx), "ip:port"
  std::string data;             // the datagram's bytes

  // When it reached the unit: its arrival where the kernel told it, else when it was read (a
  // simulator short of time reads late, so gaps between reads can come out short).
  std::int64_t ReachedUs() const { return arrival_us != 0 ? arrival_us : t_us; }
  std::string PeerIp() const { return peer.substr(0, peer.rfind(':')); }
  int PeerPort() const { return std::stoi(peer.substr(peer.rfind(':') + 1)); }
};

class LightUnitSim {
 public:
  // Starts the simulator on the LAN side and waits until its sockets are bound.
  explicit LightUnitSim(const nlohmann::json& config);
  ~LightUnitSim();
  LightUnitSim(const LightUnitSim&) = delete;
  LightUnitSim& operator=(const LightUnitSim&) = delete;

  // Sends one control line; returns the payload of its "ok" line. Throws std::runtime_error on
  // "err" or when no answer comes within 5 seconds.
  std::string Command(const std::string& line);
  nlohmann::json State(const std::string& unit);

  // The simulator's process (to set its scheduling, say).
  pid_t ProcessId() const { return pid_; }

  // Datagrams recorded since the start or the last ClearRecords.
  std::vector<SimRecord> Records() const;
  std::vector<SimRecord> Received(const std::string& unit, const std::string& socket) const;
  void ClearRecords();
  std::vector<std::string> Notes() const;

  // A datagram is recorded before the simulator handles it; Sync returns once everything the
  // simulator had received by then is handled (its control line waits behind it).
  void Sync() { Command("ping"); }

  // Waits until a recorded datagram matches, or `timeout` passes.
  std::optional<SimRecord> WaitFor(const std::function<bool(const SimRecord&)>& match,
                                   std::chrono::milliseconds timeout);
  // Waits until `count` datagrams match, and returns those found.
  std::vector<SimRecord> WaitForCount(const std::function<bool(const SimRecord&)>& match,
                                      std::size_t count, std::chrono::milliseconds timeout);

  // Under load a benchmark needs only how many datagrams matched: while `match` is set, records
  // are counted by it and none is kept, since hundreds of thousands of them would fill the
  // process's allocator pools, which it reports as the server's memory. An empty `match` keeps
  // records again. Either way the count starts again at zero.
  void CountInstead(std::function<bool(const SimRecord&)> match);
  // Waits until `count` records were counted, or `timeout` passes; returns the count.
  std::size_t WaitForCounted(std::size_t count, std::chrono::milliseconds timeout);

 private:
  void ReadOutput();
  void Stop();

  pid_t pid_ = -1;
  int to_sim_ = -1;
  int from_sim_ = -1;
  std::thread reader_;
  std::mutex command_mutex_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  bool ready_ = false;
  bool ended_ = false;
  std::deque<std::string> answers_;
  std::vector<SimRecord> records_;
  std::function<bool(const SimRecord&)> count_instead_;
  std::size_t counted_ = 0;
  std::uint64_t clears_ = 0;  // ClearRecords calls
  std::vector<std::string> notes_;
};

// Bytes as the simulator writes them, and back.
std::string SimHex(std::string_view data);
std::string SimUnhex(std::string_view hex);

}  // namespace testsupport
