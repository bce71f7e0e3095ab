#include "platform/clock.h"

#include <time.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <utility>

namespace platform {
namespace {

// Noon of a local date: no zone changes its offset at noon, so this is the offset of the day.
std::time_t LocalNoon(int year, int month, int day) {
  std::tm local{};
  local.tm_year = year - 1900;
  local.tm_mon = month - 1;
  local.tm_mday = day;
  local.tm_hour = 12;
  local.tm_isdst = -1;
  return std::mktime(&local);
}

}  // namespace

LocalDateTime ToLocal(std::time_t instant) {
  std::tm local{};
  localtime_r(&instant, &local);
  LocalDateTime result;
  result.year = local.tm_year + 1900;
  result.month = local.tm_mon + 1;
  result.day = local.tm_mday;
  result.hour = local.tm_hour;
  result.minute = local.tm_min;
  result.second = std::min(local.tm_sec, 59);  // a leap second reads as the one before it
  result.day_of_week = local.tm_wday + 1;
  result.day_of_year = local.tm_yday + 1;
  result.gmt_offset = static_cast<double>(local.tm_gmtoff) / 3600.0;
  result.daylight_saving = local.tm_isdst > 0;
  result.epoch = instant;
  return result;
}

namespace {
std::atomic<const std::function<LocalDateTime()>*> replaced_clock{nullptr};
}

LocalDateTime LocalNow() {
  if (const auto* now = replaced_clock.load(std::memory_order_acquire)) return (*now)();
  return ToLocal(std::time(nullptr));
}

ScopedWallClock::ScopedWallClock(std::function<LocalDateTime()> now)
    : now_(std::move(now)), previous_(replaced_clock.exchange(&now_)) {}

ScopedWallClock::~ScopedWallClock() {
  replaced_clock.store(previous_);
}

double StandardGmtOffset(int year, int month, int day) {
  const LocalDateTime date = ToLocal(LocalNoon(year, month, day));
  if (!date.daylight_saving) return date.gmt_offset;
  // Within the same year one of midwinter and midsummer is standard time in either hemisphere;
  // the nearer of the two carries the standard offset in force around the date.
  const std::time_t candidates[] = {LocalNoon(year, 1, 1), LocalNoon(year, 7, 1),
                                    LocalNoon(year - 1, 12, 31), LocalNoon(year + 1, 1, 1)};
  std::time_t best = -1;
  double best_offset = 0;
  for (const std::time_t candidate : candidates) {
    const LocalDateTime other = ToLocal(candidate);
    if (other.daylight_saving) continue;
    if (best == -1 || std::llabs(candidate - date.epoch) < std::llabs(best - date.epoch)) {
      best = candidate;
      best_offset = other.gmt_offset;
    }
  }
  if (best != -1) return best_offset;
  // A zone on daylight saving all year: its rule's standard offset.
  tzset();
  return -static_cast<double>(timezone) / 3600.0;
}

std::int64_t Microseconds() {
  return std::chrono::duration_cast<std::chrono::microseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace platform
