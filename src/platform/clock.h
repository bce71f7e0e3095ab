// Dates and times: local time with its offset from GMT, the standard (non-daylight-saving)
// offset, and a microsecond clock.
#pragma once

#include <chrono>
#include <cstdint>
#include <ctime>
#include <functional>

namespace platform {

struct LocalDateTime {
  int year = 0;
  int month = 0;          // 1..12
  int day = 0;            // 1..31
  int hour = 0;           // 0..23
  int minute = 0;         // 0..59
  int second = 0;         // 0..59
  int day_of_week = 0;    // 1 Sunday .. 7 Saturday
  int day_of_year = 0;    // 1..366
  double gmt_offset = 0;  // hours, daylight saving included
  bool daylight_saving = false;
  std::time_t epoch = 0;  // the same instant as seconds since 1970 UTC
};

// The wall clock: the local time now. Every "now" of the daemon (views, schedules, record ids,
// stamps) reads it; the host's clock unless a ScopedWallClock replaces it.
LocalDateTime LocalNow();

// Replaces the wall clock with `now` for its lifetime (tests); the clock it replaced comes back
// after. Make and end it while no other thread reads the clock.
class ScopedWallClock {
 public:
  explicit ScopedWallClock(std::function<LocalDateTime()> now);
  ~ScopedWallClock();
  ScopedWallClock(const ScopedWallClock&) = delete;
  ScopedWallClock& operator=(const ScopedWallClock&) = delete;

 private:
  std::function<LocalDateTime()> now_;
  const std::function<LocalDateTime()>* previous_;
};
// The local time of an instant.
LocalDateTime ToLocal(std::time_t instant);
// The host's standard offset from GMT (hours, daylight saving left out) on the given local date.
double StandardGmtOffset(int year, int month, int day);
// Microseconds since an arbitrary fixed point; never goes backwards.
std::int64_t Microseconds();

}  // namespace platform
