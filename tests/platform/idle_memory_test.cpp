#include "platform/idle_memory.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace platform {
namespace {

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

}  // namespace
}  // namespace platform
