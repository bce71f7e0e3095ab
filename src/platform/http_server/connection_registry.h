// One port's open connections (its places) and the newcomers waiting for one (its waiting room), by
// client address, and who gives way when room is short. The rules are stated here once; the
// server's limits (HttpServerLimits) give their values and the reasons for them.
//
// An address's holding is its places; its stake, its places and waiters together; its use, the
// seconds of places it has held lately, a waiter counting a third (a place may hold three
// descriptors, a waiter one), fading over minutes. Known addresses (KnownAddresses: a living login
// shown lately, a stored camera) are what a stranger cannot fake; the others are strangers, alike.
//
// Who gives way for a newcomer when every place is taken (PlaceToTake), in this order:
// 1. Never a known address, to any other address: a stranger cannot fake a login, and the camera's
//    trigger call is the alarm going off.
// 2. Never the newcomer's own address (but 6), nor, for a newcomer not known, an address it would
//    end holding more than: it takes only from an address holding two more than its own, or any
//    where it holds none; so the giver's next connection cannot take the place back. A known
//    newcomer takes from any stranger.
// 3. Of the connections left, a lingering one (done with its answer: idle) first, whatever the
//    holdings; then busy ones (set up or answered), of the address holding the most, and of those
//    the one that has used the most, the oldest first. One serving a living login (over the tunnel,
//    whose clients all come from the local host) only where no other may be taken, now or later.
// 4. For a newcomer not known, a busy one only once it has settled (the settle time: a page's
//    connections are done with well within it); an address's only one only while no stranger
//    holds more than one, and only by turns (5). A known newcomer takes at once.
// 5. Turns: a newcomer holding none takes another stranger's only place where that address has
//    used the settle time more than its own, unless an only place of its own, still in use, was
//    taken within the rotation time. So a page, which holds places for moments, takes a flood's
//    turn as soon as the flood's place settles, and a flood never takes a page's; where more
//    addresses want places than there are, places go round, each address whose place was taken
//    taking at most one other's each rotation time.
// 6. Otherwise a newcomer takes the place of its own address's oldest lingering connection, and at
//    its address's own cap it may take only that.
//
// 7. Near the total, a free place goes to a stranger only where one stays free for each stranger
//    that could take one of the newcomer's address's places at once once every place is taken
//    (by 2): else an address that got ahead by a free place would lose a connection, in whatever
//    state, to the next newcomer of an address it left behind.
// 8. A newcomer that finds no room waits in the waiting room (accepted, unread, its TLS handshake
//    not begun): a browser opens several connections at once for a page, which at its address's
//    share would otherwise end each other. A waiter tries again once a place it may take will be
//    ready, and within the settle time in any case. A place that frees goes to the first ranked
//    waiter it may go to (SeatingRank): known first, then the address holding the fewest, then
//    another address than the one that freed it (else a stranger that resets its places would
//    hand each to its own), then the address that has used the least, in steps of the settle time
//    (a page before a flood's next turn), then the oldest; of an address's waiters, the oldest
//    whose client has sent something (a browser's spare connection would hold the place while its
//    request waits). A newcomer that finds room gives it to a waiter ranked before it that could
//    take the same room, and waits itself.
//
// Who gives way in a full waiting room (WaiterToDrop), in this order:
// 9. Never a known address's waiter, nor one of the newcomer's own address.
// 10. Of the strangers waiting, the one that weighs the most: its use, and half the rotation time
//     for each place and waiting place it holds now; of those alike, the one whose youngest waiter
//     is the youngest. Its youngest waiter goes, for a known newcomer always, for a stranger's
//     where that address weighs the rotation time more than the newcomer's: two places more, or the
//     rotation time of use. The oldest waiters keep their turn; and since the heaviest gave way, a
//     dropped waiter's return drops no other. Where the places and the room hold more than the
//     addresses flooding them, some address holds two, so a newcomer holding none, having used no
//     more than that address, is never turned away; where they hold fewer, it waits once the
//     flood's use outweighs its own.
//
// So no timing of a stranger's connections keeps an address out: a newcomer of an address holding
// none is seated within the settle time once the known waiters and the waiters of addresses that
// have used less are, and once the strangers' places have settled and been used a settle time more
// than its own.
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

  // Any values are safe; the server's come from HttpServerLimits.
  struct Caps {
    std::size_t per_address = 0;
    std::size_t total = 0;
    // Newcomers that may wait for their turn, per address and in all; none when 0.
    std::size_t waiting_per_address = 0;
    std::size_t waiting_total = 0;
    std::chrono::milliseconds settle_time{0};    // rules 4 and 5
    std::chrono::milliseconds rotation_time{0};  // rules 5 and 10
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
  // What is kept of an address while it holds and waits nothing (rules 5 and 8).
  struct Memory {
    double use = 0;      // seconds of places held, as of `use_at`
    TimePoint use_at{};  // when its use was last counted, and faded
    TimePoint rests_until = TimePoint::min();
  };
  // An address holding places or waiting.
  struct Address {
    bool known = false;
    std::size_t held = 0;     // its places (its connections not closing)
    std::size_t entries = 0;  // its connections, closing ones too
    std::set<Id> waiting;     // its waiters' tickets, oldest first
    Memory memory;
    std::size_t Stake() const { return held + waiting.size(); }
    // What its use grows by a second: a waiter holds one descriptor of the three a place may.
    double Holds() const {
      return static_cast<double>(held) + static_cast<double>(waiting.size()) / 3;
    }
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

  // How many strangers hold each count of places, kept as places change.
  class StrangersHolding {
   public:
    // A stranger that held `from` places holds `to`.
    void Change(std::size_t from, std::size_t to);
    void Clear() { by_count_.clear(); }
    std::size_t Most() const { return by_count_.empty() ? 0 : by_count_.size() - 1; }
    // Those holding at least one place and at most `count`.
    std::size_t UpTo(std::size_t count) const;

   private:
    std::vector<std::size_t> by_count_;  // its last one not 0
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
  // Who comes first for a freed place or room found (rule 8); the smallest first.
  struct SeatingRank {
    bool known = false;
    std::size_t held = 0;
    bool freed_it = false;
    double use = 0;  // in whole settle times
    Id ticket = 0;   // a newcomer's is past every waiter's
    bool operator<(const SeatingRank& other) const;
  };

  TimePoint Now() const;
  // Takes the call's view of the known addresses: one lookup per address when it has changed.
  void LookAtKnownAddresses();
  AddressRef Find(const std::string& address);
  // The address's record is no longer needed once it holds, waits and refers to nothing; what it
  // remembers is kept apart meanwhile.
  void Release(AddressRef address);

  // An address's use now: counted and faded at its last change, grown since by what it holds.
  static double Use(const Address& address, TimePoint now);
  // Counts its use up to now, before its places or waiters change.
  void CountUse(Address& address);
  // Whether `giver` has used `margin` more than `taker`.
  static bool HasUsedMore(const Address& giver, const Address& taker, double margin, TimePoint now);
  // `address` holds one place more, or one fewer.
  void Held(Address& address);
  void Freed(Address& address);

  // Rules 1 to 5: when, if ever, a newcomer of `taker` may take the place of `victim`;
  // TimePoint::max() when never.
  TimePoint ReadyToTake(const Address& taker, const Entry& victim, Patience patience,
                        TimePoint now) const;
  // Rules 1 to 5: the place a newcomer of `taker` takes at the total cap, or none.
  Room PlaceToTake(const Address& taker, Patience patience);
  Entry* OwnOldestLingering(AddressRef address);
  // Rule 7.
  bool FreePlaceFor(const Address& address) const;
  // Where a newcomer from `address` would find room; nothing is changed yet.
  Room FindRoom(AddressRef address, bool out_of_descriptors, Patience patience);
  // Takes the place of `victim` for a newcomer.
  void Take(Entry& victim, Afterwards& afterwards);

  SeatingRank RankOf(const Address& address, Id ticket, TimePoint now, bool freed_it = false) const;
  // Rule 8: the first ranked waiter before `candidate` (of `address`) that could take `room`
  // instead; end() when none.
  Waiters::iterator WaiterBefore(const SeatingRank& candidate, AddressRef address,
                                 const Room& room);
  // The waiter of `address` to seat first.
  Waiters::iterator FirstOf(const Address& address);
  // Makes room for a newcomer from `address`, or for its waiter `ticket` trying again: true when
  // it may take a place now, the room taken. Room found first goes to any waiter ranked before it
  // that could take it, one at a time; none found: `ready` as for Room.
  bool MakeRoom(AddressRef address, Id ticket, bool out_of_descriptors, Patience patience,
                Afterwards& afterwards, TimePoint& ready);
  // A new place for `address`; its id.
  Id Place(AddressRef address, std::function<void()> close);
  // Gives a place to `waiter` (which then leaves the room); its id.
  Id Seat(Waiters::iterator waiter, Afterwards& afterwards);
  // A place of `address` has been freed: it goes to a waiter (rule 8).
  void Promote(const std::string& address, Afterwards& afterwards);

  // Rules 9 and 10: takes the newcomer into the waiting room; false when it has no place there.
  bool Wait(AddressRef address, Waiter waiter, Id& ticket, Afterwards& afterwards);
  // Rule 10: what `address` weighs in a full room.
  double Weight(const Address& address, TimePoint now) const;
  // Rules 9 and 10: the waiter whose waiting place a newcomer from `address` takes in a full room;
  // end() when none.
  Waiters::iterator WaiterToDrop(const Address& address);
  // The waiter leaves the room: seated or let go.
  Waiter Leave(Waiters::iterator waiter);

  const Caps caps_;
  mutable std::mutex mutex_;
  std::condition_variable removed_;
  KnownAddresses::Set known_now_;
  Addresses addresses_;
  StrangersHolding strangers_holding_;
  std::map<Id, Entry> entries_;  // by id: the oldest first
  std::size_t open_in_all_ = 0;  // the entries not closing
  Waiters waiters_;              // by ticket: the oldest first
  // What is remembered of the addresses that hold and wait nothing now.
  std::map<std::string, Memory, std::less<>> remembered_;
  Id next_ = 1;  // places and tickets alike
};

}  // namespace platform
