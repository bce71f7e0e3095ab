/*
 * Keeps a map from address to the moment its logins stop counting, beside a separate preferred set
 * that has no expiry. Lookups read an immutable snapshot merged from both, which Now() rebuilds
 * only after a change dropped it or its earliest expiry passed. One mutex guards it all, while
 * callers keep using a snapshot they already hold.
 */
#include "platform/http_server/known_addresses.h"

#include <algorithm>
#include <utility>

namespace platform {

KnownAddresses::KnownAddresses(Limits limits) : limits_(std::move(limits)) {}

KnownAddresses::TimePoint KnownAddresses::Clock() const {
  return limits_.clock ? limits_.clock() : std::chrono::steady_clock::now();
}

bool KnownAddresses::LocalHost(std::string_view address) {
  return address == "127.0.0.1" || address == "::1";
}

void KnownAddresses::ShowedLogin(const std::string& address) {
  KnowFor(address, limits_.keep);
}

void KnownAddresses::LoginLives(const std::string& address, std::chrono::seconds remaining) {
  if (remaining > std::chrono::seconds::zero()) KnowFor(address, std::min(remaining, limits_.keep));
}

void KnownAddresses::KnowFor(const std::string& address, std::chrono::seconds span) {
  if (LocalHost(address) || limits_.most == 0) return;
  const std::lock_guard lock(mutex_);
  const TimePoint until = Clock() + span;
  const auto [at, added] = until_.try_emplace(address, until);
  if (!added) {
    // Leaving stale_ at the old, earlier time costs one extra rebuild, which then reads the
    // extended time.
    at->second = std::max(at->second, until);  // known already, maybe for longer: the set stands
    return;
  }
  // The newcomer competes too: with most 64, a 65th address with one hour left is itself dropped
  // if the others have days. Lapsed entries go first, their times being earliest.
  if (until_.size() > limits_.most) {
    until_.erase(std::min_element(until_.begin(), until_.end(), [](const auto& a, const auto& b) {
      return a.second < b.second;
    }));
  }
  now_.reset();
}

void KnownAddresses::SetPreferred(std::vector<std::string> addresses) {
  const std::lock_guard lock(mutex_);
  std::erase_if(addresses, [](const std::string& address) { return LocalHost(address); });
  preferred_ = std::set<std::string>(std::make_move_iterator(addresses.begin()),
                                     std::make_move_iterator(addresses.end()));
  now_.reset();
}

KnownAddresses::Set KnownAddresses::Now() const {
  const std::lock_guard lock(mutex_);
  const TimePoint now = Clock();
  if (now_ && now < stale_) return now_;
  auto known =
      std::make_shared<std::set<std::string, std::less<>>>(preferred_.begin(), preferred_.end());
  // With no logins this stays at max, so the snapshot holds until a change resets it.
  stale_ = TimePoint::max();
  std::erase_if(until_, [&](const auto& known_until) { return now >= known_until.second; });
  for (const auto& [address, until] : until_) {
    known->insert(address);
    stale_ = std::min(stale_, until);
  }
  now_ = std::move(known);
  return now_;
}

}  // namespace platform
