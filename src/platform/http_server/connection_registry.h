// The open connections of a server by client address, with the caps that keep one client from
// taking every connection: per address and in total.
//
// Addresses known to the daemon (KnownAddresses: a living login shown lately, or a stored camera)
// come first: when every place is taken, a newcomer of a known address takes the place of a
// connection of an address that is not, whatever that connection is doing and however young, and
// known waiters are seated first. No connection of an address without a login takes a known
// address's place. Among addresses alike, known or not, room is shared by address.
//
// The sharing: a place passes from the address holding the most to a newcomer's address that holds
// none, or two fewer, whatever the place's connection is doing (reading, held, writing), once it is
// past its first moments (a page's connections are soon done with). After the move the taker holds
// no more than the giver, so the giver's next connection cannot take the place back, and no chain
// of takings runs through the connections of the addresses that hold the most. A newcomer never
// takes an address's only connection while another address holds more than one. A client is kept
// out only while every other address holds at most one more than it does.
//
// Near the total cap, a free place goes to a newcomer only where one stays free for each address
// that could otherwise take a place of the newcomer's address at once, once every place is taken:
// else an address that got ahead by a free place would lose a connection, in whatever state, to
// the next newcomer of an address it left behind. A known address needs none kept free: only the
// household's few known addresses could take its place.
//
// A newcomer that finds no place it may take (a browser opens several connections at once for
// one page, and at its address's share it would otherwise take the place of its own still being
// set up or answered) waits for its turn instead, in a waiting room with caps of its own. Waiters
// are ranked: known addresses first, then those holding the fewest, then the oldest. A place that
// frees goes to the first ranked that a free place may go to (its own address's always may, after
// any other as few: else a stranger that resets its places would hand each to its own); a
// newcomer that finds room gives it to a waiter ranked before it that could take the same room,
// and waits itself. A waiter also tries again as a newcomer would, once the place it may take is
// past its first moments. So no timing of a stranger's connections keeps an address out: a place
// a stranger frees goes to the waiter holding the fewest, one it keeps settles, and a newcomer of
// an address holding none is seated within the settle time, once the known waiters and the
// addresses holding none that waited before it are.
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
    // Off: a full server makes room only by closing idle connections, and no one waits (for
    // comparison).
    bool share = true;
    // A connection this young is not taken for another unless it lingers, or the newcomer's
    // address is known and its own is not.
    std::chrono::milliseconds settle_time{0};
    // The registry's clock; steady_clock's when empty.
    std::function<TimePoint()> clock{};
    // The addresses that come first; none when empty.
    std::shared_ptr<const KnownAddresses> known{};
  };

  // What a connection is doing, as far as making room goes.
  enum class State {
    kSettingUp,  // its TLS handshake or its request still coming in: idle
    kBusy,       // being answered or holding its answer
    kLingering,  // done with its answer and only lingering before its close: idle
  };

  enum class Outcome { kAdmitted, kWaiting, kRefused };
  struct Admission {
    Outcome outcome = Outcome::kRefused;
    Id id = 0;  // admitted: its place; waiting: its ticket
    // Waiting: when to try again (Retry): once a place it may take is past its first moments,
    // and within the settle time in any case.
    TimePoint retry = TimePoint::max();
  };

  explicit ConnectionRegistry(Caps caps);

  // Admits a connection from `address`, setting up; `close` ends it should its room be needed
  // later, whether it holds a place or waits. Room is made:
  //  - at the address's own cap, by its oldest lingering connection;
  //  - at the total cap, for a known address, by the oldest connection of the address not known
  //    holding the most, whatever its state or age (lingering ones first, one serving a living
  //    login last); when every place is a known address's, and for any address not known, among
  //    addresses alike: for an address holding none or two fewer than the most, by the oldest
  //    connection of an address holding the most, in any state once past the settle time
  //    (lingering ones first, whatever their age); while all of theirs are young, by the oldest
  //    past it of another address holding two or more it may take from, or else once the young one
  //    is past it; one serving a living login last. For any other, by its own oldest lingering
  //    connection;
  //  - below the total cap, by a free place where that leaves enough free (see above), else by
  //    its own oldest lingering connection.
  // Room made goes to a waiter ranked before the newcomer that could take it, if there is one.
  // Without room the newcomer waits, while the waiting room has a place for it and `admitted` is
  // given: that is then called with its place once its turn comes, from the thread that freed it
  // and outside the registry's lock. A full waiting room is shared by address as the places are,
  // its oldest waiters going first, a known newcomer taking the waiting place of one not known.
  // `out_of_descriptors`: the process could open no more files, so room is made as at the total
  // cap unless one of the address's own made it already, and no one waits.
  Admission Admit(const std::string& address, std::function<void()> close,
                  std::function<void(Id)> admitted, bool out_of_descriptors = false);
  // Makes room for a waiting newcomer, as Admit would, at the time its admission gave: admitted
  // (seated, its `admitted` called as when a place frees), still waiting (with the next time to
  // try), or refused when it no longer waits.
  Admission Retry(Id ticket);
  // A waiting newcomer gives up its wait (its time ran out, or its connection ended): true when it
  // was still waiting, false when it has been admitted or dropped meanwhile.
  bool StopWaiting(Id ticket);

  void SetState(Id id, State state);
  // The connection serves a living login (an open admin page's held post, a logged-in page).
  void SetServesLogin(Id id);
  // The connection has ended; its place, unless given up already, goes to a waiter.
  void Remove(Id id);

  // Closes every connection and every waiter, and waits until all connections have been removed,
  // or `limit` has passed.
  bool CloseAll(std::chrono::milliseconds limit);
  std::size_t Count() const;
  std::size_t Waiting() const;

 private:
  struct Entry {
    std::string address;
    std::function<void()> close;
    TimePoint since;  // admitted
    State state = State::kSettingUp;
    bool serves_login = false;
    bool closing = false;
  };
  struct Waiter {
    std::string address;
    std::function<void()> close;
    std::function<void(Id)> admitted;
  };
  using Waiters = std::map<Id, Waiter>;
  // What a call does once the registry's lock is let go: closes, admissions, and the waiters it
  // dropped (their last reference may end a connection, which comes back to a registry).
  struct Afterwards {
    std::vector<std::function<void()>> calls;
    std::vector<Waiter> dropped;
    void Run();
  };
  // Where a newcomer's place would come from: a free place, or the place of `given_up`. None
  // found: `settles` is when one it may take will be past its first moments, if any is.
  struct Room {
    bool found = false;
    Entry* given_up = nullptr;
    TimePoint settles = TimePoint::max();
  };
  // Who comes first for a place: a known address, then one holding fewer, then one of another
  // address than the one that gave it up, then the oldest.
  struct Rank {
    bool known = false;
    std::size_t held = 0;
    bool gave_it_up = false;
    Id ticket = 0;  // a newcomer's is past every waiter's
    bool operator<(const Rank& other) const;
  };

  // The call's view of the known addresses (taken once a call, under the registry's lock).
  void LookAtKnownAddresses();
  bool Known(const std::string& address) const;
  std::size_t Open(const std::string& address) const;
  std::size_t WaitingFor(const std::string& address) const;
  // The most any address known, or not known, holds.
  std::size_t Most(bool known) const;
  TimePoint Now() const;
  // The entry no longer counts as open (it is closing or gone).
  void Forget(Entry& entry);
  void GiveUp(Entry& victim, Afterwards& afterwards);
  // The oldest open entry for which `candidate` holds: a lingering one first, one serving a living
  // login last; nullptr when none.
  template <class Candidate>
  Entry* Oldest(const Candidate& candidate);
  Entry* OwnOldestLingering(const std::string& address);
  // The connection to give up at the total cap for a newcomer from `address`, or nullptr; then
  // `settles` is when one it may take will be past its first moments, if any is. A newcomer that
  // cannot wait (no `settles`) takes a young one as any other.
  Entry* VictimForTotalCap(const std::string& address, TimePoint* settles);
  // Where a newcomer from `address` would find room (see Admit); nothing is changed yet.
  Room FindRoom(const std::string& address, bool out_of_descriptors, bool can_wait);
  // The first ranked waiter before `candidate` (of `address`) that could take `room` instead;
  // end() when none.
  Waiters::iterator WaiterBefore(const Rank& candidate, const std::string& address,
                                 const Room& room);
  // Takes the newcomer into the waiting room; false when it has no place there.
  bool Wait(const std::string& address, std::function<void()> close,
            std::function<void(Id)> admitted, Id& ticket, Afterwards& afterwards);
  // The waiter whose waiting place a newcomer from `address` takes in a full room; end() when none.
  Waiters::iterator WaiterToDrop(const std::string& address);
  // The waiter leaves the room: seated (Seat) or let go.
  Waiter Leave(Waiters::iterator waiter);
  // How many addresses, known or not, hold between one connection and each count.
  struct Holdings {
    std::size_t UpTo(std::size_t count) const;
    std::vector<std::size_t> up_to;  // by count, summed from 1
  };
  Holdings HoldingsOf(bool known) const;
  // Whether a free place may go to a newcomer of `address`: it must leave a free place for each
  // address that could otherwise take the place of one of its connections at once.
  bool FreePlaceFor(const std::string& address) const;
  // Gives a place to `waiter` (which then leaves the room); its id.
  Id Seat(Waiters::iterator waiter, Afterwards& afterwards);
  // Makes room for a newcomer from `address`, or for its waiter `ticket` trying again: true when
  // it may take a place now, the room taken. Room found first goes to any waiter ranked before it
  // that could take it, one at a time; none found: `settles` as for Room.
  bool MakeRoom(const std::string& address, Id ticket, bool out_of_descriptors, bool can_wait,
                Afterwards& afterwards, TimePoint& settles);
  // A place of `address` has been freed: it goes to a waiter (see above).
  void Promote(const std::string& address, Afterwards& afterwards);

  const Caps caps_;
  mutable std::mutex mutex_;
  std::condition_variable removed_;
  KnownAddresses::Set known_now_;
  std::map<Id, Entry> entries_;              // by id: the oldest first
  std::map<std::string, std::size_t> open_;  // by address, the entries not closing
  std::size_t open_in_all_ = 0;
  Waiters waiters_;                              // by ticket: the oldest first
  std::map<std::string, std::set<Id>> waiting_;  // by address, their tickets
  Id next_ = 1;                                  // places and tickets alike
};

}  // namespace platform
