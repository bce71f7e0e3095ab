/*
 * Exercises the UDP socket against plain peer sockets living in a separate LAN network namespace,
 * so datagrams really cross an interface. The socket's handler runs on the event loop's thread
 * with the module lock held and appends to a shared list, which the test thread reads through a
 * wait under the same lock. Peers work synchronously with a receive timeout, so a lost datagram
 * fails a test instead of hanging it. The last test checks the address lookup that the others rely
 * on for the broadcast target.
 */
#include "platform/udp_socket.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <stdexcept>
#include <thread>
#include <vector>

#include "platform/event_loop.h"
#include "platform/module_lock.h"
#include "platform/net_interfaces.h"
#include "support/lan.h"

namespace platform {
namespace {

using namespace std::chrono_literals;

// A plain socket in the LAN namespace, bound to `address`:`port`.
class LanPeer {
 public:
  LanPeer(const std::string& address, int port) {
    testsupport::InLan([&] {
      // A socket stays in the network namespace it was created in. Only creation and bind
      // therefore need to run inside InLan; later sends and receives on this descriptor go through
      // the LAN from whichever thread calls them.
      fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
      const int on = 1;
      ::setsockopt(fd_, SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
      // Two seconds bounds each receive; when it runs out, recvfrom returns -1 and Receive yields
      // no datagram.
      const timeval limit{2, 0};
      ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
      const sockaddr_in local = Endpoint(address, port);
      if (::bind(fd_, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
        throw std::runtime_error("peer bind failed");
      }
    });
  }
  ~LanPeer() { ::close(fd_); }

  void SendTo(const std::string& address, int port, const std::string& data) const {
    const sockaddr_in target = Endpoint(address, port);
    // ASSERT_EQ returns from SendTo only, so the calling test goes on after a failed send, with
    // the failure recorded.
    ASSERT_EQ(::sendto(fd_, data.data(), data.size(), 0, reinterpret_cast<const sockaddr*>(&target),
                       sizeof target),
              static_cast<ssize_t>(data.size()));
  }

  std::optional<Datagram> Receive() const {
    char buffer[2048];
    sockaddr_in from{};
    socklen_t length = sizeof from;
    const ssize_t size =
        ::recvfrom(fd_, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &length);
    // Zero is a valid size here, since UDP can carry an empty datagram; only a negative result
    // means a timeout or an error.
    if (size < 0) return std::nullopt;
    char text[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &from.sin_addr, text, sizeof text);
    // The explicit size keeps NUL bytes in the payload, and ntohs brings the port back to host
    // order so that it compares with plain numbers.
    return Datagram{text, ntohs(from.sin_port), std::string(buffer, size)};
  }

 private:
  static sockaddr_in Endpoint(const std::string& address, int port) {
    sockaddr_in endpoint{};
    endpoint.sin_family = AF_INET;
    endpoint.sin_port = htons(static_cast<uint16_t>(port));
    ::inet_pton(AF_INET, address.c_str(), &endpoint.sin_addr);
    return endpoint;
  }

  int fd_ = -1;
};

// The socket is constructed on loop_, so loop_ has to be declared before it and is destroyed after
// it. Tests that need another handler replace DataAvailable before they bind.
class UdpSocketTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(testsupport::HasLan());
    loop_.Start();
    socket_.DataAvailable = [this](const Datagram& datagram) {
      EXPECT_TRUE(ModuleLock::HeldByThisThread());
      received_.push_back(datagram);
    };
  }

  // Waits until `count` datagrams have been handled and returns them all.
  std::vector<Datagram> Received(std::size_t count, std::chrono::milliseconds limit = 2000ms) {
    // The handler needs this same lock to append, so the count can only grow because WaitUntil
    // lets go of the lock while it waits. On a timeout the shorter list is returned, which is why
    // callers check the size before indexing.
    ModuleLock lock;
    WaitUntil([&] { return received_.size() >= count; }, limit);
    return received_;
  }

  EventLoop loop_;
  UdpSocket socket_{loop_};
  std::vector<Datagram> received_;  // guarded by the module lock
};

TEST_F(UdpSocketTest, BroadcastReachesLanPeerAndItsAnswerComesBackToTheHandler) {
  // The wildcard address matters: on Linux a socket bound to one unicast address does not receive
  // broadcasts.
  LanPeer listener("0.0.0.0", 47000);
  // The answer comes from a different port than the one the broadcast went to, so the socket must
  // accept datagrams from a sender it has not addressed.
  LanPeer answerer(testsupport::LanIps().at(0), 47001);
  EXPECT_FALSE(socket_.IsBound());

  ASSERT_TRUE(socket_.Send(LocalBroadcastAddress(), 47000, "X"));
  ASSERT_TRUE(socket_.IsBound()) << "the first send binds the socket";
  const int port = socket_.Port();
  ASSERT_GT(port, 0);

  const auto request = listener.Receive();
  ASSERT_TRUE(request);
  EXPECT_EQ(request->data, "X");
  EXPECT_EQ(request->address, testsupport::SelfIp());
  EXPECT_EQ(request->port, port);

  // The length is spelled out because building from the literal alone would stop at the NUL and
  // keep 2 of the 5 bytes.
  const std::string reply("\xfe\x33\x00\x01\xff", 5);  // binary, with a NUL inside
  answerer.SendTo(request->address, request->port, reply);
  const auto got = Received(1);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].address, "10.77.0.2");
  EXPECT_EQ(got[0].port, 47001);
  EXPECT_EQ(got[0].data, reply);
  EXPECT_EQ(socket_.Port(), port) << "later sends keep the port";
}

TEST_F(UdpSocketTest, HandlerErrorDoesNotStopLaterDatagrams) {
  // The datagram is recorded before the throw, so three entries prove that the receive was armed
  // again after each error.
  socket_.DataAvailable = [this](const Datagram& datagram) {
    received_.push_back(datagram);
    throw std::runtime_error("contained");
  };
  ASSERT_TRUE(socket_.Bind());
  LanPeer peer(testsupport::LanIps().at(1), 47002);
  // All three leave one peer socket for one port, so the order of arrival can be checked as well
  // as the count.
  for (const char* data : {"1", "2", "3"}) peer.SendTo(testsupport::SelfIp(), socket_.Port(), data);
  const auto got = Received(3);
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0].data, "1");
  EXPECT_EQ(got[2].data, "3");
  EXPECT_EQ(got[2].address, "10.77.0.3");
}

TEST_F(UdpSocketTest, BindCloseAndRebindToAFixedPort) {
  ASSERT_TRUE(socket_.Bind(0));
  EXPECT_GT(socket_.Port(), 0);
  ASSERT_TRUE(socket_.Bind(6060)) << "binding again replaces the earlier binding";
  EXPECT_EQ(socket_.Port(), 6060);
  // 70000 is above the highest port, 65535. The failed call still drops the working binding to
  // 6060, so a caller is left unbound rather than on the old port.
  EXPECT_FALSE(socket_.Bind(70000));
  EXPECT_FALSE(socket_.IsBound());

  LanPeer peer(testsupport::LanIps().at(0), 47003);
  ASSERT_TRUE(socket_.Bind(6060));
  peer.SendTo(testsupport::SelfIp(), 6060, "a");
  ASSERT_EQ(Received(1).size(), 1u);

  socket_.Close();
  EXPECT_FALSE(socket_.IsBound());
  EXPECT_EQ(socket_.Port(), 0);
  // Nothing is bound to 6060 at this moment, so the kernel discards the datagram. The send itself
  // still succeeds, as the peer's socket is unconnected.
  peer.SendTo(testsupport::SelfIp(), 6060, "lost");
  ASSERT_TRUE(socket_.Bind(6060));
  peer.SendTo(testsupport::SelfIp(), 6060, "b");
  // The list still holds "a" from the first binding, so two entries with "b" second show that
  // "lost" did not turn up after the rebind.
  const auto got = Received(2);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[1].data, "b");
}

TEST_F(UdpSocketTest, SendFailsWithoutThrowing) {
  const struct {
    std::string address;
    int port;
  } cases[] = {
      {"192.0.2.1", 9},  // outside the test LAN: no route
      {"not-an-address", 9},
      {"10.77.0.2", 0},
      {"10.77.0.2", 65536},
  };
  for (const auto& c : cases) {
    EXPECT_FALSE(socket_.Send(c.address, c.port, "x")) << c.address << ":" << c.port;
  }
  // The failures before it leave the socket usable. No peer listens on port 9: success only means
  // that the datagram was handed to the network.
  EXPECT_TRUE(socket_.Send("10.77.0.2", 9, "x"));
}

TEST_F(UdpSocketTest, SendEachSendsInOrderAndSkipsOnlyWhatFails) {
  const LanPeer first("10.77.0.2", 4000);
  const LanPeer second("10.77.0.3", 4001);
  const OutgoingDatagram batch[] = {
      {"10.77.0.2", 4000, "a"}, {"not-an-address", 4000, "x"}, {"10.77.0.3", 4001, "b"},
      {"10.77.0.2", 0, "x"},    {"192.0.2.1", 9, "x"},         {"10.77.0.2", 4000, "c"},
      {"10.77.0.3", 4001, ""},  {"10.77.0.2", 65536, "x"},     {"10.77.0.2", 4000, "d"},
  };
  // Four of the nine entries fail: the malformed address, ports 0 and 65536, and the address
  // without a route. The remaining five count as sent, including the one with an empty payload.
  EXPECT_EQ(socket_.SendEach(batch), 5u);
  EXPECT_TRUE(socket_.IsBound());
  std::vector<std::string> at_first, at_second;
  for (int i = 0; i < 3; ++i) at_first.push_back(first.Receive().value_or(Datagram{}).data);
  for (int i = 0; i < 2; ++i) at_second.push_back(second.Receive().value_or(Datagram{}).data);
  EXPECT_EQ(at_first, (std::vector<std::string>{"a", "c", "d"}));
  EXPECT_EQ(at_second, (std::vector<std::string>{"b", ""}));
  // All from the socket's one port, as Send's.
  socket_.Send("10.77.0.2", 4000, "e");
  const auto last = first.Receive();
  ASSERT_TRUE(last);
  EXPECT_EQ(last->port, socket_.Port());
  EXPECT_EQ(socket_.SendEach({}), 0u);
}

TEST_F(UdpSocketTest, DestroyedSocketWithPendingReceiveIgnoresLateDatagrams) {
  // Atomic because a handler would run on the loop's thread while the test thread reads the count.
  // It is declared outside the block so that it outlives the socket whose handler refers to it.
  std::atomic<int> calls{0};
  int port = 0;
  {
    UdpSocket doomed(loop_);
    doomed.DataAvailable = [&](const Datagram&) { ++calls; };
    ASSERT_TRUE(doomed.Bind());
    port = doomed.Port();
  }
  // The loop is still running, so a receive left behind by the destroyed socket would have the
  // chance to call its handler during the sleep.
  LanPeer peer(testsupport::LanIps().at(0), 47004);
  peer.SendTo(testsupport::SelfIp(), port, "late");
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(calls, 0);
}

TEST(NetInterfaces, FirstNonLoopbackInterfaceOrFallback) {
  ASSERT_TRUE(testsupport::HasLan());
  EXPECT_EQ(LocalBroadcastAddress(), "10.77.0.255");
  EXPECT_EQ(LocalAddress(), "10.77.0.1");
  testsupport::InLan([] {
    EXPECT_EQ(LocalAddress(), "10.77.0.2");
    EXPECT_EQ(LocalBroadcastAddress(), "10.77.0.255");
  });
  // A fresh network namespace holds only the loopback interface.
  std::thread isolated([] {
    // unshare moves only the calling thread into the new namespace, hence the separate thread: the
    // test's own thread keeps its interfaces.
    ASSERT_EQ(::unshare(CLONE_NEWNET), 0);
    EXPECT_EQ(LocalBroadcastAddress(), "255.255.255.255");
    EXPECT_EQ(LocalAddress(), "127.0.0.1");
  });
  isolated.join();
}

}  // namespace
}  // namespace platform
