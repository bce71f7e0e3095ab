#include "platform/http_server/turned_away.h"

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>

#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <string>
#include <utility>

#include "platform/http_server/http_server.h"

namespace platform::http_server_detail {
namespace {

std::string TurnedAwayAnswer(std::chrono::milliseconds settle_time) {
  const auto seconds = std::max<std::chrono::seconds::rep>(
      1, std::chrono::ceil<std::chrono::seconds>(settle_time).count());
  return "HTTP/1.1 503 Service Unavailable\r\nRetry-After: " + std::to_string(seconds) +
         "\r\nConnection: close\r\nContent-Length: 0\r\n\r\n";
}

// Drops what the client has sent so far, without copying it (MSG_TRUNC): the bytes dropped, or
// nullopt once the client has ended its side or the connection has failed.
std::optional<std::size_t> DropWhatIsThere(int socket) {
  std::size_t dropped = 0;
  for (;;) {
    const ssize_t got = ::recv(socket, nullptr, 1 << 20, MSG_DONTWAIT | MSG_TRUNC);
    if (got > 0) {
      dropped += static_cast<std::size_t>(got);
      continue;
    }
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return dropped;
    if (got < 0 && errno == EINTR) continue;
    return std::nullopt;
  }
}

}  // namespace

// Drains one connection on a strand of its own: a wait for its next bytes and the timer of its
// quiet time and its end, whichever comes first.
class TurnedAway::Drain : public std::enable_shared_from_this<Drain> {
 public:
  Drain(std::shared_ptr<TurnedAway> port, tcp::socket socket, std::size_t dropped)
      : port_(std::move(port)),
        socket_(std::move(socket)),
        timer_(socket_.get_executor()),
        end_(std::chrono::steady_clock::now() + port_->limits_.time),
        dropped_(dropped) {}
  ~Drain() { --port_->draining_; }

  void Next() {
    timer_.expires_at(std::min(std::chrono::steady_clock::now() + port_->limits_.quiet, end_));
    timer_.async_wait([self = shared_from_this()](const error_code& ec) {
      if (!ec) self->Close();
    });
    socket_.async_wait(tcp::socket::wait_read,
                       [self = shared_from_this()](const error_code& ec) { self->OnBytes(ec); });
  }

 private:
  void OnBytes(const error_code& ec) {
    if (ec) return Close();
    const auto dropped = DropWhatIsThere(socket_.native_handle());
    if (!dropped) return Close();
    dropped_ += *dropped;
    if (dropped_ >= port_->limits_.bytes) return Close();
    Next();
  }

  void Close() {
    timer_.cancel();
    error_code ignored;
    socket_.close(ignored);
  }

  const std::shared_ptr<TurnedAway> port_;
  tcp::socket socket_;
  boost::asio::steady_timer timer_;
  const std::chrono::steady_clock::time_point end_;
  std::size_t dropped_;
};

TurnedAway::TurnedAway(boost::asio::io_context& context, Limits limits)
    : context_(context), limits_(limits) {}

void TurnedAway::End(UniqueFd socket, tcp protocol) {
  if (limits_.answers) {
    const std::string answer = TurnedAwayAnswer(limits_.settle_time);
    ::send(socket.Get(), answer.data(), answer.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
  }
  const auto dropped = DropWhatIsThere(socket.Get());
  ::shutdown(socket.Get(), SHUT_WR);
  // A client that has ended its side and whose bytes are all dropped leaves nothing a close
  // could reset.
  if (!dropped) return;
  std::size_t draining = draining_.load();
  do {
    if (draining >= kTurnedAwayDraining) return;
  } while (!draining_.compare_exchange_weak(draining, draining + 1));
  tcp::socket drained(boost::asio::make_strand(context_));
  error_code ec;
  drained.assign(protocol, socket.Get(), ec);
  if (ec) {
    --draining_;
    return;
  }
  socket.Release();
  std::make_shared<Drain>(shared_from_this(), std::move(drained), *dropped)->Next();
}

}  // namespace platform::http_server_detail
