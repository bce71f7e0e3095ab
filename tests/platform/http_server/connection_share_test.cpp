// How a full server shares its connections by address, and how long it writes an answer to a
// slow reader: the registry's rule alone, then through a real server with small caps.
#include <gtest/gtest.h>
#include <httplib.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/http_server/connection_registry.h"
#include "platform/http_server/http_server.h"
#include "platform/unique_fd.h"
#include "support/eventually.h"
#include "support/process_resources.h"
#include "support/raw_connection.h"
#include "support/slow_clients.h"
#include "support/temp_folder.h"
#include "support/test_certificate.h"
#include "support/tls_connection.h"

namespace platform {
namespace {

using namespace std::chrono_literals;
using testsupport::Eventually;
using testsupport::RawConnection;
using testsupport::TlsConnection;

// The registry's choice, connection by connection: who is closed for a newcomer, or whether the
// newcomer is refused.
TEST(ConnectionRegistry, AFullServerGivesThePlaceOfTheLargestHoldersOldest) {
  struct Open {
    const char* address;
    bool busy = false;
    bool serves_login = false;
  };
  const struct {
    const char* what;
    std::vector<Open> open;  // oldest first
    const char* newcomer;
    int closed;  // the index of the connection closed; -1 none; -2 the newcomer is refused
    bool share = true;
    bool out_of_descriptors = false;  // the process could open no more files
  } cases[] = {
      {"an address holding fewer takes a busy place of the largest holder",
       {{"a", true}, {"b", true}, {"a", true}, {"b", true}, {"a", true}},
       "c",
       0},
      {"the largest holder's oldest, though another address holds an idle one",
       {{"b"}, {"a", true}, {"a", true}, {"b", true}, {"a", true}},
       "c",
       1},
      {"a living login goes after the other connections of its address",
       {{"a", true, true}, {"a", true}, {"b", true}, {"a", true}, {"c", true}},
       "d",
       1},
      {"among equal holders, the oldest that serves no login",
       {{"a", true, true}, {"b", true}, {"c", true}, {"d", true}, {"e", true}},
       "f",
       1},
      {"a living login goes when its address holds nothing else and the most",
       {{"a", true, true}, {"a", true, true}, {"b", true}, {"c", true}, {"d", true}},
       "e",
       0},
      {"an address holding the most replaces an idle one of its equals first",
       {{"a", true}, {"b", true}, {"a", true}, {"b"}, {"c", true}},
       "a",
       3},
      {"else its own oldest", {{"a", true}, {"b", true}, {"a", true}, {"b", true}, {"c"}}, "b", 1},
      {"an address holding as many as everyone replaces only its own",
       {{"a", true}, {"b", true}, {"c", true}, {"d", true}, {"e", true}},
       "c",
       2},
      {"and never its own living login",
       {{"b", true, true}, {"a", true}, {"b", true, true}, {"a", true}, {"c"}},
       "b",
       -2},
      {"without the sharing only an idle connection makes room",
       {{"a", true}, {"a", true}, {"a", true}, {"b"}, {"a", true}},
       "c",
       3,
       false},
      {"without the sharing busy connections keep out everyone",
       {{"a", true}, {"a", true}, {"a", true}, {"a", true}, {"b", true}},
       "c",
       -2,
       false},
      {"out of descriptors, a place is given up below the total as at it",
       {{"a", true}, {"b", true}, {"a", true}},
       "c",
       0,
       true,
       true},
      {"out of descriptors, an address holding the most below the total replaces its own",
       {{"a", true}, {"b", true}, {"a", true}, {"b", true}},
       "b",
       1,
       true,
       true},
      {"out of descriptors, an address at its own cap gives up its oldest idle one and no more",
       {{"a"}, {"a", true}, {"a", true}, {"a", true}},
       "a",
       0,
       true,
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ConnectionRegistry registry(4, 5, c.share);
    std::vector<int> closed;
    for (std::size_t i = 0; i < c.open.size(); ++i) {
      const auto id = registry.Admit(c.open[i].address,
                                     [&closed, i] { closed.push_back(static_cast<int>(i)); });
      ASSERT_TRUE(id);
      if (c.open[i].busy) registry.SetIdle(*id, false);
      if (c.open[i].serves_login) registry.SetServesLogin(*id);
    }
    const auto close_newcomer = [] {};
    const bool admitted =
        registry.Admit(c.newcomer, close_newcomer, c.out_of_descriptors).has_value();
    EXPECT_EQ(admitted, c.closed != -2);
    EXPECT_EQ(closed, c.closed >= 0 ? std::vector<int>{c.closed} : std::vector<int>{});
  }
}

TEST(ConnectionRegistry, AnAddressAtItsOwnCapReplacesOnlyItsOwnIdleConnections) {
  ConnectionRegistry registry(2, 10);
  std::vector<int> closed;
  // Older than any of "a": at its cap, "a" must still leave it alone.
  ASSERT_TRUE(registry.Admit("b", [&] { closed.push_back(-1); }));
  const auto busy = registry.Admit("a", [&] { closed.push_back(0); });
  registry.SetIdle(*busy, false);
  ASSERT_TRUE(registry.Admit("a", [&] { closed.push_back(1); }));
  const auto newer = registry.Admit("a", [&] { closed.push_back(2); });
  ASSERT_TRUE(newer);
  registry.SetIdle(*newer, false);
  EXPECT_FALSE(registry.Admit("a", [] {}));
  EXPECT_TRUE(registry.Admit("b", [] {}));
  EXPECT_EQ(closed, std::vector<int>{1});
}

// A connection that ends gives its place back: both caps admit as many again, closing nothing.
TEST(ConnectionRegistry, AnEndedConnectionGivesItsPlaceBack) {
  ConnectionRegistry registry(2, 3);
  int closed = 0;
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    std::vector<ConnectionRegistry::Id> ids;
    for (const char* address : {"a", "a", "b"}) {
      const auto id = registry.Admit(address, [&closed] { ++closed; });
      ASSERT_TRUE(id) << address;
      registry.SetIdle(*id, false);
      ids.push_back(*id);
    }
    for (const auto id : ids) registry.Remove(id);
  }
  EXPECT_EQ(closed, 0);
  EXPECT_EQ(registry.Count(), 0u);
}

constexpr int kPort = 18082;
constexpr int kSecurePort = 18445;
constexpr std::size_t kLargeAnswer = 16 << 20;  // past what loopback's socket buffers hold

std::string Get(const std::string& path) {
  return "GET " + path + " HTTP/1.1\r\nHost: x\r\n\r\n";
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
  // a living login: the one as its answer says, the other as the head check says; "/large" is a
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
          if (request.path == "login-hold") response.MarkLivingLogin();
          if (request.path.ends_with("hold")) {
            std::lock_guard lock(mutex_);
            wakers_.push_back(response.Hold(std::chrono::steady_clock::now() + 120s));
          }
        },
        "127.0.0.1");
    server_->SetHeadCheck([](const HttpServerRequest& head) {
      return BodyAllowance{.serves_login = head.path == "checked-hold"};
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
// oldest of other addresses holding as many: a flood cannot cut an open admin page. The answer may
// say so, or the head check before the body is read.
TEST_F(ConnectionShareTest, AConnectionOfALivingLoginIsGivenUpLast) {
  for (const char* page_path : {"/login-hold", "/checked-hold"}) {
    SCOPED_TRACE(page_path);
    HttpServerLimits limits;
    limits.connections_total = 4;
    Start(limits);
    handled_ = 0;
    auto page = Open("127.0.0.2", Get(page_path));
    std::vector<std::unique_ptr<RawConnection>> held;
    for (int i = 0; i < 3; ++i) {
      ASSERT_TRUE(Eventually([&] { return handled_ == i + 1; }));
      held.push_back(Open(i < 2 ? "127.0.0.2" : "127.0.0.3", Get("/hold")));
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

// HTTPS connections have caps of their own, in all and per address, shared by address as the
// whole is: past its cap an address's oldest TLS connection gives its place up, while its plain
// connections are let be.
TEST_F(ConnectionShareTest, HttpsConnectionsShareCapsOfTheirOwn) {
  const testsupport::TempFolder folder;
  const std::string certificate = testsupport::MakeServerCertificate(folder.Path());
  const struct {
    const char* cap;
    std::size_t total, per_address;
    int flood;             // handshakes from one address that fill the cap
    const char* newcomer;  // the address of the handshake past it
    bool get_replaces;     // a request from another address takes the next oldest's place
  } cases[] = {
      {"in all", 3, HttpServerLimits{}.tls_connections_per_address, 3, "127.0.0.3", true},
      {"per address", HttpServerLimits{}.tls_connections_total, 2, 2, "127.0.0.2", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.cap);
    HttpServerLimits limits;
    limits.head_time = 120s;  // a handshake never begun waits past any wait here
    limits.tls_connections_total = c.total;
    limits.tls_connections_per_address = c.per_address;
    Start(limits, certificate);
    const auto handshake_never_begun = [](const char* source) {
      auto connection = std::make_unique<RawConnection>("127.0.0.1", kSecurePort, source);
      EXPECT_TRUE(connection->Connected());
      connection->Send("x");  // past the deferred accept
      return connection;
    };
    std::vector<std::unique_ptr<RawConnection>> flood;
    for (int i = 0; i < c.flood; ++i) flood.push_back(handshake_never_begun("127.0.0.2"));
    // Its address is served over HTTP beside them, past the TLS caps.
    EXPECT_TRUE(Open("127.0.0.2", Get("/plain"))->ReadUntilClosed(60s).ends_with("ok plain"));
    const auto newcomer = handshake_never_begun(c.newcomer);
    EXPECT_TRUE(flood[0]->ClosedWithin(60s));
    // Another address over HTTPS is answered, at the total in the place of the next oldest.
    httplib::SSLClient secure("127.0.0.1", kSecurePort);
    secure.enable_server_certificate_verification(false);
    const auto answer = secure.Get("/secure");
    ASSERT_TRUE(answer) << httplib::to_string(answer.error());
    EXPECT_EQ(answer->body, "ok secure");
    if (c.get_replaces) {
      EXPECT_TRUE(flood[1]->ClosedWithin(60s));
    }
    server_.reset();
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

// An HTTPS connection that the caps of the whole refuse keeps no HTTPS place: a leftover, idle
// and never ended, would count against the HTTPS total and make a newcomer take a held answer's
// place.
TEST_F(ConnectionShareTest, AnHttpsConnectionRefusedByTheWholeKeepsNoHttpsPlace) {
  const testsupport::TempFolder folder;
  HttpServerLimits limits;
  limits.connections_per_address = 1;
  limits.tls_connections_total = 2;
  Start(limits, testsupport::MakeServerCertificate(folder.Path()));
  TlsConnection held("127.0.0.1", kSecurePort, "127.0.0.2");
  ASSERT_TRUE(held.Connected());
  ASSERT_TRUE(held.Send(Get("/hold")));
  ASSERT_TRUE(Eventually([&] { return handled_ == 1; }));
  const auto plain = Open("127.0.0.3", Get("/hold"));
  ASSERT_TRUE(Eventually([&] { return handled_ == 2; }));
  // Its address at its cap with nothing idle: the HTTPS caps take it in, the whole's refuse it.
  RawConnection refused("127.0.0.1", kSecurePort, "127.0.0.3");
  refused.Send("x");  // past the deferred accept
  ASSERT_TRUE(refused.ClosedWithin(60s));

  TlsConnection newcomer("127.0.0.1", kSecurePort, "127.0.0.4");
  ASSERT_TRUE(newcomer.Connected());
  ASSERT_TRUE(newcomer.Send(Get("/other")));
  EXPECT_TRUE(newcomer.ReadUntilClosed(60s).ends_with("ok other"));
  Release();
  const std::string answer = held.ReadUntilClosed(60s);
  EXPECT_TRUE(answer.ends_with("ok hold")) << answer;
}

}  // namespace
}  // namespace platform
