// How a connection closed before it was read ends, and what its client is told. Internal to the
// HTTP server.
#pragma once

#include <boost/asio/io_context.hpp>

#include <chrono>
#include <cstddef>
#include <list>
#include <memory>
#include <mutex>

#include "platform/http_server/beast.h"
#include "platform/unique_fd.h"

namespace platform::http_server_detail {

// One port's connections closed before they were read: refused, or let go from their wait. A
// connection closed with its client's bytes unread is reset, and the reset destroys at the client
// what the server sent before it: a client still sending (its request's body; over HTTPS its
// hello) sees only a broken connection, which a browser tries again at once. So over HTTP it is
// told 503 with when to come back; then on either port the server's sending side is shut and what
// the client still sends is read and dropped, as the linger after an answer does, until the client
// ends its side, falls quiet, has sent the bytes allowed or the drain's time is up; then it is
// closed, and a client still sending past that is reset. A drained connection holds no place, no
// waiting place and no TLS state: its descriptor and one timer.
// At most kTurnedAwayDraining of a port's drain at once. When they are full, the one heard from
// longest ago is closed for a newcomer: a flood's refusals trickle or say nothing, while a client
// sending its body is heard all the time and one done with its request ends its side within a
// round trip of the server's end, so a flood of refusals cannot keep a client from its 503.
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

  // Ends `socket`, never read, as said above. Never waits; from any thread.
  void End(UniqueFd socket, tcp protocol);

 private:
  class Drain;
  using Draining = std::list<std::weak_ptr<Drain>>;

  // A drain joins those draining, the one heard from longest ago closed when they are full.
  void Join(const std::shared_ptr<Drain>& drain);
  // Its client was heard from: it goes last of those to close.
  void Heard(Drain& drain);
  void Left(Drain& drain);

  boost::asio::io_context& context_;
  const Limits limits_;
  std::mutex mutex_;
  Draining draining_;  // heard from longest ago first
};

}  // namespace platform::http_server_detail
