// Memory the allocator holds free goes back to the system once the daemon has gone quiet.
//
// The allocator keeps freed blocks for reuse (TuneAllocator: up to 16 MB at the top of its heap,
// and free pages inside it), which keeps large pages and store saves fast under load. Once a
// period passes in which the whole process used almost no CPU, after one in which it worked, those
// pages are given back (malloc_trim) once, with the module lock released; under load nothing is
// given back, so nothing has to be faulted in again while requests come.
#pragma once

#include <chrono>

#include "platform/timer.h"

namespace platform {

class EventLoop;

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

}  // namespace platform
