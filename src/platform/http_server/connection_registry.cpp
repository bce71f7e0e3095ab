#include "platform/http_server/connection_registry.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <tuple>
#include <utility>

namespace platform {
namespace {

// A newcomer's ticket in a rank: after every waiter's.
constexpr ConnectionRegistry::Id kNewcomer = std::numeric_limits<ConnectionRegistry::Id>::max();

// Rule 2: whether an address holding `held` may take a place of one holding `giver`.
bool EndsNoRicher(std::size_t held, std::size_t giver) {
  return held == 0 || held + 2 <= giver;
}

// An address's use fades by e in this time: long against a page's moments and a flood's round of
// a home network's addresses, so that a stranger flooding over many of them has used far more than
// the rotation time though each holds few places (28 of 244, at 1024 open files over HTTPS, use
// some 35 s each), and one that has just got a place has used less than that.
constexpr std::chrono::seconds kUseFades{300};
// Use below this is nothing to remember.
constexpr double kNoUse = 0.01;
// A place may hold three descriptors (its socket, its answer's file, an upload's file), a waiter
// its socket alone.
constexpr double kDescriptorsPerPlace = 3;

double Seconds(std::chrono::steady_clock::duration duration) {
  return std::chrono::duration<double>(duration).count();
}

// Of the addresses known or not as `known` says that have waiters and a `measure`, the one whose
// measure is the most; of those tied, the one whose youngest waiter is the youngest, so that the
// oldest waiters keep their turn.
template <class Addresses, class Measure>
auto MostWaiting(const Addresses& addresses, bool known, const Measure& measure) {
  const typename Addresses::mapped_type* most = nullptr;
  double most_measure = 0;
  for (const auto& [name, other] : addresses) {
    if (other.waiting.empty() || other.known != known) continue;
    const std::optional<double> of = measure(other);
    if (!of) continue;
    if (most == nullptr || *of > most_measure ||
        (*of == most_measure && *other.waiting.rbegin() > *most->waiting.rbegin())) {
      most = &other;
      most_measure = *of;
    }
  }
  return most;
}

}  // namespace

ConnectionRegistry::ConnectionRegistry(Caps caps) : caps_(std::move(caps)) {}

void ConnectionRegistry::Afterwards::Run() {
  for (const auto& call : calls) call();
  dropped.clear();
}

bool ConnectionRegistry::Rank::operator<(const Rank& other) const {
  return std::tuple(!known, held, freed_it, use, ticket) <
         std::tuple(!other.known, other.held, other.freed_it, other.use, other.ticket);
}

ConnectionRegistry::Rank ConnectionRegistry::RankOf(const Address& address, Id ticket,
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

double ConnectionRegistry::FadedUse(const Memory& memory, double holds, TimePoint now) {
  if (now <= memory.use_at) return memory.use;
  const double faded = std::exp(-Seconds(now - memory.use_at) / Seconds(kUseFades));
  return memory.use * faded + holds * Seconds(kUseFades) * (1 - faded);
}

double ConnectionRegistry::Use(const Address& address, TimePoint now) {
  // A waiter holds one descriptor of the three a place may: a third of a place.
  const double holds = static_cast<double>(address.held) +
                       static_cast<double>(address.waiting.size()) / kDescriptorsPerPlace;
  return FadedUse(address.memory, holds, now);
}

void ConnectionRegistry::CountUse(Address& address) {
  const TimePoint now = Now();
  address.memory.use = Use(address, now);
  address.memory.use_at = now;
}

std::size_t ConnectionRegistry::Holdings::NotKnownHoldingUpTo(std::size_t count) const {
  return not_known_up_to.empty() ? 0 : not_known_up_to[std::min(count, not_known_up_to.size() - 1)];
}

ConnectionRegistry::TimePoint ConnectionRegistry::Now() const {
  return caps_.clock ? caps_.clock() : std::chrono::steady_clock::now();
}

void ConnectionRegistry::LookAtKnownAddresses() {
  if (!caps_.known) return;
  KnownAddresses::Set now = caps_.known->Now();
  if (now == known_now_) return;
  known_now_ = std::move(now);
  for (auto& [name, address] : addresses_) address.known = known_now_->contains(name);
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
    return FadedUse(memory, 0, now) >= kNoUse || memory.rests_until > now;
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

void ConnectionRegistry::Freed(Address& address) {
  CountUse(address);
  --address.held;
  --open_in_all_;
}

ConnectionRegistry::Holdings ConnectionRegistry::Holding() const {
  Holdings holdings;
  for (const auto& [name, address] : addresses_) {
    if (address.held == 0) continue;
    if (address.known) {
      holdings.most_known = std::max(holdings.most_known, address.held);
      continue;
    }
    holdings.most_not_known = std::max(holdings.most_not_known, address.held);
    auto& up_to = holdings.not_known_up_to;
    if (up_to.size() <= address.held) up_to.resize(address.held + 1);
    ++up_to[address.held];
  }
  auto& up_to = holdings.not_known_up_to;
  for (std::size_t count = 1; count < up_to.size(); ++count) up_to[count] += up_to[count - 1];
  return holdings;
}

ConnectionRegistry::TimePoint ConnectionRegistry::MayTakeFrom(const Address& taker,
                                                              const Entry& victim,
                                                              const Holdings& holdings,
                                                              Patience patience,
                                                              TimePoint now) const {
  constexpr TimePoint kNever = TimePoint::max();
  constexpr TimePoint kAtOnce = TimePoint::min();
  const Address& giver = victim.address->second;
  if (victim.closing || &giver == &taker) return kNever;
  const bool only_place = giver.held == 1;
  if (taker.known != giver.known) {
    // Rule 1: a known address takes from those not known alone, whatever their places do.
    if (!taker.known || (only_place && holdings.most_not_known > 1)) return kNever;
    return kAtOnce;
  }
  if (!EndsNoRicher(taker.held, giver.held)) return kNever;
  if (only_place && holdings.MostAlike(taker.known) > 1) return kNever;
  if (patience == Patience::kCannotWait || victim.state == State::kLingering) return kAtOnce;
  if (!only_place) return victim.since + caps_.settle_time;
  // Rule 3: places go round by use. Until the giver has used enough more, the taker looks again
  // each settle time; meanwhile a login's connection is not taken in its stead.
  if (Use(taker, now) + Seconds(caps_.rotation_time) > Use(giver, now)) {
    return now + caps_.settle_time;
  }
  return std::max(victim.since + caps_.settle_time, taker.memory.rests_until);
}

ConnectionRegistry::Room ConnectionRegistry::PlaceToTake(AddressRef taker, const Holdings& holdings,
                                                         Patience patience) {
  // Rule 4 as an order: the address holding the most, its lingering ones, the oldest. A login's
  // connection is taken only where no other ever may be, ready now or not.
  using Order = std::tuple<std::size_t, bool, Id>;
  const auto order = [](const Entry& entry, Id id) {
    return Order(std::numeric_limits<std::size_t>::max() - entry.address->second.held,
                 entry.state != State::kLingering, id);
  };
  const TimePoint now = Now();
  Room room;
  Order best{};
  bool other_than_logins = false;
  for (auto& [id, entry] : entries_) {
    const TimePoint ready = MayTakeFrom(taker->second, entry, holdings, patience, now);
    if (ready == TimePoint::max()) continue;
    if (!entry.serves_login && !other_than_logins) {
      // The first that serves no login: logins' connections found so far are out.
      other_than_logins = true;
      room = {};
    }
    if (entry.serves_login && other_than_logins) continue;
    if (ready > now) {
      room.ready = std::min(room.ready, ready);
      continue;
    }
    const auto key = order(entry, id);
    if (room.taken == nullptr || key < best) {
      best = key;
      room.found = true;
      room.taken = &entry;
    }
  }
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

bool ConnectionRegistry::FreePlaceFor(const Address& address, const Holdings& holdings) const {
  if (open_in_all_ >= caps_.total) return false;
  if (address.known) return true;
  // Those that could take the place of one of its address's at once, once it holds one more and
  // every place is taken: the addresses holding some, and two fewer than that.
  const std::size_t could_take =
      address.held >= 2 ? holdings.NotKnownHoldingUpTo(address.held - 1) : 0;
  return open_in_all_ + 1 + could_take <= caps_.total;
}

ConnectionRegistry::Room ConnectionRegistry::FindRoom(AddressRef address, bool out_of_descriptors,
                                                      Patience patience) {
  const auto own_lingering = [&](Room room) {
    room.taken = OwnOldestLingering(address);
    room.found = room.taken != nullptr;
    return room;
  };
  if (address->second.held >= caps_.per_address) return own_lingering({});
  const Holdings holdings = Holding();
  if (open_in_all_ >= caps_.total || out_of_descriptors) {
    const Room room = PlaceToTake(address, holdings, patience);
    return room.found ? room : own_lingering(room);
  }
  if (!FreePlaceFor(address->second, holdings)) return own_lingering({});
  return {.found = true};
}

ConnectionRegistry::Waiters::iterator ConnectionRegistry::WaiterBefore(const Rank& candidate,
                                                                       AddressRef address,
                                                                       const Room& room) {
  const Holdings holdings = Holding();
  const TimePoint now = Now();
  auto first = waiters_.end();
  Rank first_rank = candidate;
  for (auto it = addresses_.begin(); it != addresses_.end(); ++it) {
    const Address& waiting = it->second;
    if (waiting.waiting.empty() || waiting.held >= caps_.per_address) continue;
    const auto seat = FirstOf(waiting);
    Rank rank = RankOf(waiting, *waiting.waiting.begin(), now);
    if (it == address) {
      // Its own address's first to seat goes before it, unless that is itself.
      if (seat->first == candidate.ticket) continue;
      rank.ticket = std::min(rank.ticket, candidate.ticket - 1);
    }
    if (!(rank < first_rank)) continue;
    bool could_take = false;
    if (room.taken == nullptr) {
      could_take = FreePlaceFor(waiting, holdings);
    } else if (room.taken->address == it) {
      could_take = room.taken->state == State::kLingering;  // rule 5
    } else {
      could_take = MayTakeFrom(waiting, *room.taken, holdings, Patience::kMayWait, now) <= now;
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

void ConnectionRegistry::Take(Entry& victim, Afterwards& afterwards) {
  Address& giver = victim.address->second;
  // Rule 3: an address whose only place, still in use, was taken rests before it takes one.
  if (giver.held == 1 && victim.state != State::kLingering) {
    giver.memory.rests_until = Now() + caps_.rotation_time;
  }
  victim.closing = true;
  Freed(giver);
  afterwards.calls.push_back(victim.close);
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
  CountUse(address->second);
  ++address->second.held;
  ++address->second.entries;
  ++open_in_all_;
  return id;
}

ConnectionRegistry::Waiters::iterator ConnectionRegistry::WaiterToDrop(const Address& address) {
  const auto youngest_of = [this](const Address* most) {
    return most == nullptr ? waiters_.end() : waiters_.find(*most->waiting.rbegin());
  };
  const auto stake = [](const Address& other) {
    return std::optional(static_cast<double>(other.Stake()));
  };
  // Rule 1: a known newcomer drops a waiter not known, whatever its stake.
  if (address.known && std::any_of(addresses_.begin(), addresses_.end(), [](const auto& other) {
        return !other.second.known && !other.second.waiting.empty();
      })) {
    return youngest_of(MostWaiting(addresses_, false, stake));
  }
  // Rule 8 among addresses alike: by stake, two more than the newcomer's, of an address that has
  // not used the rotation time less; else by use, of the address that has used the most, the
  // rotation time more, so that its waiter's return, having used no less than any, drops no other.
  const TimePoint now = Now();
  const double use = Use(address, now);
  const double turn = Seconds(caps_.rotation_time);
  const Address* richest =
      MostWaiting(addresses_, address.known, [&](const Address& other) -> std::optional<double> {
        if (Use(other, now) + turn <= use) return std::nullopt;
        return other.Stake();
      });
  if (richest != nullptr && address.Stake() + 2 <= richest->Stake()) return youngest_of(richest);
  return youngest_of(
      MostWaiting(addresses_, address.known, [&](const Address& other) -> std::optional<double> {
        const double other_use = Use(other, now);
        if (other_use < use + turn) return std::nullopt;
        return other_use;
      }));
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
    const AddressRef left = dropped->second.address;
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

ConnectionRegistry::Id ConnectionRegistry::Seat(Waiters::iterator waiter, Afterwards& afterwards) {
  Waiter seated = Leave(waiter);
  const Id id = Place(seated.address, std::move(seated.close));
  afterwards.calls.push_back([admitted = std::move(seated.admitted), id] { admitted(id); });
  return id;
}

void ConnectionRegistry::Promote(const std::string& address, Afterwards& afterwards) {
  // The first ranked of the waiters a free place may go to; its own address's always may.
  const Holdings holdings = Holding();
  const TimePoint now = Now();
  const Address* next = nullptr;
  Rank next_rank;
  for (const auto& [name, waiting] : addresses_) {
    if (waiting.waiting.empty() || waiting.held >= caps_.per_address) continue;
    const bool freed_it = name == address;
    const Rank rank = RankOf(waiting, *waiting.waiting.begin(), now, freed_it);
    if ((next != nullptr && !(rank < next_rank)) ||
        (!freed_it && !FreePlaceFor(waiting, holdings))) {
      continue;
    }
    next = &waiting;
    next_rank = rank;
  }
  if (next != nullptr) Seat(FirstOf(*next), afterwards);
}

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
