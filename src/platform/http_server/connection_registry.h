// One port's open connections (its places) and the newcomers waiting for one (its waiting room), by
// client address, and the rules that decide who gets room when it is short. The rules are stated
// here once; the server's limits (HttpServerLimits) give their values and the reasons for them.
//
// An address's holding is its places; its stake is its places and its waiters together; its use is
// the seconds of places it has held lately, a waiting place counting a third (a descriptor of a
// place's three), fading over minutes.
//
// 1. Known addresses come first (KnownAddresses: a living login, a stored camera). A known
//    newcomer takes the place of a connection of an address not known, whatever its state or age,
//    and in a full waiting room the waiting place of one not known; known waiters are seated first.
//    No address not known takes a known address's place or waiting place. Among known addresses,
//    as among the others ("addresses alike"), the rules below hold.
// 2. Places are shared by address. Past the total, a newcomer of an address holding none, or two
//    fewer than another address alike, may take a place of that address: it ends no richer than
//    the giver, so the giver's next connection cannot take the place back and no taking sets off
//    another. A place is taken once its connection has settled (the settle time: a page's
//    connections are done with well within it), or at once if it lingers after its answer.
// 3. Where no address alike holds more than one place, places go round by use: a newcomer of an
//    address holding none takes another address's only place, once settled, where that address
//    has used the rotation time more than its own, unless an only place of its own, still in use,
//    was taken within the rotation time. So a page, which holds places for moments, takes a
//    flood's turn at once and a flood never takes a page's; an address keeps its place until it
//    has used the rotation time more than another that wants one; and one newcomer costs one
//    taking, the address it took from taking no turn for a rotation time.
// 4. Which connection goes: one serving a living login last; before it, of the addresses the
//    newcomer may take from, those holding the most first, their lingering connections first,
//    oldest first. An address's only connection goes only while no address alike (for a known
//    newcomer: no address not known) holds more than one.
// 5. Otherwise a newcomer takes the place of its own address's oldest lingering connection, and at
//    its address's own cap it may take only that.
// 6. Near the total, a free place goes to a newcomer not known only where one stays free for each
//    address that could take one of the newcomer's address's places at once once every place is
//    taken: else an address that got ahead by a free place would lose a connection, in whatever
//    state, to the next newcomer of an address it left behind.
// 7. A newcomer that finds no room waits in the waiting room (accepted, unread, its TLS handshake
//    not begun): a browser opens several connections at once for a page, which at its address's
//    share would otherwise end each other. A waiter tries again once a place it may take is ready,
//    and within the settle time in any case. A place that frees goes to the first ranked waiter it
//    may go to: known first, then the address holding the fewest, then another address than the
//    one that freed it (else a stranger that resets its places would hand each to its own), then
//    the address that has used the least, in steps of the settle time (a page before a flood's
//    next turn), then the oldest; of an address's waiters, the oldest whose client has sent
//    something (a browser's spare connection would hold the place while its request waits). A
//    newcomer that finds room gives it to a waiter ranked before it that could take the same room,
//    and waits itself.
// 8. The waiting room is shared by stake, and goes round by use. In a full room, a newcomer whose
//    address's stake is two fewer than the most an address has takes the waiting place of that
//    address's youngest waiter: the oldest keep their turn, and as in 2 a dropped waiter's return
//    drops no other. Where the places and the room together hold more than the addresses flooding
//    them, some address always has a stake of two, so a newcomer of an address with none is never
//    turned away; where they hold fewer, every address may have a stake of one, and newcomers are
//    turned away. An address that has used the rotation time less than the newcomer's keeps its
//    waiters from it; and where no stake is two more, the newcomer takes the youngest waiter of
//    the address that has used the most, once that is the rotation time more than its own: so a
//    browser's page, which opens several connections at once, is not cut to one by a flood that
//    has used places all along, and the dropped waiter's return, its address having used the
//    most, drops no other by use.
//
// So no timing of a stranger's connections keeps an address out: a newcomer of an address holding
// none is seated within the settle time once the known waiters and the waiters of addresses that
// have used less are, once the strangers have used the rotation time more than it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "platform/http_server/known_addresses.h"

namespace platform {

class ConnectionRegistry {
 public:
  using Id = std::uint64_t;
  using TimePoint = std::chrono::steady_clock::time_point;

  struct Caps {
    std::size_t per_address = 0;
    std::size_t total = 0;
    // Newcomers that may wait for their turn, per address and in all; none when 0.
    std::size_t waiting_per_address = 0;
    std::size_t waiting_total = 0;
    std::chrono::milliseconds settle_time{0};    // rule 2
    std::chrono::milliseconds rotation_time{0};  // rule 3
    // The registry's clock; steady_clock's when empty.
    std::function<TimePoint()> clock{};
    // The addresses that come first; none when empty.
    std::shared_ptr<const KnownAddresses> known{};
  };

  // What a connection is doing, as far as making room goes.
  enum class State {
    kSettingUp,  // its TLS handshake or its request still coming in
    kBusy,       // being answered or holding its answer
    kLingering,  // done with its answer and only lingering before its close: idle
  };

  enum class Outcome { kAdmitted, kWaiting, kRefused };
  struct Admission {
    Outcome outcome = Outcome::kRefused;
    Id id = 0;  // admitted: its place; waiting: its ticket
    // Waiting: when to try again (Retry).
    TimePoint retry = TimePoint::max();
  };

  explicit ConnectionRegistry(Caps caps);

  // Admits a connection from `address` by the rules above, setting up; `close` ends it should its
  // room be needed later, whether it holds a place or waits. A waiter is seated by a call of
  // `admitted` with its place, from the thread that freed it and outside the registry's lock; with
  // no `admitted` it cannot wait. `out_of_descriptors`: the process could open no more files, so
  // room is made as at the total cap, whatever the ages, and no one waits. `first_bytes`: whether
  // its client had sent anything when it came.
  enum class FirstBytes { kArrived, kNotYet };
  Admission Admit(const std::string& address, std::function<void()> close,
                  std::function<void(Id)> admitted, bool out_of_descriptors = false,
                  FirstBytes first_bytes = FirstBytes::kArrived);
  // A waiter tries again, at the time its admission gave: admitted (seated, its `admitted` called
  // as when a place frees), still waiting (with the next time to try), or refused when it no longer
  // waits.
  Admission Retry(Id ticket);
  // A waiter gives up its wait (its time ran out, or its connection ended): true when it was still
  // waiting, false when it has been seated or dropped meanwhile.
  bool StopWaiting(Id ticket);

  void SetState(Id id, State state);
  // The connection serves a living login (an open admin page's held post, a logged-in page).
  void SetServesLogin(Id id);
  // The connection has ended; its place, unless given up already, goes to a waiter.
  void Remove(Id id);

  // Closes every connection and every waiter, and waits until all connections have been removed,
  // or `limit` has passed.
  bool CloseAll(std::chrono::milliseconds limit);
  // How many wait now: never more than the room's cap.
  std::size_t Waiting() const;

 private:
  // What is kept of an address while it holds and waits nothing (rules 3 and 7).
  struct Memory {
    double use = 0;      // seconds of places held, faded, as of `use_at`
    TimePoint use_at{};  // held places have counted up to then
    TimePoint rests_until = TimePoint::min();
  };
  // An address holding places or waiting, looked up once a call.
  struct Address {
    bool known = false;
    std::size_t held = 0;     // its places (its connections not closing)
    std::size_t entries = 0;  // its connections, closing ones too
    std::set<Id> waiting;     // its waiters' tickets, oldest first
    Memory memory;
    std::size_t Stake() const { return held + waiting.size(); }
  };
  using Addresses = std::map<std::string, Address, std::less<>>;
  using AddressRef = Addresses::iterator;

  struct Entry {
    AddressRef address;
    std::function<void()> close;
    TimePoint since;  // admitted
    State state = State::kSettingUp;
    bool serves_login = false;
    bool closing = false;
  };
  struct Waiter {
    AddressRef address;
    std::function<void()> close;
    std::function<void(Id)> admitted;
    FirstBytes first_bytes = FirstBytes::kArrived;
  };
  using Waiters = std::map<Id, Waiter>;

  // What a call does once the registry's lock is let go: closes, admissions, and the waiters it
  // dropped (their last reference may end a connection, which comes back to a registry).
  struct Afterwards {
    std::vector<std::function<void()>> calls;
    std::vector<Waiter> dropped;
    void Run();
  };

  // What a taker may do: a newcomer that could wait only takes what is ready, one that cannot
  // takes a connection whatever its age.
  enum class Patience { kMayWait, kCannotWait };
  // Where a newcomer's place would come from: a free place, or the place of `taken`. None found:
  // `ready` is when one it may take will be ready, if any will.
  struct Room {
    bool found = false;
    Entry* taken = nullptr;
    TimePoint ready = TimePoint::max();
  };
  // Who comes first for a freed place or room found (rule 7); the smallest first.
  struct Rank {
    bool known = false;
    std::size_t held = 0;
    bool freed_it = false;
    double use = 0;  // in whole settle times
    Id ticket = 0;   // a newcomer's is past every waiter's
    bool operator<(const Rank& other) const;
  };
  Rank RankOf(const Address& address, Id ticket, TimePoint now, bool freed_it = false) const;
  // The view of the holdings that a call's decisions share, made once a call.
  struct Holdings {
    // The most an address known, and not known, holds.
    std::size_t most_known = 0;
    std::size_t most_not_known = 0;
    // Addresses not known holding between one and each count of places, by count.
    std::vector<std::size_t> not_known_up_to;
    std::size_t MostAlike(bool known) const { return known ? most_known : most_not_known; }
    std::size_t NotKnownHoldingUpTo(std::size_t count) const;
  };

  TimePoint Now() const;
  // Takes the call's view of the known addresses: one lookup per address when it has changed.
  void LookAtKnownAddresses();
  AddressRef Find(const std::string& address);
  // The address's record is no longer needed once it holds, waits and refers to nothing; what it
  // remembers is kept apart meanwhile.
  void Release(AddressRef address);
  // An address's use at `now` (rule 3), and that of its memory while it holds `held` places.
  static double Use(const Address& address, TimePoint now);
  static double FadedUse(const Memory& memory, double holds, TimePoint now);
  // Its use counted up to now, before its places change.
  void CountUse(Address& address);
  // One place of `address` is no longer held.
  void Freed(Address& address);
  Holdings Holding() const;

  // Rules 1 to 5: when, if ever, a connection of `taker` may take the place of `victim`;
  // TimePoint::max() when never, and never for its own address.
  TimePoint MayTakeFrom(const Address& taker, const Entry& victim, const Holdings& holdings,
                        Patience patience, TimePoint now) const;
  // The place a connection of `taker` takes at the total cap (rules 1 to 4), or none.
  Room PlaceToTake(AddressRef taker, const Holdings& holdings, Patience patience);
  Entry* OwnOldestLingering(AddressRef address);
  // Rule 6.
  bool FreePlaceFor(const Address& address, const Holdings& holdings) const;
  // Where a newcomer from `address` would find room; nothing is changed yet.
  Room FindRoom(AddressRef address, bool out_of_descriptors, Patience patience);
  // The first ranked waiter before `candidate` (of `address`) that could take `room` instead; end()
  // when none.
  Waiters::iterator WaiterBefore(const Rank& candidate, AddressRef address, const Room& room);
  // The waiter of `address` to seat first (rule 7).
  Waiters::iterator FirstOf(const Address& address);
  // Makes room for a newcomer from `address`, or for its waiter `ticket` trying again: true when
  // it may take a place now, the room taken. Room found first goes to any waiter ranked before it
  // that could take it, one at a time; none found: `ready` as for Room.
  bool MakeRoom(AddressRef address, Id ticket, bool out_of_descriptors, Patience patience,
                Afterwards& afterwards, TimePoint& ready);
  // Takes the place of `victim` for a newcomer.
  void Take(Entry& victim, Afterwards& afterwards);
  // A new place for `address`; its id.
  Id Place(AddressRef address, std::function<void()> close);
  // Rule 8: takes the newcomer into the waiting room; false when it has no place there.
  bool Wait(AddressRef address, Waiter waiter, Id& ticket, Afterwards& afterwards);
  // The waiter whose waiting place a newcomer from `address` takes in a full room; end() when none.
  Waiters::iterator WaiterToDrop(const Address& address);
  // The waiter leaves the room: seated or let go.
  Waiter Leave(Waiters::iterator waiter);
  // Gives a place to `waiter` (which then leaves the room); its id.
  Id Seat(Waiters::iterator waiter, Afterwards& afterwards);
  // A place of `address` has been freed: it goes to a waiter (rule 7).
  void Promote(const std::string& address, Afterwards& afterwards);

  const Caps caps_;
  mutable std::mutex mutex_;
  std::condition_variable removed_;
  KnownAddresses::Set known_now_;
  Addresses addresses_;
  std::map<Id, Entry> entries_;  // by id: the oldest first
  std::size_t open_in_all_ = 0;  // the entries not closing
  Waiters waiters_;              // by ticket: the oldest first
  // What is remembered of the addresses that hold and wait nothing now.
  std::map<std::string, Memory, std::less<>> remembered_;
  Id next_ = 1;  // places and tickets alike
};

}  // namespace platform
