#include "platform/http_server/turned_away.h"

#include <boost/asio/post.hpp>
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
// quiet time and its end, whichever comes first. Every end goes through Close, on the strand.
class TurnedAway::Drain : public std::enable_shared_from_this<Drain> {
 public:
  Drain(std::shared_ptr<TurnedAway> port, tcp::socket socket, std::size_t dropped)
      : port_(std::move(port)),
        socket_(std::move(socket)),
        timer_(socket_.get_executor()),
        end_(std::chrono::steady_clock::now() + port_->limits_.time),
        dropped_(dropped) {}

  // From any thread: each on its strand.
  void Start() {
    boost::asio::post(socket_.get_executor(), [self = shared_from_this()] { self->Next(); });
  }
  void CloseSoon() {
    boost::asio::post(socket_.get_executor(), [self = shared_from_this()] { self->Close(); });
  }

 private:
  friend class TurnedAway;

  void Next() {
    if (closed_) return;
    timer_.expires_at(std::min(std::chrono::steady_clock::now() + port_->limits_.quiet, end_));
    timer_.async_wait([self = shared_from_this()](const error_code& ec) {
      if (!ec) self->Close();
    });
    socket_.async_wait(tcp::socket::wait_read,
                       [self = shared_from_this()](const error_code& ec) { self->OnBytes(ec); });
  }

  void OnBytes(const error_code& ec) {
    if (ec) return Close();
    // Before its bytes go: whoever sees them gone sees it heard.
    port_->Heard(*this);
    const auto dropped = DropWhatIsThere(socket_.native_handle());
    if (!dropped) return Close();
    dropped_ += *dropped;
    if (dropped_ >= port_->limits_.bytes) return Close();
    Next();
  }

  void Close() {
    if (closed_) return;
    closed_ = true;
    port_->Left(*this);
    timer_.cancel();
    error_code ignored;
    socket_.close(ignored);
  }

  const std::shared_ptr<TurnedAway> port_;
  tcp::socket socket_;
  boost::asio::steady_timer timer_;
  const std::chrono::steady_clock::time_point end_;
  std::size_t dropped_;
  bool closed_ = false;
  // Under the port's mutex: its place among those draining, while it has one.
  std::optional<Draining::iterator> place_;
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
  tcp::socket drained(boost::asio::make_strand(context_));
  error_code ec;
  drained.assign(protocol, socket.Get(), ec);
  if (ec) return;
  socket.Release();
  const auto drain = std::make_shared<Drain>(shared_from_this(), std::move(drained), *dropped);
  Join(drain);
  drain->Start();
}

void TurnedAway::Join(const std::shared_ptr<Drain>& drain) {
  std::shared_ptr<Drain> quietest;
  {
    const std::lock_guard lock(mutex_);
    if (draining_.size() >= kTurnedAwayDraining) {
      quietest = draining_.front().lock();
      draining_.pop_front();
      // Null only once the loop has dropped its waits.
      if (quietest) quietest->place_.reset();
    }
    drain->place_ = draining_.insert(draining_.end(), drain);
  }
  if (quietest) quietest->CloseSoon();
}

void TurnedAway::Heard(Drain& drain) {
  const std::lock_guard lock(mutex_);
  if (drain.place_) draining_.splice(draining_.end(), draining_, *drain.place_);
}

void TurnedAway::Left(Drain& drain) {
  const std::lock_guard lock(mutex_);
  if (drain.place_) draining_.erase(*drain.place_);
  drain.place_.reset();
}

}  // namespace platform::http_server_detail
