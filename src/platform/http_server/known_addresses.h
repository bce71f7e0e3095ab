// The client addresses whose connections come first when places are short: those from which a
// living login was shown lately, those of the logins a restart kept, for as long as each lives, and
// those the daemon names itself (the stored cameras'). Fairness by address cannot protect the
// owner, since a device on the home network takes as many addresses as it likes and times its
// connections as it likes; what it cannot get is a password.
//
// Only precedence follows from it, never access: a request from a known address is checked as any
// other. Thread-safe; the registries of both ports share one.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

class KnownAddresses {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;
  // Addresses known at one moment; lookups need no lock.
  using Set = std::shared_ptr<const std::set<std::string, std::less<>>>;

  struct Limits {
    // An address stays known this long after its last living login.
    std::chrono::seconds keep{0};
    // At most this many are known by their logins; past it the one whose logins stop counting
    // first is forgotten (of logins shown now, the one shown longest ago).
    std::size_t most = 0;
    // The clock; steady_clock's when empty.
    std::function<TimePoint()> clock{};
  };

  explicit KnownAddresses(Limits limits);

  // A living login was shown from `address` (a login, or a request carrying one). The local
  // host's own address never becomes known: every client the remote-access tunnel forwards comes
  // from it, so a login shown there would put anyone who reaches the relay first too.
  void ShowedLogin(const std::string& address);
  // A login shown from `address` before, one kept across a restart, lives `remaining` more: the
  // address is known that long, never longer than after a login shown now (keep). The local
  // host's never.
  void LoginLives(const std::string& address, std::chrono::seconds remaining);
  // Addresses known whatever their logins, in place of the last such list; the local host's never.
  void SetPreferred(std::vector<std::string> addresses);
  // The addresses known now.
  Set Now() const;
  bool Knows(std::string_view address) const { return Now()->contains(address); }

  // Whether `address` is the one a client on the local host, as the tunnel's, comes from.
  static bool LocalHost(std::string_view address);

 private:
  TimePoint Clock() const;
  void KnowFor(const std::string& address, std::chrono::seconds span);

  const Limits limits_;
  mutable std::mutex mutex_;
  mutable std::map<std::string, TimePoint> until_;  // by address: when its logins stop counting
  std::set<std::string> preferred_;
  mutable Set now_;            // the last set made; empty once it may have changed
  mutable TimePoint stale_{};  // when the first of its logins in `now_` stops counting
};

}  // namespace platform
