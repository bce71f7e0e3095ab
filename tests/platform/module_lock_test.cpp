/*
 * Pins down how the module lock orders work: handlers on an event loop run one at a time, a wait
 * inside a handler gives the lock up so that another can run, and jobs put off until the unlock
 * run in order once it is given up. Further tests cover the lock rule checks, which report
 * blocking under the lock and store changes without it, and the timers that run on the loop.
 * Results cross threads through atomics, a mutex, or plain variables guarded by the lock or read
 * after a join.
 */
#include "platform/module_lock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/event_loop.h"
#include "platform/ordered_write.h"
#include "platform/timer.h"
#include "support/eventually.h"

namespace platform {
namespace {

using namespace std::chrono_literals;

TEST(ModuleLock, WaitingHandlerLetsAnotherHandlerInAndNothingElseInterleaves) {
  EventLoop loop;
  loop.Start();
  std::atomic<bool> answered{false};
  bool seen_free_lock = false;
  int shared_counter = 0;
  std::vector<int> trace;

  std::thread waiter([&] {
    RunHandler([&] {
      trace.push_back(1);
      // The "socket handler" can only set the answer while this handler waits.
      loop.Post([&] {
        seen_free_lock = true;
        ++shared_counter;
        trace.push_back(2);
        answered = true;
      });
      // The posted handler cannot start until this wait gives the lock up, which is why the trace
      // must read 1, 2, 3. A timeout would leave -3 in it, and the lock is held again once the
      // wait returns.
      const bool got = WaitUntil([&] { return answered.load(); }, testsupport::kEventLimit);
      trace.push_back(got ? 3 : -3);
      EXPECT_TRUE(ModuleLock::HeldByThisThread());
    });
  });
  waiter.join();
  EXPECT_TRUE(seen_free_lock);
  EXPECT_EQ(shared_counter, 1);
  EXPECT_EQ(trace, (std::vector<int>{1, 2, 3}));
}

TEST(ModuleLock, HandlersAreSerialisedOutsideWaits) {
  EventLoop loop;
  loop.Start();
  std::atomic<int> inside{0};
  std::atomic<int> overlaps{0};
  std::atomic<int> done{0};
  for (int i = 0; i < 200; ++i) {
    loop.Post([&] {
      // fetch_add returns the count before the addition, so anything but zero means another
      // handler is inside at the same moment.
      if (inside.fetch_add(1) != 0) ++overlaps;
      std::this_thread::sleep_for(50us);
      inside.fetch_sub(1);
      ++done;
    });
  }
  EXPECT_TRUE(testsupport::Eventually([&] { return done == 200; }));
  EXPECT_EQ(overlaps, 0);
}

TEST(ModuleLock, WaitUntilTimesOutAndUnlockedReturnsValue) {
  ModuleLock lock;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(WaitUntil([] { return false; }, 100ms));
  EXPECT_GE(std::chrono::steady_clock::now() - start, 100ms);
  EXPECT_EQ(Unlocked([] { return ModuleLock::HeldByThisThread() ? 1 : 2; }), 2);
  EXPECT_TRUE(ModuleLock::HeldByThisThread());
}

TEST(ModuleLock, WaitUntilTestsAgainWhenTheLockIsGivenUpNotOnAClock) {
  std::atomic<bool> waiting{false};
  bool answered = false;  // changed under the lock only
  int tests = 0;
  std::thread waiter([&] {
    ModuleLock lock;
    // Set while the lock is held, so the handlers below get in only once WaitUntil has given the
    // lock up.
    waiting = true;
    EXPECT_TRUE(WaitUntil(
        [&] {
          ++tests;
          return answered;
        },
        10s));
  });
  while (!waiting) std::this_thread::yield();
  const auto start = std::chrono::steady_clock::now();
  // Three handlers that change nothing, apart: a 10 ms poll would test many times meanwhile.
  for (int i = 0; i < 3; ++i) {
    std::this_thread::sleep_for(30ms);
    ModuleLock handler;
  }
  {
    ModuleLock handler;
    answered = true;
  }
  waiter.join();
  // The first test and one per release; a spurious wake-up or the rare safety one may add some,
  // more the longer a loaded machine takes, but far fewer than a poll.
  const auto took = std::chrono::steady_clock::now() - start;
  // At least one test fails before the answer and one succeeds after it. The four releases below
  // the first test make five expected; at 90 ms the upper bound is 7 + 1 = 8, which a 10 ms poll
  // would pass.
  EXPECT_GE(tests, 2);
  EXPECT_LE(tests, 7 + took / 50ms) << "in " << took / 1ms << " ms";
}

TEST(ModuleLock, JobsAfterUnlockRunOnceTheLockIsGivenUpInOrder) {
  std::vector<int> ran;
  RunAfterUnlock([&] { ran.push_back(0); });  // no lock held: at once
  EXPECT_EQ(ran, (std::vector<int>{0}));
  {
    ModuleLock lock;
    RunAfterUnlock([&] { ran.push_back(1); });
    {
      ModuleLock nested;  // re-entry does not give the lock up
    }
    RunAfterUnlock([&] {
      EXPECT_FALSE(ModuleLock::HeldByThisThread());
      ran.push_back(2);
      // The exception ends this job only: it must neither leave the unlock nor stop later jobs
      // from running.
      throw std::runtime_error("dropped");
    });
    EXPECT_EQ(ran, (std::vector<int>{0}));
  }
  EXPECT_EQ(ran, (std::vector<int>{0, 1, 2}));
  {
    ModuleLock lock;
    RunAfterUnlock([&] { ran.push_back(3); });
    SleepUnlocked(1ms);  // a wait gives the lock up too
    EXPECT_EQ(ran, (std::vector<int>{0, 1, 2, 3}));
  }
}

// The broken lock rules reported while it lives.
struct BrokenRules {
  // Declared before the handler that writes to it, so it is built first and destroyed last.
  std::vector<std::string> seen;
  ScopedLockRuleHandler handler{[this](const std::string& rule) { seen.push_back(rule); }};
};

TEST(ModuleLockChecks, BlockingUnderTheLockIsCaughtAndWaitsThatGiveItUpAreNot) {
  BrokenRules broken;
  Sleep(1ms);
  WaitForOrderedWrites();
  {
    ModuleLock lock;
    SleepUnlocked(1ms);
    WaitUntil([] { return false; }, 1ms);
    Unlocked([] { Sleep(1ms); });
    // front() is evaluated only when the check fails, that is, when there is an entry to show.
    EXPECT_TRUE(broken.seen.empty()) << broken.seen.front();
    Sleep(1ms);
    // A nested hold is still a hold, so the blocking call inside it is reported like the one
    // before.
    ModuleLock nested;
    WaitForOrderedWrites();
  }
  EXPECT_EQ(broken.seen, (std::vector<std::string>{
                             "Sleep blocks while holding the module lock",
                             "WaitForOrderedWrites blocks while holding the module lock"}));
}

TEST(ModuleLockChecks, AStoreChangeIsCaughtUnlessThisThreadHoldsTheLock) {
  BrokenRules broken;
  ExpectModuleLockHeld("Unlocked thread");
  {
    ModuleLock lock;
    ExpectModuleLockHeld("Held");
    {
      ModuleLock nested;
      ExpectModuleLockHeld("Nested");
    }
    ExpectModuleLockHeld("After nesting");
    Unlocked([] { ExpectModuleLockHeld("Given up"); });
    // Another thread's hold does not count.
    std::thread([] { ExpectModuleLockHeld("Other thread"); }).join();
  }
  const std::string rule = " changes a store without holding the module lock";
  EXPECT_EQ(broken.seen, (std::vector<std::string>{"Unlocked thread" + rule, "Given up" + rule,
                                                   "Other thread" + rule}));
}

TEST(ModuleLockChecksDeathTest, ABrokenRuleEndsTheProcessNamingIt) {
  if (!LockChecksOn()) GTEST_SKIP() << "the lock checks are not built into this build";
  // The threadsafe style runs the test binary anew for the child instead of only forking, which
  // matters in a process that may have other threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        ModuleLock lock;
        Sleep(1ms);
      },
      "module lock rule broken: Sleep blocks while holding the module lock");
}

TEST(Timer, ModesFireAsSetAndErrorsDoNotEscape) {
  EventLoop loop;
  loop.Start();
  std::atomic<int> once{0}, repeated{0};
  {
    Timer single(loop), multiple(loop);
    single.Action = [&] {
      ++once;
      throw std::runtime_error("contained");
    };
    single.SetPeriod(20);
    single.SetMode(Timer::Mode::Single);
    multiple.Action = [&] {
      // Throwing on the third run and then reaching ten shows that an error does not stop a
      // repeating timer.
      if (++repeated == 3) throw std::runtime_error("contained too");
    };
    multiple.SetPeriod(10);
    multiple.SetMode(Timer::Mode::Multiple);
    // Ten periods of the repeating timer, on past the one that threw, would hold four more runs
    // of the single one if it repeated.
    EXPECT_TRUE(testsupport::Eventually([&] { return once >= 1 && repeated >= 10; }));
    EXPECT_EQ(once, 1);
    EXPECT_EQ(single.GetMode(), Timer::Mode::Off);
    // Switched off under the lock, so that no handler of the loop runs meanwhile and the count
    // read below is final.
    ModuleLock lock;
    multiple.SetMode(Timer::Mode::Off);
  }
  const int after_stop = repeated;
  // Five periods of the 10 ms timer, enough for a run that should not come to show itself.
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(repeated, after_stop);
}

TEST(Timer, ActionThatChangesItsPeriodKeepsRunningAtTheNewPeriod) {
  EventLoop loop;
  loop.Start();
  std::mutex mutex;
  std::vector<std::chrono::steady_clock::time_point> runs;
  Timer timer(loop);
  timer.Action = [&] {
    std::lock_guard guard(mutex);
    runs.push_back(std::chrono::steady_clock::now());
    // The first run keeps 5 ms and the second sets 400 ms, so the new period must already hold
    // between the second and third runs, runs[1] and runs[2].
    timer.SetPeriod(runs.size() < 2 ? 5 : 400);
  };
  timer.SetPeriod(5);
  timer.SetMode(Timer::Mode::Multiple);
  ASSERT_TRUE(testsupport::Eventually([&] {
    std::lock_guard guard(mutex);
    return runs.size() >= 3;
  }));
  timer.SetMode(Timer::Mode::Off);
  std::lock_guard guard(mutex);
  EXPECT_GE(runs[2] - runs[1], 400ms);
}

}  // namespace
}  // namespace platform
