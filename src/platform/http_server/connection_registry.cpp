#include "platform/http_server/connection_registry.h"

#include <algorithm>
#include <array>
#include <limits>
#include <tuple>
#include <utility>

namespace platform {
namespace {

// Whether an address holding `held` may take a place of one holding `most`: its first always, or
// one that leaves it holding no more than the giver.
bool MayTake(std::size_t held, std::size_t most) {
  return held == 0 || held + 2 <= most;
}

// A newcomer's ticket in a rank: after every waiter's.
constexpr ConnectionRegistry::Id kNewcomer = std::numeric_limits<ConnectionRegistry::Id>::max();

}  // namespace

ConnectionRegistry::ConnectionRegistry(Caps caps) : caps_(std::move(caps)) {}

void ConnectionRegistry::Afterwards::Run() {
  for (const auto& call : calls) call();
  dropped.clear();
}

bool ConnectionRegistry::Rank::operator<(const Rank& other) const {
  return std::tuple(!known, held, gave_it_up, ticket) <
         std::tuple(!other.known, other.held, other.gave_it_up, other.ticket);
}

void ConnectionRegistry::LookAtKnownAddresses() {
  if (caps_.known) known_now_ = caps_.known->Now();
}

bool ConnectionRegistry::Known(const std::string& address) const {
  return known_now_ && known_now_->contains(address);
}

std::size_t ConnectionRegistry::Open(const std::string& address) const {
  const auto found = open_.find(address);
  return found == open_.end() ? 0 : found->second;
}

std::size_t ConnectionRegistry::WaitingFor(const std::string& address) const {
  const auto found = waiting_.find(address);
  return found == waiting_.end() ? 0 : found->second.size();
}

std::size_t ConnectionRegistry::Most(bool known) const {
  std::size_t most = 0;
  for (const auto& [holder, open] : open_) {
    if (Known(holder) == known) most = std::max(most, open);
  }
  return most;
}

void ConnectionRegistry::Forget(Entry& entry) {
  const auto found = open_.find(entry.address);
  if (--found->second == 0) open_.erase(found);
  --open_in_all_;
}

void ConnectionRegistry::GiveUp(Entry& victim, Afterwards& afterwards) {
  victim.closing = true;
  Forget(victim);
  afterwards.calls.push_back(victim.close);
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
  if (!caps_.share) {
    // As before the sharing: the oldest idle connection of the busiest address that has one.
    Entry* victim = nullptr;
    for (auto& [id, entry] : entries_) {
      if (entry.closing || entry.state == State::kBusy) continue;
      if (victim == nullptr || Open(entry.address) > Open(victim->address)) victim = &entry;
    }
    return victim;
  }
  const bool known = Known(address);
  if (known) {
    // Of the addresses not known, the one holding the most gives up its oldest, whatever it does.
    const std::string* richest = nullptr;
    std::size_t most = 0;
    for (const auto& [holder, open] : open_) {
      if (open > most && !Known(holder)) std::tie(richest, most) = std::tuple(&holder, open);
    }
    if (richest != nullptr) {
      return Oldest([&](const Entry& entry) { return entry.address == *richest; });
    }
  }
  // Among addresses alike.
  const std::size_t most = Most(known);
  const std::size_t held = Open(address);
  if (MayTake(held, most)) {
    // Of the addresses holding the most: the oldest lingering connection, else the oldest past its
    // first moments (a young one is likely a page's, about to be done with), one serving a living
    // login only when its address has no other. When all of theirs are young, the oldest past its
    // first moments of another address holding two or more that it may take from (an address's
    // only connection goes only once no address holds more); else the newcomer waits for the
    // young. One that cannot wait takes a young one as any other.
    const TimePoint settled = settles != nullptr ? Now() - caps_.settle_time : TimePoint::max();
    enum Kind { kLingering, kSettled, kYoung, kServingLogin, kAnothers, kKinds };
    std::array<Entry*, kKinds> oldest{};  // of each kind
    for (auto& [id, entry] : entries_) {
      const std::size_t giver = Open(entry.address);
      if (entry.closing || entry.address == address || !MayTake(held, giver) ||
          Known(entry.address) != known) {
        continue;
      }
      const bool lingering = entry.state == State::kLingering;
      const bool ready = lingering || entry.since <= settled;
      Kind kind = kAnothers;
      if (giver != most) {
        if (!ready || entry.serves_login || giver < 2) continue;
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

ConnectionRegistry::Room ConnectionRegistry::FindRoom(const std::string& address,
                                                      bool out_of_descriptors, bool can_wait) {
  Room room;
  const auto by = [&room](Entry* given_up) {
    room.given_up = given_up;
    room.found = given_up != nullptr;
    return room;
  };
  if (Open(address) >= caps_.per_address) {
    return by(caps_.share ? OwnOldestLingering(address) : Oldest([&](const Entry& entry) {
      return entry.address == address && entry.state != State::kBusy;
    }));
  }
  if (open_in_all_ >= caps_.total || out_of_descriptors) {
    return by(VictimForTotalCap(address, can_wait ? &room.settles : nullptr));
  }
  if (caps_.share && !FreePlaceFor(address)) return by(OwnOldestLingering(address));
  room.found = true;
  return room;
}

ConnectionRegistry::Waiters::iterator ConnectionRegistry::WaiterBefore(const Rank& candidate,
                                                                       const std::string& address,
                                                                       const Room& room) {
  if (room.given_up != nullptr && room.given_up->address == address) {
    // Its own address's place: its own address's oldest waiter.
    const auto own = waiting_.find(address);
    if (own == waiting_.end() || *own->second.begin() >= candidate.ticket) return waiters_.end();
    return waiters_.find(*own->second.begin());
  }
  // Any ranked before it takes the place it takes (one holding fewer may take from whom it may),
  // or a free place where one may go to it.
  auto first = waiters_.end();
  Rank first_rank = candidate;
  for (const auto& [waiting, tickets] : waiting_) {
    const Rank rank{Known(waiting), Open(waiting), false, *tickets.begin()};
    if (!(rank < first_rank) || rank.held >= caps_.per_address) continue;
    if (room.given_up != nullptr ? waiting == room.given_up->address : !FreePlaceFor(waiting)) {
      continue;
    }
    first = waiters_.find(rank.ticket);
    first_rank = rank;
  }
  return first;
}

bool ConnectionRegistry::MakeRoom(const std::string& address, Id ticket, bool out_of_descriptors,
                                  bool can_wait, Afterwards& afterwards, TimePoint& settles) {
  for (;;) {
    const Room room = FindRoom(address, out_of_descriptors, can_wait);
    if (!room.found) {
      settles = room.settles;
      return false;
    }
    // One that cannot wait keeps what it found: a waiter ranked before it may wait on.
    const auto before =
        can_wait ? WaiterBefore({Known(address), Open(address), false, ticket}, address, room)
                 : waiters_.end();
    if (room.given_up != nullptr) GiveUp(*room.given_up, afterwards);
    if (before == waiters_.end()) return true;
    Seat(before, afterwards);
  }
}

ConnectionRegistry::Waiters::iterator ConnectionRegistry::WaiterToDrop(const std::string& address) {
  // A known newcomer takes the waiting place of an address not known, whatever it holds; else
  // among addresses alike, of the address waiting with the most, that leaves it no richer.
  const bool known = Known(address);
  bool of_known = known;
  if (known) {
    of_known = std::none_of(waiting_.begin(), waiting_.end(),
                            [this](const auto& waiting) { return !Known(waiting.first); });
  }
  std::size_t most = 0;
  for (const auto& [waiting, tickets] : waiting_) {
    if (Known(waiting) == of_known) most = std::max(most, tickets.size());
  }
  if (most == 0 || (of_known == known && !MayTake(WaitingFor(address), most))) {
    return waiters_.end();
  }
  Id oldest = kNewcomer;
  for (const auto& [waiting, tickets] : waiting_) {
    if (Known(waiting) == of_known && tickets.size() == most) {
      oldest = std::min(oldest, *tickets.begin());
    }
  }
  return waiters_.find(oldest);
}

bool ConnectionRegistry::Wait(const std::string& address, std::function<void()> close,
                              std::function<void(Id)> admitted, Id& ticket,
                              Afterwards& afterwards) {
  if (WaitingFor(address) >= caps_.waiting_per_address || caps_.waiting_total == 0) return false;
  if (waiters_.size() >= caps_.waiting_total) {
    const auto dropped = WaiterToDrop(address);
    if (dropped == waiters_.end()) return false;
    afterwards.calls.push_back(dropped->second.close);
    afterwards.dropped.push_back(Leave(dropped));
  }
  ticket = next_++;
  waiters_.emplace(ticket, Waiter{address, std::move(close), std::move(admitted)});
  waiting_[address].insert(ticket);
  return true;
}

ConnectionRegistry::Waiter ConnectionRegistry::Leave(Waiters::iterator waiter) {
  Waiter left = std::move(waiter->second);
  const auto tickets = waiting_.find(left.address);
  tickets->second.erase(waiter->first);
  if (tickets->second.empty()) waiting_.erase(tickets);
  waiters_.erase(waiter);
  return left;
}

ConnectionRegistry::TimePoint ConnectionRegistry::Now() const {
  return caps_.clock ? caps_.clock() : std::chrono::steady_clock::now();
}

ConnectionRegistry::Id ConnectionRegistry::Seat(Waiters::iterator waiter, Afterwards& afterwards) {
  Waiter seated = Leave(waiter);
  const Id id = next_++;
  entries_.emplace(id, Entry{seated.address, std::move(seated.close), Now()});
  ++open_[seated.address];
  ++open_in_all_;
  afterwards.calls.push_back([admitted = std::move(seated.admitted), id] { admitted(id); });
  return id;
}

ConnectionRegistry::Holdings ConnectionRegistry::HoldingsOf(bool known) const {
  Holdings holdings;
  for (const auto& [address, count] : open_) {
    if (Known(address) != known) continue;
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

bool ConnectionRegistry::FreePlaceFor(const std::string& address) const {
  if (open_in_all_ >= caps_.total) return false;
  if (Known(address)) return true;
  // Those that could take the place of one of its address's at once, once it holds one more and
  // every place is taken: the addresses holding some, and two fewer than that.
  const std::size_t held = Open(address);
  const std::size_t could_take = held >= 2 ? HoldingsOf(false).UpTo(held - 1) : 0;
  return open_in_all_ + 1 + could_take <= caps_.total;
}

void ConnectionRegistry::Promote(const std::string& address, Afterwards& afterwards) {
  // The first ranked of the waiters a free place may go to; its own address's always may.
  auto next = waiters_.end();
  Rank next_rank;
  for (const auto& [waiting, tickets] : waiting_) {
    const Rank rank{Known(waiting), Open(waiting), waiting == address, *tickets.begin()};
    if ((next != waiters_.end() && !(rank < next_rank)) || rank.held >= caps_.per_address ||
        (waiting != address && !FreePlaceFor(waiting))) {
      continue;
    }
    next = waiters_.find(rank.ticket);
    next_rank = rank;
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
    LookAtKnownAddresses();
    TimePoint settles = TimePoint::max();
    const bool can_wait = caps_.share && admitted && !out_of_descriptors;
    if (MakeRoom(address, kNewcomer, out_of_descriptors, can_wait, afterwards, settles)) {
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
    LookAtKnownAddresses();
    const auto found = waiters_.find(ticket);
    if (found == waiters_.end()) return admission;
    TimePoint settles = TimePoint::max();
    // A copy: the waiters seated before it may move the room's map about.
    const std::string address = found->second.address;
    if (MakeRoom(address, ticket, false, true, afterwards, settles)) {
      admission = {Outcome::kAdmitted, Seat(waiters_.find(ticket), afterwards)};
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
    afterwards.dropped.push_back(Leave(found));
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
    if (freed) {
      LookAtKnownAddresses();
      Promote(address, afterwards);
    }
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
