#include "platform/http_server/connection_registry.h"

#include <algorithm>
#include <array>
#include <utility>

namespace platform {
namespace {

// Whether an address holding `held` may take a place of one holding `most`: its first always, or
// one that leaves it holding no more than the giver.
bool MayTake(std::size_t held, std::size_t most) {
  return held == 0 || held + 2 <= most;
}

}  // namespace

ConnectionRegistry::ConnectionRegistry(Caps caps) : caps_(caps) {}

void ConnectionRegistry::Afterwards::Run() {
  for (const auto& call : calls) call();
  dropped.clear();
}

std::size_t ConnectionRegistry::Open(const std::string& address) const {
  const auto found = open_.find(address);
  return found == open_.end() ? 0 : found->second;
}

std::size_t ConnectionRegistry::WaitingFor(const std::string& address) const {
  const auto found = waiting_.find(address);
  return found == waiting_.end() ? 0 : found->second;
}

std::size_t ConnectionRegistry::Most() const {
  std::size_t most = 0;
  for (const auto& [holder, open] : open_) most = std::max(most, open);
  return most;
}

void ConnectionRegistry::Forget(Entry& entry) {
  const auto found = open_.find(entry.address);
  if (--found->second == 0) open_.erase(found);
  --open_in_all_;
}

bool ConnectionRegistry::GiveUp(Entry* victim, Afterwards& afterwards) {
  if (victim == nullptr) return false;
  victim->closing = true;
  Forget(*victim);
  afterwards.calls.push_back(victim->close);
  return true;
}

template <class Candidate>
ConnectionRegistry::Entry* ConnectionRegistry::Oldest(const Candidate& candidate) {
  // Ranked: lingering, then any other state, then serving a living login; the map runs oldest
  // first.
  std::array<Entry*, 3> first{};
  for (auto& [id, entry] : entries_) {
    if (entry.closing || !candidate(entry)) continue;
    const std::size_t rank = entry.serves_login ? 2 : entry.state == State::kLingering ? 0 : 1;
    if (rank == 0) return &entry;
    if (first[rank] == nullptr) first[rank] = &entry;
  }
  return first[1] != nullptr ? first[1] : first[2];
}

ConnectionRegistry::Entry* ConnectionRegistry::OwnOldestLingering(const std::string& address) {
  return Oldest([&](const Entry& entry) {
    return entry.address == address && entry.state == State::kLingering;
  });
}

ConnectionRegistry::Entry* ConnectionRegistry::VictimForTotalCap(const std::string& address,
                                                                 TimePoint* settles) {
  const std::size_t most = Most();
  if (!caps_.share) {
    // As before the sharing: the oldest idle connection of the busiest address that has one.
    Entry* victim = nullptr;
    for (auto& [id, entry] : entries_) {
      if (entry.closing || entry.state == State::kBusy) continue;
      if (victim == nullptr || Open(entry.address) > Open(victim->address)) victim = &entry;
    }
    return victim;
  }
  const std::size_t held = Open(address);
  if (MayTake(held, most)) {
    // Of the addresses holding the most: the oldest lingering connection, else the oldest past its
    // first moments (a young one is likely a page's, about to be done with), one serving a living
    // login only when its address has no other. When all of theirs are young, the oldest past its
    // first moments of another address it may take from; else the newcomer waits for the young.
    // One that cannot wait takes a young one as any other.
    const TimePoint settled = settles != nullptr ? Now() - caps_.settle_time : TimePoint::max();
    enum Kind { kLingering, kSettled, kYoung, kServingLogin, kAnothers, kKinds };
    std::array<Entry*, kKinds> oldest{};  // of each kind
    for (auto& [id, entry] : entries_) {
      const std::size_t giver = Open(entry.address);
      if (entry.closing || entry.address == address || !MayTake(held, giver)) continue;
      const bool lingering = entry.state == State::kLingering;
      const bool ready = lingering || entry.since <= settled;
      Kind kind = kAnothers;
      if (giver != most) {
        if (!ready || entry.serves_login) continue;
      } else if (entry.serves_login) {
        kind = kServingLogin;
      } else {
        kind = lingering ? kLingering : ready ? kSettled : kYoung;
      }
      if (oldest[kind] == nullptr) oldest[kind] = &entry;
    }
    for (const Kind kind : {kLingering, kSettled, kAnothers}) {
      if (oldest[kind] != nullptr) return oldest[kind];
    }
    Entry* const waited_for = oldest[kYoung] != nullptr ? oldest[kYoung] : oldest[kServingLogin];
    if (waited_for != nullptr && waited_for->since > settled) {
      *settles = waited_for->since + caps_.settle_time;
    } else if (waited_for != nullptr) {
      return waited_for;
    }
  }
  return OwnOldestLingering(address);
}

bool ConnectionRegistry::MakeRoom(const std::string& address, bool out_of_descriptors,
                                  Afterwards& afterwards, TimePoint* settles) {
  bool made_room = false;
  if (Open(address) >= caps_.per_address) {
    Entry* own = caps_.share ? OwnOldestLingering(address) : Oldest([&](const Entry& entry) {
      return entry.address == address && entry.state != State::kBusy;
    });
    if (!GiveUp(own, afterwards)) return false;
    made_room = true;
  }
  if (open_in_all_ >= caps_.total || (out_of_descriptors && !made_room)) {
    return GiveUp(VictimForTotalCap(address, settles), afterwards);
  }
  if (!made_room && caps_.share && !FreePlaceFor(Open(address), Holdings::Of(open_))) {
    return GiveUp(OwnOldestLingering(address), afterwards);
  }
  return true;
}

bool ConnectionRegistry::Wait(const std::string& address, std::function<void()> close,
                              std::function<void(Id)> admitted, Id& ticket,
                              Afterwards& afterwards) {
  const std::size_t waiting = WaitingFor(address);
  if (waiting >= caps_.waiting_per_address || caps_.waiting_total == 0) return false;
  if (waiters_.size() >= caps_.waiting_total) {
    std::size_t most = 0;
    for (const auto& [holder, count] : waiting_) most = std::max(most, count);
    if (!MayTake(waiting, most)) return false;
    const auto oldest = std::find_if(waiters_.begin(), waiters_.end(), [&](const auto& waiter) {
      return WaitingFor(waiter.second.address) == most;
    });
    if (--waiting_[oldest->second.address] == 0) waiting_.erase(oldest->second.address);
    afterwards.calls.push_back(oldest->second.close);
    afterwards.dropped.push_back(std::move(oldest->second));
    waiters_.erase(oldest);
  }
  ticket = next_++;
  waiters_.emplace(ticket, Waiter{address, std::move(close), std::move(admitted)});
  ++waiting_[address];
  return true;
}

ConnectionRegistry::TimePoint ConnectionRegistry::Now() const {
  return caps_.clock ? caps_.clock() : std::chrono::steady_clock::now();
}

ConnectionRegistry::Id ConnectionRegistry::Seat(std::map<Id, Waiter>::iterator waiter,
                                                Afterwards& afterwards) {
  Waiter& seated = waiter->second;
  if (--waiting_[seated.address] == 0) waiting_.erase(seated.address);
  const Id id = next_++;
  entries_.emplace(id, Entry{seated.address, std::move(seated.close), Now()});
  ++open_[seated.address];
  ++open_in_all_;
  afterwards.calls.push_back([admitted = std::move(seated.admitted), id] { admitted(id); });
  waiters_.erase(waiter);
  return id;
}

ConnectionRegistry::Holdings ConnectionRegistry::Holdings::Of(
    const std::map<std::string, std::size_t>& open) {
  Holdings holdings;
  for (const auto& [address, count] : open) {
    if (holdings.up_to.size() <= count) holdings.up_to.resize(count + 1);
    ++holdings.up_to[count];
  }
  for (std::size_t count = 1; count < holdings.up_to.size(); ++count) {
    holdings.up_to[count] += holdings.up_to[count - 1];
  }
  return holdings;
}

std::size_t ConnectionRegistry::Holdings::UpTo(std::size_t count) const {
  return up_to.empty() ? 0 : up_to[std::min(count, up_to.size() - 1)];
}

bool ConnectionRegistry::FreePlaceFor(std::size_t held, const Holdings& holdings) const {
  // Those that could take the place of one of its address's at once, once it holds one more and
  // every place is taken: the addresses holding some, and two fewer than that.
  const std::size_t could_take = held >= 2 ? holdings.UpTo(held - 1) : 0;
  return open_in_all_ + 1 + could_take <= caps_.total;
}

void ConnectionRegistry::Promote(const std::string& address, Afterwards& afterwards) {
  if (waiters_.empty()) return;
  // A waiter of the freeing address, else of the address holding the fewest that a free place
  // may go to (FreePlaceFor); the oldest first.
  auto next = std::find_if(waiters_.begin(), waiters_.end(),
                           [&](const auto& waiter) { return waiter.second.address == address; });
  if (next == waiters_.end()) {
    const Holdings holdings = Holdings::Of(open_);
    std::size_t fewest = 0;
    for (auto waiter = waiters_.begin(); waiter != waiters_.end(); ++waiter) {
      const std::size_t held = Open(waiter->second.address);
      if ((next != waiters_.end() && held >= fewest) || held >= caps_.per_address ||
          !FreePlaceFor(held, holdings)) {
        continue;
      }
      next = waiter;
      fewest = held;
    }
  }
  if (next != waiters_.end()) Seat(next, afterwards);
}

ConnectionRegistry::Admission ConnectionRegistry::Admit(const std::string& address,
                                                        std::function<void()> close,
                                                        std::function<void(Id)> admitted,
                                                        bool out_of_descriptors) {
  Afterwards afterwards;
  Admission admission;
  {
    std::lock_guard lock(mutex_);
    TimePoint settles = TimePoint::max();
    const bool can_wait = caps_.share && admitted && !out_of_descriptors;
    if (MakeRoom(address, out_of_descriptors, afterwards, can_wait ? &settles : nullptr)) {
      admission = {Outcome::kAdmitted, next_++};
      entries_.emplace(admission.id, Entry{address, std::move(close), Now()});
      ++open_[address];
      ++open_in_all_;
    } else if (can_wait &&
               Wait(address, std::move(close), std::move(admitted), admission.id, afterwards)) {
      admission.outcome = Outcome::kWaiting;
      admission.retry = std::min(settles, Now() + caps_.settle_time);
    }
  }
  // Outside the registry's lock: a close call may come back to Remove.
  afterwards.Run();
  return admission;
}

ConnectionRegistry::Admission ConnectionRegistry::Retry(Id ticket) {
  Afterwards afterwards;
  Admission admission;
  {
    std::lock_guard lock(mutex_);
    const auto found = waiters_.find(ticket);
    if (found == waiters_.end()) return admission;
    TimePoint settles = TimePoint::max();
    if (MakeRoom(found->second.address, false, afterwards, &settles)) {
      admission = {Outcome::kAdmitted, Seat(found, afterwards)};
    } else {
      admission = {Outcome::kWaiting, ticket, std::min(settles, Now() + caps_.settle_time)};
    }
  }
  afterwards.Run();
  return admission;
}

bool ConnectionRegistry::StopWaiting(Id ticket) {
  Afterwards afterwards;
  {
    std::lock_guard lock(mutex_);
    const auto found = waiters_.find(ticket);
    if (found == waiters_.end()) return false;
    if (--waiting_[found->second.address] == 0) waiting_.erase(found->second.address);
    afterwards.dropped.push_back(std::move(found->second));
    waiters_.erase(found);
  }
  afterwards.Run();
  return true;
}

void ConnectionRegistry::SetState(Id id, State state) {
  std::lock_guard lock(mutex_);
  if (const auto found = entries_.find(id); found != entries_.end()) found->second.state = state;
}

void ConnectionRegistry::SetServesLogin(Id id) {
  std::lock_guard lock(mutex_);
  if (const auto found = entries_.find(id); found != entries_.end()) {
    found->second.serves_login = true;
  }
}

void ConnectionRegistry::Remove(Id id) {
  Afterwards afterwards;
  {
    std::lock_guard lock(mutex_);
    const auto found = entries_.find(id);
    if (found == entries_.end()) return;
    const bool freed = !found->second.closing;
    const std::string address = found->second.address;
    if (freed) Forget(found->second);
    entries_.erase(found);
    removed_.notify_all();
    if (freed) Promote(address, afterwards);
  }
  afterwards.Run();
}

bool ConnectionRegistry::CloseAll(std::chrono::milliseconds limit) {
  Afterwards afterwards;
  {
    std::lock_guard lock(mutex_);
    for (auto& [id, entry] : entries_) {
      if (!entry.closing) Forget(entry);
      entry.closing = true;
      afterwards.calls.push_back(entry.close);
    }
    for (auto& [ticket, waiter] : waiters_) {
      afterwards.calls.push_back(waiter.close);
      afterwards.dropped.push_back(std::move(waiter));
    }
    waiters_.clear();
    waiting_.clear();
  }
  afterwards.Run();
  std::unique_lock lock(mutex_);
  return removed_.wait_for(lock, limit, [this] { return entries_.empty(); });
}

std::size_t ConnectionRegistry::Count() const {
  std::lock_guard lock(mutex_);
  return entries_.size();
}

std::size_t ConnectionRegistry::Waiting() const {
  std::lock_guard lock(mutex_);
  return waiters_.size();
}

}  // namespace platform
