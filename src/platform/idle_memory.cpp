#include "platform/idle_memory.h"

#include <malloc.h>
#include <time.h>

#include "platform/module_lock.h"

namespace platform {
namespace {

std::chrono::nanoseconds ProcessCpuTime() {
  timespec now{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}

}  // namespace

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
    if (release) Unlocked([] { malloc_trim(0); });
    // The giving back itself is not work.
    cpu_before_ = release ? ProcessCpuTime() : now;
  };
  timer_.SetPeriod(static_cast<int>(period.count()));
  timer_.SetMode(Timer::Mode::Multiple);
}

}  // namespace platform
