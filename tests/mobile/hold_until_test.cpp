// A held request gives the module lock up, so other handlers run during its hold.
#include "mobile/hold_until.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "platform/clock.h"
#include "platform/module_lock.h"

namespace {

TEST(HoldUntilTest, OtherHandlersRunDuringTheHoldAndItEndsByTheClock) {
  constexpr std::int64_t kHoldUs = 500'000;
  std::atomic<std::int64_t> until{0};
  std::atomic<std::int64_t> other_ran_at{0};
  std::thread held([&] {
    platform::ModuleLock lock;
    until = platform::Microseconds() + kHoldUs;
    mobile::HoldUntil(until);
    EXPECT_GE(platform::Microseconds(), until.load());
  });
  while (until == 0) std::this_thread::yield();
  {
    platform::ModuleLock lock;
    other_ran_at = platform::Microseconds();
  }
  held.join();
  EXPECT_LT(other_ran_at.load(), until.load());
}

TEST(HoldUntilTest, ATimeAlreadyPastReturnsAtOnce) {
  const std::int64_t start = platform::Microseconds();
  mobile::HoldUntil(start - 1'000'000);
  EXPECT_LT(platform::Microseconds() - start, 100'000);
}

}  // namespace
