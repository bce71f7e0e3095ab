// Memory the allocator holds free goes back to the system once the daemon has gone quiet, and
// once a crowd of connections has gone.
//
// The allocator keeps freed blocks for reuse (TuneAllocator: up to 16 MB at the top of its heap,
// and free pages inside it), which keeps large pages and store saves fast under load. Once a
// period passes in which the whole process used almost no CPU, after one in which it worked, those
// pages are given back (malloc_trim) once, with the module lock released; under load nothing is
// given back, so nothing has to be faulted in again while requests come.
//
// CPU alone does not tell when a stranger's flood has gone: its connections (over HTTPS some
// 150 kB each, 37 MB for 252 addresses' stalled handshakes) are freed at its end, but the first
// quiet period comes a minute later, and never while a client polls over HTTPS a few times a
// second, or on a slow device whose own timers use 1% of its core. So the server counts its
// connections too, and the memory goes back a moment after a crowd of them has gone.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>

#include "platform/timer.h"

namespace platform {

class EventLoop;

// Gives the allocator's free pages back to the system, with the module lock released.
void GiveFreeMemoryBack();

// The decision, period by period: give memory back after the first quiet period that follows
// work. The periods before the first count as work (start-up loads the stores).
class QuietAfterWork {
 public:
  explicit QuietAfterWork(std::chrono::nanoseconds quiet_limit) : quiet_limit_(quiet_limit) {}

  // Takes the CPU time the process used in one period; true when memory is to be given back now.
  bool Period(std::chrono::nanoseconds cpu_used);

 private:
  std::chrono::nanoseconds quiet_limit_;
  bool worked_ = true;
};

// Checks the process's CPU time every `period` on `loop` and gives free memory back after work,
// once the process has used under 1% of one core for a whole period.
class IdleMemoryRelease {
 public:
  explicit IdleMemoryRelease(EventLoop& loop,
                             std::chrono::milliseconds period = std::chrono::seconds(30));

 private:
  Timer timer_;
  QuietAfterWork quiet_;
  std::chrono::nanoseconds cpu_before_;
};

// The decision, change by change and apart from any clock: when the memory a crowd of connections
// held goes back to the system.
//
// A crowd is `crowd` or more connections open at once. It has gone once the count comes down to a
// quarter of its peak or below, however many stay: a household's phones and open pages keep some
// 9 to 32 open, polling all day, so no fixed count of the connections left can say that a crowd
// has gone, while a quarter of the peak means that three quarters of what the crowd held is free.
// The memory goes back `settle` after that, when the last connections' buffers are freed too.
//
// Giving back walks the whole heap and returns each free run of pages to the system, a call each,
// with each arena locked meanwhile, so that connections opening beside it wait; on a heap a flood
// has grown, a walk takes hundreds of calls. A stranger that swings a crowd open and shut every
// 2 s would buy a walk each swing. So memory goes back at most once a `spacing`: the swinging
// stranger buys a fifteenth of the walks, and a crowd that comes down sooner after the last giving
// back has its memory back once the spacing has run. A lone flood finds the spacing long past and
// waits `settle` only.
class RestAfterCrowd {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;

  struct Rule {
    // Far more than a home's browsers and apps hold at once (a page opens 6): some 10 MB over
    // HTTPS.
    std::size_t crowd = 64;
    std::chrono::milliseconds settle{1000};
    std::chrono::milliseconds spacing{30'000};
  };

  explicit RestAfterCrowd(Rule rule) : rule_(rule) {}

  // Takes the count of open connections after a change at `now`. When a crowd has gone with it:
  // the time its memory is to go back, the later of `settle` from now and `spacing` from the last
  // giving back; a later crowd's time is never sooner than an earlier one's.
  std::optional<TimePoint> Count(std::size_t open, TimePoint now);
  // The memory went back at `now`.
  void GaveBack(TimePoint now) { last_ = now; }

 private:
  Rule rule_;
  std::size_t peak_ = 0;  // since the last crowd went
  std::optional<TimePoint> last_;
};

// A server's open connections, counted so that the memory a crowd of them held goes back to the
// system soon after it has gone (RestAfterCrowd).
class ConnectionMemory {
 public:
  using TimePoint = RestAfterCrowd::TimePoint;

  struct Options {
    RestAfterCrowd::Rule rule{};
    std::function<void()> give_back = GiveFreeMemoryBack;  // run on the loop, under the module lock
    // The clock the rule reads; steady_clock's when empty.
    std::function<TimePoint()> clock{};
  };

  explicit ConnectionMemory(EventLoop& loop) : ConnectionMemory(loop, Options()) {}
  ConnectionMemory(EventLoop& loop, Options options);

  // One connection, counted for as long as it is kept: on any thread, with or without the module
  // lock. It may outlive the ConnectionMemory, not the loop.
  class Counted {
   public:
    Counted(Counted&&) noexcept = default;
    Counted& operator=(Counted&& other) noexcept;
    ~Counted();

   private:
    friend class ConnectionMemory;
    struct State;
    explicit Counted(std::shared_ptr<State> state) : state_(std::move(state)) {}
    void Release();
    std::shared_ptr<State> state_;
  };

  Counted Count();
  std::size_t Open() const;
  // When the memory goes back next, by the rule's clock; empty while nothing is to go back.
  std::optional<TimePoint> GivesBackAt() const;

 private:
  std::shared_ptr<Counted::State> state_;
};

}  // namespace platform
