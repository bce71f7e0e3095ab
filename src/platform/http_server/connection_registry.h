// The open connections of a server by client address, with the caps that keep one client from
// taking every connection: per address and in total.
//
// When every connection is taken, room is shared by address: a place passes from the address
// holding the most to a newcomer's address that holds none, or two fewer, whatever the place's
// connection is doing (reading, held, writing), once it is past its first moments (a page's
// connections are soon done with). After the move the taker holds no more than the giver, so the
// giver's next connection cannot take the place back, and no chain of takings runs through the
// connections of the addresses that hold the most. A client is kept out only while every other
// address holds at most one more than it does, so no number of addresses in any state can shut
// it out.
//
// Near the total cap, a free place goes to a newcomer only where one stays free for each address
// that could otherwise take a place of the newcomer's address at once, once every place is taken:
// else an address that got ahead by a free place would lose a connection, in whatever state, to
// the next newcomer of an address it left behind.
//
// A newcomer that finds no place it may take (a browser opens several connections at once for
// one page, and at its address's share it would otherwise take the place of its own still being
// set up or answered) waits for its turn instead, in a waiting room with caps of its own. A place
// that frees goes to the oldest waiter of its address, else to one of the address holding the
// fewest that a free place may go to. A waiter also tries again as a newcomer would, once the
// place it may take is past its first moments and every settle time besides, so that one whose
// address has lost its places to others gets in as a newcomer of it would.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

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
    // A connection this young is not taken for another unless it lingers.
    std::chrono::milliseconds settle_time{0};
    // The registry's clock; steady_clock's when empty.
    std::function<TimePoint()> clock{};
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
  //  - at the total cap, for an address holding none or two fewer than the most, by the oldest
  //    connection of an address holding the most, in any state once past the settle time
  //    (lingering ones first, whatever their age); while all of theirs are young, by the oldest
  //    past it of another address it may take from, or else once the young one is past it; one
  //    serving a living login last. For any other, by its own oldest lingering connection;
  //  - below the total cap, by a free place where that leaves enough free (see above), else by
  //    its own oldest lingering connection.
  // Without room the newcomer waits, while the waiting room has a place for it and `admitted` is
  // given: that is then called with its place once its turn comes, from the thread that freed it
  // and outside the registry's lock. A full waiting room is shared by address as the places are,
  // its oldest waiters going first. `out_of_descriptors`: the process could open no more files, so
  // room is made as at the total cap unless one of the address's own made it already, and no one
  // waits.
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
  // What a call does once the registry's lock is let go: closes, admissions, and the waiters it
  // dropped (their last reference may end a connection, which comes back to a registry).
  struct Afterwards {
    std::vector<std::function<void()>> calls;
    std::vector<Waiter> dropped;
    void Run();
  };

  std::size_t Open(const std::string& address) const;
  std::size_t WaitingFor(const std::string& address) const;
  // The most any address holds.
  std::size_t Most() const;
  TimePoint Now() const;
  // The entry no longer counts as open (it is closing or gone).
  void Forget(Entry& entry);
  // Gives up `victim`'s place; false when there is none.
  bool GiveUp(Entry* victim, Afterwards& afterwards);
  // The oldest open entry for which `candidate` holds: a lingering one first, one serving a living
  // login last; nullptr when none.
  template <class Candidate>
  Entry* Oldest(const Candidate& candidate);
  Entry* OwnOldestLingering(const std::string& address);
  // The connection to give up at the total cap for a newcomer from `address`, or nullptr; then
  // `settles` is when one it may take will be past its first moments, if any is. A newcomer that
  // cannot wait (no `settles`) takes a young one as any other.
  Entry* VictimForTotalCap(const std::string& address, TimePoint* settles);
  // Makes room for a newcomer from `address` (see Admit): true when it may take a place now.
  bool MakeRoom(const std::string& address, bool out_of_descriptors, Afterwards& afterwards,
                TimePoint* settles);
  // Takes the newcomer into the waiting room; false when it has no place there.
  bool Wait(const std::string& address, std::function<void()> close,
            std::function<void(Id)> admitted, Id& ticket, Afterwards& afterwards);
  // How many addresses hold between one connection and each count.
  struct Holdings {
    static Holdings Of(const std::map<std::string, std::size_t>& open);
    std::size_t UpTo(std::size_t count) const;
    std::vector<std::size_t> up_to;  // by count, summed from 1
  };
  // Whether a free place may go to an address holding `held`: it must leave a free place for each
  // address that could otherwise take the place of one of its connections at once.
  bool FreePlaceFor(std::size_t held, const Holdings& holdings) const;
  // Gives a place to `waiter` (which then leaves the room); its id.
  Id Seat(std::map<Id, Waiter>::iterator waiter, Afterwards& afterwards);
  // A place of `address` has been freed: it goes to a waiter (see above).
  void Promote(const std::string& address, Afterwards& afterwards);

  const Caps caps_;
  mutable std::mutex mutex_;
  std::condition_variable removed_;
  std::map<Id, Entry> entries_;              // by id: the oldest first
  std::map<std::string, std::size_t> open_;  // by address, the entries not closing
  std::size_t open_in_all_ = 0;
  std::map<Id, Waiter> waiters_;                // by ticket: the oldest first
  std::map<std::string, std::size_t> waiting_;  // by address
  Id next_ = 1;                                 // places and tickets alike
};

}  // namespace platform
