#include "platform/http_server/turned_away.h"

#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>

#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <optional>
#include <string>
#include <string_view>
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

// The bytes a turned-away client sent first that are looked at: a browser's request head or a
// TLS hello fits.
constexpr std::size_t kLooked = 8 * 1024;

bool ContainsIgnoringCase(std::string_view text, std::string_view lower) {
  return std::search(text.begin(), text.end(), lower.begin(), lower.end(), [](char a, char b) {
           return std::tolower(static_cast<unsigned char>(a)) == b;
         }) != text.end();
}

// Whether `bytes`, all the client sent before it was turned away, are all it sends before it is
// answered: over HTTP one whole request head announcing no body (a field that could announce one,
// wherever it appears, counts as one); over HTTPS one record holding one whole ClientHello (no
// early data follows: the server allows none).
bool SentWhole(std::string_view bytes, bool http) {
  if (http) {
    const std::size_t head_end = bytes.find("\r\n\r\n");
    return head_end != std::string_view::npos && head_end + 4 == bytes.size() &&
           !ContainsIgnoringCase(bytes, "content-length") &&
           !ContainsIgnoringCase(bytes, "transfer-encoding");
  }
  if (bytes.size() < 9) return false;
  const auto at = [&](std::size_t i) { return std::size_t{static_cast<unsigned char>(bytes[i])}; };
  const std::size_t record = at(3) << 8 | at(4);
  const std::size_t hello = at(6) << 16 | at(7) << 8 | at(8);
  return at(0) == 22 && at(5) == 1 && bytes.size() == 5 + record && record == 4 + hello;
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

  // From any thread: each on its strand. Its client sees the server's end from Start on.
  void Start() {
    boost::asio::post(socket_.get_executor(), [self = shared_from_this()] {
      if (self->closed_) return;
      error_code ignored;
      self->socket_.shutdown(tcp::socket::shutdown_send, ignored);
      self->Next();
    });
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
  // Under the port's mutex: its place among its address's drains, while it has one.
  std::optional<Place> place_;
};

TurnedAway::TurnedAway(boost::asio::io_context& context, Limits limits)
    : context_(context), limits_(limits) {}

void TurnedAway::End(UniqueFd socket, tcp protocol, const std::string& address) {
  if (limits_.answers) {
    const std::string answer = TurnedAwayAnswer(limits_.settle_time);
    ::send(socket.Get(), answer.data(), answer.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
  }
  // What the client has sent goes, its first bytes looked at.
  std::array<char, kLooked> first;
  const ssize_t got = ::recv(socket.Get(), first.data(), first.size(), MSG_DONTWAIT);
  const bool none_yet = got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR);
  const std::string_view sent(first.data(), got > 0 ? static_cast<std::size_t>(got) : 0);
  const auto more = got > 0 || none_yet ? DropWhatIsThere(socket.Get()) : std::nullopt;
  // A client that has ended its side and whose bytes are all dropped leaves nothing a close
  // could reset; nor does one that has sent all it sends before it is answered.
  if (!more) {
    ::shutdown(socket.Get(), SHUT_WR);
    return;
  }
  if (*more == 0 && SentWhole(sent, limits_.answers)) return;
  tcp::socket drained(boost::asio::make_strand(context_));
  error_code ec;
  drained.assign(protocol, socket.Get(), ec);
  if (ec) return;
  socket.Release();
  const auto drain =
      std::make_shared<Drain>(shared_from_this(), std::move(drained), sent.size() + *more);
  // Given no place, it is closed here.
  if (Join(address, drain)) drain->Start();
}

bool TurnedAway::Join(const std::string& address, const std::shared_ptr<Drain>& drain) {
  std::shared_ptr<Drain> closing;
  {
    const std::lock_guard lock(mutex_);
    const auto [at, added] = held_.try_emplace(address);
    Held& own = at->second;
    if (added) own.address = address;
    const std::size_t was = own.draining.size();
    drain->place_ = Place{&own, own.draining.insert(own.draining.end(), drain)};
    ++draining_;
    Recount(own, was);
    if (draining_ > kTurnedAwayDraining) {
      // Counted with the newcomer, its own address is first among those holding the most.
      Held& gives = own.draining.size() == most_ ? own : *holding_[most_].front();
      const auto& oldest = gives.draining.front();
      closing = oldest.lock();
      if (closing) {
        Remove(*closing);
      } else {
        // Only once the loop has dropped its waits.
        const std::size_t had = gives.draining.size();
        gives.draining.pop_front();
        --draining_;
        Recount(gives, had);
      }
    }
  }
  if (closing == drain) return false;
  if (closing) closing->CloseSoon();
  return true;
}

void TurnedAway::Heard(Drain& drain) {
  const std::lock_guard lock(mutex_);
  if (!drain.place_) return;
  Draining& draining = drain.place_->held->draining;
  draining.splice(draining.end(), draining, drain.place_->at);
}

void TurnedAway::Left(Drain& drain) {
  const std::lock_guard lock(mutex_);
  Remove(drain);
}

void TurnedAway::Remove(Drain& drain) {
  if (!drain.place_) return;
  Held& held = *drain.place_->held;
  const std::size_t was = held.draining.size();
  held.draining.erase(drain.place_->at);
  drain.place_.reset();
  --draining_;
  Recount(held, was);
}

void TurnedAway::Recount(Held& held, std::size_t was) {
  const std::size_t now = held.draining.size();
  if (was == 0) {
    held.among = holding_[now].insert(holding_[now].end(), &held);
  } else if (now > 0) {
    holding_[now].splice(holding_[now].end(), holding_[was], held.among);
  } else {
    holding_[was].erase(held.among);
  }
  if (now > most_) {
    most_ = now;
  } else if (was == most_ && holding_[was].empty()) {
    most_ = now;  // counts change by one
  }
  if (now == 0) {
    const auto address = held.address;  // not the key of the entry erased
    held_.erase(address);
  }
}

}  // namespace platform::http_server_detail
