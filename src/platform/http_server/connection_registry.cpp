#include "platform/http_server/connection_registry.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <tuple>
#include <utility>

namespace platform {
namespace {

constexpr ConnectionRegistry::TimePoint kNever = ConnectionRegistry::TimePoint::max();
constexpr ConnectionRegistry::TimePoint kAtOnce = ConnectionRegistry::TimePoint::min();
// A newcomer's ticket in a rank: after every waiter's.
constexpr ConnectionRegistry::Id kNewcomer = std::numeric_limits<ConnectionRegistry::Id>::max();

// An address's use fades by e in this time: long against a page's moments and a flood's round of
// a home network's addresses, so that a stranger flooding over many of them has used far more than
// a page though each address holds few places.
constexpr std::chrono::seconds kUseFades{300};
// Use below this is nothing to remember.
constexpr double kNoUse = 0.01;

double Seconds(std::chrono::steady_clock::duration duration) {
  return std::chrono::duration<double>(duration).count();
}

// Rule 2: whether an address holding `held` may take a place of one holding `giver`: it ends no
// richer than the giver.
bool EndsNoRicher(std::size_t held, std::size_t giver) {
  return held == 0 || held + 2 <= giver;
}

}  // namespace

ConnectionRegistry::ConnectionRegistry(Caps caps) : caps_(std::move(caps)) {}

void ConnectionRegistry::Afterwards::Run() {
  for (const auto& call : calls) call();
  dropped.clear();
}

// ---- addresses and their use -----------------------------------------------------------------

ConnectionRegistry::TimePoint ConnectionRegistry::Now() const {
  return caps_.clock ? caps_.clock() : std::chrono::steady_clock::now();
}

void ConnectionRegistry::StrangersHolding::Change(std::size_t from, std::size_t to) {
  if (from > 0) --by_count_[from];
  if (to > 0) {
    if (by_count_.size() <= to) by_count_.resize(to + 1);
    ++by_count_[to];
  }
  while (!by_count_.empty() && by_count_.back() == 0) by_count_.pop_back();
}

std::size_t ConnectionRegistry::StrangersHolding::UpTo(std::size_t count) const {
  std::size_t holding = 0;
  for (std::size_t held = 1; held <= count && held < by_count_.size(); ++held) {
    holding += by_count_[held];
  }
  return holding;
}

void ConnectionRegistry::LookAtKnownAddresses() {
  if (!caps_.known) return;
  KnownAddresses::Set now = caps_.known->Now();
  if (now == known_now_) return;
  known_now_ = std::move(now);
  strangers_holding_.Clear();
  for (auto& [name, address] : addresses_) {
    address.known = known_now_->contains(name);
    if (!address.known) strangers_holding_.Change(0, address.held);
  }
}

ConnectionRegistry::AddressRef ConnectionRegistry::Find(const std::string& address) {
  const auto [found, added] = addresses_.try_emplace(address);
  if (!added) return found;
  found->second.known = known_now_ && known_now_->contains(address);
  if (const auto memory = remembered_.find(address); memory != remembered_.end()) {
    found->second.memory = memory->second;
    remembered_.erase(memory);
  }
  return found;
}

void ConnectionRegistry::Release(AddressRef address) {
  if (address->second.entries != 0 || !address->second.waiting.empty()) return;
  const TimePoint now = Now();
  // It holds nothing now: its use only fades.
  const auto worth_keeping = [now](const Memory& memory) {
    const double faded =
        memory.use * std::exp(-Seconds(now - std::min(now, memory.use_at)) / Seconds(kUseFades));
    return faded >= kNoUse || memory.rests_until > now;
  };
  if (worth_keeping(address->second.memory)) {
    // Bounded by the addresses seen lately: a home network's, and the tunnel's.
    if (remembered_.size() >= caps_.total + caps_.waiting_total) {
      std::erase_if(remembered_,
                    [&](const auto& remembered) { return !worth_keeping(remembered.second); });
    }
    remembered_.insert_or_assign(address->first, address->second.memory);
  }
  addresses_.erase(address);
}

double ConnectionRegistry::Use(const Address& address, TimePoint now) {
  // Faded only when counted: between its changes an address's use is compared unfaded, which
  // over seconds is the same and costs no exponential a walk.
  return address.memory.use + address.Holds() * Seconds(now - std::min(now, address.memory.use_at));
}

void ConnectionRegistry::CountUse(Address& address) {
  const TimePoint now = Now();
  Memory& memory = address.memory;
  if (now <= memory.use_at) return;
  const double faded = std::exp(-Seconds(now - memory.use_at) / Seconds(kUseFades));
  memory.use = memory.use * faded + address.Holds() * Seconds(kUseFades) * (1 - faded);
  memory.use_at = now;
}

bool ConnectionRegistry::HasUsedMore(const Address& giver, const Address& taker, double margin,
                                     TimePoint now) {
  return Use(giver, now) >= Use(taker, now) + margin;
}

void ConnectionRegistry::Held(Address& address) {
  CountUse(address);
  if (!address.known) strangers_holding_.Change(address.held, address.held + 1);
  ++address.held;
  ++open_in_all_;
}

void ConnectionRegistry::Freed(Address& address) {
  CountUse(address);
  if (!address.known) strangers_holding_.Change(address.held, address.held - 1);
  --address.held;
  --open_in_all_;
}

// ---- who gives way for a newcomer ------------------------------------------------------------

ConnectionRegistry::TimePoint ConnectionRegistry::ReadyToTake(const Address& taker,
                                                              const Entry& victim,
                                                              Patience patience,
                                                              TimePoint now) const {
  const Address& giver = victim.address->second;
  if (victim.closing) return kNever;
  // 1. Never a known address.
  if (giver.known) return kNever;
  // 2. Never its own, nor a stranger it would end richer than.
  if (&giver == &taker || (!taker.known && !EndsNoRicher(taker.held, giver.held))) return kNever;
  // 3. A lingering one whatever the holdings; 4. a known newcomer takes at once.
  if (victim.state == State::kLingering || taker.known) return kAtOnce;
  // 4. An address's only one only while no stranger holds more; one that cannot wait takes a
  // young one.
  const bool only_place = giver.held == 1;
  if (only_place && strangers_holding_.Most() > 1) return kNever;
  if (patience == Patience::kCannotWait) return kAtOnce;
  const TimePoint settled = victim.since + caps_.settle_time;
  if (!only_place) return settled;
  // 5. Turns. Until the giver has used enough more, the taker looks again each settle time.
  if (!HasUsedMore(giver, taker, Seconds(caps_.settle_time), now)) return now + caps_.settle_time;
  return std::max(settled, taker.memory.rests_until);
}

ConnectionRegistry::Room ConnectionRegistry::PlaceToTake(const Address& taker, Patience patience) {
  // 3. Lingering first, then of the address holding the most and of those the one that has used
  // the most, the oldest. A living login's only where no other may be taken, ready now or not:
  // those serving one are ranked apart, and their room is the one found only where the others
  // have no candidate at all.
  const TimePoint now = Now();
  using Order = std::tuple<bool, std::size_t, double, Id>;
  const auto order = [now](const Entry& entry, Id id) {
    const Address& giver = entry.address->second;
    return Order(entry.state != State::kLingering,
                 std::numeric_limits<std::size_t>::max() - giver.held, -Use(giver, now), id);
  };
  Room rooms[2];  // of connections serving no login, and of those serving one
  Order firsts[2]{};
  bool others = false;
  for (auto& [id, entry] : entries_) {
    const TimePoint ready = ReadyToTake(taker, entry, patience, now);
    if (ready == kNever) continue;
    others = others || !entry.serves_login;
    Room& room = rooms[entry.serves_login];
    if (ready > now) {
      room.ready = std::min(room.ready, ready);
      continue;
    }
    const Order of = order(entry, id);
    if (room.taken == nullptr || of < firsts[entry.serves_login]) {
      firsts[entry.serves_login] = of;
      room.taken = &entry;
    }
  }
  Room& room = rooms[others ? 0 : 1];
  room.found = room.taken != nullptr;
  return room;
}

ConnectionRegistry::Entry* ConnectionRegistry::OwnOldestLingering(AddressRef address) {
  for (auto& [id, entry] : entries_) {
    if (!entry.closing && entry.address == address && entry.state == State::kLingering) {
      return &entry;
    }
  }
  return nullptr;
}

bool ConnectionRegistry::FreePlaceFor(const Address& address) const {
  if (open_in_all_ >= caps_.total) return false;
  if (address.known) return true;
  // Those that could take the place of one of its address's at once, once it holds one more and
  // every place is taken: the strangers holding some, and two fewer than that.
  const std::size_t could_take = address.held >= 2 ? strangers_holding_.UpTo(address.held - 1) : 0;
  return open_in_all_ + 1 + could_take <= caps_.total;
}

ConnectionRegistry::Room ConnectionRegistry::FindRoom(AddressRef address, bool out_of_descriptors,
                                                      Patience patience) {
  // 6. Its own oldest lingering one, where nothing else is found.
  const auto own_lingering = [&](Room room) {
    room.taken = OwnOldestLingering(address);
    room.found = room.taken != nullptr;
    return room;
  };
  if (address->second.held >= caps_.per_address) return own_lingering({});
  if (open_in_all_ >= caps_.total || out_of_descriptors) {
    const Room room = PlaceToTake(address->second, patience);
    return room.found ? room : own_lingering(room);
  }
  if (!FreePlaceFor(address->second)) return own_lingering({});
  return {.found = true};
}

void ConnectionRegistry::Take(Entry& victim, Afterwards& afterwards) {
  Address& giver = victim.address->second;
  // 5. An address whose only place, still in use, was taken rests before it takes one.
  if (giver.held == 1 && victim.state != State::kLingering) {
    giver.memory.rests_until = Now() + caps_.rotation_time;
  }
  victim.closing = true;
  Freed(giver);
  afterwards.calls.push_back(victim.close);
}

// ---- seating ---------------------------------------------------------------------------------

bool ConnectionRegistry::SeatingRank::operator<(const SeatingRank& other) const {
  return std::tuple(!known, held, freed_it, use, ticket) <
         std::tuple(!other.known, other.held, other.freed_it, other.use, other.ticket);
}

ConnectionRegistry::SeatingRank ConnectionRegistry::RankOf(const Address& address, Id ticket,
                                                           TimePoint now, bool freed_it) const {
  // Use in steps of the settle time: a newcomer's brief waits and places leave it among the
  // first, and among those the oldest goes first.
  const double step = Seconds(caps_.settle_time);
  return {.known = address.known,
          .held = address.held,
          .freed_it = freed_it,
          .use = step > 0 ? std::floor(Use(address, now) / step) : 0,
          .ticket = ticket};
}

ConnectionRegistry::Waiters::iterator ConnectionRegistry::WaiterBefore(const SeatingRank& candidate,
                                                                       AddressRef address,
                                                                       const Room& room) {
  const TimePoint now = Now();
  auto first = waiters_.end();
  SeatingRank first_rank = candidate;
  for (auto it = addresses_.begin(); it != addresses_.end(); ++it) {
    const Address& waiting = it->second;
    if (waiting.waiting.empty() || waiting.held >= caps_.per_address) continue;
    const auto seat = FirstOf(waiting);
    SeatingRank rank = RankOf(waiting, *waiting.waiting.begin(), now);
    if (it == address) {
      // Its own address's first to seat goes before it, unless that is itself.
      if (seat->first == candidate.ticket) continue;
      rank.ticket = std::min(rank.ticket, candidate.ticket - 1);
    }
    if (!(rank < first_rank)) continue;
    bool could_take = false;
    if (room.taken == nullptr) {
      could_take = FreePlaceFor(waiting);
    } else if (room.taken->address == it) {
      could_take = room.taken->state == State::kLingering;  // rule 6
    } else {
      could_take = ReadyToTake(waiting, *room.taken, Patience::kMayWait, now) <= now;
    }
    if (!could_take) continue;
    first = seat;
    first_rank = rank;
  }
  return first;
}

ConnectionRegistry::Waiters::iterator ConnectionRegistry::FirstOf(const Address& address) {
  for (const Id ticket : address.waiting) {
    const auto waiter = waiters_.find(ticket);
    if (waiter->second.first_bytes == FirstBytes::kArrived) return waiter;
  }
  return waiters_.find(*address.waiting.begin());
}

bool ConnectionRegistry::MakeRoom(AddressRef address, Id ticket, bool out_of_descriptors,
                                  Patience patience, Afterwards& afterwards, TimePoint& ready) {
  for (;;) {
    const Room room = FindRoom(address, out_of_descriptors, patience);
    if (!room.found) {
      ready = room.ready;
      return false;
    }
    // One that cannot wait keeps what it found: a waiter ranked before it may wait on.
    const auto before = patience == Patience::kMayWait
                            ? WaiterBefore(RankOf(address->second, ticket, Now()), address, room)
                            : waiters_.end();
    if (room.taken != nullptr) Take(*room.taken, afterwards);
    if (before == waiters_.end()) return true;
    Seat(before, afterwards);
  }
}

ConnectionRegistry::Id ConnectionRegistry::Place(AddressRef address, std::function<void()> close) {
  const Id id = next_++;
  entries_.emplace(id, Entry{address, std::move(close), Now()});
  Held(address->second);
  ++address->second.entries;
  return id;
}

ConnectionRegistry::Id ConnectionRegistry::Seat(Waiters::iterator waiter, Afterwards& afterwards) {
  Waiter seated = Leave(waiter);
  const Id id = Place(seated.address, std::move(seated.close));
  afterwards.calls.push_back([admitted = std::move(seated.admitted), id] { admitted(id); });
  return id;
}

void ConnectionRegistry::Promote(const std::string& address, Afterwards& afterwards) {
  // The first ranked of the waiters a free place may go to; its own address's always may.
  const TimePoint now = Now();
  const Address* next = nullptr;
  SeatingRank next_rank;
  for (const auto& [name, waiting] : addresses_) {
    if (waiting.waiting.empty() || waiting.held >= caps_.per_address) continue;
    const bool freed_it = name == address;
    const SeatingRank rank = RankOf(waiting, *waiting.waiting.begin(), now, freed_it);
    if ((next != nullptr && !(rank < next_rank)) || (!freed_it && !FreePlaceFor(waiting))) {
      continue;
    }
    next = &waiting;
    next_rank = rank;
  }
  if (next != nullptr) Seat(FirstOf(*next), afterwards);
}

// ---- the waiting room ------------------------------------------------------------------------

double ConnectionRegistry::Weight(const Address& address, TimePoint now) const {
  return Use(address, now) +
         Seconds(caps_.rotation_time) / 2 * static_cast<double>(address.Stake());
}

ConnectionRegistry::Waiters::iterator ConnectionRegistry::WaiterToDrop(const Address& address) {
  const TimePoint now = Now();
  // 9. A stranger's waiter, of another address. 10. Of the heaviest; of those alike, the one
  // whose youngest waiter is the youngest.
  const Address* heaviest = nullptr;
  double most = 0;
  for (const auto& [name, other] : addresses_) {
    if (other.waiting.empty() || other.known || &other == &address) continue;
    const double weight = Weight(other, now);
    if (heaviest == nullptr || weight > most ||
        (weight == most && *other.waiting.rbegin() > *heaviest->waiting.rbegin())) {
      heaviest = &other;
      most = weight;
    }
  }
  if (heaviest == nullptr) return waiters_.end();
  // 10. A known newcomer's always; a stranger's where it weighs the rotation time less.
  if (!address.known && most < Weight(address, now) + Seconds(caps_.rotation_time)) {
    return waiters_.end();
  }
  return waiters_.find(*heaviest->waiting.rbegin());
}

bool ConnectionRegistry::Wait(AddressRef address, Waiter waiter, Id& ticket,
                              Afterwards& afterwards) {
  if (address->second.waiting.size() >= caps_.waiting_per_address || caps_.waiting_total == 0) {
    return false;
  }
  if (waiters_.size() >= caps_.waiting_total) {
    const auto dropped = WaiterToDrop(address->second);
    if (dropped == waiters_.end()) return false;
    afterwards.calls.push_back(dropped->second.close);
    const AddressRef left = dropped->second.address;  // never `address` (9)
    afterwards.dropped.push_back(Leave(dropped));
    Release(left);
  }
  ticket = next_++;
  waiters_.emplace(ticket, std::move(waiter));
  CountUse(address->second);
  address->second.waiting.insert(ticket);
  return true;
}

ConnectionRegistry::Waiter ConnectionRegistry::Leave(Waiters::iterator waiter) {
  Waiter left = std::move(waiter->second);
  CountUse(left.address->second);
  left.address->second.waiting.erase(waiter->first);
  waiters_.erase(waiter);
  return left;
}

// ---- the calls -------------------------------------------------------------------------------

ConnectionRegistry::Admission ConnectionRegistry::Admit(const std::string& address,
                                                        std::function<void()> close,
                                                        std::function<void(Id)> admitted,
                                                        bool out_of_descriptors,
                                                        FirstBytes first_bytes) {
  Afterwards afterwards;
  Admission admission;
  {
    std::lock_guard lock(mutex_);
    LookAtKnownAddresses();
    const AddressRef newcomer = Find(address);
    const Patience patience =
        admitted && !out_of_descriptors ? Patience::kMayWait : Patience::kCannotWait;
    TimePoint ready = TimePoint::max();
    if (MakeRoom(newcomer, kNewcomer, out_of_descriptors, patience, afterwards, ready)) {
      admission = {Outcome::kAdmitted, Place(newcomer, std::move(close))};
    } else if (patience == Patience::kMayWait &&
               Wait(newcomer, {newcomer, std::move(close), std::move(admitted), first_bytes},
                    admission.id, afterwards)) {
      admission.outcome = Outcome::kWaiting;
      admission.retry = std::min(ready, Now() + caps_.settle_time);
    } else {
      Release(newcomer);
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
    TimePoint ready = TimePoint::max();
    if (MakeRoom(found->second.address, ticket, false, Patience::kMayWait, afterwards, ready)) {
      // The waiters seated before it may have moved the room's map about.
      admission = {Outcome::kAdmitted, Seat(waiters_.find(ticket), afterwards)};
    } else {
      admission = {Outcome::kWaiting, ticket, std::min(ready, Now() + caps_.settle_time)};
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
    const AddressRef address = found->second.address;
    afterwards.dropped.push_back(Leave(found));
    Release(address);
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
    const AddressRef address = found->second.address;
    const bool freed = !found->second.closing;
    if (freed) Freed(address->second);
    --address->second.entries;
    entries_.erase(found);
    removed_.notify_all();
    if (freed) {
      LookAtKnownAddresses();
      Promote(address->first, afterwards);
    }
    Release(address);
  }
  afterwards.Run();
}

bool ConnectionRegistry::CloseAll(std::chrono::milliseconds limit) {
  Afterwards afterwards;
  {
    std::lock_guard lock(mutex_);
    for (auto& [id, entry] : entries_) {
      if (!entry.closing) Freed(entry.address->second);
      entry.closing = true;
      afterwards.calls.push_back(entry.close);
    }
    for (auto& [ticket, waiter] : waiters_) {
      waiter.address->second.waiting.clear();
      afterwards.calls.push_back(waiter.close);
      afterwards.dropped.push_back(std::move(waiter));
    }
    waiters_.clear();
    std::erase_if(addresses_, [](const auto& address) { return address.second.entries == 0; });
  }
  afterwards.Run();
  std::unique_lock lock(mutex_);
  return removed_.wait_for(lock, limit, [this] { return entries_.empty(); });
}

std::size_t ConnectionRegistry::Waiting() const {
  std::lock_guard lock(mutex_);
  return waiters_.size();
}

}  // namespace platform
