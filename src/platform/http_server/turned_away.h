// What an HTTP client is told when its connection is closed before it was read. Internal to the
// HTTP server.
#pragma once

#include <chrono>

namespace platform::http_server_detail {

// Tells the client of a plain connection that was never read (refused, or let go from its wait)
// that it was turned away, instead of the reset a close with its bytes unread would send: a
// browser shows that as a broken connection. Writes the answer if the socket takes it now, drops
// what the client has sent so far and shuts the sending side; the caller then closes, which sends
// the answer and an end. Never waits, and costs no place and no timer: a client that goes on
// sending after it may still get a reset. The answer is 503 with when to come back: the settle
// time in whole seconds (at least 1), by which a place it may take has settled.
void TurnAway(int socket, std::chrono::milliseconds settle_time);

}  // namespace platform::http_server_detail
