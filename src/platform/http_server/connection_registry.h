// The open connections of a server by client address, with the caps that keep one client from
// taking every connection: per address and in total.
//
// When every connection is taken, room is shared by address: a new connection from an address
// that holds fewer than the address holding the most takes the place of one of that address's
// connections, whatever it is doing (reading, held, writing). A client is kept out only while it
// holds as many as every other address, so no number of addresses in any state can shut it out.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>

namespace platform {

class ConnectionRegistry {
 public:
  using Id = std::uint64_t;

  // `share` off: a full server makes room only by closing idle connections (for comparison).
  ConnectionRegistry(std::size_t per_address, std::size_t total, bool share = true);

  // Admits a connection from `address`; `close` ends it should its room be needed later.
  // At the address's own cap its oldest idle connection makes room. At the total cap:
  //  - an address holding fewer than the most takes the place of a connection of the address
  //    holding the most, in any state;
  //  - an address holding the most may take the place of an idle one of an address holding as
  //    many (itself included), else of its own oldest that serves no living login.
  // Among the candidates the oldest goes first, a connection serving a living login last. Nothing
  // is admitted when no candidate can go. `out_of_descriptors`: the process could open no more
  // files, so room is made as at the total cap unless one of the address's own made it already.
  std::optional<Id> Admit(const std::string& address, std::function<void()> close,
                          bool out_of_descriptors = false);
  // Idle: still sending its request, or done with its answer and only lingering. Busy: being
  // answered or holding its answer.
  void SetIdle(Id id, bool idle);
  // The connection serves a living login (an open admin page's held post, a logged-in page).
  void SetServesLogin(Id id);
  void Remove(Id id);

  // Closes every connection and waits until all have been removed, or `limit` has passed.
  bool CloseAll(std::chrono::milliseconds limit);
  std::size_t Count() const;

 private:
  struct Entry {
    std::string address;
    std::function<void()> close;
    bool idle = true;
    bool serves_login = false;
    bool closing = false;
  };

  std::size_t Open(const std::string& address) const;
  std::size_t OpenInAll() const;
  // The entry no longer counts as open (it is closing or gone).
  void Forget(Entry& entry);
  // The oldest open entry for which `candidate` holds, one serving a living login only when no
  // other is left; nullptr when none.
  template <class Candidate>
  Entry* Oldest(const Candidate& candidate);
  // The connection to give up at the total cap for a newcomer from `address`, or nullptr.
  Entry* VictimForTotalCap(const std::string& address);

  const std::size_t per_address_;
  const std::size_t total_;
  const bool share_;
  mutable std::mutex mutex_;
  std::condition_variable removed_;
  std::map<Id, Entry> entries_;              // by id: the oldest first
  std::map<std::string, std::size_t> open_;  // by address, the entries not closing
  Id next_ = 1;
};

}  // namespace platform
