// The remote-access tunnel: an ssh reverse tunnel from a port of the relay to the daemon's own
// HTTP port, and the supervisor that probes the daemon's address at the relay and restarts ssh,
// with back-off, when the daemon's pages do not come through.
//
// Configuration: the preferences RKA ("1" on), RKAport (10000..65535) and RKAsubDomain (the
// daemon's host name at the relay), and the relay host from the environment
// (platform::RelayHost()). RKAsubDomain must be the relay host or a name below it; without a
// relay host the tunnel stays off.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/process.h"
#include "platform/timer.h"

namespace platform {
class EventLoop;
}

namespace core {

// The user of the relay's tunnel account.
inline constexpr const char* kRelayTunnelUser = "lumivanta";
// The relay's host key is learnt at the first connection and then held to in this file of the
// preference folder.
inline constexpr const char* kTunnelKnownHostsFile = "Lumivanta_known_hosts";

struct TunnelConfig {
  int relay_port = 0;  // RKAport
  std::string host;    // RKAsubDomain, checked
};

// The tunnel's configuration when the tunnel is wanted, read afresh from the preferences.
std::optional<TunnelConfig> WantedTunnel();

// The ssh argument vector of the tunnel: key and known-hosts file of `prefs_folder`, no remote
// command, relay port `config.relay_port` forwarded to `http_port` on this machine.
std::vector<std::string> TunnelCommand(const TunnelConfig& config, int http_port,
                                       const std::filesystem::path& prefs_folder);

// Fetches `url` and gives the page text whatever its HTTP status, or nullopt when no answer came
// (no connection, name or certificate failure, time limit). Called with the module lock
// released.
using TunnelProbe = std::function<std::optional<std::string>(const std::string& url)>;

// The probe over the platform's HTTPS client, certificates checked.
TunnelProbe HttpsTunnelProbe();

class TunnelSupervisor {
 public:
  static constexpr int kFirstTickMs = 4000;
  static constexpr int kProbePeriodMs = 60000;
  static constexpr int kUpPeriodMs = 300000;
  static constexpr int kLongBackOffMs = 600000;
  static constexpr int kOffPeriodMs = 3600000;
  static constexpr std::int64_t kMaxFails = 6;

  TunnelSupervisor(platform::EventLoop& loop, int http_port, TunnelProbe probe);
  // Stops the timer and the tunnel.
  ~TunnelSupervisor();
  TunnelSupervisor(const TunnelSupervisor&) = delete;
  TunnelSupervisor& operator=(const TunnelSupervisor&) = delete;

  // Starts the supervisor: first tick after 4 seconds, then at the period each step sets.
  void Start();

  // The supervisor step (each tick): not wanted, stop the tunnel and look again in an hour;
  // wanted, probe the relay address. An earlier probe still out is abandoned.
  void TunnelTimer_Action();
  // The answer step: a page holding "Lumivanta" (any case) means the tunnel works; any other
  // page restarts ssh and backs off by the failures so far.
  void TunnelSocket_PageReceived(const std::string& page);
  // Stops the running tunnel (nothing when none runs) and abandons a probe still out.
  void CloseSSHTunnel();

  std::int64_t tunnelFails() const { return tunnelFails_; }
  int Period() const { return MyTunnelTimer.Period(); }
  bool TunnelRunning() { return MyTunnelShell.IsRunning(); }
  pid_t TunnelPid() const { return MyTunnelShell.Pid(); }

 private:
  platform::Timer MyTunnelTimer;
  platform::BackgroundProcess MyTunnelShell;
  TunnelProbe probe_;
  int http_port_;
  std::int64_t tunnelFails_ = 0;
  std::uint64_t probes_started_ = 0;
};

}  // namespace core
