// A held page answer: handed to the server with its time, its step run under the module lock on
// the same request and answer.
#include "mobile/hold_until.h"

#include <gtest/gtest.h>

#include "core/lumivanta_module.h"
#include "platform/clock.h"
#include "platform/module_lock.h"

namespace {

TEST(HoldUntilTest, TheServerGetsTheTimeAndTheStepRunsLockedOnTheSamePage) {
  LumivantaModule::State state;
  mobile::MobileContext context(state, {});
  platform::HttpServerRequest request;
  platform::HttpServerResponse response;
  mobile::MobileRequest page{request, response, context, 20};
  const std::int64_t until = platform::Microseconds() + 750'000;
  bool locked = false;
  mobile::HoldUntil(page, until, [&](mobile::MobileRequest& held) {
    locked = platform::ModuleLock::HeldByThisThread();
    EXPECT_EQ(&held.request, &request);
    EXPECT_EQ(held.level, 20);
    held.response.Write("after");
  });
  auto hold = response.TakeHold();
  ASSERT_TRUE(hold);
  EXPECT_EQ(
      std::chrono::duration_cast<std::chrono::microseconds>(hold->until.time_since_epoch()).count(),
      until);
  EXPECT_EQ(response.Body(), "");
  hold->step(response);
  EXPECT_TRUE(locked);
  EXPECT_FALSE(platform::ModuleLock::HeldByThisThread());
  EXPECT_EQ(response.Body(), "after");
}

}  // namespace
