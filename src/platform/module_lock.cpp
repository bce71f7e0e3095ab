#include "platform/module_lock.h"

#include <thread>

namespace platform {
namespace {

std::mutex& ModuleMutex() {
  static std::mutex mutex;
  return mutex;
}

// The lock this thread holds, so that the wait helpers can give it up and take it back.
thread_local ModuleLock* held_by_this_thread = nullptr;

constexpr std::chrono::milliseconds kWaitStep{10};

}  // namespace

ModuleLock::ModuleLock() : outer_(held_by_this_thread) {
  // Re-entry from below an entry point would deadlock; the outer lock already covers it.
  if (!HeldByThisThread()) lock_ = std::unique_lock<std::mutex>(ModuleMutex());
  held_by_this_thread = this;
}

ModuleLock::~ModuleLock() { held_by_this_thread = outer_; }

bool ModuleLock::HeldByThisThread() {
  for (ModuleLock* lock = held_by_this_thread; lock != nullptr; lock = lock->outer_) {
    if (lock->lock_.owns_lock()) return true;
  }
  return false;
}

ModuleUnlock::ModuleUnlock() : held_(nullptr) {
  for (ModuleLock* lock = held_by_this_thread; lock != nullptr; lock = lock->outer_) {
    if (lock->lock_.owns_lock()) {
      held_ = lock;
      held_->lock_.unlock();
      break;
    }
  }
}

ModuleUnlock::~ModuleUnlock() {
  if (held_ != nullptr) held_->lock_.lock();
}

bool WaitUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (true) {
    if (condition()) return true;
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return false;
    SleepUnlocked(std::min<std::chrono::milliseconds>(
        kWaitStep, std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now) +
                       std::chrono::milliseconds(1)));
  }
}

void SleepUnlocked(std::chrono::milliseconds duration) {
  ModuleUnlock unlock;
  std::this_thread::sleep_for(duration);
}

}  // namespace platform
