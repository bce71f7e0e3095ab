// Today's sunrise and sunset at the configured location, as local clock times.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <string>

#include "core/clock_time.h"

namespace scheduler {

using core::ClockTime;

struct SunTimes {
  ClockTime Sunrise{0, 0, 0};
  ClockTime Sunset{0, 0, 0};
  // [sunrise, sunset] for display, each "hh:mm.ss"; days without a sunrise or a sunset give
  // the fixed pairs "19:19.19"/"23:23:23" and "06:06.06"/"22:22:22".
  std::array<std::string, 2> Texts;
};

// Sunrise and sunset on a local date. longitude: degrees, east positive; latitude: degrees,
// north positive; standard_gmt_offset: the zone's offset in hours without daylight saving;
// dst_hours: added to both times. A non-finite longitude or latitude counts as 0.
SunTimes ComputeSunTimes(double longitude, double latitude, std::chrono::year_month_day date,
                         double standard_gmt_offset, std::int64_t dst_hours);

// The clock time of a Julian day at a GMT offset in hours: the fraction of a second is dropped
// and the date discarded, so a time past midnight reads as early morning.
ClockTime LocalClockTime(double julian_day, double gmt_offset_hours);

// "hh:mm.ss", every number two digits.
std::string SunTimeText(const ClockTime& time);

// Today's sun times at the host's local date and standard GMT offset, plus dst_hours.
SunTimes getSunriseSunset(double longitude, double latitude, std::int64_t dst_hours);

}  // namespace scheduler
