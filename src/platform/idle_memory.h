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
// connections too, and the memory goes back a moment after a crowd of them has come back down to
// rest.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>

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

// The decision, change by change: give memory back once the open connections have come down to
// `rest` or fewer after reaching `crowd`, once for each crowd.
class RestAfterCrowd {
 public:
  RestAfterCrowd(std::size_t crowd, std::size_t rest) : crowd_(crowd), rest_(rest) {}

  // Takes the count of open connections after a change; true when memory is to be given back now.
  bool Count(std::size_t open);

 private:
  std::size_t crowd_;
  std::size_t rest_;
  bool crowded_ = false;
};

// A server's open connections, counted so that the memory a crowd of them held goes back to the
// system soon after it has gone: `settle` after the count comes back to rest, when the last
// connection's buffers are freed too. A crowd is 64: far more than a home's browsers and apps
// hold at once (a page opens 6), and some 10 MB over HTTPS; rest is 8, a page's connections and
// a held post.
class ConnectionMemory {
 public:
  struct Options {
    std::size_t crowd = 64;
    std::size_t rest = 8;
    std::chrono::milliseconds settle{1000};
    std::function<void()> give_back = GiveFreeMemoryBack;  // run on the loop, under the module lock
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

 private:
  std::shared_ptr<Counted::State> state_;
};

}  // namespace platform
