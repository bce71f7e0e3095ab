/*
 * Two triggers lead to the same malloc_trim call by default: a repeating timer that compares
 * readings of the process's CPU time, and a count of open connections that arms a one-shot timer
 * after a fall from a peak. The Counted handles and their ConnectionMemory share one State, whose
 * mutex guards the count and the rule, since handles may come and go on different threads.
 * GiveBack gives the memory back first and records the time after, and later counts measure the
 * spacing from that time.
 */
#include "platform/idle_memory.h"

#include <malloc.h>
#include <time.h>

#include <algorithm>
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
  // Clearing the flag makes a run of quiet periods give back once: work, quiet, quiet returns
  // false, true, false.
  const bool release = worked_;
  worked_ = false;
  return release;
}

// The quiet limit is a hundredth of the period: 30 s gives 300 ms, summed over all threads.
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

std::optional<RestAfterCrowd::TimePoint> RestAfterCrowd::Count(std::size_t open, TimePoint now) {
  peak_ = std::max(peak_, open);
  if (peak_ < rule_.crowd || open > peak_ / 4) return std::nullopt;
  // What stays open becomes the new peak. A fall from 400 to 100 gives a time, and so does a later
  // fall to 25; after that, closings give none until 64 are open again under the default rule.
  peak_ = open;
  TimePoint at = now + rule_.settle;
  // With the default rule, a crowd gone 10 s after the last giving back waits until 30 s after it,
  // not 11 s.
  if (last_) at = std::max(at, *last_ + rule_.spacing);
  return at;
}

struct ConnectionMemory::Counted::State {
  State(EventLoop& loop, Options options)
      : rest(options.rule),
        give_back(std::move(options.give_back)),
        clock(std::move(options.clock)),
        timer(loop) {}

  TimePoint Now() const { return clock ? clock() : std::chrono::steady_clock::now(); }

  void Change(bool opened) {
    std::lock_guard guard(mutex);
    open = opened ? open + 1 : open - 1;
    // Counted on the way back down, while its last connections are still being freed.
    const TimePoint now = Now();
    const std::optional<TimePoint> at = rest.Count(open, now);
    if (!at) return;
    pending = at;
    // Rounded up, so that the timer is not set to less than the wait: 1000.2 ms becomes 1001.
    const auto wait = std::chrono::ceil<std::chrono::milliseconds>(*at - now);
    timer.SetPeriod(static_cast<int>(std::max<std::chrono::milliseconds::rep>(wait.count(), 0)));
    timer.SetMode(Timer::Mode::Single);
  }

  void GiveBack() {
    // Runs before the mutex is taken, so that connections opening or closing meanwhile do not wait
    // in Change for the whole heap walk.
    give_back();
    std::lock_guard guard(mutex);
    rest.GaveBack(Now());
    pending.reset();
  }

  mutable std::mutex mutex;
  std::size_t open = 0;
  RestAfterCrowd rest;
  std::optional<TimePoint> pending;
  const std::function<void()> give_back;
  const std::function<TimePoint()> clock;
  Timer timer;
};

ConnectionMemory::ConnectionMemory(EventLoop& loop, Options options)
    : state_(std::make_shared<Counted::State>(loop, std::move(options))) {
  // Weak: a connection may outlive the ConnectionMemory and end the state while the timer fires.
  state_->timer.Action = [state = std::weak_ptr(state_)] {
    if (const auto alive = state.lock()) alive->GiveBack();
  };
}

ConnectionMemory::Counted ConnectionMemory::Count() {
  state_->Change(true);
  return Counted(state_);
}

std::size_t ConnectionMemory::Open() const {
  std::lock_guard guard(state_->mutex);
  return state_->open;
}

std::optional<ConnectionMemory::TimePoint> ConnectionMemory::GivesBackAt() const {
  std::lock_guard guard(state_->mutex);
  return state_->pending;
}

ConnectionMemory::Counted& ConnectionMemory::Counted::operator=(Counted&& other) noexcept {
  if (this != &other) {
    // The connection held so far is counted as closed before the other's is taken over; on
    // self-assignment this would drop a connection still open.
    Release();
    state_ = std::move(other.state_);
  }
  return *this;
}

ConnectionMemory::Counted::~Counted() {
  Release();
}

void ConnectionMemory::Counted::Release() {
  // Emptying the pointer first lets a handle count down only once, and a moved-from one not at
  // all. The temporary keeps the State alive until Change has let go of its mutex.
  if (state_) std::exchange(state_, nullptr)->Change(false);
}

}  // namespace platform
