// How a connection closed before it was read ends, and what its client is told. Internal to the
// HTTP server.
#pragma once

#include <boost/asio/io_context.hpp>

#include <array>
#include <chrono>
#include <cstddef>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/http_server/beast.h"
#include "platform/http_server/http_server.h"
#include "platform/unique_fd.h"

namespace platform::http_server_detail {

// One port's connections closed before they were read: refused, or let go from their wait. A
// connection closed with its client's bytes unread is reset, and the reset destroys at the client
// what the server sent before it: a client still sending (its request's body; over HTTPS its
// hello) sees only a broken connection, which a browser tries again at once. So over HTTP it is
// told 503 with when to come back, and what its client has sent is dropped. A client that has sent
// all it sends before it is answered (over HTTP a whole request head announcing no body, over
// HTTPS one record holding a whole hello) leaves nothing a close could reset: it is closed at once.
// Any other is drained: the server's sending side is shut and what the client still sends is read
// and dropped, as the linger after an answer does, until the client ends its side, falls quiet,
// has sent the bytes allowed or the drain's time is up; then it is closed, and a client still
// sending past that is reset. A drained connection holds no place, no waiting place and no TLS
// state: its descriptor and one timer.
// At most kTurnedAwayDraining of a port's connections drain at once, shared by address. When they
// are full, the address holding the most drains gives way, the newcomer's own counted with the
// drain it adds and chosen first among those tied, and of that address's drains the one heard
// from longest ago is closed: the newcomer itself where its address held none, as when every
// address holds one. So an address's refusals end its own drains, never those of an address
// holding fewer, while one address alone may use them all. Within an address the one heard from
// longest ago goes: a flood's refusals trickle or say nothing, while a client sending its body is
// heard all the time and one done with its request ends its side within a round trip of the
// server's end. Each address's count is kept as it changes, so making room walks no drains.
class TurnedAway : public std::enable_shared_from_this<TurnedAway> {
 public:
  struct Limits {
    bool answers = false;  // tells its client 503: over HTTP, where no handshake is needed
    // Retry-After: the settle time in whole seconds, at least 1, by which a place it may take
    // has settled.
    std::chrono::milliseconds settle_time{0};
    // The drain ends once the client has sent nothing for `quiet`, after `time`, or once `bytes`
    // are dropped.
    std::chrono::milliseconds quiet{0};
    std::chrono::milliseconds time{0};
    std::size_t bytes = 0;
  };

  TurnedAway(boost::asio::io_context& context, Limits limits);

  // Ends `socket`, never read, a connection from `address` (as the places' registry names it), as
  // said above. Never waits; from any thread. A drained client sees
  // the server's end only once its drain has its place, so that drains take their places in the
  // order their clients were told.
  void End(UniqueFd socket, tcp protocol, const std::string& address);

 private:
  class Drain;
  using Draining = std::list<std::weak_ptr<Drain>>;
  // One address's drains, heard from longest ago first.
  struct Held {
    std::string address;
    Draining draining;
    std::list<Held*>::iterator among;  // its place in holding_
  };
  struct Place {
    Held* held;
    Draining::iterator at;
  };

  // The drain takes its place, making room as said above: false when it is the one to go.
  bool Join(const std::string& address, const std::shared_ptr<Drain>& drain);
  // Its client was heard from: it goes last of its address's.
  void Heard(Drain& drain);
  void Left(Drain& drain);
  // Under the mutex: a drain leaves its address's, and none closes it.
  void Remove(Drain& drain);
  // Under the mutex: `held` held `was` drains, and now holds as many as its list.
  void Recount(Held& held, std::size_t was);

  boost::asio::io_context& context_;
  const Limits limits_;
  std::mutex mutex_;
  std::map<std::string, Held, std::less<>> held_;
  // The addresses holding each number of drains, for the one holding the most in a step; one over
  // the cap while a newcomer makes room.
  std::array<std::list<Held*>, kTurnedAwayDraining + 2> holding_;
  std::size_t most_ = 0;
  std::size_t draining_ = 0;
};

}  // namespace platform::http_server_detail
