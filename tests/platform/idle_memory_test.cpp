#include "platform/idle_memory.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/event_loop.h"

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

// Memory goes back once a crowd of connections has come down to rest, once for each crowd.
TEST(IdleMemory, GivesMemoryBackWhenACrowdOfConnectionsComesDownToRest) {
  struct Case {
    const char* what;
    std::vector<std::size_t> open;  // after each change; a crowd is 4, rest is 1
    std::vector<bool> release;
  };
  const Case cases[] = {
      {"a crowd that goes", {2, 4, 3, 2, 1, 0}, {false, false, false, false, true, false}},
      {"never a crowd", {1, 3, 2, 1, 0}, {false, false, false, false, false}},
      {"a crowd that stays above rest",
       {4, 5, 2, 3, 4, 2},
       {false, false, false, false, false, false}},
      {"two crowds", {4, 0, 1, 6, 1, 0}, {false, true, false, false, true, false}},
  };
  for (const Case& c : cases) {
    RestAfterCrowd rest(4, 1);
    std::vector<bool> released;
    for (std::size_t open : c.open) released.push_back(rest.Count(open));
    EXPECT_EQ(released, c.release) << c.what;
  }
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
  std::optional<ConnectionMemory> memory(
      std::in_place, loop, ConnectionMemory::Options{3, 0, milliseconds(0), give_back});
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
