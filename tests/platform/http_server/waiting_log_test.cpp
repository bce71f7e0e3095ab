#include "platform/http_server/waiting_log.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "platform/http_server/connection_registry.h"
#include "platform/http_server/http_server.h"
#include "platform/http_server/impl.h"
#include "support/eventually.h"
#include "support/raw_connection.h"
#include "support/temp_folder.h"
#include "support/test_certificate.h"
#include "support/tls_connection.h"

namespace platform::http_server_detail {
namespace {

using namespace std::chrono_literals;
using testsupport::Eventually;
using TimePoint = WaitingLog::TimePoint;

// Far from the clock's zero, where a time never set would lie.
constexpr TimePoint kStart = TimePoint{} + std::chrono::hours(1);

std::string Begun(const std::string& port = "HTTP port 80") {
  return "LumivantaDaemon: connections to " + port +
         " wait for a place: more come than it serves at once";
}

std::string Ended(int waited, int seconds, int most, const std::string& port = "HTTP port 80") {
  return "LumivantaDaemon: connections to " + port +
         " no longer wait for a place: " + std::to_string(waited) + " waited in " +
         std::to_string(seconds) + " s, at most " + std::to_string(most) + " at once";
}

// What a port's waiters do, at a second from the start, and how many its waiting room holds after.
struct Event {
  enum Kind { kBegins, kLeaves, kCheck } kind;
  int second;
  std::size_t room = 0;
};

// The lines an episode of waiting logs: one as the first connection begins to wait after a quiet
// minute, one once the waiting room has been empty a minute since its last waiter, whenever the
// timer looks, with how many waited and the most the room held at once; nothing per connection.
TEST(WaitingEpisodeTest, LogsTheBeginningAndTheEndOfEachEpisodeOnce) {
  using enum Event::Kind;
  const struct {
    const char* what;
    std::vector<Event> events;
    std::vector<std::string> lines;
  } cases[] = {
      {"a burst, then a quiet minute",
       {{kBegins, 0, 1},
        {kBegins, 1, 2},
        {kLeaves, 2, 1},
        {kBegins, 3, 2},
        {kLeaves, 4, 1},
        {kLeaves, 5, 0},
        {kCheck, 64},
        {kCheck, 65},
        {kCheck, 200}},
       {Begun(), Ended(3, 5, 2)}},
      {"quiet for less than a minute: one episode",
       {{kBegins, 0, 1},
        {kLeaves, 1, 0},
        {kCheck, 30},
        {kBegins, 50, 1},
        {kLeaves, 51, 0},
        {kCheck, 61},
        {kCheck, 110},
        {kCheck, 111}},
       {Begun(), Ended(2, 51, 1)}},
      {"no end while one still waits",
       {{kBegins, 0, 1},
        {kCheck, 61},
        {kCheck, 300},
        {kLeaves, 301, 0},
        {kCheck, 360},
        {kCheck, 361}},
       {Begun(), Ended(1, 301, 1)}},
      {"a new episode after a quiet minute, its check late or never come",
       {{kBegins, 0, 1}, {kLeaves, 1, 0}, {kBegins, 90, 1}, {kLeaves, 92, 0}, {kCheck, 152}},
       {Begun(), Ended(1, 1, 1), Begun(), Ended(1, 2, 1)}},
      {"seated before its connection heard of its wait: the room empty from then",
       {{kBegins, 10, 0}, {kCheck, 69}, {kCheck, 70}},
       {Begun(), Ended(1, 0, 1)}},
      {"no waiter: nothing", {{kCheck, 0}, {kCheck, 100}}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    WaitingEpisode episode("HTTP port 80");
    std::vector<std::string> logged;
    for (const Event& event : c.events) {
      const auto at = kStart + std::chrono::seconds(event.second);
      std::vector<std::string> lines;
      if (event.kind == kBegins) lines = episode.Began(at, event.room);
      if (event.kind == kLeaves) episode.Left(at, event.room);
      if (event.kind == kCheck) lines = episode.Check(at);
      logged.insert(logged.end(), lines.begin(), lines.end());
    }
    EXPECT_EQ(logged, c.lines);
  }
}

// A clock, a timer and a system log of the test's for waiting logs: time moves only when the test
// moves it, and the wakes due on the way run at their times.
class TestSurroundings {
 public:
  WaitingLog::Surroundings Make() {
    return {
        .now =
            [this] {
              const std::lock_guard lock(mutex_);
              ++clock_reads_;
              return now_;
            },
        .wake_at =
            [this](TimePoint when, std::function<void()> wake) {
              const std::lock_guard lock(mutex_);
              wakes_.emplace(when, std::move(wake));
            },
        .log =
            [this](const std::string& line) {
              const std::lock_guard lock(mutex_);
              lines_.push_back(line);
            },
    };
  }

  // Moves the clock to `at` past the start.
  void AdvanceTo(std::chrono::milliseconds at) {
    const TimePoint to = kStart + at;
    for (;;) {
      std::function<void()> wake;
      {
        const std::lock_guard lock(mutex_);
        if (wakes_.empty() || wakes_.begin()->first > to) {
          now_ = to;
          return;
        }
        now_ = std::max(now_, wakes_.begin()->first);
        wake = std::move(wakes_.begin()->second);
        wakes_.erase(wakes_.begin());
      }
      wake();
    }
  }

  std::vector<std::string> Lines() const {
    const std::lock_guard lock(mutex_);
    return lines_;
  }
  // The lines about one port.
  std::vector<std::string> LinesOf(const std::string& port) const {
    std::vector<std::string> of;
    for (const auto& line : Lines()) {
      if (line.starts_with("LumivantaDaemon: connections to " + port + " ")) of.push_back(line);
    }
    return of;
  }
  // The logs read the clock as a waiter begins to wait, as it leaves, and as they wake.
  int ClockReads() const {
    const std::lock_guard lock(mutex_);
    return clock_reads_;
  }

 private:
  mutable std::mutex mutex_;
  TimePoint now_ = kStart;
  std::multimap<TimePoint, std::function<void()>> wakes_;
  std::vector<std::string> lines_;
  int clock_reads_ = 0;
};

// The end line comes a quiet minute after the last waiter left, by the log's own timer: one armed
// for an earlier end, when another waiter came and left meanwhile, looks again at the later one.
TEST(WaitingLogTest, EndsAQuietMinuteAfterTheLastWaiterLeft) {
  TestSurroundings around;
  std::size_t room = 0;
  const auto log = std::make_shared<WaitingLog>(
      "HTTP port 80", [&room] { return room; }, around.Make());
  // One waiter alone in the room from `from` to `to`.
  const auto waits = [&](std::chrono::seconds from, std::chrono::seconds to) {
    around.AdvanceTo(from);
    room = 1;
    auto waiting = log->Wait();
    around.AdvanceTo(to);
    room = 0;
    waiting.Reset();
  };
  waits(0s, 1s);
  waits(30s, 40s);
  around.AdvanceTo(99s);
  EXPECT_EQ(around.Lines(), std::vector{Begun()});
  around.AdvanceTo(100s);
  EXPECT_EQ(around.Lines(), (std::vector{Begun(), Ended(2, 40, 1)}));
}

// The most at once is what the port's waiting room held: a newcomer that takes the waiting place
// of another address's waiter is heard of before the waiter it displaced hears that it was let go.
TEST(WaitingLogTest, SaysAtMostAsManyAtOnceAsTheWaitingRoomHeld) {
  // One place, held by a connection too young to be taken; two waiting places.
  ConnectionRegistry places({.per_address = 1,
                             .total = 1,
                             .waiting_per_address = 2,
                             .waiting_total = 2,
                             .settle_time = std::chrono::hours(1)});
  TestSurroundings around;
  const auto log = std::make_shared<WaitingLog>(
      "HTTP port 80", [&places] { return places.Waiting(); }, around.Make());
  ASSERT_EQ(places.Admit("10.0.0.1", [] {}, {}).outcome, ConnectionRegistry::Outcome::kAdmitted);
  // Each waits as a connection does: counted by the log as its wait begins, until it hears that
  // the wait has ended.
  std::map<std::string, WaitingLog::Waiting> waiting;
  std::map<std::string, ConnectionRegistry::Id> tickets;
  std::set<std::string> let_go;
  const auto wait = [&](const std::string& name, const std::string& address) {
    const auto admission = places.Admit(
        address, [&let_go, name] { let_go.insert(name); }, [](ConnectionRegistry::Id) {});
    ASSERT_EQ(admission.outcome, ConnectionRegistry::Outcome::kWaiting) << name;
    tickets[name] = admission.id;
    waiting[name] = log->Wait();
  };
  wait("first", "10.0.0.2");
  wait("second", "10.0.0.2");
  wait("newcomer", "10.0.0.3");
  ASSERT_EQ(let_go.size(), 1u);
  ASSERT_FALSE(let_go.contains("newcomer"));
  ASSERT_EQ(places.Waiting(), 2u);
  waiting[*let_go.begin()].Reset();
  for (auto& [name, waiter] : waiting) {
    if (let_go.contains(name)) continue;
    ASSERT_TRUE(places.StopWaiting(tickets[name]));
    waiter.Reset();
  }
  around.AdvanceTo(60s);
  EXPECT_EQ(around.Lines(), (std::vector{Begun(), Ended(3, 0, 2)}));
}

constexpr int kPort = 18085;
constexpr int kSecurePort = 18448;

std::string Get(const std::string& path) {
  return "GET " + path + " HTTP/1.1\r\nHost: x\r\n\r\n";
}

// A real server whose places are full logs each port's waiters in that port's lines, counting
// neither the other port's nor a newcomer turned away, and never more at once than the port's
// waiting room holds; its end lines come a quiet minute after the last waiter was seated.
TEST(WaitingLogTest, EachPortOfAFullServerLogsItsOwnWaiters) {
  const testsupport::TempFolder folder;
  TestSurroundings around;
  std::mutex mutex;
  std::vector<std::shared_ptr<HoldWaker>> holds;  // "/held" answers, until the test wakes them
  HttpServer server(
      ServerOptions{kPort, kSecurePort, testsupport::MakeServerCertificate(folder.Path())},
      [&](const HttpServerRequest& request, HttpServerResponse& response) {
        response.SetBody("ok " + request.path, "text/plain");
        if (request.path == "held") {
          const std::lock_guard lock(mutex);
          holds.push_back(response.Hold(std::chrono::steady_clock::now() + 10min));
        }
      },
      "127.0.0.1");
  HttpServerLimits limits;
  limits.connections_per_address = limits.tls_connections_per_address = 1;
  limits.waiting_per_address = 2;
  limits.waiting_time = 10min;  // past every wait here
  server.SetLimits(limits);
  HttpServer::Impl& inside = HttpServer::Impl::Of(server);
  inside.waiting_surroundings = around.Make();
  ASSERT_TRUE(server.Listen());
  const std::string http = "HTTP port " + std::to_string(kPort);
  const std::string https = "HTTPS port " + std::to_string(kSecurePort);
  const std::string address = "127.0.0.2";
  const auto exchange = [&address](int port, const std::string& path) {
    if (port == kPort) {
      testsupport::RawConnection connection("127.0.0.1", port, address);
      return connection.Send(Get(path)) ? connection.ReadUntilClosed(60s) : std::string();
    }
    testsupport::TlsConnection connection("127.0.0.1", port, address);
    return connection.Send(Get(path)) ? connection.ReadUntilClosed(60s) : std::string();
  };

  // Each port's one place for the address is held; two of its connections wait on each.
  std::vector<std::future<std::string>> held, waited;
  for (const int port : {kPort, kSecurePort}) {
    held.push_back(std::async(std::launch::async, exchange, port, "/held"));
  }
  ASSERT_TRUE(Eventually([&] {
    const std::lock_guard lock(mutex);
    return holds.size() == 2;
  }));
  for (const int port : {kPort, kSecurePort, kPort, kSecurePort}) {
    waited.push_back(std::async(std::launch::async, exchange, port, "/waited"));
  }
  ASSERT_TRUE(Eventually([&] {
    return inside.registry->Waiting() == 2 && inside.tls_registry->Waiting() == 2 &&
           around.ClockReads() == 4;
  }));
  // Past the address's waiting places: turned away.
  testsupport::RawConnection refused_http("127.0.0.1", kPort, address);
  testsupport::RawConnection refused_https("127.0.0.1", kSecurePort, address);
  ASSERT_TRUE(refused_http.Send(Get("/refused")));
  ASSERT_TRUE(refused_https.Send("x"));
  EXPECT_TRUE(refused_http.ClosedWithin(60s));
  EXPECT_TRUE(refused_https.ClosedWithin(60s));
  EXPECT_EQ(around.LinesOf(http), std::vector{Begun(http)});
  EXPECT_EQ(around.LinesOf(https), std::vector{Begun(https)});

  // The held answers go 5 s on: the waiters are seated in turn and answered.
  around.AdvanceTo(5s);
  {
    const std::lock_guard lock(mutex);
    for (const auto& hold : holds) hold->Wake();
  }
  for (auto& answer : held) EXPECT_TRUE(answer.get().ends_with("ok held"));
  for (auto& answer : waited) EXPECT_TRUE(answer.get().ends_with("ok waited"));
  around.AdvanceTo(64s);
  EXPECT_EQ(around.LinesOf(http), std::vector{Begun(http)});
  EXPECT_EQ(around.LinesOf(https), std::vector{Begun(https)});
  around.AdvanceTo(65s);
  EXPECT_EQ(around.LinesOf(http), (std::vector{Begun(http), Ended(2, 5, 2, http)}));
  EXPECT_EQ(around.LinesOf(https), (std::vector{Begun(https), Ended(2, 5, 2, https)}));
}

}  // namespace
}  // namespace platform::http_server_detail
