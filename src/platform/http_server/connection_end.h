// How a connection ends: while its answer is held, a watch for its client going away; after its
// answer, the staged close and the linger. One rule over HTTP and HTTPS alike. Internal to the
// HTTP server: compiled with the answer (plain_answer.cpp, tls_answer.cpp).
#pragma once

#include <boost/asio/buffer.hpp>
#include <boost/asio/socket_base.hpp>

#include <openssl/bio.h>
#include <openssl/ssl.h>
#include <sys/ioctl.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstddef>
#include <memory>

#include "platform/http_server/connection.h"

namespace platform::http_server_detail {

// A held answer would otherwise read nothing of its socket, and a client that goes away (a reset,
// a normal close, its sending side shut) would go unseen until the hold ends: the socket is read
// meanwhile. What the client sends is never answered (one request a connection). It is counted as
// it comes on the wire, undecrypted over HTTPS, so that a TLS record's framing, padding and empty
// records count too; the stream is not read again after that, and a close alert alone goes
// unseen. What came in the request's own reads counts too: left in the parser's buffer, and over
// HTTPS what the TLS library holds, decrypted or not; only what the TLS stream has read and not yet
// handed to the library (one read, at most 17 kB) goes uncounted. A head's worth in all is kept,
// past it the client is ended, as an oversized head is.
// The socket's low-water mark is what that still allows, so that nothing less wakes the read: a
// client sending a byte at a time costs no wake. An end or an error wakes it whatever the mark. A
// wait for reading instead of the read would complete again at once for as long as bytes stayed
// unread, and spin the loop. Ended by StopWatchingForClose.
template <class Stream>
void Connection<Stream>::WatchForClose() {
  if (watching_close_) return;
  if (!watch_marked_) {
    // As the hold begins: what came in the request's own reads counts too, over HTTPS decrypted
    // and what the TLS library holds of it undecrypted.
    sent_while_held_ += buffer_.size();
    if constexpr (kSecure) {
      auto* const tls = Joined().native_handle();
      sent_while_held_ +=
          static_cast<std::size_t>(SSL_pending(tls)) + BIO_ctrl_pending(SSL_get_rbio(tls));
    }
    if (sent_while_held_ > Limits().max_head) return End();
  }
  watching_close_ = true;
  watch_marked_ = true;
  const std::size_t allowed = Limits().max_head - sent_while_held_;
  error_code ignored;
  Lowest().socket().set_option(
      net::socket_base::receive_low_watermark(static_cast<int>(std::max<std::size_t>(allowed, 1))),
      ignored);
  auto scratch = std::make_shared<std::array<char, 1024>>();
  auto& into = *scratch;
  Lowest().async_read_some(
      net::buffer(into),
      Completion("Watching a held HTTP answer",
                 [scratch](Connection& c, const error_code& ec, std::size_t got) {
                   c.watching_close_ = false;
                   if (c.closed_) return;
                   // Counted also when the answer has begun: it keeps the linger.
                   c.sent_while_held_ += got;
                   if (c.sent_while_held_ > c.Limits().max_head) return c.End();
                   if (c.answer_waits_) {
                     c.answer_waits_ = false;
                     return c.Send();
                   }
                   if (ec) return c.End();
                   c.WatchForClose();
                 }));
}

// Ends the close watch as the answer begins. True while its read is still under way: the answer
// then waits for the read's completion, since a stream takes one read at a time and the linger
// reads next. The mark goes back to a byte, so that the linger reads all the client still sends.
template <class Stream>
bool Connection<Stream>::StopWatchingForClose() {
  if (watching_close_) {
    answer_waits_ = true;
    Lowest().cancel();
    return true;
  }
  if (watch_marked_) {
    watch_marked_ = false;
    error_code ignored;
    Lowest().socket().set_option(net::socket_base::receive_low_watermark(1), ignored);
  }
  return false;
}

// Once the answer is written the connection ends in stages, so that closing never resets it while
// the client may still be reading (HttpServerLimits::linger_time): over HTTPS the close alert
// first, the client's own not waited for; then the sending side shut; then what the client still
// sends read and dropped; then the close.
template <class Stream>
void Connection<Stream>::Finish() {
  if (timing_write_) {
    timing_write_ = false;
    timer_.cancel();
  }
  // Only lingering now: a new connection may take its place.
  SetState(ConnectionRegistry::State::kLingering);
  linger_end_ = std::chrono::steady_clock::now() + Limits().linger_time;
  if constexpr (kSecure) {
    // Past the answer nothing the client sends is decrypted, so a body still coming cannot fail
    // the close alert's write.
    auto* const tls = Joined().native_handle();
    SSL_set_shutdown(tls, SSL_get_shutdown(tls) | SSL_RECEIVED_SHUTDOWN);
    Lowest().expires_at(linger_end_);
    Joined().async_shutdown(
        Completion("Closing an HTTPS connection", [](Connection& c, const error_code&) {
          if (!c.closed_) c.Linger();
        }));
  } else {
    // A request read to its end with nothing after it leaves nothing a close could reset: the
    // client only closes now, and waiting for that costs a wake-up per request. The close sends
    // what is left of the answer and then the end, as a shutdown would. Anything after the
    // request (in the parser's buffer, read while held, unread in the socket) says the client
    // may send more: it lingers. A request the client pipelines in a later write may still find
    // the socket closed, and the reset cut the answer before it; browsers do not pipeline.
    int waiting = 0;
    if (read_whole_ && buffer_.size() == 0 && sent_while_held_ == 0 &&
        ::ioctl(Descriptor(), FIONREAD, &waiting) == 0 && waiting == 0) {
      return CloseSocket();
    }
    Linger();
  }
}

template <class Stream>
void Connection<Stream>::Linger() {
  error_code ignored;
  Lowest().socket().shutdown(tcp::socket::shutdown_send, ignored);
  Drain(std::make_shared<std::array<char, 16 * 1024>>());
}

// One scratch buffer for all that is dropped, however much it is. Each read waits for the quiet
// time at most, and none past the linger's end; the connection goes with the last.
template <class Stream>
void Connection<Stream>::Drain(std::shared_ptr<std::array<char, 16 * 1024>> scratch) {
  if (drained_ >= Limits().linger_bytes) return;
  Lowest().expires_at(
      std::min(std::chrono::steady_clock::now() + Limits().linger_quiet, linger_end_));
  auto& into = *scratch;
  Lowest().async_read_some(net::buffer(into),
                           [self = this->shared_from_this(), scratch = std::move(scratch)](
                               const error_code& ec, std::size_t got) mutable {
                             if (ec) return;
                             self->drained_ += got;
                             self->Drain(std::move(scratch));
                           });
}

}  // namespace platform::http_server_detail
