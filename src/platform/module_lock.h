// The module lock: one mutex that serialises every access to the daemon's shared state.
//
// Every entry point (a timer or socket handler, an HTTP request, a UI event, a step of a thread)
// holds a ModuleLock for its whole run; routines below it assume the lock is held. A routine that
// must wait (for a unit's answer, a delay, a blocking network call) gives the lock up only through
// WaitUntil, SleepUnlocked or Unlocked, which is where other handlers may get in.
//
// Two of these rules are checked at run time in debug builds (NDEBUG not defined) and in builds
// configured with LV_LOCK_CHECKS (the sanitized test build): a routine that changes a store
// checks that the lock is held, and a wait that keeps its thread blocked checks that it is not.
// A broken rule writes what broke it to the standard error and aborts.
#pragma once

#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace platform {

class ModuleLock {
 public:
  ModuleLock();
  ~ModuleLock();
  ModuleLock(const ModuleLock&) = delete;
  ModuleLock& operator=(const ModuleLock&) = delete;

  // True when the calling thread holds the module lock.
  static bool HeldByThisThread();

 private:
  friend class ModuleUnlock;
  friend bool WaitUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit);
  // The lock of this thread that owns the mutex, or null.
  static ModuleLock* Owning();
  std::unique_lock<std::mutex> lock_;
  ModuleLock* outer_;
};

// Releases the module lock for its lifetime when this thread holds it, and takes it back after.
class ModuleUnlock {
 public:
  ModuleUnlock();
  ~ModuleUnlock();
  ModuleUnlock(const ModuleUnlock&) = delete;
  ModuleUnlock& operator=(const ModuleUnlock&) = delete;

 private:
  ModuleLock* held_;
};

// Runs `call` with the module lock released (a blocking network call, a process wait) and returns
// its result with the lock held again. `call` must not touch shared state.
template <class Call>
auto Unlocked(Call&& call) -> decltype(call()) {
  ModuleUnlock unlock;
  return std::forward<Call>(call)();
}

// Tests `condition` under the module lock until it holds or `limit` has passed, waiting with the
// lock released between tests. It is tested again each time another thread gives the module lock
// up, so a `condition` on state changed under the lock sees the change at once; other state is
// seen within 100 ms. Takes the lock for the wait when this thread does not hold it. Returns the
// condition's last value.
bool WaitUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit);

// Runs `job` on this thread once it has given the module lock up (at the end of its entry point,
// or when it waits), or at once when it does not hold the lock. Jobs run in the order they were
// given and must not touch shared state; an error a deferred job throws is dropped.
void RunAfterUnlock(std::function<void()> job);

// Sleeps for `duration` with the module lock released.
void SleepUnlocked(std::chrono::milliseconds duration);

// Sleeps for `duration` on a thread that does not hold the module lock. Under the lock it is a
// broken rule: a handler sleeping there holds up every other session; it uses SleepUnlocked or
// WaitUntil instead.
void Sleep(std::chrono::milliseconds duration);

// What a routine that changes shared state (a store) calls first: a broken rule unless this
// thread holds the module lock. `routine` names the caller in the report.
void ExpectModuleLockHeld(std::string_view routine);

// What a wait that keeps its thread blocked calls first: a broken rule when this thread holds the
// module lock.
void ExpectModuleLockFree(std::string_view routine);

// Whether the checks above run: in debug and LV_LOCK_CHECKS builds, and while a
// ScopedLockRuleHandler lives.
bool LockChecksOn();

// For its lifetime the checks run in every build, and a broken rule goes to `handler` (which may
// return: the routine then goes on) instead of ending the process (tests). Make and end it while
// no other thread runs a check.
class ScopedLockRuleHandler {
 public:
  explicit ScopedLockRuleHandler(std::function<void(const std::string& broken_rule)> handler);
  ~ScopedLockRuleHandler();
  ScopedLockRuleHandler(const ScopedLockRuleHandler&) = delete;
  ScopedLockRuleHandler& operator=(const ScopedLockRuleHandler&) = delete;

 private:
  std::function<void(const std::string&)> handler_;
  const std::function<void(const std::string&)>* previous_;
};

}  // namespace platform
