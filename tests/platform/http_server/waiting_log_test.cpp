#include "platform/http_server/waiting_log.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace platform::http_server_detail {
namespace {

using namespace std::chrono_literals;

const std::string kBegun =
    "LumivantaDaemon: connections to HTTP port 80 wait for a place: more come than it serves at "
    "once";

std::string Ended(int waited, int seconds, int most) {
  return "LumivantaDaemon: connections to HTTP port 80 no longer wait for a place: " +
         std::to_string(waited) + " waited in " + std::to_string(seconds) + " s, at most " +
         std::to_string(most) + " at once";
}

// What a port's waiters do, at a second from the start.
struct Event {
  enum Kind { kBegins, kLeaves, kCheck } kind;
  int second;
};

// The lines an episode of waiting logs: one as the first connection begins to wait after a quiet
// minute, one once the waiting room has been empty a minute since its last waiter, whenever the
// timer looks, with how many waited and the most at once; nothing per connection.
TEST(WaitingEpisodeTest, LogsTheBeginningAndTheEndOfEachEpisodeOnce) {
  using enum Event::Kind;
  const struct {
    const char* what;
    std::vector<Event> events;
    std::vector<std::string> lines;
  } cases[] = {
      {"a burst, then a quiet minute",
       {{kBegins, 0},
        {kBegins, 1},
        {kLeaves, 2},
        {kBegins, 3},
        {kLeaves, 4},
        {kLeaves, 5},
        {kCheck, 64},
        {kCheck, 65},
        {kCheck, 200}},
       {kBegun, Ended(3, 5, 2)}},
      {"quiet for less than a minute: one episode",
       {{kBegins, 0},
        {kLeaves, 1},
        {kCheck, 30},
        {kBegins, 50},
        {kLeaves, 51},
        {kCheck, 61},
        {kCheck, 110},
        {kCheck, 111}},
       {kBegun, Ended(2, 51, 1)}},
      {"no end while one still waits",
       {{kBegins, 0}, {kCheck, 61}, {kCheck, 300}, {kLeaves, 301}, {kCheck, 360}, {kCheck, 361}},
       {kBegun, Ended(1, 301, 1)}},
      {"a new episode after a quiet minute, its check late or never come",
       {{kBegins, 0}, {kLeaves, 1}, {kBegins, 90}, {kLeaves, 92}, {kCheck, 152}},
       {kBegun, Ended(1, 1, 1), kBegun, Ended(1, 2, 1)}},
      {"no waiter: nothing", {{kCheck, 0}, {kCheck, 100}}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    WaitingEpisode episode("HTTP port 80", 60s);
    const std::chrono::steady_clock::time_point start;
    std::vector<std::string> logged;
    for (const Event& event : c.events) {
      const auto at = start + std::chrono::seconds(event.second);
      std::vector<std::string> lines;
      if (event.kind == kBegins) lines = episode.Began(at);
      if (event.kind == kLeaves) episode.Left(at);
      if (event.kind == kCheck) lines = episode.Check(at);
      logged.insert(logged.end(), lines.begin(), lines.end());
    }
    EXPECT_EQ(logged, c.lines);
  }
}

}  // namespace
}  // namespace platform::http_server_detail
