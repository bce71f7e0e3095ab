#include "platform/idle_memory.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <future>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/event_loop.h"
#include "support/eventually.h"

namespace platform {
namespace {

using namespace std::chrono_literals;
using std::chrono::milliseconds;

// Memory goes back once per quiet stretch that follows work, never while the process works.
TEST(IdleMemory, GivesMemoryBackOnceAfterWorkWhenAPeriodIsQuiet) {
  struct Case {
    const char* what;
    std::vector<int> cpu_ms;  // per period; the limit is 10 ms
    std::vector<bool> release;
  };
  const Case cases[] = {
      {"quiet from the start (the stores' loading was work)", {0, 0, 0}, {true, false, false}},
      {"busy from the start", {50, 10, 200}, {false, false, false}},
      {"work, then quiet, then work and quiet again",
       {50, 9, 0, 30, 0, 1},
       {false, true, false, false, true, false}},
  };
  for (const Case& c : cases) {
    QuietAfterWork quiet(milliseconds(10));
    std::vector<bool> released;
    for (int used : c.cpu_ms) released.push_back(quiet.Period(milliseconds(used)));
    EXPECT_EQ(released, c.release) << c.what;
  }
}

// A crowd's memory goes back `settle` after the count falls to a quarter of its peak, whatever
// stays, and never sooner than `spacing` after the last giving back.
TEST(IdleMemory, GivesMemoryBackWhenACrowdOfConnectionsHasGone) {
  constexpr int kNone = -1;
  constexpr int kWentBack = -1;
  struct Step {
    int second;
    int open;  // kWentBack: the memory went back at `second`
    int gives_back_at = kNone;
  };
  struct Case {
    const char* what;
    std::vector<Step> steps;  // a crowd is 8; settle 1 s, spacing 10 s
  };
  const Case cases[] = {
      {"a crowd comes over 3 open and falls to a quarter of its peak",
       {{0, 3}, {1, 8}, {2, 5}, {3, 3}, {3, 2, 4}, {4, 1}}},
      {"a bigger crowd, more stay", {{0, 20}, {1, 6}, {2, 5, 3}, {3, 4}}},
      {"a crowd that stays above a quarter of its peak", {{0, 12}, {1, 4}, {2, 9}, {3, 4}}},
      {"never a crowd", {{0, 7}, {1, 0}}},
      {"a crowd that falls on past a quarter gives back after its fall",
       {{0, 40}, {1, 10, 2}, {2, 2, 3}, {3, 1}}},
      {"a crowd soon after the last giving back waits for the spacing",
       {{0, 8}, {1, 2, 2}, {2, kWentBack}, {5, 8}, {6, 2, 12}, {9, 8}, {10, 0, 12}}},
      {"a crowd after the spacing waits the settle time only",
       {{0, 8}, {1, 2, 2}, {2, kWentBack}, {20, 8}, {21, 2, 22}}},
  };
  using TimePoint = RestAfterCrowd::TimePoint;
  for (const Case& c : cases) {
    RestAfterCrowd rest({8, std::chrono::seconds(1), std::chrono::seconds(10)});
    for (const Step& step : c.steps) {
      const TimePoint now = TimePoint(std::chrono::seconds(step.second));
      if (step.open == kWentBack) {
        rest.GaveBack(now);
        continue;
      }
      const std::optional<TimePoint> at = rest.Count(static_cast<std::size_t>(step.open), now);
      const int second =
          at ? static_cast<int>(
                   std::chrono::duration_cast<std::chrono::seconds>(at->time_since_epoch()).count())
             : kNone;
      EXPECT_EQ(second, step.gives_back_at)
          << c.what << ", " << step.open << " open at " << step.second << " s";
    }
  }
}

// The server's counter as it comes: a crowd is 64 connections, its memory goes back a second
// after a quarter of it is left, and then no sooner than half a minute after the last time.
TEST(IdleMemory, ConnectionMemoryKeepsItsPromisedTimesByDefault) {
  EventLoop loop(1);
  loop.Start();
  using TimePoint = ConnectionMemory::TimePoint;
  std::atomic<TimePoint::rep> ticks{TimePoint(std::chrono::hours(1)).time_since_epoch().count()};
  const auto now = [&] { return TimePoint(TimePoint::duration(ticks.load())); };
  const auto advance = [&](std::chrono::seconds by) {
    ticks += std::chrono::duration_cast<TimePoint::duration>(by).count();
  };
  std::atomic<int> given_back{0};
  ConnectionMemory::Options options;
  options.clock = now;
  options.give_back = [&] { ++given_back; };
  ConnectionMemory memory(loop, options);
  const auto crowd_of = [&](std::size_t size, std::size_t left) {
    std::vector<ConnectionMemory::Counted> crowd;
    for (std::size_t i = 0; i < size; ++i) crowd.push_back(memory.Count());
    crowd.erase(crowd.begin() + static_cast<std::ptrdiff_t>(left), crowd.end());
    return crowd;
  };

  // In ms from the test clock's now; empty while nothing is to go back.
  const auto due_in = [&]() -> std::optional<std::int64_t> {
    const std::optional<TimePoint> at = memory.GivesBackAt();
    if (!at) return std::nullopt;
    return std::chrono::duration_cast<milliseconds>(*at - now()).count();
  };

  crowd_of(63, 0);
  EXPECT_EQ(due_in(), std::nullopt) << "63 are no crowd";

  std::vector<ConnectionMemory::Counted> stay = crowd_of(64, 17);
  EXPECT_EQ(due_in(), std::nullopt) << "17 of 64 left";
  stay.pop_back();
  ASSERT_EQ(due_in(), 1000) << "16 of 64 left";
  ASSERT_TRUE(testsupport::Eventually([&] { return given_back == 1; }));
  EXPECT_EQ(due_in(), std::nullopt);

  stay.clear();
  advance(5s);
  stay = crowd_of(64, 16);
  EXPECT_EQ(due_in(), 25'000) << "a crowd 5 s after the last giving back";
  loop.Stop();
}

// Counted connections, moved between owners as a server's are, count once each; the memory goes
// back on the loop once the last of a crowd has gone. A connection may outlive the counter.
TEST(IdleMemory, CountedConnectionsGiveMemoryBackOnceTheirCrowdHasGone) {
  EventLoop loop(1);
  loop.Start();
  std::promise<void> given_back;
  std::future<void> done = given_back.get_future();
  std::atomic<int> times{0};
  const auto give_back = [&] {
    if (++times == 1) given_back.set_value();
  };
  std::optional<ConnectionMemory> memory(std::in_place, loop,
                                         ConnectionMemory::Options{{3, 0ms, 0ms}, give_back});
  std::vector<ConnectionMemory::Counted> crowd;
  for (int i = 0; i < 3; ++i) crowd.push_back(memory->Count());
  ConnectionMemory::Counted moved = std::move(crowd.back());
  crowd.pop_back();
  EXPECT_EQ(memory->Open(), 3u);
  moved = std::move(crowd.back());  // the one it held is let go
  crowd.pop_back();
  EXPECT_EQ(memory->Open(), 2u);
  crowd.clear();
  EXPECT_EQ(times, 0);
  { const ConnectionMemory::Counted last = std::move(moved); }
  EXPECT_EQ(memory->Open(), 0u);
  EXPECT_EQ(done.wait_for(60s), std::future_status::ready);

  const ConnectionMemory::Counted late = memory->Count();
  memory.reset();
  loop.Stop();
  EXPECT_EQ(times, 1);
}

}  // namespace
}  // namespace platform
