// An IPv4 UDP socket of the daemon loop: sends datagrams (broadcasts included) and hands every
// datagram it receives to DataAvailable, one at a time and in arrival order.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace platform {

class EventLoop;

struct Datagram {
  std::string address;  // sender, dotted IPv4 text
  int port = 0;
  std::string data;
};

// One datagram of a batch for UdpSocket::SendEach.
struct OutgoingDatagram {
  std::string_view address;  // dotted IPv4 text
  int port = 0;
  std::string_view bytes;
};

class UdpSocket {
 public:
  explicit UdpSocket(EventLoop& loop);
  ~UdpSocket();
  UdpSocket(const UdpSocket&) = delete;
  UdpSocket& operator=(const UdpSocket&) = delete;

  // Runs on the loop under the module lock for each datagram received; an error it raises is
  // swallowed and receiving goes on. The next datagram is handled after this one returns.
  std::function<void(const Datagram&)> DataAvailable;

  // Binds to `port` on every local address (0: any free port), closing an earlier binding first.
  // Returns false when the port cannot be had.
  bool Bind(int port = 0);
  bool IsBound() const;
  // The bound local port, 0 when not bound.
  int Port() const;
  // Sends one datagram to `address` (dotted IPv4 text), binding to any free port first when not
  // bound. Returns false on any failure; never throws.
  bool Send(const std::string& address, int port, const std::string& bytes);
  // Sends each datagram in order, as Send would one by one, in as few system calls as it can; one
  // that fails is skipped. Returns how many went out.
  std::size_t SendEach(std::span<const OutgoingDatagram> datagrams);
  void Close();

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace platform
