// How a connection closed before it was read ends, and what its client is told. Internal to the
// HTTP server.
#pragma once

#include <boost/asio/io_context.hpp>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <memory>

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
// waiting place and no TLS state: its descriptor and one timer. At most kTurnedAwayDraining of a
// port's drain at once; past them one is closed at once, what it had sent so far dropped.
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

  boost::asio::io_context& context_;
  const Limits limits_;
  std::atomic<std::size_t> draining_{0};
};

}  // namespace platform::http_server_detail
