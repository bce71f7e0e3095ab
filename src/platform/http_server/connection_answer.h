// A connection's answer: written at the client's pace, then the connection ended
// (connection_end.h). Internal to the HTTP server: compiled for each stream apart from the
// request (plain_answer.cpp, tls_answer.cpp).
#pragma once

#include <boost/asio/buffer.hpp>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "platform/http_server/bodies.h"
#include "platform/http_server/connection.h"
#include "platform/http_server/connection_end.h"
#include "platform/http_server/socket_now.h"
#include "platform/http_server/tcp_progress.h"
#include "platform/ignoring_case.h"

namespace platform::http_server_detail {

template <class Stream>
template <class Body>
void Connection<Stream>::Fill(http::response<Body>& out) {
  out.version(version_);
  out.result(static_cast<unsigned>(response_.status));
  for (const auto& [name, value] : response_.Headers()) {
    // Written by the server itself: every connection is closed after its answer.
    if (EqualsIgnoringCase(name, "Connection") || EqualsIgnoringCase(name, "Content-Length") ||
        EqualsIgnoringCase(name, "Transfer-Encoding")) {
      continue;
    }
    out.set(name, value);
  }
  for (const HttpCookie& cookie : response_.Cookies()) {
    out.insert(http::field::set_cookie, SetCookieHeaderValue(cookie));
  }
  // No page may be shown in another site's frame, where a login form could be overlaid.
  if (StartsWithIgnoringCase(response_.Header("Content-Type"), "text/html")) {
    out.set(http::field::x_frame_options, "DENY");
    out.insert("Content-Security-Policy", "frame-ancestors 'none'");
  }
  out.keep_alive(false);
}

template <class Stream>
void Connection<Stream>::Send() {
  if (closed_) return;
  StopBodyClock();
  // The answer's pace is timed on the holds' timer: a late wake of a hold must not cancel it.
  ++hold_generation_;
  // Sent again once the close watch's read has ended.
  if (StopWatchingForClose()) return;
  // The request is done with: its body's memory and files go back before the answer is written.
  request_ = HttpServerRequest();
  parser_.reset();
  upload_.reset();
  memory_.GiveBack();
  auto file = response_.TakeFile();
  if (head_only_) {
    auto out = std::make_shared<http::response<http::empty_body>>();
    Fill(*out);
    out->content_length(file ? file->size : response_.BodySize());
    return Write(std::move(out));
  }
  if (file && file->size > 0) {
    auto out = std::make_shared<http::response<SharedFileBody>>();
    Fill(*out);
    // Unshared, for comparison in the benchmarks: the answer's own descriptor.
    out->body().file = Limits().guard_descriptors
                           ? server_->files.Share(std::move(file->fd))
                           : std::make_shared<const UniqueFd>(std::move(file->fd));
    out->body().size = file->size;
    if (out->body().file) {
      out->prepare_payload();
      return Write(std::move(out));
    }
    response_.FailWithServerError();
  }
  auto out = std::make_shared<http::response<PiecesBody>>();
  Fill(*out);
  out->body() = response_.TakeBody();
  out->prepare_payload();
  Write(std::move(out));
}

// Writes in steps for as long as the client keeps taking the answer (see
// HttpServerLimits::write_window).
template <class Stream>
template <class Message>
void Connection<Stream>::Write(std::shared_ptr<Message> message) {
  answering_ = true;
  using Serializer = http::serializer<false, typename Message::body_type>;
  auto serializer = std::make_shared<Serializer>(*message);
  if constexpr (!kSecure) {
    // What the socket takes at once is written here, without a wait and its timer; most
    // answers end here.
    SocketNow now(Descriptor());
    error_code ec;
    while (!ec && !serializer->is_done()) http::write_some(now, *serializer, ec);
    if (!ec) return Finish();
    if (ec != net::error::would_block) return;
  }
  WriteStep(std::move(message), std::move(serializer));
}

template <class Stream>
template <class Message, class Serializer>
void Connection<Stream>::WriteStep(std::shared_ptr<Message> message,
                                   std::shared_ptr<Serializer> serializer) {
  if (!timing_write_) StartWriteClock();
  error_code ec;
  std::vector<net::const_buffer> next;
  bool given = false;
  serializer->next(ec, [&](error_code& visited, const auto& buffers) {
    visited = {};
    given = true;
    for (const auto buffer : beast::buffers_range_ref(buffers)) next.push_back(buffer);
  });
  if (ec) return End();
  if (!given) return Finish();
  WriteBuffers(std::move(next), [message, serializer](Connection& c, std::size_t written) {
    serializer->consume(written);
    if (serializer->is_done()) return c.Finish();
    c.WriteStep(message, serializer);
  });
}

// Every kind of body goes out through this one write of plain buffers, so that the stream's
// write is compiled once for each stream, not once for each body as well.
template <class Stream>
void Connection<Stream>::WriteBuffers(std::vector<net::const_buffer> buffers,
                                      std::function<void(Connection&, std::size_t)> written) {
  writing_ = std::move(buffers);
  written_ = std::move(written);
  Lowest().expires_never();
  Joined().async_write_some(writing_,
                            Completion("Writing an HTTP answer",
                                       [](Connection& c, const error_code& ec, std::size_t bytes) {
                                         // A reset, or the socket closed: the pace's timer must not
                                         // keep it.
                                         if (ec) return c.End();
                                         const auto step = std::move(c.written_);
                                         step(c, bytes);
                                       }));
}

template <class Stream>
void Connection<Stream>::StartWriteClock() {
  timing_write_ = true;
  pace_.Start(std::chrono::steady_clock::now(), BytesAcknowledged(Descriptor()));
  AwaitPaceCheck();
}

template <class Stream>
void Connection<Stream>::AwaitPaceCheck() {
  timer_.expires_after(pace_.CheckEvery());
  timer_.async_wait(Completion("Timing an HTTP answer", [](Connection& c, const error_code& ec) {
    if (!ec && c.timing_write_) c.OnPaceCheck();
  }));
}

// A client that fell too far behind its answer's pace is dropped; the write under way then ends
// on the closed socket.
template <class Stream>
void Connection<Stream>::OnPaceCheck() {
  if (!pace_.KeepsUp(std::chrono::steady_clock::now(), BytesAcknowledged(Descriptor()))) {
    return End();
  }
  AwaitPaceCheck();
}

}  // namespace platform::http_server_detail
