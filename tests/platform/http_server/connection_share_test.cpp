// How a full server shares its connections by address, and how long it writes an answer to a
// slow reader, through a real server with small caps (the registry's rule alone is in
// connection_registry_test.cpp).
#include <gtest/gtest.h>
#include <httplib.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "platform/http_server/connection_registry.h"
#include "platform/http_server/http_server.h"
#include "platform/unique_fd.h"
#include "support/eventually.h"
#include "support/process_resources.h"
#include "support/raw_connection.h"
#include "support/slow_clients.h"
#include "support/tcp_table.h"
#include "support/temp_folder.h"
#include "support/test_certificate.h"
#include "support/tls_connection.h"

namespace platform {
namespace {

using namespace std::chrono_literals;
using testsupport::Eventually;
using testsupport::RawConnection;
using testsupport::TlsConnection;

constexpr int kPort = 18082;
constexpr int kSecurePort = 18445;
constexpr std::size_t kLargeAnswer = 16 << 20;  // past what loopback's socket buffers hold

std::string Get(const std::string& path) {
  return "GET " + path + " HTTP/1.1\r\nHost: x\r\n\r\n";
}

// How a client's connection ended, and what it read until then.
struct Ending {
  enum How { kNotYet, kInOrder, kReset } how = kNotYet;
  std::string read;
};

Ending ReadToItsEnd(int socket, std::chrono::milliseconds limit) {
  Ending ending;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    char buffer[4096];
    const ssize_t got = ::recv(socket, buffer, sizeof buffer, MSG_DONTWAIT);
    if (got > 0) {
      ending.read.append(buffer, static_cast<std::size_t>(got));
    } else if (got == 0) {
      ending.how = Ending::kInOrder;
      break;
    } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
      pollfd wait{socket, POLLIN, 0};
      ::poll(&wait, 1, 100);
    } else {
      ending.how = Ending::kReset;
      break;
    }
  }
  return ending;
}

// The server has taken in every connection made so far on `port`.
bool TakenIn(int port) {
  for (const auto& socket : testsupport::ServerSockets(port)) {
    if (socket.state == testsupport::kListen) return socket.unread == 0;
  }
  return false;
}

// A client with a small receive window that reads only when asked, as a slow phone does.
class SlowReader {
 public:
  SlowReader(const std::string& source, int port)
      : fd_(testsupport::ConnectWithWindow("127.0.0.1", port, source, 8 * 1024)) {}
  bool Send(const std::string& bytes) {
    return fd_.Valid() && ::send(fd_.Get(), bytes.data(), bytes.size(), MSG_NOSIGNAL) ==
                              static_cast<ssize_t>(bytes.size());
  }
  // What has arrived, read without waiting; false once the server has closed.
  bool ReadWhatIsThere() {
    char buffer[16 * 1024];
    for (;;) {
      const ssize_t got = ::recv(fd_.Get(), buffer, sizeof buffer, MSG_DONTWAIT);
      if (got > 0) {
        received_ += static_cast<std::size_t>(got);
        continue;
      }
      return got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
    }
  }
  // One read of what has arrived, without waiting.
  void ReadOnce() {
    char buffer[16 * 1024];
    const ssize_t got = ::recv(fd_.Get(), buffer, sizeof buffer, MSG_DONTWAIT);
    if (got > 0) received_ += static_cast<std::size_t>(got);
  }
  // Everything until the server closes, or `limit` has passed.
  void ReadToTheEnd(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (ReadWhatIsThere() && std::chrono::steady_clock::now() < deadline) {
      pollfd wait{fd_.Get(), POLLIN, 0};
      ::poll(&wait, 1, 100);
    }
  }
  std::size_t Received() const { return received_; }

 private:
  UniqueFd fd_;
  std::size_t received_ = 0;
};

class ConnectionShareTest : public ::testing::Test {
 protected:
  // "/hold", "/login-hold" and "/checked-hold" are held until Release(), the latter two serving
  // a living login: the one as its answer says, the other as the head check says ("/login" and
  // "/checked" too, answered at once); "?ms=N" holds any answer N ms; "/large" is a
  // large answer, whose text is counted while the server keeps it, "/held-large" the same after
  // a short hold, and "/shared" a large text the fixture keeps for every answer.
  void Start(HttpServerLimits limits, const std::string& certificate = "") {
    server_ = std::make_unique<HttpServer>(
        ServerOptions{kPort, kSecurePort, certificate},
        [this](const HttpServerRequest& request, HttpServerResponse& response) {
          ++handled_;
          const auto large = [this](HttpServerResponse& answer) {
            const std::shared_ptr<const std::string> text(new std::string(kLargeAnswer, 'x'),
                                                          [this](const std::string* kept) {
                                                            delete kept;
                                                            ++answers_released_;
                                                          });
            answer.WriteShared(text, 0, text->size());
          };
          if (request.path == "large") return large(response);
          if (request.path == "shared") return response.WriteShared(shared_, 0, shared_->size());
          if (request.path == "held-large") {
            std::lock_guard lock(mutex_);
            wakers_.push_back(response.Hold(std::chrono::steady_clock::now() + 10ms,
                                            [this, large](HttpServerResponse& held) {
                                              large(held);
                                              ++steps_;
                                            }));
            return;
          }
          response.SetBody("ok " + request.path, "text/plain");
          if (request.path.starts_with("login")) response.MarkLivingLogin();
          if (const auto ms = request.query.find("ms"); ms != request.query.end()) {
            response.Hold(std::chrono::steady_clock::now() +
                          std::chrono::milliseconds(std::stoi(ms->second)));
            return;
          }
          if (request.path.ends_with("hold")) {
            std::lock_guard lock(mutex_);
            wakers_.push_back(response.Hold(std::chrono::steady_clock::now() + 120s));
          }
        },
        "127.0.0.1");
    server_->SetHeadCheck([](const HttpServerRequest& head) {
      return BodyAllowance{.serves_login = head.path.starts_with("checked")};
    });
    server_->SetLimits(limits);
    ASSERT_TRUE(server_->Listen());
  }

  void Release() {
    std::lock_guard lock(mutex_);
    for (const auto& waker : wakers_) waker->Wake();
    wakers_.clear();
  }

  std::unique_ptr<RawConnection> Open(const std::string& source, const std::string& bytes) {
    auto connection = std::make_unique<RawConnection>("127.0.0.1", kPort, source);
    EXPECT_TRUE(connection->Connected());
    connection->Send(bytes);
    return connection;
  }

  std::atomic<int> handled_{0};
  std::atomic<int> answers_released_{0};
  std::atomic<int> steps_{0};
  const std::shared_ptr<const std::string> shared_ =
      std::make_shared<const std::string>(kLargeAnswer, 'y');
  std::mutex mutex_;
  std::vector<std::shared_ptr<HoldWaker>> wakers_;
  std::unique_ptr<HttpServer> server_;
};

// One address takes every connection in one state; another address still gets its answer, in
// the place of the first address's oldest, and the others of it go on undisturbed.
TEST_F(ConnectionShareTest, EveryStateGivesUpItsPlaceToAnAddressHoldingLess) {
  const std::string body_head = "POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 6\r\n\r\n";
  const struct {
    const char* state;
    std::string start;   // leaves the connection in that state
    std::string finish;  // what completes its request, if anything
    bool handled;        // the handler has run once the connection is in its state
    const char* ending;  // of the whole answer; none for the large one
  } cases[] = {
      {"reading a head", "GET / HTTP/1.1\r\nHost: x\r\n", "\r\n", false, "ok "},
      {"reading a body", body_head + "abc", "def", false, "ok "},
      {"held", Get("/hold"), "", true, "ok hold"},
      {"writing an answer", Get("/large"), "", true, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.state);
    const auto whole = [&c](const std::string& answer) {
      return answer.starts_with("HTTP/1.1 200") &&
             (c.ending ? answer.ends_with(c.ending) : answer.size() > kLargeAnswer);
    };
    HttpServerLimits limits;
    limits.connections_total = 4;
    Start(limits);
    handled_ = 0;
    std::vector<std::unique_ptr<RawConnection>> flood;
    for (int i = 0; i < 4; ++i) {
      flood.push_back(Open("127.0.0.2", c.start));
      // Each in its turn, so that the first is the oldest.
      if (c.handled) {
        ASSERT_TRUE(Eventually([&] { return handled_ == i + 1; }));
      }
    }
    const std::string answer = Open("127.0.0.3", Get("/other"))->ReadUntilClosed(60s);
    EXPECT_TRUE(answer.starts_with("HTTP/1.1 200")) << answer;
    EXPECT_TRUE(answer.ends_with("ok other")) << answer;

    for (auto& connection : flood) connection->Send(c.finish);
    Release();
    std::vector<std::string> answers;
    for (auto& connection : flood) answers.push_back(connection->ReadUntilClosed(60s));
    // The oldest was closed with at most part of its answer; the others were answered whole.
    EXPECT_FALSE(whole(answers[0])) << answers[0].size();
    for (std::size_t i = 1; i < answers.size(); ++i) {
      EXPECT_TRUE(whole(answers[i])) << i << ": " << answers[i].substr(0, 40);
    }
    server_.reset();
  }
}

// A connection of a living login is given up after every other of its address, and after the
// oldest of other addresses holding as many: a flood cannot cut an open admin page, even from the
// local host's address, which never comes first (the tunnel brings every remote client from it).
// The answer may say so, or the head check before the body is read.
TEST_F(ConnectionShareTest, AConnectionOfALivingLoginIsGivenUpLast) {
  for (const char* page_path : {"/login-hold", "/checked-hold"}) {
    SCOPED_TRACE(page_path);
    HttpServerLimits limits;
    limits.connections_total = 4;
    Start(limits);
    handled_ = 0;
    auto page = Open("127.0.0.1", Get(page_path));
    std::vector<std::unique_ptr<RawConnection>> held;
    for (int i = 0; i < 3; ++i) {
      ASSERT_TRUE(Eventually([&] { return handled_ == i + 1; }));
      held.push_back(Open(i < 2 ? "127.0.0.1" : "127.0.0.3", Get("/hold")));
    }
    ASSERT_TRUE(Eventually([&] { return handled_ == 4; }));
    // Newcomers from three more addresses: first the page's address holds the most, then all
    // hold one each.
    std::vector<std::unique_ptr<RawConnection>> newcomers;
    for (const char* address : {"127.0.0.4", "127.0.0.5", "127.0.0.6"}) {
      newcomers.push_back(Open(address, Get("/hold")));
      ASSERT_TRUE(
          Eventually([&] { return handled_ == 5 + static_cast<int>(newcomers.size()) - 1; }));
    }
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(held[i]->ClosedWithin(60s)) << i;
    Release();
    const std::string answer = page->ReadUntilClosed(60s);
    EXPECT_TRUE(answer.ends_with("ok " + std::string(page_path + 1))) << answer;
    server_.reset();
  }
}

// A HEAD answer states a shared body's length without joining the body into a copy of its own,
// which its connection would hold until it ends.
TEST_F(ConnectionShareTest, AHeadAnswerForASharedBodyCopiesNothing) {
  Start({});
  const auto head = [this] {
    return Open("127.0.0.2", "HEAD /shared HTTP/1.1\r\nHost: x\r\n\r\n")->ReadUntilClosed(60s);
  };
  // The first touches what any answer touches once (the loop's stacks, the allocator's pools).
  head();
  const long resident = testsupport::StatusKb("VmRSS");
  testsupport::ResetPeakMemory();
  for (int i = 0; i < 4; ++i) {
    const std::string answer = head();
    EXPECT_TRUE(answer.starts_with("HTTP/1.1 200")) << answer;
    EXPECT_NE(answer.find("Content-Length: " + std::to_string(kLargeAnswer)), std::string::npos)
        << answer;
    EXPECT_TRUE(answer.ends_with("\r\n\r\n")) << answer.size();
  }
  // A copy would take 16 MB each.
  EXPECT_LT(testsupport::StatusKb("VmHWM") - resident, 8 * 1024);
}

// Slowness alone is no fault: an answer goes on while its client keeps taking it, a pause longer
// than a read's step time included; a client that stops taking it is dropped.
TEST_F(ConnectionShareTest, AnAnswerIsWrittenForAsLongAsItsClientKeepsReading) {
  HttpServerLimits limits;
  limits.body_step_time = 200ms;
  limits.write_window = 3s;
  limits.write_window_bytes = 1024;
  Start(limits);
  SlowReader reading("127.0.0.2", kPort);
  ASSERT_TRUE(reading.Send(Get("/large")));
  // One read at a time, so that the pause below falls within the answer however fast the
  // answer comes; the server may have closed after the last byte by now.
  ASSERT_TRUE(Eventually([&] {
    reading.ReadOnce();
    return reading.Received() > 0;
  }));
  // The server waits for room in the meantime.
  std::this_thread::sleep_for(1s);
  reading.ReadToTheEnd(60s);
  EXPECT_GT(reading.Received(), kLargeAnswer);
  ASSERT_TRUE(Eventually([&] { return answers_released_ == 1; }));

  // Its answer comes after a hold, whose waker is woken once more while the answer waits.
  SlowReader stopped("127.0.0.3", kPort);
  ASSERT_TRUE(stopped.Send(Get("/held-large")));
  ASSERT_TRUE(Eventually([&] { return steps_ == 1; }));
  Release();
  EXPECT_TRUE(Eventually([&] { return answers_released_ == 2; }));
  stopped.ReadToTheEnd(60s);
  EXPECT_LT(stopped.Received(), kLargeAnswer);
}

// HTTPS connections have caps of their own, in all (128) and per address (32), shared by address
// as HTTP's are: past the total a newcomer takes the place of the oldest TLS connection of the
// address holding the most once it has settled; past its own cap and its waiting places a newcomer
// is refused at once. Plain connections are let be.
TEST_F(ConnectionShareTest, HttpsConnectionsShareCapsOfTheirOwn) {
  const testsupport::TempFolder folder;
  const std::string certificate = testsupport::MakeServerCertificate(folder.Path());
  const struct {
    const char* cap;
    int addresses, each;  // handshakes never begun that fill the cap
    bool
        refused;  // one more from the first address is refused; else one from another takes a place
  } cases[] = {
      {"in all", 4, 32, false},
      {"per address", 1, 32 + 8, true},  // its places and its waiting places
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.cap);
    HttpServerLimits limits;
    limits.head_time = 120s;  // a handshake never begun waits past any wait here
    Start(limits, certificate);
    const auto handshake_never_begun = [](const std::string& source) {
      auto connection = std::make_unique<RawConnection>("127.0.0.1", kSecurePort, source);
      EXPECT_TRUE(connection->Connected());
      connection->Send("x");  // past the deferred accept
      return connection;
    };
    std::vector<std::unique_ptr<RawConnection>> flood;
    for (int i = 0; i < c.each; ++i) {
      for (int a = 0; a < c.addresses; ++a) {
        flood.push_back(handshake_never_begun("127.0.0." + std::to_string(2 + a)));
      }
    }
    // Its address is served over HTTP beside them, past the TLS caps.
    EXPECT_TRUE(Open("127.0.0.2", Get("/plain"))->ReadUntilClosed(60s).ends_with("ok plain"));
    const auto newcomer = handshake_never_begun(c.refused ? "127.0.0.2" : "127.0.0.9");
    if (c.refused) {
      EXPECT_TRUE(newcomer->ClosedWithin(60s));
    } else {
      EXPECT_TRUE(flood[0]->ClosedWithin(60s));
    }
    // Another address over HTTPS is answered, in the place of the next oldest or a free one.
    httplib::SSLClient secure("127.0.0.1", kSecurePort);
    secure.enable_server_certificate_verification(false);
    const auto answer = secure.Get("/secure");
    ASSERT_TRUE(answer) << httplib::to_string(answer.error());
    EXPECT_EQ(answer->body, "ok secure");
    if (!c.refused) {
      EXPECT_TRUE(flood[1]->ClosedWithin(60s));
    }
    server_.reset();
  }
}

// A waiter tries again, each settle time, until it finds room: one waiting for its address's own
// place takes it once its connection lingers after its answer.
TEST_F(ConnectionShareTest, AWaiterTriesAgainUntilItFindsRoom) {
  const testsupport::TempFolder folder;
  HttpServerLimits limits;
  limits.tls_connections_per_address = 1;
  // Over HTTPS every answer lingers; here until its client closes.
  limits.linger_time = limits.linger_quiet = 10min;
  Start(limits, testsupport::MakeServerCertificate(folder.Path()));
  TlsConnection held("127.0.0.1", kSecurePort, "127.0.0.2");
  ASSERT_TRUE(held.Connected());
  ASSERT_TRUE(held.Send(Get("/hold")));
  ASSERT_TRUE(Eventually([&] { return handled_ == 1; }));
  auto waited = std::async(std::launch::async, [] {
    TlsConnection newcomer("127.0.0.1", kSecurePort, "127.0.0.2");
    return newcomer.Send(Get("/waited")) ? newcomer.ReadUntilClosed(60s) : std::string();
  });
  // Past its first try (after the settle time), which finds the place still held.
  std::this_thread::sleep_for(HttpServerLimits().settle_time * 3 / 2);
  Release();
  EXPECT_TRUE(held.Read(1, 60s).starts_with("HTTP/1.1 200"));
  EXPECT_TRUE(waited.get().ends_with("ok waited"));
  EXPECT_TRUE(held.Closed() || held.ReadUntilClosed(60s).empty());
}

// A waiter is kept for the waiting time (30 s) and no longer: one behind a hold of 20 s is
// answered, one behind a hold of 40 s is let go without its answer. A connection in its first 2 s
// is not taken for another.
TEST_F(ConnectionShareTest, TheWaitingAndSettleTimesHoldWhatTheyPromise) {
  HttpServerLimits limits;
  limits.connections_per_address = 1;
  Start(limits);
  auto ask = [this](const char* source, const char* path) {
    return std::async(std::launch::async, [this, source, path] {
      return Open(source, Get(path))->ReadUntilClosed(120s);
    });
  };
  auto short_hold = ask("127.0.0.2", "/first?ms=20000");
  auto long_hold = ask("127.0.0.3", "/first?ms=40000");
  ASSERT_TRUE(Eventually([&] { return handled_ == 2; }));
  auto answered = ask("127.0.0.2", "/second");
  auto let_go = ask("127.0.0.3", "/second");
  EXPECT_TRUE(answered.get().ends_with("ok second"));
  EXPECT_TRUE(let_go.get().starts_with("HTTP/1.1 503 "));
  EXPECT_TRUE(short_hold.get().ends_with("ok first"));
  EXPECT_TRUE(long_hold.get().ends_with("ok first"));
  server_.reset();

  // The settle time: the only place, held, goes to a newcomer of another address no sooner.
  limits = {};
  limits.connections_total = 1;
  Start(limits);
  handled_ = 0;
  const auto opened = std::chrono::steady_clock::now();
  const auto young = Open("127.0.0.2", Get("/hold"));
  ASSERT_TRUE(Eventually([&] { return handled_ == 1; }));
  auto newcomer = ask("127.0.0.3", "/newcomer");
  ASSERT_TRUE(young->ClosedWithin(60s));
  EXPECT_GE(std::chrono::steady_clock::now() - opened, 2s);
  EXPECT_TRUE(newcomer.get().ends_with("ok newcomer"));
}

// A page's connections, opened together from an address at its share while strangers hold every
// place with answers held, are all answered: past its share each waits for the one before it to
// end, instead of taking its place.
TEST_F(ConnectionShareTest, APagesConnectionsOpenedTogetherAtItsShareAreAllAnswered) {
  const testsupport::TempFolder folder;
  const std::string certificate = testsupport::MakeServerCertificate(folder.Path());
  for (const bool secure : {false, true}) {
    SCOPED_TRACE(secure ? "over HTTPS" : "over HTTP");
    HttpServerLimits limits;
    (secure ? limits.tls_connections_total : limits.connections_total) = 8;
    Start(limits, certificate);
    handled_ = 0;
    // Each request on a connection of its own, as the server closes after each answer.
    const auto exchange = [secure](const std::string& source, const std::string& path) {
      const auto ask = [&](auto& connection) {
        return connection.Send(Get(path)) ? connection.ReadUntilClosed(60s) : std::string();
      };
      if (secure) {
        TlsConnection connection("127.0.0.1", kSecurePort, source);
        return ask(connection);
      }
      RawConnection connection("127.0.0.1", kPort, source);
      return ask(connection);
    };
    // 4 addresses x 2 hold every place; their clients wait for their answers on threads.
    std::vector<std::future<std::string>> strangers;
    for (int i = 0; i < 8; ++i) {
      const std::string source = "127.0.0." + std::to_string(2 + i % 4);
      strangers.push_back(std::async(std::launch::async, exchange, source, "/hold"));
      ASSERT_TRUE(Eventually([&] { return handled_ == i + 1; }));
    }
    std::vector<std::future<std::string>> page;
    for (int i = 0; i < 6; ++i) {
      page.push_back(
          std::async(std::launch::async, exchange, "127.0.0.9", "/page" + std::to_string(i)));
    }
    for (int i = 0; i < 6; ++i) {
      EXPECT_TRUE(page[i].get().ends_with("ok page" + std::to_string(i))) << i;
    }
    Release();
    for (auto& stranger : strangers) stranger.wait();
    server_.reset();
  }
}

// A server that stops closes the newcomers waiting for a place too, over HTTP and HTTPS, though
// they hold no place yet.
TEST_F(ConnectionShareTest, AStoppedServerClosesItsWaitingNewcomers) {
  const testsupport::TempFolder folder;
  const std::string certificate = testsupport::MakeServerCertificate(folder.Path());
  for (const bool secure : {false, true}) {
    SCOPED_TRACE(secure ? "over HTTPS" : "over HTTP");
    HttpServerLimits limits;
    (secure ? limits.tls_connections_per_address : limits.connections_per_address) = 1;
    Start(limits, certificate);
    handled_ = 0;
    const int port = secure ? kSecurePort : kPort;
    // A held answer over HTTP, or a handshake never begun over HTTPS, keeps the address's place.
    RawConnection held("127.0.0.1", port, "127.0.0.2");
    ASSERT_TRUE(held.Send(secure ? "x" : Get("/hold")));
    if (!secure) {
      ASSERT_TRUE(Eventually([&] { return handled_ == 1; }));
    }
    // Two, so that one still waits when the held one's end has given the other its place.
    std::vector<std::unique_ptr<RawConnection>> waiting;
    for (int i = 0; i < 2; ++i) {
      waiting.push_back(std::make_unique<RawConnection>("127.0.0.1", port, "127.0.0.2"));
      ASSERT_TRUE(waiting.back()->Send("x"));  // past the deferred accept
    }
    // Taken in from the listener's queue: they wait.
    ASSERT_TRUE(Eventually([port] {
      for (const auto& socket : testsupport::ServerSockets(port)) {
        if (socket.state == testsupport::kListen) return socket.unread == 0;
      }
      return false;
    }));
    // The stop waits until every connection holding a place has ended (its end would close them
    // anyway); the waiters' ends may still be on their way.
    server_->Stop();
    EXPECT_TRUE(held.ClosedWithin(60s));
    server_.reset();
    for (auto& connection : waiting) EXPECT_TRUE(connection->ClosedWithin(60s));
  }
}

// An HTTPS connection gives its HTTPS place back when it ends: an address whose clients went away
// from their held HTTPS answers, with a reset or a normal close, is answered over HTTPS again.
TEST_F(ConnectionShareTest, AnEndedHttpsConnectionGivesItsHttpsPlaceBack) {
  const testsupport::TempFolder folder;
  const std::string certificate = testsupport::MakeServerCertificate(folder.Path());
  for (void (TlsConnection::*go)() : {&TlsConnection::Reset, &TlsConnection::Close}) {
    SCOPED_TRACE(go == &TlsConnection::Reset ? "reset" : "closed");
    HttpServerLimits limits;
    limits.tls_connections_per_address = 2;
    Start(limits, certificate);
    handled_ = 0;
    std::vector<std::unique_ptr<TlsConnection>> held;
    for (int i = 1; i <= 2; ++i) {
      held.push_back(std::make_unique<TlsConnection>("127.0.0.1", kSecurePort, "127.0.0.2"));
      ASSERT_TRUE(held.back()->Connected());
      ASSERT_TRUE(held.back()->Send(Get("/hold")));
      ASSERT_TRUE(Eventually([&] { return handled_ == i; }));
      (*held.back().*go)();
    }
    // Asked again until the server has seen the clients go; until then the held answers' places
    // refuse it.
    EXPECT_TRUE(Eventually([] {
      TlsConnection again("127.0.0.1", kSecurePort, "127.0.0.2");
      return again.Send(Get("/again")) && again.ReadUntilClosed(60s).ends_with("ok again");
    }));
    server_.reset();
  }
}

// Each port has places of its own: while one is full, a page's 6 connections at once over the
// other, from an address that holds nothing there, are all answered.
TEST_F(ConnectionShareTest, AFloodOnOnePortCostsNothingOnTheOther) {
  const testsupport::TempFolder folder;
  const std::string certificate = testsupport::MakeServerCertificate(folder.Path());
  for (const bool flood_secure : {false, true}) {
    SCOPED_TRACE(flood_secure ? "HTTPS full, a page over HTTP" : "HTTP full, a page over HTTPS");
    HttpServerLimits limits;
    limits.connections_total = 6;
    limits.tls_connections_total = 6;
    limits.settle_time = 120s;  // the flood's places never settle: no place moves
    limits.head_time = 120s;
    Start(limits, certificate);
    handled_ = 0;
    // Held answers over HTTP, handshakes never begun over HTTPS, from 3 addresses x 2.
    std::vector<std::unique_ptr<RawConnection>> flood;
    for (int i = 0; i < 6; ++i) {
      flood.push_back(std::make_unique<RawConnection>(
          "127.0.0.1", flood_secure ? kSecurePort : kPort, "127.0.0." + std::to_string(2 + i % 3)));
      ASSERT_TRUE(flood.back()->Send(flood_secure ? "x" : Get("/hold")));
      if (!flood_secure) {
        ASSERT_TRUE(Eventually([&] { return handled_ == i + 1; }));
      }
    }
    std::vector<std::future<std::string>> page;
    for (int i = 0; i < 6; ++i) {
      page.push_back(std::async(std::launch::async, [i, secure = !flood_secure] {
        const std::string path = "/page" + std::to_string(i);
        if (secure) {
          TlsConnection connection("127.0.0.1", kSecurePort, "127.0.0.9");
          return connection.Send(Get(path)) ? connection.ReadUntilClosed(60s) : std::string();
        }
        RawConnection connection("127.0.0.1", kPort, "127.0.0.9");
        return connection.Send(Get(path)) ? connection.ReadUntilClosed(60s) : std::string();
      }));
    }
    for (int i = 0; i < 6; ++i) {
      EXPECT_TRUE(page[i].get().ends_with("ok page" + std::to_string(i))) << i;
    }
    for (const auto& connection : flood) EXPECT_FALSE(connection->Closed());
    Release();
    server_.reset();
  }
}

// An address from which a living login was shown, by the answer or by the head check, and a
// stored camera's, come first on either port: its newcomer takes the place of a stranger's however
// young, where one of an address not known would wait for the place to settle.
TEST_F(ConnectionShareTest, AKnownAddressTakesAStrangersPlaceAtOnce) {
  const testsupport::TempFolder folder;
  const std::string certificate = testsupport::MakeServerCertificate(folder.Path());
  const struct {
    const char* what;
    const char* shown;  // the request that shows the login, from the address, before the flood
    bool secure;        // the flood and the newcomer
  } cases[] = {
      {"a login shown in the answer, over HTTP", "/login", false},
      {"a login shown in the answer, then over HTTPS", "/login", true},
      {"a login shown by the head check, over HTTP", "/checked", false},
      {"a stored camera, over HTTPS", nullptr, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    HttpServerLimits limits;
    limits.connections_total = 4;
    limits.tls_connections_total = 4;
    limits.settle_time = 120s;  // past every wait here: no place settles for one not known
    limits.head_time = 120s;
    Start(limits, certificate);
    handled_ = 0;
    const std::string owner = "127.0.0.9";
    if (c.shown != nullptr) {
      const std::string shown = Open(owner, Get(c.shown))->ReadUntilClosed(60s);
      ASSERT_TRUE(shown.ends_with("ok " + std::string(c.shown + 1))) << shown;
    } else {
      server_->SetPreferredAddresses({"10.0.0.5", owner});
    }
    const int port = c.secure ? kSecurePort : kPort;
    std::vector<std::unique_ptr<RawConnection>> flood;
    for (int i = 0; i < 4; ++i) {
      flood.push_back(
          std::make_unique<RawConnection>("127.0.0.1", port, "127.0.0." + std::to_string(2 + i)));
      ASSERT_TRUE(flood.back()->Send(c.secure ? "x" : Get("/hold")));
    }
    // Taken in, each in its place.
    ASSERT_TRUE(Eventually([&] { return c.secure || handled_ == 5; }));
    ASSERT_TRUE(Eventually([port] {
      for (const auto& socket : testsupport::ServerSockets(port)) {
        if (socket.state == testsupport::kListen) return socket.unread == 0;
      }
      return false;
    }));
    std::string answer;
    if (c.secure) {
      TlsConnection newcomer("127.0.0.1", kSecurePort, owner);
      if (newcomer.Send(Get("/owner"))) answer = newcomer.ReadUntilClosed(60s);
    } else {
      answer = Open(owner, Get("/owner"))->ReadUntilClosed(60s);
    }
    ASSERT_TRUE(answer.ends_with("ok owner")) << answer;
    EXPECT_TRUE(Eventually([&] {
      return std::count_if(flood.begin(), flood.end(),
                           [](const auto& connection) { return connection->Closed(); }) == 1;
    }));
    Release();
    server_.reset();
  }
}

// Sends all of `bytes` on a socket that may time its sends out (ConnectWithWindow's), however
// long the server leaves them unread; false once the connection has failed.
bool SendAll(int socket, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t sent = ::send(socket, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(sent));
    } else if (sent == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
      return false;
    }
  }
  return true;
}

// A client whose send buffer is small: a body that a server closing meanwhile leaves unread
// resets the connection before the send returns, as over a real link; on loopback, a buffer grown
// as the kernel sees fit would take half a megabyte at once.
UniqueFd SmallSender(int port, const std::string& source) {
  UniqueFd client(testsupport::ConnectWithWindow("127.0.0.1", port, source, 0));
  const int buffer = 16 * 1024;
  if (client.Valid() &&
      ::setsockopt(client.Get(), SOL_SOCKET, SO_SNDBUF, &buffer, sizeof buffer) != 0) {
    client.Reset();
  }
  return client;
}

// A connection closed before it was read ends in order, so that its client reads what it was told:
// the server shuts its side and drops what the client still sends until the client ends its own,
// and its close sends no reset, which would destroy the answer at a client still sending. Over
// HTTP it is told to come back (503, its Retry-After the settle time in whole seconds, rounded up,
// at least 1): a client that sends a body of half a megabyte after its head, before it reads, as
// most clients do, reads the whole answer. Over HTTPS nothing is sent, an answer would take a
// handshake; the same writes stand for a hello and what may follow it.
TEST_F(ConnectionShareTest, AConnectionClosedUnreadEndsInOrder) {
  // Past what the socket buffers of both sides take while the server reads nothing.
  static constexpr std::size_t kBody = 512 * 1024;
  const testsupport::TempFolder folder;
  const std::string certificate = testsupport::MakeServerCertificate(folder.Path());
  const struct {
    const char* what;
    std::size_t waiting_per_address;
    std::chrono::milliseconds waiting_time, settle_time;
    // Connections opened in turn once 127.0.0.2 and .3 hold their only places; one is let go.
    std::vector<std::string> sources;
    std::size_t let_go;
    const char* retry_after;
  } cases[] = {
      {"past its waiting time", 2, 1s, 1500ms, {"127.0.0.2"}, 0, "2"},
      {"dropped from a full waiting room for another address's, its address's youngest",
       2,
       120s,
       400ms,
       {"127.0.0.2", "127.0.0.2", "127.0.0.3"},
       1,
       "1"},
      {"refused past its address's waiting places",
       2,
       120s,
       120s,
       {"127.0.0.2", "127.0.0.2", "127.0.0.2"},
       2,
       "120"},
      {"refused with no waiting place, settling at once", 0, 120s, 0ms, {"127.0.0.2"}, 0, "1"},
  };
  for (const auto& c : cases) {
    for (const bool secure : {false, true}) {
      SCOPED_TRACE(std::string(c.what) + (secure ? ", over HTTPS" : ", over HTTP"));
      HttpServerLimits limits;
      limits.connections_per_address = limits.tls_connections_per_address = 1;
      limits.waiting_per_address = c.waiting_per_address;
      limits.waiting_total = limits.tls_waiting_total = 2;
      limits.waiting_time = c.waiting_time;
      limits.settle_time = c.settle_time;
      limits.head_time = 120s;  // a handshake never begun keeps its place
      // However late the client's body comes on a loaded machine, it is drained.
      limits.linger_quiet = limits.turned_away_time = 120s;
      Start(limits, certificate);
      handled_ = 0;
      const int port = secure ? kSecurePort : kPort;
      // A held answer over HTTP, a handshake never begun over HTTPS.
      std::vector<std::unique_ptr<RawConnection>> held;
      for (const char* source : {"127.0.0.2", "127.0.0.3"}) {
        held.push_back(std::make_unique<RawConnection>("127.0.0.1", port, source));
        ASSERT_TRUE(held.back()->Send(secure ? "x" : Get("/hold")));
        ASSERT_TRUE(
            Eventually([&] { return secure || handled_ == static_cast<int>(held.size()); }));
        ASSERT_TRUE(Eventually([port] { return TakenIn(port); }));
      }
      std::vector<UniqueFd> newcomers;
      for (const auto& source : c.sources) {
        newcomers.push_back(SmallSender(port, source));
        ASSERT_TRUE(newcomers.back().Valid());
        ASSERT_TRUE(
            SendAll(newcomers.back().Get(), "POST /waited HTTP/1.1\r\nHost: x\r\nContent-Length: " +
                                                std::to_string(kBody) + "\r\n\r\n"));
        ASSERT_TRUE(Eventually([port] { return TakenIn(port); }));
      }
      const int let_go = newcomers[c.let_go].Get();
      EXPECT_TRUE(SendAll(let_go, std::string(kBody, 'b'))) << "the body's send was cut";
      const Ending ending = ReadToItsEnd(let_go, 60s);
      EXPECT_EQ(ending.how, Ending::kInOrder);
      if (secure) {
        EXPECT_EQ(ending.read, "");
      } else {
        const std::string& answer = ending.read;
        EXPECT_TRUE(answer.starts_with("HTTP/1.1 503 Service Unavailable\r\n")) << answer;
        for (const std::string& field :
             {"Retry-After: " + std::string(c.retry_after), std::string("Connection: close"),
              std::string("Content-Length: 0")}) {
          EXPECT_NE(answer.find("\r\n" + field + "\r\n"), std::string::npos) << answer;
        }
        EXPECT_TRUE(answer.ends_with("\r\n\r\n")) << answer;
      }
      // The server's end has read all it was sent and waits for the client's end.
      const int client_port = testsupport::LocalPort(let_go);
      EXPECT_TRUE(Eventually([&] {
        const auto ends = testsupport::ServerSockets(port, client_port);
        return ends.size() == 1 && ends[0].state == testsupport::kFinWait2 && ends[0].unread == 0;
      }));
      EXPECT_EQ(handled_, secure ? 0 : 2);
      Release();
      server_.reset();
    }
  }
}

// A connection closed before it was read holds its descriptor no longer than its bounds: its
// client's silence for the quiet time, the bytes a linger drops, or the drain's time however it
// keeps sending; each row's other bounds are far.
TEST_F(ConnectionShareTest, AConnectionClosedUnreadIsLetGoWithinItsBounds) {
  static constexpr auto kFar = 120s;
  const struct {
    const char* what;
    std::chrono::milliseconds quiet, time;
    std::size_t bytes;
    std::size_t burst;  // what the client sends after its head, every pause, until it fails
    std::chrono::milliseconds pause;
  } cases[] = {
      {"silent after its head: its quiet time", 1s, kFar, 32 << 20, 0, 50ms},
      {"a kB every 50 ms: the drain's time", kFar, 1s, 32 << 20, 1024, 50ms},
      {"as fast as it can: the bytes", kFar, kFar, 1 << 20, 256 * 1024, 0ms},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    HttpServerLimits limits;
    limits.connections_per_address = 1;
    limits.waiting_per_address = 0;
    limits.linger_quiet = c.quiet;
    limits.turned_away_time = c.time;
    limits.linger_bytes = c.bytes;
    Start(limits);
    handled_ = 0;
    const auto held = Open("127.0.0.2", Get("/hold"));
    ASSERT_TRUE(Eventually([&] { return handled_ == 1; }));
    const std::size_t before = testsupport::OpenDescriptors();
    const UniqueFd refused(testsupport::ConnectWithWindow("127.0.0.1", kPort, "127.0.0.2", 0));
    ASSERT_TRUE(refused.Valid());
    ASSERT_TRUE(
        SendAll(refused.Get(), "POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 1000000000\r\n\r\n"));
    // Its 503 and the server's end: the drain has begun.
    const Ending told = ReadToItsEnd(refused.Get(), 60s);
    ASSERT_EQ(told.how, Ending::kInOrder);
    ASSERT_TRUE(told.read.starts_with("HTTP/1.1 503")) << told.read;
    const std::string burst(c.burst, 'b');
    bool sending = c.burst > 0;
    // Only the client's descriptor is left.
    const auto let_go = [&] { return testsupport::OpenDescriptors() == before + 1; };
    const auto limit = std::chrono::steady_clock::now() + kFar / 4;
    while (!let_go() && std::chrono::steady_clock::now() < limit) {
      if (sending) sending = SendAll(refused.Get(), burst);
      if (!sending || c.pause > 0ms) std::this_thread::sleep_for(std::max(c.pause, 5ms));
    }
    EXPECT_TRUE(let_go()) << "still drained";
    Release();
    server_.reset();
  }
}

// A client turned away, its head sent and its body not: once the server's end has come (its 503
// before it, unread), its connection holds its place among the drains.
UniqueFd TurnAway(const std::string& source, std::size_t body) {
  UniqueFd client = SmallSender(kPort, source);
  const bool sent = client.Valid() && SendAll(client.Get(),
                                              "POST / HTTP/1.1\r\nHost: x\r\n"
                                              "Content-Length: " +
                                                  std::to_string(body) + "\r\n\r\n");
  EXPECT_TRUE(sent);
  pollfd end{client.Get(), POLLRDHUP, 0};
  EXPECT_TRUE(sent && ::poll(&end, 1, 60'000) == 1) << "not turned away";
  return client;
}

// The connections closed unread that drain at once are capped, so that a flood of them cannot run
// the process out of descriptors, and shared by address: when they are full, the address holding
// the most, the newcomer's own counted with it and first among those tied, gives way, and of its
// drains the one heard from longest ago is closed, and reset by what its client sends next. So
// refusals that trickle or say nothing end their own address's drains first, never those of an
// address holding fewer, and a client that sends its body after its head reads its 503 whole;
// while one address alone may use them all.
TEST_F(ConnectionShareTest, WhenTheDrainsAreFullTheAddressHoldingTheMostMakesRoom) {
  static constexpr std::size_t kBody = 512 * 1024;
  static constexpr std::size_t kFull = kTurnedAwayDraining;
  using Sources = std::vector<std::string>;
  const auto times = [](std::size_t n, const std::string& source) { return Sources(n, source); };
  const auto then = [](Sources first, const Sources& second) {
    first.insert(first.end(), second.begin(), second.end());
    return first;
  };
  Sources each;  // as many addresses as there are drains
  for (std::size_t i = 0; i < kFull; ++i) each.push_back("127.0.0." + std::to_string(10 + i));
  const struct {
    const char* what;
    Sources turned_away;             // in turn: the drains, then the newcomers
    std::vector<std::size_t> heard;  // of them, heard from again in turn once all are drained
    std::vector<std::size_t> closed;
  } cases[] = {
      // The pages of five devices turned away together, six connections each.
      {"one address alone uses them all", times(30, "127.0.0.2"), {}, {}},
      {"an address's newcomer ends its own drain heard from longest ago",
       times(kFull + 1, "127.0.0.2"),
       {0},
       {1}},
      {"an address's newcomers never end the drain of one holding fewer",
       then(times(1, "127.0.0.3"), times(kFull + 2, "127.0.0.2")),
       {},
       {1, 2, 3}},
      {"a newcomer of an address holding fewer ends one of the address holding the most",
       then(times(kFull, "127.0.0.2"), times(1, "127.0.0.3")),
       {},
       {0}},
      {"the newcomer's address, counted with it, gives way first among those tied",
       then(then(times(kFull / 2, "127.0.0.2"), times(kFull / 2 - 1, "127.0.0.3")),
            Sources{"127.0.0.4", "127.0.0.3"}),
       {},
       {kFull / 2}},
      {"a newcomer of an address holding none, where each holds one, is not drained",
       then(each, Sources{"127.0.0.9"}),
       {},
       {kFull}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    HttpServerLimits limits;
    limits.connections_per_address = 1;
    limits.waiting_per_address = 0;
    limits.linger_quiet = limits.turned_away_time = 120s;
    Start(limits);
    handled_ = 0;
    // Each address's only place is held: its newcomers are refused at once.
    std::map<std::string, std::unique_ptr<RawConnection>> held;
    for (const auto& source : c.turned_away) {
      if (held.contains(source)) continue;
      held[source] = Open(source, Get("/hold"));
      ASSERT_TRUE(Eventually([&] { return handled_ == static_cast<int>(held.size()); }));
    }
    const std::size_t before = testsupport::OpenDescriptors();
    std::vector<UniqueFd> clients;
    for (const auto& source : c.turned_away) {
      clients.push_back(TurnAway(source, kBody));
      // Heard from again once every drain is taken, before the newcomers come.
      if (clients.size() != std::min(c.turned_away.size(), kFull)) continue;
      for (const std::size_t i : c.heard) {
        ASSERT_TRUE(SendAll(clients[i].Get(), "b"));
        const int client_port = testsupport::LocalPort(clients[i].Get());
        ASSERT_TRUE(Eventually([&] {
          const auto ends = testsupport::ServerSockets(kPort, client_port);
          return ends.size() == 1 && ends[0].unread == 0;
        }));
      }
    }
    // Each client's socket, and the server's of those draining.
    EXPECT_TRUE(Eventually([&] {
      return testsupport::OpenDescriptors() == before + 2 * clients.size() - c.closed.size();
    })) << "draining other than the cap allows";
    const std::string body(kBody, 'b');
    for (std::size_t i = 0; i < clients.size(); ++i) {
      SCOPED_TRACE(c.turned_away[i] + ", turned away " + std::to_string(i + 1) + ".");
      const int client = clients[i].Get();
      if (std::ranges::find(c.closed, i) != c.closed.end()) {
        EXPECT_TRUE(Eventually([&] { return !SendAll(client, "b"); })) << "still drained";
        continue;
      }
      EXPECT_TRUE(SendAll(client, body)) << "the body's send was cut";
      const Ending told = ReadToItsEnd(client, 60s);
      EXPECT_EQ(told.how, Ending::kInOrder);
      EXPECT_TRUE(told.read.starts_with("HTTP/1.1 503") && told.read.ends_with("\r\n\r\n"))
          << told.read;
    }
    Release();
    server_.reset();
  }
}

// A TLS record of `type` around `body`.
std::string TlsRecord(char type, const std::string& body) {
  return std::string{type, 3, 1, static_cast<char>(body.size() >> 8),
                     static_cast<char>(body.size())} +
         body;
}

// A client turned away once it has sent all it sends before it is answered leaves nothing a close
// could reset: it is closed at once and holds no drain. One that may still send is drained, and
// what it sends next is taken, not reset.
TEST_F(ConnectionShareTest, AClientDoneSendingIsClosedAtOnceAndOneStillSendingIsDrained) {
  const testsupport::TempFolder folder;
  const std::string certificate = testsupport::MakeServerCertificate(folder.Path());
  const std::string hello_body(300, 'h');
  const std::string hello =
      TlsRecord(22, std::string{1, 0, 1, static_cast<char>(hello_body.size() - 256)} + hello_body);
  const struct {
    const char* what;
    bool secure;
    std::string first, rest;  // the rest sent once it is turned away, by one still sending
  } cases[] = {
      {"a request head announcing no body", false, Get("/x"), ""},
      {"a head announcing a body", false, "POST / HTTP/1.1\r\nHost: x\r\ncontent-LENGTH: 5\r\n\r\n",
       "bbbbb"},
      {"a head announcing a chunked body", false,
       "POST / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n",
       "5\r\nbbbbb\r\n0\r\n\r\n"},
      {"a head cut short", false, "GET /x HTTP/1.1\r\nHo", "st: x\r\n\r\n"},
      {"over HTTPS, one record holding a whole hello", true, hello, ""},
      {"over HTTPS, a hello cut short", true, hello.substr(0, 100), hello.substr(100)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    HttpServerLimits limits;
    limits.connections_per_address = limits.tls_connections_per_address = 1;
    limits.waiting_per_address = 0;
    limits.head_time = 120s;  // a handshake never begun keeps its place
    limits.linger_quiet = limits.turned_away_time = 120s;
    Start(limits, certificate);
    handled_ = 0;
    const int port = c.secure ? kSecurePort : kPort;
    RawConnection held("127.0.0.1", port, "127.0.0.2");
    ASSERT_TRUE(held.Send(c.secure ? "x" : Get("/hold")));
    ASSERT_TRUE(Eventually([&] { return c.secure || handled_ == 1; }));
    ASSERT_TRUE(Eventually([port] { return TakenIn(port); }));
    const std::size_t before = testsupport::OpenDescriptors();
    const UniqueFd client = SmallSender(port, "127.0.0.2");
    ASSERT_TRUE(client.Valid());
    ASSERT_TRUE(SendAll(client.Get(), c.first));
    pollfd end{client.Get(), POLLRDHUP, 0};
    ASSERT_EQ(::poll(&end, 1, 60'000), 1) << "not turned away";
    const int client_port = testsupport::LocalPort(client.Get());
    if (c.rest.empty()) {
      EXPECT_TRUE(Eventually([&] { return testsupport::OpenDescriptors() == before + 1; }))
          << "drained";
    } else {
      ASSERT_TRUE(SendAll(client.Get(), c.rest));
      // Taken by the server's end, or refused with a reset.
      ASSERT_TRUE(
          Eventually([&] { return testsupport::ClientUnacknowledged(port, client_port) == 0; }));
      EXPECT_TRUE(Eventually([&] {
        const auto ends = testsupport::ServerSockets(port, client_port);
        return ends.size() == 1 && ends[0].state == testsupport::kFinWait2 && ends[0].unread == 0;
      })) << "not drained";
    }
    const Ending ending = ReadToItsEnd(client.Get(), 60s);
    EXPECT_EQ(ending.how, Ending::kInOrder);
    EXPECT_TRUE(c.secure ? ending.read.empty() : ending.read.starts_with("HTTP/1.1 503"))
        << ending.read;
    Release();
    server_.reset();
  }
}

}  // namespace
}  // namespace platform
