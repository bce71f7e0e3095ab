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
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <string>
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

using State = ConnectionRegistry::State;
using Outcome = ConnectionRegistry::Outcome;

// Newcomers as a test admits them: which were closed, and which were given their place after a
// wait, by the order they came in.
class Arrivals {
 public:
  explicit Arrivals(ConnectionRegistry& registry) : registry_(registry) {}

  // The `n`th newcomer (from 0).
  ConnectionRegistry::Admission Admit(const std::string& address, bool out_of_descriptors = false) {
    const int n = count_++;
    const auto admission = registry_.Admit(
        address, [this, n] { closed_.push_back(n); },
        [this, n](ConnectionRegistry::Id id) { seated_.emplace_back(n, id); }, out_of_descriptors);
    if (admission.outcome == Outcome::kAdmitted) ids_[n] = admission.id;
    return admission;
  }
  ConnectionRegistry::Id Id(int n) const { return ids_.at(n); }
  const std::vector<int>& Closed() const { return closed_; }
  // The newcomers seated after a wait, each with its place.
  const std::vector<std::pair<int, ConnectionRegistry::Id>>& Seated() const { return seated_; }

 private:
  ConnectionRegistry& registry_;
  int count_ = 0;
  std::map<int, ConnectionRegistry::Id> ids_;
  std::vector<int> closed_;
  std::vector<std::pair<int, ConnectionRegistry::Id>> seated_;
};

// The registry's choice, connection by connection: who is closed for a newcomer, or whether the
// newcomer waits or is refused.
TEST(ConnectionRegistry, AFullServerMovesAPlaceOnlyToAnAddressHoldingTwoFewer) {
  constexpr int kWaits = -3;
  constexpr int kRefused = -2;
  struct Open {
    const char* address;
    State state = State::kBusy;
    bool serves_login = false;
  };
  constexpr State S = State::kSettingUp;
  constexpr State L = State::kLingering;
  const struct {
    const char* what;
    std::vector<Open> open;  // oldest first
    const char* newcomer;
    int closed;  // the index of the connection closed, or kWaits, kRefused
    bool share = true;
    bool out_of_descriptors = false;  // the process could open no more files
  } cases[] = {
      {"an address holding none takes a busy place of the largest holder",
       {{"a"}, {"b"}, {"a"}, {"b"}, {"a"}},
       "c",
       0},
      {"the largest holder's oldest, though another address holds an idle one",
       {{"b", S}, {"a"}, {"a"}, {"b"}, {"a"}},
       "c",
       1},
      {"the largest holder's lingering ones go first",
       {{"a"}, {"a", L}, {"b"}, {"a"}, {"c"}},
       "d",
       1},
      {"a living login goes after the other connections of its address",
       {{"a", State::kBusy, true}, {"a"}, {"b"}, {"a"}, {"c"}},
       "d",
       1},
      {"among equal holders, the oldest that serves no login",
       {{"a", State::kBusy, true}, {"b"}, {"c"}, {"d"}, {"e"}},
       "f",
       1},
      {"a newcomer holding none takes another's before the largest holder's living logins",
       {{"a", State::kBusy, true}, {"a", State::kBusy, true}, {"b"}, {"c"}, {"d"}},
       "e",
       2},
      {"a living login goes when no other may: the largest holder's oldest",
       {{"b", State::kBusy, true},
        {"a", State::kBusy, true},
        {"a", State::kBusy, true},
        {"c", State::kBusy, true},
        {"d", State::kBusy, true}},
       "e",
       1},
      {"an address holding two fewer than the largest holder takes its oldest",
       {{"a"}, {"b"}, {"a"}, {"a"}, {"c"}},
       "b",
       0},
      {"one holding one fewer takes nothing: it waits",
       {{"a"}, {"b"}, {"a"}, {"c"}, {"d"}},
       "b",
       kWaits},
      {"an address holding the most takes no place of its equals, idle or not",
       {{"a"}, {"b"}, {"a"}, {"b", S}, {"c", L}},
       "a",
       kWaits},
      {"nor its own still being set up or answered",
       {{"b", S}, {"a"}, {"b"}, {"a"}, {"c"}},
       "b",
       kWaits},
      {"but its own oldest lingering one", {{"a"}, {"b", L}, {"a", L}, {"b", L}, {"c"}}, "b", 1},
      {"an address holding as many as everyone waits",
       {{"a"}, {"b"}, {"c"}, {"d"}, {"e"}},
       "c",
       kWaits},
      {"at its own cap, an address takes its own oldest lingering one",
       {{"a", S}, {"a"}, {"a", L}, {"a", L}},
       "a",
       2},
      {"at its own cap, with none lingering, it waits",
       {{"a", S}, {"a"}, {"a"}, {"a"}},
       "a",
       kWaits},
      {"without the sharing only an idle connection makes room",
       {{"a"}, {"a"}, {"a"}, {"b", S}, {"a"}},
       "c",
       3,
       false},
      {"without the sharing busy connections keep out everyone, and no one waits",
       {{"a"}, {"a"}, {"a"}, {"a"}, {"b"}},
       "c",
       kRefused,
       false},
      {"without the sharing, at its own cap, its oldest idle one",
       {{"a"}, {"a", S}, {"a"}, {"a"}},
       "a",
       1,
       false},
      {"out of descriptors, a place is given up below the total as at it",
       {{"a"}, {"b"}, {"a"}},
       "c",
       0,
       true,
       true},
      {"out of descriptors, an address holding the most takes its own lingering one",
       {{"a"}, {"b"}, {"a", L}, {"b"}},
       "a",
       2,
       true,
       true},
      {"out of descriptors, one with none lingering is refused, not kept waiting",
       {{"a"}, {"b"}, {"a"}, {"b"}},
       "b",
       kRefused,
       true,
       true},
      {"out of descriptors, an address at its own cap gives up its oldest lingering one and no "
       "more",
       {{"a", L}, {"a"}, {"a"}, {"a"}},
       "a",
       0,
       true,
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ConnectionRegistry registry({.per_address = 4,
                                 .total = 5,
                                 .waiting_per_address = 2,
                                 .waiting_total = 4,
                                 .share = c.share});
    Arrivals arrivals(registry);
    for (const Open& open : c.open) {
      const auto admission = arrivals.Admit(open.address);
      ASSERT_EQ(admission.outcome, Outcome::kAdmitted);
      registry.SetState(admission.id, open.state);
      if (open.serves_login) registry.SetServesLogin(admission.id);
    }
    const auto admission = arrivals.Admit(c.newcomer, c.out_of_descriptors);
    const Outcome expected = c.closed == kWaits     ? Outcome::kWaiting
                             : c.closed == kRefused ? Outcome::kRefused
                                                    : Outcome::kAdmitted;
    EXPECT_EQ(admission.outcome, expected);
    EXPECT_EQ(arrivals.Closed(), c.closed >= 0 ? std::vector<int>{c.closed} : std::vector<int>{});
  }
}

// A waiting newcomer takes the place of one of its own address's connections as it ends; a free
// place elsewhere only where it leaves the newcomer's address holding no more than another, so
// that the address it came from cannot take it back at once.
TEST(ConnectionRegistry, AWaiterTakesAPlaceOfItsAddressOrAFreeOneThatLeavesItNoRicher) {
  ConnectionRegistry registry(
      {.per_address = 8, .total = 4, .waiting_per_address = 4, .waiting_total = 8});
  Arrivals arrivals(registry);
  for (const char* address : {"a", "a", "b", "b"}) arrivals.Admit(address);
  // Tied with "b": both wait.
  ASSERT_EQ(arrivals.Admit("a").outcome, Outcome::kWaiting);  // 4
  ASSERT_EQ(arrivals.Admit("a").outcome, Outcome::kWaiting);  // 5
  EXPECT_EQ(registry.Waiting(), 2u);

  // One of its own ends: its oldest waiter takes the place.
  registry.Remove(arrivals.Id(0));
  ASSERT_EQ(arrivals.Seated().size(), 1u);
  EXPECT_EQ(arrivals.Seated()[0].first, 4);
  EXPECT_EQ(registry.Count(), 4u);

  // One of "b"'s ends, the last free place: "a" would hold 3 to "b"'s 1. It waits, and the place
  // stays free for "b".
  registry.Remove(arrivals.Id(2));
  EXPECT_EQ(arrivals.Seated().size(), 1u);
  EXPECT_EQ(registry.Count(), 3u);
  // Once "b" holds none, none could take a place back from "a": it takes one.
  registry.Remove(arrivals.Id(3));
  ASSERT_EQ(arrivals.Seated().size(), 2u);
  EXPECT_EQ(arrivals.Seated()[1].first, 5);
  EXPECT_EQ(registry.Count(), 3u);
  EXPECT_EQ(registry.Waiting(), 0u);
  // A seated waiter holds its place as any other: it gives it back when it ends.
  registry.Remove(arrivals.Seated()[0].second);
  EXPECT_EQ(registry.Count(), 2u);
  EXPECT_TRUE(arrivals.Closed().empty());

  // A place freed goes to a waiter of its address, though another's has waited longer.
  ConnectionRegistry full(
      {.per_address = 8, .total = 4, .waiting_per_address = 4, .waiting_total = 8});
  Arrivals more(full);
  for (const char* address : {"a", "a", "b", "c"}) more.Admit(address);
  ASSERT_EQ(more.Admit("b").outcome, Outcome::kWaiting);  // 4
  ASSERT_EQ(more.Admit("a").outcome, Outcome::kWaiting);  // 5
  full.Remove(more.Id(0));
  ASSERT_EQ(more.Seated().size(), 1u);
  EXPECT_EQ(more.Seated()[0].first, 5);
}

// The waiting room has caps of its own, per address and in all; a full room is shared by address
// as the places are, its oldest waiters going first. A waiter may give up its wait, and the
// server's stop closes every one.
TEST(ConnectionRegistry, TheWaitingRoomIsSharedByAddress) {
  ConnectionRegistry registry(
      {.per_address = 8, .total = 3, .waiting_per_address = 3, .waiting_total = 4});
  Arrivals arrivals(registry);
  for (const char* address : {"a", "b", "c"}) arrivals.Admit(address);                    // 0-2
  for (int i = 0; i < 3; ++i) ASSERT_EQ(arrivals.Admit("a").outcome, Outcome::kWaiting);  // 3-5
  EXPECT_EQ(arrivals.Admit("a").outcome, Outcome::kRefused) << "past its address's cap";  // 6
  ASSERT_EQ(arrivals.Admit("b").outcome, Outcome::kWaiting);  // 7: the room is full now
  // "c" waits with none: the oldest waiter of "a", which waits with the most, makes room.
  const auto c = arrivals.Admit("c");  // 8
  ASSERT_EQ(c.outcome, Outcome::kWaiting);
  EXPECT_EQ(arrivals.Closed(), std::vector<int>{3});
  // "b", waiting with one to "a"'s two, may not take the place of one of "a"'s.
  EXPECT_EQ(arrivals.Admit("b").outcome, Outcome::kRefused);  // 9
  EXPECT_EQ(registry.Waiting(), 4u);

  EXPECT_TRUE(registry.StopWaiting(c.id));
  EXPECT_FALSE(registry.StopWaiting(c.id));
  EXPECT_EQ(registry.Waiting(), 3u);
  registry.CloseAll(std::chrono::milliseconds(0));
  EXPECT_EQ(registry.Waiting(), 0u);
  EXPECT_EQ(arrivals.Closed(), (std::vector<int>{3, 0, 1, 2, 4, 5, 7}));
  EXPECT_TRUE(arrivals.Seated().empty());
}

// A connection in its first moments is taken for a newcomer only if it lingers: the newcomer takes
// one of another address it may take from instead, or waits, and once the young one has settled
// tries again and takes it; one that cannot wait takes it at once.
TEST(ConnectionRegistry, AConnectionInItsFirstMomentsIsTakenOnlyOnceSettledUnlessItLingers) {
  auto now = ConnectionRegistry::TimePoint() + 1h;
  ConnectionRegistry registry({.per_address = 8,
                               .total = 3,
                               .waiting_per_address = 4,
                               .waiting_total = 8,
                               .settle_time = 2s,
                               .clock = [&now] { return now; }});
  Arrivals arrivals(registry);
  arrivals.Admit("b");  // 0
  now += 5s;
  arrivals.Admit("a");  // 1
  arrivals.Admit("a");  // 2
  for (int n = 0; n < 3; ++n) registry.SetState(arrivals.Id(n), State::kBusy);
  // "a" holds the most, both young: the newcomer takes the settled one of "b".
  EXPECT_EQ(arrivals.Admit("c").outcome, Outcome::kAdmitted);  // 3
  EXPECT_EQ(arrivals.Closed(), std::vector<int>{0});
  registry.SetState(arrivals.Id(3), State::kBusy);
  // All young now: the next waits, to try again once the oldest of "a" settles.
  now += 1s;
  const auto waiting = arrivals.Admit("d");  // 4
  ASSERT_EQ(waiting.outcome, Outcome::kWaiting);
  EXPECT_EQ(waiting.retry, now + 1s);
  now += 500ms;
  EXPECT_EQ(registry.Retry(waiting.id).outcome, Outcome::kWaiting);
  now += 500ms;
  const auto seated = registry.Retry(waiting.id);
  EXPECT_EQ(seated.outcome, Outcome::kAdmitted);
  EXPECT_EQ(arrivals.Closed(), (std::vector<int>{0, 1}));
  ASSERT_EQ(arrivals.Seated().size(), 1u);
  EXPECT_EQ(arrivals.Seated()[0], std::make_pair(4, seated.id));
  EXPECT_EQ(registry.Retry(waiting.id).outcome, Outcome::kRefused) << "no longer waiting";
  // A lingering one goes at once, however young.
  registry.SetState(arrivals.Id(2), State::kLingering);
  EXPECT_EQ(arrivals.Admit("e").outcome, Outcome::kAdmitted);
  EXPECT_EQ(arrivals.Closed(), (std::vector<int>{0, 1, 2}));

  // A newcomer that cannot wait, as one taken in while the process can open no more files, takes
  // a young one as any other.
  ConnectionRegistry one_place({.per_address = 8,
                                .total = 1,
                                .waiting_per_address = 4,
                                .waiting_total = 8,
                                .settle_time = 2s,
                                .clock = [&now] { return now; }});
  Arrivals newcomers(one_place);
  newcomers.Admit("a");
  EXPECT_EQ(newcomers.Admit("b").outcome, Outcome::kWaiting);
  EXPECT_EQ(newcomers.Admit("c", true).outcome, Outcome::kAdmitted);
  EXPECT_EQ(newcomers.Closed(), std::vector<int>{0});
}

// A connection that ends gives its place back: both caps admit as many again, closing nothing.
TEST(ConnectionRegistry, AnEndedConnectionGivesItsPlaceBack) {
  ConnectionRegistry registry({.per_address = 2, .total = 3});
  int closed = 0;
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    std::vector<ConnectionRegistry::Id> ids;
    for (const char* address : {"a", "a", "b"}) {
      const auto admission = registry.Admit(address, [&closed] { ++closed; }, {});
      ASSERT_EQ(admission.outcome, Outcome::kAdmitted) << address;
      registry.SetState(admission.id, State::kBusy);
      ids.push_back(admission.id);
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
// whole is: past the total a newcomer takes the place of the oldest TLS connection of the address
// holding the most, while its plain connections are let be; past its own cap a newcomer waits
// until one of its address's TLS connections ends.
TEST_F(ConnectionShareTest, HttpsConnectionsShareCapsOfTheirOwn) {
  const testsupport::TempFolder folder;
  const std::string certificate = testsupport::MakeServerCertificate(folder.Path());
  const struct {
    const char* cap;
    std::size_t total, per_address;
    int flood;   // handshakes from one address that fill the cap
    bool waits;  // a newcomer from that address waits; else one from another takes a place
  } cases[] = {
      {"in all", 3, HttpServerLimits{}.tls_connections_per_address, 3, false},
      {"per address", HttpServerLimits{}.tls_connections_total, 2, 2, true},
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
    std::unique_ptr<RawConnection> newcomer;
    if (c.waits) {
      auto waited = std::async(std::launch::async, [] {
        TlsConnection newcomer("127.0.0.1", kSecurePort, "127.0.0.2");
        return newcomer.Send(Get("/waited")) ? newcomer.ReadUntilClosed(60s) : std::string();
      });
      flood[0].reset();
      EXPECT_TRUE(waited.get().ends_with("ok waited"));
      EXPECT_FALSE(flood[1]->Closed());
    } else {
      newcomer = handshake_never_begun("127.0.0.3");
      EXPECT_TRUE(flood[0]->ClosedWithin(60s));
    }
    // Another address over HTTPS is answered, at the total in the place of the next oldest.
    httplib::SSLClient secure("127.0.0.1", kSecurePort);
    secure.enable_server_certificate_verification(false);
    const auto answer = secure.Get("/secure");
    ASSERT_TRUE(answer) << httplib::to_string(answer.error());
    EXPECT_EQ(answer->body, "ok secure");
    if (!c.waits) {
      EXPECT_TRUE(flood[1]->ClosedWithin(60s));
    }
    server_.reset();
  }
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
