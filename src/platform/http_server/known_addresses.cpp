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
  if (LocalHost(address) || limits_.most == 0) return;
  const std::lock_guard lock(mutex_);
  const auto [at, added] = shown_.insert_or_assign(address, Clock());
  if (!added) return;  // known already, now for longer: the set stands
  if (shown_.size() > limits_.most) {
    shown_.erase(std::min_element(shown_.begin(), shown_.end(), [](const auto& a, const auto& b) {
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
  stale_ = TimePoint::max();
  std::erase_if(shown_, [&](const auto& shown) { return now - shown.second >= limits_.keep; });
  for (const auto& [address, since] : shown_) {
    known->insert(address);
    stale_ = std::min(stale_, since + limits_.keep);
  }
  now_ = std::move(known);
  return now_;
}

}  // namespace platform
