#include "platform/module_lock.h"

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <thread>

namespace platform {
namespace {

std::mutex& ModuleMutex() {
  static std::mutex mutex;
  return mutex;
}

// Woken each time the lock is given up while some thread waits in WaitUntil.
std::condition_variable& LockReleased() {
  static std::condition_variable released;
  return released;
}

std::atomic<int>& Waiters() {
  static std::atomic<int> waiters{0};
  return waiters;
}

// A condition that reads state changed outside the lock is still seen, if late.
constexpr std::chrono::milliseconds kSafetyStep{100};

// The lock this thread holds, so that the wait helpers can give it up and take it back.
thread_local ModuleLock* held_by_this_thread = nullptr;
// Jobs to run once this thread has given the lock up.
thread_local std::vector<std::function<void()>> after_unlock;

void Released() {
  if (Waiters().load() > 0) LockReleased().notify_all();
  // A job may itself take the lock and queue more: run until none is left.
  while (!after_unlock.empty()) {
    std::vector<std::function<void()>> jobs;
    jobs.swap(after_unlock);
    for (auto& job : jobs) {
      try {
        job();
      } catch (...) {
      }
    }
  }
}

}  // namespace

ModuleLock::ModuleLock() : outer_(held_by_this_thread) {
  // Re-entry from below an entry point would deadlock; the outer lock already covers it.
  if (!HeldByThisThread()) lock_ = std::unique_lock<std::mutex>(ModuleMutex());
  held_by_this_thread = this;
}

ModuleLock::~ModuleLock() {
  held_by_this_thread = outer_;
  if (!lock_.owns_lock()) return;
  lock_.unlock();
  Released();
}

ModuleLock* ModuleLock::Owning() {
  for (ModuleLock* lock = held_by_this_thread; lock != nullptr; lock = lock->outer_) {
    if (lock->lock_.owns_lock()) return lock;
  }
  return nullptr;
}

bool ModuleLock::HeldByThisThread() {
  return Owning() != nullptr;
}

ModuleUnlock::ModuleUnlock() : held_(ModuleLock::Owning()) {
  if (held_ == nullptr) return;
  held_->lock_.unlock();
  Released();
}

ModuleUnlock::~ModuleUnlock() {
  if (held_ != nullptr) held_->lock_.lock();
}

bool WaitUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  ModuleLock own;  // covers a caller that does not hold the lock; a no-op for one that does
  ModuleLock* held = ModuleLock::Owning();
  struct Waiting {
    Waiting() { ++Waiters(); }
    ~Waiting() { --Waiters(); }
  } waiting;
  while (!condition()) {
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return false;
    LockReleased().wait_until(held->lock_, std::min(deadline, now + kSafetyStep));
  }
  return true;
}

void RunAfterUnlock(std::function<void()> job) {
  if (!ModuleLock::HeldByThisThread()) {
    job();
    return;
  }
  after_unlock.push_back(std::move(job));
}

void SleepUnlocked(std::chrono::milliseconds duration) {
  ModuleUnlock unlock;
  std::this_thread::sleep_for(duration);
}

namespace {

#if !defined(NDEBUG) || defined(LV_LOCK_CHECKS)
constexpr bool kChecksBuiltIn = true;
#else
constexpr bool kChecksBuiltIn = false;
#endif

std::atomic<const std::function<void(const std::string&)>*> rule_handler{nullptr};

void Broken(const std::string& rule) {
  if (const auto* handler = rule_handler.load(std::memory_order_acquire)) {
    (*handler)(rule);
    return;
  }
  std::fprintf(stderr, "LumivantaDaemon: module lock rule broken: %s\n", rule.c_str());
  std::abort();
}

}  // namespace

bool LockChecksOn() {
  return kChecksBuiltIn || rule_handler.load(std::memory_order_acquire) != nullptr;
}

void ExpectModuleLockHeld(std::string_view routine) {
  if (LockChecksOn() && !ModuleLock::HeldByThisThread()) {
    Broken(std::string(routine) + " changes a store without holding the module lock");
  }
}

void ExpectModuleLockFree(std::string_view routine) {
  if (LockChecksOn() && ModuleLock::HeldByThisThread()) {
    Broken(std::string(routine) + " blocks while holding the module lock");
  }
}

void Sleep(std::chrono::milliseconds duration) {
  ExpectModuleLockFree("Sleep");
  std::this_thread::sleep_for(duration);
}

ScopedLockRuleHandler::ScopedLockRuleHandler(std::function<void(const std::string&)> handler)
    : handler_(std::move(handler)), previous_(rule_handler.exchange(&handler_)) {}

ScopedLockRuleHandler::~ScopedLockRuleHandler() {
  rule_handler.store(previous_);
}

}  // namespace platform
