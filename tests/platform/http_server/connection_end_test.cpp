// How a connection ends, over HTTP and HTTPS alike: what its client sends while its answer is
// held, then the staged close after the answer and the linger, played with raw and TLS clients.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/http_server/http_server.h"
#include "support/eventually.h"
#include "support/process_resources.h"
#include "support/raw_connection.h"
#include "support/tcp_table.h"
#include "support/temp_folder.h"
#include "support/test_certificate.h"
#include "support/tls_connection.h"

namespace platform {
namespace {

using namespace std::chrono_literals;
using testsupport::CpuTime;
using testsupport::Eventually;
using testsupport::kEventLimit;
using testsupport::OpenDescriptors;
using testsupport::ServerSocket;
using testsupport::ServerSockets;

constexpr int kPort = 18084;
constexpr int kSecurePort = 18447;

std::string Get(const std::string& path) {
  return "GET " + path + " HTTP/1.1\r\nHost: x\r\n\r\n";
}

// A client over HTTP or HTTPS, as a table's row picks it.
class Client {
 public:
  Client(bool secure, const std::string& source = "127.0.0.1") {
    if (secure) {
      tls_ = std::make_unique<testsupport::TlsConnection>("127.0.0.1", kSecurePort, source);
    } else {
      raw_ = std::make_unique<testsupport::RawConnection>("127.0.0.1", kPort, source);
    }
  }
  bool Connected() const { return tls_ ? tls_->Connected() : raw_->Connected(); }
  int Port() const { return tls_ ? kSecurePort : kPort; }
  int LocalPort() const { return tls_ ? tls_->LocalPort() : raw_->LocalPort(); }
  // False once the server has closed or reset the connection.
  bool Send(std::string_view bytes) { return tls_ ? tls_->Send(bytes) : raw_->Send(bytes); }
  std::string ReadUntilClosed(std::chrono::milliseconds limit) {
    return tls_ ? tls_->ReadUntilClosed(limit) : raw_->ReadUntilClosed(limit);
  }
  // Over HTTPS, whether the answer ended with the server's close alert, which a strict client
  // requires to take it as whole; over HTTP there is none.
  bool ClosedWithAlert() const { return !tls_ || tls_->ClosedWithAlert(); }
  // Ends what it sends, over HTTPS after its close alert; it still reads.
  void Close() { tls_ ? tls_->Close() : raw_->Close(); }

 private:
  std::unique_ptr<testsupport::TlsConnection> tls_;
  std::unique_ptr<testsupport::RawConnection> raw_;
};

class ConnectionEndTest : public ::testing::Test {
 protected:
  // "/held" and "/now" are answered with answer_, "/held" held until the test wakes it or for
  // `ms` milliseconds, in `steps` steps (each held so); "/refused" is refused from its head (403),
  // "/capped" takes a body of 1000 bytes at most.
  void Start(const HttpServerLimits& limits = {}) {
    server_.reset();  // a server already started holds the ports
    server_ = std::make_unique<HttpServer>(
        ServerOptions{kPort, kSecurePort, certificate_.string()},
        [this](const HttpServerRequest& request, HttpServerResponse& response) {
          const bool held = request.path == "held";
          response.SetBody(held || request.path == "now" ? answer_ : "ok", "text/plain");
          if (!held) return;
          const auto ms = request.Query("ms");
          const auto steps = request.Query("steps");
          Hold(
              response,
              ms.empty() ? std::chrono::milliseconds(1h) : std::chrono::milliseconds(std::stoi(ms)),
              steps.empty() ? 1 : std::stoi(steps));
        },
        "127.0.0.1");
    server_->SetLimits(limits);
    server_->SetHeadCheck([](const HttpServerRequest& head) {
      if (head.path == "refused") return BodyAllowance{.refuse = 403};
      if (head.path == "capped") return BodyAllowance{.max_body = 1000};
      return BodyAllowance{};
    });
    ASSERT_TRUE(server_->Listen());
    ASSERT_TRUE(server_->ServesHttps());
  }

  void Hold(HttpServerResponse& response, std::chrono::milliseconds each, int steps) {
    HoldStep next;
    if (steps > 1) {
      next = [this, each, steps](HttpServerResponse& later) { Hold(later, each, steps - 1); };
    }
    std::lock_guard lock(mutex_);
    wakers_.push_back(response.Hold(std::chrono::steady_clock::now() + each, std::move(next)));
  }

  std::size_t Held() {
    std::lock_guard lock(mutex_);
    return wakers_.size();
  }
  void WakeAll() {
    std::lock_guard lock(mutex_);
    for (const auto& waker : wakers_) waker->Wake();
    wakers_.clear();
  }

  testsupport::TempFolder folder_;
  std::filesystem::path certificate_ = testsupport::MakeServerCertificate(folder_.Path());
  std::string answer_ = "held";
  std::unique_ptr<HttpServer> server_;

 private:
  std::mutex mutex_;
  std::vector<std::shared_ptr<HoldWaker>> wakers_;
};

// An answer given from the head (a body past its cap, a refusal) reaches a client that sends its
// whole body before it reads, as most clients do: the server reads and drops the body meanwhile.
// The body is past what the socket buffers of both sides hold, so the client's send still runs
// when the server closes, and a close with the body unread would reset it.
TEST_F(ConnectionEndTest, AnAnswerGivenBeforeTheBodyEndsReachesAClientThatSendsItAll) {
  Start();
  const std::string body(12 << 20, 'b');
  const struct {
    const char* what;
    bool secure;
    const char* path;
    const char* status;
  } cases[] = {
      {"past the body's cap, over HTTP", false, "/capped", "HTTP/1.1 413"},
      {"past the body's cap, over HTTPS", true, "/capped", "HTTP/1.1 413"},
      {"refused from its head, over HTTP", false, "/refused", "HTTP/1.1 403"},
      {"refused from its head, over HTTPS", true, "/refused", "HTTP/1.1 403"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Client client(c.secure);
    ASSERT_TRUE(client.Connected());
    ASSERT_TRUE(client.Send(
        std::string("POST ") + c.path +
        " HTTP/1.1\r\nHost: x\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n"));
    EXPECT_TRUE(client.Send(body)) << "the body's send was cut";
    const std::string answer = client.ReadUntilClosed(kEventLimit);
    EXPECT_TRUE(answer.starts_with(c.status)) << answer.substr(0, 40);
    EXPECT_TRUE(client.ClosedWithAlert());
  }
}

// The same for a client whose body comes slowly, with the server's own limits: about 1 MB/s for
// 6 s, in bursts half a second apart. The linger lasts for as long as the body keeps coming, each
// read renewing its quiet time, well past that quiet time (2 s) and within its whole (30 s); a
// quiet time below half a second would cut it too. Once the client falls silent, the server lets
// it go after the quiet time, counted from its last read: not before the client's last send
// returned. HTTP and HTTPS side by side.
TEST_F(ConnectionEndTest, AClientThatSendsItsBodySlowlyGetsItsEarlyAnswer) {
  static constexpr auto kQuiet = 2s;
  static constexpr std::size_t kBurst = 512 * 1024;
  static constexpr int kBursts = 12;
  Start();
  const std::string head =
      "POST /refused HTTP/1.1\r\nHost: x\r\nContent-Length: " + std::to_string(kBurst * kBursts) +
      "\r\n\r\n";
  const std::size_t before = OpenDescriptors();
  std::vector<std::unique_ptr<Client>> clients;
  for (const bool secure : {false, true}) {
    clients.push_back(std::make_unique<Client>(secure));
    ASSERT_TRUE(clients.back()->Connected());
    ASSERT_TRUE(clients.back()->Send(head));
  }
  std::vector<bool> whole(clients.size(), true);
  const std::string burst(kBurst, 'b');
  auto next = std::chrono::steady_clock::now();
  for (int i = 0; i < kBursts; ++i, next += 500ms) {
    std::this_thread::sleep_until(next);
    for (std::size_t k = 0; k < clients.size(); ++k) {
      if (whole[k]) whole[k] = clients[k]->Send(burst);
    }
  }
  const auto silent = std::chrono::steady_clock::now();
  // The server's sides are gone; the clients' remain. Its end of the answer, the shut sending
  // side, came long before.
  ASSERT_TRUE(Eventually([&] { return OpenDescriptors() == before + clients.size(); }));
  const auto waited = std::chrono::steady_clock::now() - silent;
  EXPECT_GT(waited, kQuiet - 100ms) << "let go early";
  EXPECT_LT(waited, kQuiet + 2s) << "let go late";
  for (std::size_t k = 0; k < clients.size(); ++k) {
    SCOPED_TRACE(k == 0 ? "over HTTP" : "over HTTPS");
    EXPECT_TRUE(whole[k]) << "the body's send was cut";
    const std::string answer = clients[k]->ReadUntilClosed(kEventLimit);
    EXPECT_TRUE(answer.starts_with("HTTP/1.1 403")) << answer.substr(0, 40);
    EXPECT_TRUE(clients[k]->ClosedWithAlert());
  }
}

// Whether the server has shut its sending side of a connection on `port` (its socket in FIN_WAIT1
// or FIN_WAIT2), whatever of its answer still waits to go out: it lingers.
bool ServerLingers(int port, int client_port = 0) {
  for (const ServerSocket& socket : ServerSockets(port, client_port)) {
    if (socket.state == testsupport::kFinWait1 || socket.state == testsupport::kFinWait2) {
      return true;
    }
  }
  return false;
}

// What the client on `client_port` sent that the server on `port` has not read: 0 also once the
// server's socket is gone.
std::size_t ServerUnread(int port, int client_port) {
  std::size_t unread = 0;
  for (const ServerSocket& socket : ServerSockets(port, client_port)) unread += socket.unread;
  return unread;
}

// Whether the server on `port` has read all the client on `client_port` wrote. Its socket alone
// shows nothing unread while a write is still on its way, as one can be on a loaded machine.
bool ServerReadAll(int port, int client_port) {
  return testsupport::ClientUnacknowledged(port, client_port) == 0 &&
         ServerUnread(port, client_port) == 0;
}

// A held answer reaches its client whole whatever the client sent while it was held or sends
// while the server lingers, and the server lets the connection go within the linger though the
// client keeps its end open and silent. The client reads only once the server's side is gone: a
// close that reset the connection, with bytes of the client's unread, would have dropped what of
// the answer still waited in the server's buffers. A client that sends once it has seen the server
// linger may do so late on a loaded machine, and its bytes would then meet a closed socket: for it
// the linger waits as long as for any event, and the client's end then ends it.
TEST_F(ConnectionEndTest, AHeldAnswerArrivesWholeAndItsConnectionEndsWithinTheLinger) {
  answer_ = std::string(300 * 1024, 'a');  // past what the client's window takes unread
  const struct {
    const char* what;
    bool secure;
    std::string held;       // sent while the server holds the answer
    std::string lingering;  // sent once the server lingers
  } cases[] = {
      {"nothing, over HTTP", false, "", ""},
      {"a byte while held, over HTTP", false, "x", ""},
      {"30 kB while held, over HTTP", false, std::string(30'000, 'm'), ""},
      // A request read whole with nothing after it is closed at once over HTTP: the byte while
      // held makes it linger.
      {"a byte while held and one while lingering, over HTTP", false, "x", "x"},
      {"nothing, over HTTPS", true, "", ""},
      {"a byte while held, over HTTPS", true, "x", ""},
      {"30 kB while held, over HTTPS", true, std::string(30'000, 'm'), ""},
      {"a byte while lingering, over HTTPS", true, "", "x"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    HttpServerLimits limits;
    limits.linger_quiet = 500ms;
    if (!c.lingering.empty()) limits.linger_quiet = limits.linger_time = kEventLimit;
    Start(limits);
    const std::size_t before = OpenDescriptors();
    Client client(c.secure);
    ASSERT_TRUE(client.Connected());
    ASSERT_TRUE(client.Send(Get("/held")));
    ASSERT_TRUE(Eventually([&] { return Held() == 1; }));
    ASSERT_TRUE(client.Send(c.held));
    WakeAll();
    if (!c.lingering.empty()) {
      ASSERT_TRUE(Eventually([&] { return ServerLingers(client.Port(), client.LocalPort()); }));
      ASSERT_TRUE(client.Send(c.lingering));
      client.Close();
    }
    ASSERT_TRUE(
        Eventually([&] { return OpenDescriptors() == before + 1; }, limits.linger_quiet + 10s))
        << OpenDescriptors() - before - 1 << " of the server's kept";
    const std::string answer = client.ReadUntilClosed(kEventLimit);
    EXPECT_TRUE(answer.starts_with("HTTP/1.1 200")) << answer.substr(0, 40);
    EXPECT_TRUE(answer.ends_with("\r\n\r\n" + answer_)) << answer.size() << " bytes";
    EXPECT_TRUE(client.ClosedWithAlert());
  }
}

// What a client sends while its answer is held is never answered (one request a connection) and
// costs next to nothing: a byte, or a whole second request behind the first. The held answer
// still goes out at its time. A head's worth is kept, to the byte; past it the client is ended,
// as an oversized head is, counted on the wire over HTTPS: one-byte records of some 23 bytes each
// pass a head's worth long before their bytes do.
TEST_F(ConnectionEndTest, WhatAClientSendsWhileItsAnswerIsHeldCostsNothing) {
  static constexpr auto kHold = 2s;
  Start();
  const std::string request = Get("/");
  const std::size_t head = HttpServerLimits().max_head;
  const struct {
    const char* what;
    bool secure;
    std::string more;
    int times;  // sent one after another, each a record of its own over HTTPS
    bool answered;
  } cases[] = {
      {"a byte, over HTTP", false, "x", 1, true},
      {"a second request, over HTTP", false, request, 1, true},
      {"a byte, over HTTPS", true, "x", 1, true},
      {"a second request, over HTTPS", true, request, 1, true},
      {"a head's worth, over HTTP", false, std::string(head, 'x'), 1, true},
      {"more than a head, over HTTP", false, std::string(head + 1, 'x'), 1, false},
      {"2000 one-byte records, over HTTPS", true, "x", 2000, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Client client(c.secure);
    ASSERT_TRUE(client.Connected());
    ASSERT_TRUE(client.Send(Get("/held?ms=" + std::to_string(kHold / 1ms))));
    ASSERT_TRUE(Eventually([&] { return Held() == 1; }));
    const auto before = CpuTime();
    const auto own_before = CpuTime(RUSAGE_THREAD);
    // An ended client's further sends fail.
    for (int i = 0; i < c.times && client.Send(c.more); ++i) {
    }
    const std::string answer = client.ReadUntilClosed(kEventLimit);
    const auto used = (CpuTime() - before) - (CpuTime(RUSAGE_THREAD) - own_before);
    WakeAll();
    if (c.answered) {
      EXPECT_TRUE(answer.starts_with("HTTP/1.1 200")) << answer;
      EXPECT_TRUE(answer.ends_with("held")) << answer;
      EXPECT_EQ(answer.find("HTTP/1.1", 1), std::string::npos) << "the second request answered";
      EXPECT_TRUE(client.ClosedWithAlert());
    } else {
      EXPECT_EQ(answer, "");
    }
    // A tenth of a core while held; a loop that wakes again and again for the unread bytes
    // takes most of one.
    EXPECT_LT(used, std::chrono::duration_cast<std::chrono::microseconds>(kHold) / 10);
  }
}

// Many held clients that keep sending, each a byte every 10 ms, cost the server next to nothing
// over HTTP and HTTPS: nothing they send wakes it before it nears a head's worth.
TEST_F(ConnectionEndTest, ManyHeldClientsThatKeepSendingCostNothing) {
  static constexpr auto kSending = 1500ms;
  Start();
  for (const bool secure : {false, true}) {
    SCOPED_TRACE(secure ? "over HTTPS" : "over HTTP");
    // 4 addresses x 16, within the HTTPS caps of an address.
    std::vector<std::unique_ptr<Client>> clients;
    for (const char* source : {"127.0.0.2", "127.0.0.3", "127.0.0.4", "127.0.0.5"}) {
      for (int i = 0; i < 16; ++i) {
        clients.push_back(std::make_unique<Client>(secure, source));
        ASSERT_TRUE(clients.back()->Connected());
        ASSERT_TRUE(clients.back()->Send(Get("/held")));
      }
    }
    ASSERT_TRUE(Eventually([&] { return Held() == clients.size(); }));
    const auto before = CpuTime();
    const auto own_before = CpuTime(RUSAGE_THREAD);
    for (const auto end = std::chrono::steady_clock::now() + kSending;
         std::chrono::steady_clock::now() < end;) {
      for (auto& client : clients) ASSERT_TRUE(client->Send("x"));
      std::this_thread::sleep_for(10ms);
    }
    const auto used = (CpuTime() - before) - (CpuTime(RUSAGE_THREAD) - own_before);
    WakeAll();
    for (auto& client : clients) {
      EXPECT_TRUE(client->ReadUntilClosed(kEventLimit).ends_with("held"));
      EXPECT_TRUE(client->ClosedWithAlert());
    }
    // Woken for each byte, the server takes a fifth of a core and more.
    EXPECT_LT(used, std::chrono::duration_cast<std::chrono::microseconds>(kSending) / 10);
  }
}

// A client that keeps sending after its answer, a byte every 50 ms, is let go at the linger's end
// (30 s) though it never falls quiet; its next send fails. HTTP and HTTPS side by side, with the
// server's own limits.
TEST_F(ConnectionEndTest, AClientThatKeepsSendingIsLetGoAtTheLingersEnd) {
  static constexpr auto kLingerTime = 30s;
  Start();
  std::vector<std::unique_ptr<Client>> clients;
  for (const bool secure : {false, true}) {
    clients.push_back(std::make_unique<Client>(secure));
    ASSERT_TRUE(clients.back()->Connected());
    ASSERT_TRUE(clients.back()->Send(
        "POST /refused HTTP/1.1\r\nHost: x\r\nContent-Length: 100000000\r\n\r\n"));
  }
  std::vector<bool> gone(clients.size(), false);
  const auto limit = std::chrono::steady_clock::now() + kLingerTime + 10s;
  while (std::ranges::find(gone, false) != gone.end() && std::chrono::steady_clock::now() < limit) {
    for (std::size_t k = 0; k < clients.size(); ++k) {
      if (!gone[k]) gone[k] = !clients[k]->Send("b");
    }
    std::this_thread::sleep_for(50ms);
  }
  EXPECT_TRUE(gone[0]) << "still lingering over HTTP";
  EXPECT_TRUE(gone[1]) << "still lingering over HTTPS";
}

// A client that sends as fast as it can after its answer is let go once the linger has dropped
// its bytes (32 MB), long before the linger's time: reset, its sends fail.
TEST_F(ConnectionEndTest, AClientThatFloodsIsLetGoPastTheLingersBytes) {
  static constexpr std::size_t kFar = 128 << 20;  // four times the linger's bytes
  Start();
  const std::string chunk(1 << 20, 'b');
  for (const bool secure : {false, true}) {
    SCOPED_TRACE(secure ? "over HTTPS" : "over HTTP");
    Client client(secure);
    ASSERT_TRUE(client.Connected());
    ASSERT_TRUE(
        client.Send("POST /refused HTTP/1.1\r\nHost: x\r\nContent-Length: 1000000000\r\n\r\n"));
    std::size_t sent = 0;
    while (sent < kFar && client.Send(chunk)) sent += chunk.size();
    EXPECT_LT(sent, kFar) << "still read";
  }
}

// The held bound counts all a client sends after its request, however it comes: in the request's
// own write (what the server read with the request, over HTTPS what the TLS library took in with
// it), in writes the server reads one by one, and across the steps of a hold. Each write is read
// before the next is sent, and before the answer may go out.
TEST_F(ConnectionEndTest, TheHeldBoundCountsAllAClientSendsAfterItsRequest) {
  Start();
  const std::size_t head = HttpServerLimits().max_head;
  const struct {
    const char* what;
    bool secure;
    std::size_t with_request;                     // sent in the request's write
    std::vector<std::vector<std::size_t>> steps;  // the writes in each step of the hold
    bool answered;
  } cases[] = {
      {"a head's worth with the request, over HTTP", false, head, {{}}, true},
      {"a head's worth and a byte with the request, over HTTP", false, head + 1, {{}}, false},
      {"a head's worth and a byte with the request, over HTTPS", true, head + 1, {{}}, false},
      {"a head's worth, then a byte", false, 0, {{head, 1}}, false},
      {"a head's worth, then 1,000 bytes in the next step", false, 0, {{head}, {1000}}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Client client(c.secure);
    ASSERT_TRUE(client.Connected());
    const auto read_all = [&] {
      return Eventually([&] { return ServerReadAll(client.Port(), client.LocalPort()); });
    };
    ASSERT_TRUE(client.Send(Get("/held?steps=" + std::to_string(c.steps.size())) +
                            std::string(c.with_request, 'x')));
    ASSERT_TRUE(Eventually([&] { return Held() == 1; }));
    ASSERT_TRUE(read_all()) << "left unread";
    for (std::size_t step = 0; step < c.steps.size(); ++step) {
      if (step > 0) {
        WakeAll();
        ASSERT_TRUE(Eventually([&] { return Held() == 1; }));
      }
      for (const std::size_t size : c.steps[step]) {
        ASSERT_TRUE(client.Send(std::string(size, 'x')));
        ASSERT_TRUE(read_all()) << "left unread";
      }
    }
    WakeAll();
    const std::string answer = client.ReadUntilClosed(kEventLimit);
    if (c.answered) {
      EXPECT_TRUE(answer.ends_with("held")) << answer;
    } else {
      EXPECT_EQ(answer, "");
    }
  }
}

// Over HTTP a request read whole with nothing after it is closed at once, without the linger. Any
// byte after the request keeps the linger, however the server came by it: read with the request
// into its parser's buffer, or read and dropped while the answer was held. Else the client's next
// bytes, sent once the server lingers, meet a closed socket, whose reset drops what of the answer
// had not yet reached the client: its small receive window keeps most of the answer in the
// server's buffers until it reads, once the server's side is gone. However late a loaded machine
// lets the client send them, the linger still waits; the client's end then ends it.
TEST_F(ConnectionEndTest, WhatCameAfterTheRequestKeepsTheLinger) {
  answer_ = std::string(300 * 1024, 'a');
  HttpServerLimits limits;
  limits.linger_quiet = limits.linger_time = kEventLimit;
  Start(limits);
  const std::size_t head = HttpServerLimits().max_head;
  const struct {
    const char* what;
    std::string request;            // with what follows it in its write
    std::vector<std::size_t> held;  // writes while the answer is held
  } cases[] = {
      {"a second request in the request's write", Get("/now") + Get("/now"), {}},
      {"a head's worth while held, in one write", Get("/held"), {head}},
      {"a head's worth while held, in two writes", Get("/held"), {head / 2, head / 2}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::size_t before = OpenDescriptors();
    testsupport::RawConnection client("127.0.0.1", kPort, "", 64 * 1024);
    ASSERT_TRUE(client.Connected());
    ASSERT_TRUE(client.Send(c.request));
    if (!c.held.empty()) {
      ASSERT_TRUE(Eventually([&] { return Held() == 1; }));
      for (const std::size_t size : c.held) ASSERT_TRUE(client.Send(std::string(size, 'x')));
      ASSERT_TRUE(Eventually([&] { return ServerReadAll(kPort, client.LocalPort()); }));
      WakeAll();
    }
    ASSERT_TRUE(Eventually([&] { return ServerLingers(kPort, client.LocalPort()); }));
    ASSERT_TRUE(client.Send(std::string(100, 'z')));
    client.Close();
    ASSERT_TRUE(Eventually([&] { return OpenDescriptors() == before + 1; }));
    const std::string answer = client.ReadUntilClosed(kEventLimit);
    EXPECT_TRUE(answer.ends_with("\r\n\r\n" + answer_)) << answer.size() << " bytes";
  }
}

}  // namespace
}  // namespace platform
