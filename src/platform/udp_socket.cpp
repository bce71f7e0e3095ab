#include "platform/udp_socket.h"

#include <boost/asio/ip/udp.hpp>

#include <array>
#include <mutex>

#include "platform/event_loop.h"

namespace platform {

// Shared with the pending receive, so that a receive that completes after the UdpSocket is gone
// finds the state and does nothing.
struct UdpSocket::State : std::enable_shared_from_this<UdpSocket::State> {
  explicit State(boost::asio::io_context& context) : socket(context) {}

  mutable std::mutex mutex;
  boost::asio::ip::udp::socket socket;
  int port = 0;
  unsigned generation = 0;  // bumped by every bind and close; a receive of an older one is stale
  std::array<char, 65536> buffer{};
  boost::asio::ip::udp::endpoint sender;
  std::function<void(const Datagram&)>* handler = nullptr;

  // Caller holds `mutex`.
  bool Bind(int wanted) {
    CloseSocket();
    if (wanted < 0 || wanted > 65535) return false;
    boost::system::error_code ec;
    socket.open(boost::asio::ip::udp::v4(), ec);
    if (!ec) socket.set_option(boost::asio::socket_base::reuse_address(true), ec);
    if (!ec) socket.set_option(boost::asio::socket_base::broadcast(true), ec);
    if (!ec) {
      socket.bind({boost::asio::ip::address_v4::any(), static_cast<unsigned short>(wanted)}, ec);
    }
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
      if (armed != generation || ec == boost::asio::error::operation_aborted) return;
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
        run(datagram);
      });
    }
    std::lock_guard<std::mutex> guard(mutex);
    if (armed == generation) Receive(armed);
  }
};

UdpSocket::UdpSocket(EventLoop& loop) : state_(std::make_shared<State>(loop.Context())) {
  state_->handler = &DataAvailable;
}

UdpSocket::~UdpSocket() {
  std::lock_guard<std::mutex> guard(state_->mutex);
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

void UdpSocket::Close() {
  std::lock_guard<std::mutex> guard(state_->mutex);
  state_->CloseSocket();
}

}  // namespace platform
