#include "alarm/module_thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "platform/module_lock.h"

namespace LumivantaModule {
namespace {

using namespace std::chrono_literals;

// The owner of a thread may let it go while it holds the module lock (a store replacing its
// threads, a handler dropping one): the run in progress needs the lock to end, so the wait for it
// must not keep the lock.
TEST(ModuleThread, GoingWhileTheOwnerHoldsTheLockLetsTheRunEnd) {
  struct Shared {
    std::atomic<bool> waiting{false};
    std::atomic<bool> ended{false};
    std::atomic<bool> gone{false};
  };
  auto shared = std::make_shared<Shared>();
  std::thread owner([shared] {
    platform::ModuleLock lock;
    {
      ModuleThread thread([shared] {
        shared->waiting = true;
        platform::SleepUnlocked(50ms);  // takes the lock back before it returns
        shared->ended = true;
      });
      ASSERT_TRUE(thread.Run());
      while (!shared->waiting) platform::SleepUnlocked(1ms);
    }
    shared->gone = true;
  });
  for (int i = 0; i < 500 && !shared->gone; ++i) std::this_thread::sleep_for(10ms);
  if (!shared->gone) {
    owner.detach();  // deadlocked for good
    FAIL() << "the owner and the run wait for each other";
  }
  owner.join();
  EXPECT_TRUE(shared->ended);
}

}  // namespace
}  // namespace LumivantaModule
