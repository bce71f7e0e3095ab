/*
 * Sends IPv4 datagrams directly from the calling thread and receives them through a chain of
 * asynchronous waits. Binding arms the first wait; each completion copies the datagram out, runs
 * the owner's handler through RunHandler, and only then arms the next wait. The shared state
 * outlives the owner for as long as a wait is pending. Its mutex guards the socket, and a
 * generation number tells completions of an earlier binding from current ones. Sending on an
 * unbound socket binds it first, which starts receiving too.
 */
#include "platform/udp_socket.h"

#include <netinet/in.h>
#include <sys/socket.h>

#include <boost/asio/ip/udp.hpp>

#include <array>
#include <cerrno>
#include <cstdint>
#include <mutex>
#include <vector>

#include "platform/event_loop.h"

namespace platform {

// Shared with the pending receive, so that a receive that completes after the UdpSocket is gone
// finds the state and does nothing.
struct UdpSocket::State : std::enable_shared_from_this<UdpSocket::State> {
  explicit State(boost::asio::io_context& context) : socket(context) {}

  mutable std::mutex mutex;
  boost::asio::ip::udp::socket socket;
  // The bound local port; 0 doubles as the mark for "not bound".
  int port = 0;
  unsigned generation = 0;  // bumped by every bind and close; a receive of an older one is stale
  // Larger than the longest UDP payload IPv4 can carry (65507 bytes), so a datagram is never cut
  // short.
  std::array<char, 65536> buffer{};
  boost::asio::ip::udp::endpoint sender;
  std::function<void(const Datagram&)>* handler = nullptr;

  // Caller holds `mutex`.
  bool Bind(int wanted) {
    // Closing comes before the range check, so a refused port also ends the earlier binding. It
    // also bumps the generation, which makes the old receive stale before the new one is armed
    // below.
    CloseSocket();
    if (wanted < 0 || wanted > 65535) return false;
    boost::system::error_code ec;
    socket.open(boost::asio::ip::udp::v4(), ec);
    if (!ec) socket.set_option(boost::asio::socket_base::reuse_address(true), ec);
    if (!ec) socket.set_option(boost::asio::socket_base::broadcast(true), ec);
    if (!ec) {
      socket.bind({boost::asio::ip::address_v4::any(), static_cast<unsigned short>(wanted)}, ec);
    }
    // Read back from the socket, because for a wanted port of 0 the system has picked the number.
    if (!ec) port = socket.local_endpoint(ec).port();
    if (ec) {
      CloseSocket();
      return false;
    }
    Receive(generation);
    return true;
  }

  // Caller holds `mutex`.
  void CloseSocket() {
    ++generation;
    port = 0;
    boost::system::error_code ignored;
    socket.close(ignored);
  }

  // Caller holds `mutex`.
  void Receive(unsigned armed) {
    socket.async_receive_from(
        boost::asio::buffer(buffer), sender,
        [self = shared_from_this(), armed](const boost::system::error_code& ec, std::size_t size) {
          self->Received(armed, ec, size);
        });
  }

  void Received(unsigned armed, const boost::system::error_code& ec, std::size_t size) {
    Datagram datagram;
    std::function<void(const Datagram&)> run;
    {
      std::lock_guard<std::mutex> guard(mutex);
      // After a rebind, buffer and sender belong to the new binding's receive, so a stale
      // completion must leave before it touches them.
      if (armed != generation || ec == boost::asio::error::operation_aborted) return;
      // On any other error run stays empty: nothing is delivered, but receiving is armed again at
      // the end.
      if (!ec && handler != nullptr) {
        datagram = {sender.address().to_string(), sender.port(), std::string(buffer.data(), size)};
        run = *handler;
      }
    }
    // The handler runs under the module lock, and so may its socket's owner close or destroy the
    // socket meanwhile (stopping the status forwarder does): a datagram of a closed socket is
    // dropped once the lock is held, never handed to an owner that is gone.
    if (run) {
      RunHandler([&] {
        {
          std::lock_guard<std::mutex> guard(mutex);
          if (armed != generation || handler == nullptr) return;
        }
        // The state's mutex is free here. It is not recursive, so a handler that calls Send or
        // Close on this same socket would otherwise deadlock.
        run(datagram);
      });
    }
    // Arming only after the handler has returned keeps datagrams in order and lets one buffer
    // serve them all. If the handler closed or rebound the socket, the generation differs and this
    // chain ends.
    std::lock_guard<std::mutex> guard(mutex);
    if (armed == generation) Receive(armed);
  }
};

UdpSocket::UdpSocket(EventLoop& loop) : state_(std::make_shared<State>(loop.Context())) {
  state_->handler = &DataAvailable;
}

UdpSocket::~UdpSocket() {
  std::lock_guard<std::mutex> guard(state_->mutex);
  // The pointer leads into the UdpSocket being destroyed, so it is cleared under the mutex before
  // a late completion can follow it.
  state_->handler = nullptr;
  state_->CloseSocket();
}

bool UdpSocket::Bind(int port) {
  std::lock_guard<std::mutex> guard(state_->mutex);
  return state_->Bind(port);
}

bool UdpSocket::IsBound() const {
  std::lock_guard<std::mutex> guard(state_->mutex);
  return state_->port != 0;
}

int UdpSocket::Port() const {
  std::lock_guard<std::mutex> guard(state_->mutex);
  return state_->port;
}

bool UdpSocket::Send(const std::string& address, int port, const std::string& bytes) {
  boost::system::error_code ec;
  const auto target = boost::asio::ip::make_address_v4(address, ec);
  if (ec || port <= 0 || port > 65535) return false;
  std::lock_guard<std::mutex> guard(state_->mutex);
  if (state_->port == 0 && !state_->Bind(0)) return false;
  const std::size_t sent = state_->socket.send_to(
      boost::asio::buffer(bytes), {target, static_cast<unsigned short>(port)}, 0, ec);
  return !ec && sent == bytes.size();
}

std::size_t UdpSocket::SendEach(std::span<const OutgoingDatagram> datagrams) {
  struct Target {
    sockaddr_in address{};
    iovec bytes{};
  };
  std::vector<Target> targets;
  targets.reserve(datagrams.size());
  for (const OutgoingDatagram& datagram : datagrams) {
    boost::system::error_code ec;
    const auto address = boost::asio::ip::make_address_v4(datagram.address, ec);
    if (ec || datagram.port <= 0 || datagram.port > 65535) continue;
    Target& target = targets.emplace_back();
    target.address.sin_family = AF_INET;
    target.address.sin_port = htons(static_cast<std::uint16_t>(datagram.port));
    target.address.sin_addr.s_addr = htonl(address.to_uint());
    target.bytes = {const_cast<char*>(datagram.bytes.data()), datagram.bytes.size()};
  }
  // The headers point into targets, so they are filled only once that vector has stopped growing.
  std::vector<mmsghdr> messages(targets.size());
  for (std::size_t i = 0; i < targets.size(); ++i) {
    messages[i].msg_hdr.msg_name = &targets[i].address;
    messages[i].msg_hdr.msg_namelen = sizeof targets[i].address;
    messages[i].msg_hdr.msg_iov = &targets[i].bytes;
    messages[i].msg_hdr.msg_iovlen = 1;
  }
  std::lock_guard<std::mutex> guard(state_->mutex);
  if (state_->port == 0 && !state_->Bind(0)) return 0;
  std::size_t sent = 0;
  for (std::size_t next = 0; next < messages.size();) {
    // One call may take fewer messages than offered: with 5 waiting and a result of 3, next moves
    // to 3 and the following call begins with the fourth. An error is reported only when the first
    // message offered fails, so it belongs to targets[next].
    const int n = ::sendmmsg(state_->socket.native_handle(), &messages[next],
                             static_cast<unsigned>(messages.size() - next), MSG_DONTWAIT);
    if (n > 0) {
      for (int i = 0; i < n; ++i)
        sent += messages[next + i].msg_len == targets[next + i].bytes.iov_len;
      next += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    // A full send buffer waits as Send does; any other failure loses that datagram only.
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      const Target& target = targets[next];
      boost::system::error_code ec;
      const boost::asio::ip::udp::endpoint to(
          boost::asio::ip::address_v4(ntohl(target.address.sin_addr.s_addr)),
          ntohs(target.address.sin_port));
      const std::size_t size = state_->socket.send_to(
          boost::asio::buffer(target.bytes.iov_base, target.bytes.iov_len), to, 0, ec);
      sent += !ec && size == target.bytes.iov_len;
    }
    ++next;
  }
  return sent;
}

void UdpSocket::Close() {
  std::lock_guard<std::mutex> guard(state_->mutex);
  state_->CloseSocket();
}

}  // namespace platform
