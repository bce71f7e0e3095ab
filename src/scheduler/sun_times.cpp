#include "scheduler/sun_times.h"

#include <cmath>
#include <cstdio>
#include <numbers>

#include "platform/clock.h"

namespace scheduler {
namespace {

constexpr double kJ2000 = 2451545.0;  // Julian day of 2000-01-01 12:00 UT
constexpr double kSecondsPerDay = 86400.0;
constexpr double kDaysPerCentury = 36525.0;
constexpr double kObliquity = 23.4397;
// Centre of the disc at sunrise: refraction and the sun's radius.
constexpr double kRiseAltitude = -0.833;

constexpr double Radians(double degrees) {
  return degrees * std::numbers::pi / 180.0;
}
constexpr double Degrees(double radians) {
  return radians * 180.0 / std::numbers::pi;
}

double Reduce360(double degrees) {
  return degrees - 360.0 * std::floor(degrees / 360.0);
}

// The perihelion advances 1.7195 degrees a century; left at its J2000 value the sun's longitude
// drifts by 0.017 degrees a year, which near the equinoxes costs minutes within a decade at 60N.
double PerihelionArgument(double days_since_j2000) {
  return 102.9372 + 1.71954 * days_since_j2000 / kDaysPerCentury;
}

SunTimes FixedTimes(double latitude, unsigned month) {
  const bool north = latitude >= 0;
  const bool summer = month >= 5 && month <= 8;
  SunTimes times;
  if (north == summer) {
    times.Sunrise = {19, 19, 19};
    times.Sunset = {23, 23, 23};
    times.Texts = {"19:19.19", "23:23:23"};
  } else {
    times.Sunrise = {6, 6, 6};
    times.Sunset = {22, 22, 22};
    times.Texts = {"06:06.06", "22:22:22"};
  }
  return times;
}

}  // namespace

ClockTime LocalClockTime(double julian_day, double gmt_offset_hours) {
  const double seconds = std::floor(kSecondsPerDay / 2 + gmt_offset_hours * 3600.0 +
                                    (julian_day - kJ2000) * kSecondsPerDay);
  double of_day = std::fmod(seconds, kSecondsPerDay);
  if (of_day < 0) of_day += kSecondsPerDay;
  const auto s = static_cast<std::int64_t>(of_day);
  return {s / 3600, s / 60 % 60, s % 60};
}

std::string SunTimeText(const ClockTime& time) {
  char text[32];
  std::snprintf(text, sizeof text, "%02lld:%02lld.%02lld", static_cast<long long>(time[0]),
                static_cast<long long>(time[1]), static_cast<long long>(time[2]));
  return text;
}

SunTimes ComputeSunTimes(double longitude, double latitude, std::chrono::year_month_day date,
                         double standard_gmt_offset, std::int64_t dst_hours) {
  using namespace std::chrono;
  if (!std::isfinite(longitude)) longitude = 0;
  if (!std::isfinite(latitude)) latitude = 0;

  // Today's local date counted from 2000-01-01; the time of day plays no part.
  const double n = (sys_days{date} - sys_days{2000y / January / 1}).count();
  // The mean solar noon, in days from J2000, nearest to midday of the local date: zones far from
  // their meridian (+13 and +14 west of 150W) would otherwise take the neighbouring day's.
  const double noon =
      n - longitude / 360.0 + std::round(longitude / 360.0 - standard_gmt_offset / 24.0);
  const double m = Reduce360(357.5291 + 0.98560028 * noon);
  const double centre = 1.9148 * std::sin(Radians(m)) + 0.02 * std::sin(Radians(2 * m)) +
                        0.0003 * std::sin(Radians(3 * m));
  const double ecliptic_longitude = Reduce360(m + centre + 180.0 + PerihelionArgument(noon));
  const double transit = kJ2000 + noon + 0.0053 * std::sin(Radians(m)) -
                         0.0069 * std::sin(Radians(2 * ecliptic_longitude));
  const double declination =
      std::asin(std::sin(Radians(ecliptic_longitude)) * std::sin(Radians(kObliquity)));
  const double x =
      (std::sin(Radians(kRiseAltitude)) - std::sin(Radians(latitude)) * std::sin(declination)) /
      (std::cos(Radians(latitude)) * std::cos(declination));
  if (!(x >= -1.0 && x <= 1.0)) return FixedTimes(latitude, unsigned{date.month()});
  const double hour_angle = Degrees(std::acos(x));
  if (hour_angle == 0) return FixedTimes(latitude, unsigned{date.month()});

  const double offset = standard_gmt_offset + static_cast<double>(dst_hours);
  SunTimes times;
  times.Sunrise = LocalClockTime(transit - hour_angle / 360.0, offset);
  times.Sunset = LocalClockTime(transit + hour_angle / 360.0, offset);
  times.Texts = {SunTimeText(times.Sunrise), SunTimeText(times.Sunset)};
  return times;
}

SunTimes getSunriseSunset(double longitude, double latitude, std::int64_t dst_hours) {
  using namespace std::chrono;
  const platform::LocalDateTime now = platform::LocalNow();
  const year_month_day today{year{now.year}, month{static_cast<unsigned>(now.month)},
                             day{static_cast<unsigned>(now.day)}};
  return ComputeSunTimes(longitude, latitude, today,
                         platform::StandardGmtOffset(now.year, now.month, now.day), dst_hours);
}

}  // namespace scheduler
