#include "platform/idle_memory.h"

#include <malloc.h>
#include <time.h>

#include <mutex>
#include <utility>

#include "platform/module_lock.h"

namespace platform {
namespace {

std::chrono::nanoseconds ProcessCpuTime() {
  timespec now{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}

}  // namespace

void GiveFreeMemoryBack() {
  Unlocked([] { malloc_trim(0); });
}

bool QuietAfterWork::Period(std::chrono::nanoseconds cpu_used) {
  if (cpu_used >= quiet_limit_) {
    worked_ = true;
    return false;
  }
  const bool release = worked_;
  worked_ = false;
  return release;
}

IdleMemoryRelease::IdleMemoryRelease(EventLoop& loop, std::chrono::milliseconds period)
    : timer_(loop), quiet_(period / 100), cpu_before_(ProcessCpuTime()) {
  timer_.Action = [this] {
    const std::chrono::nanoseconds now = ProcessCpuTime();
    const bool release = quiet_.Period(now - cpu_before_);
    if (release) GiveFreeMemoryBack();
    // The giving back itself is not work.
    cpu_before_ = release ? ProcessCpuTime() : now;
  };
  timer_.SetPeriod(static_cast<int>(period.count()));
  timer_.SetMode(Timer::Mode::Multiple);
}

bool RestAfterCrowd::Count(std::size_t open) {
  if (open >= crowd_) crowded_ = true;
  if (open > rest_ || !crowded_) return false;
  crowded_ = false;
  return true;
}

struct ConnectionMemory::Counted::State {
  State(EventLoop& loop, Options options) : rest(options.crowd, options.rest), timer(loop) {
    timer.Action = std::move(options.give_back);
    timer.SetPeriod(static_cast<int>(options.settle.count()));
  }

  void Change(bool opened) {
    std::lock_guard guard(mutex);
    open = opened ? open + 1 : open - 1;
    // Counted on the way back down, while its last connections are still being freed.
    if (rest.Count(open)) timer.SetMode(Timer::Mode::Single);
  }

  mutable std::mutex mutex;
  std::size_t open = 0;
  RestAfterCrowd rest;
  Timer timer;
};

ConnectionMemory::ConnectionMemory(EventLoop& loop, Options options)
    : state_(std::make_shared<Counted::State>(loop, std::move(options))) {}

ConnectionMemory::Counted ConnectionMemory::Count() {
  state_->Change(true);
  return Counted(state_);
}

std::size_t ConnectionMemory::Open() const {
  std::lock_guard guard(state_->mutex);
  return state_->open;
}

ConnectionMemory::Counted& ConnectionMemory::Counted::operator=(Counted&& other) noexcept {
  if (this != &other) {
    Release();
    state_ = std::move(other.state_);
  }
  return *this;
}

ConnectionMemory::Counted::~Counted() {
  Release();
}

void ConnectionMemory::Counted::Release() {
  if (state_) std::exchange(state_, nullptr)->Change(false);
}

}  // namespace platform
