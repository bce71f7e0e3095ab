/*
 * Checks computed sunrise and sunset times against a second solar calculation, published city
 * values and the fixed pairs used when the sun does not rise or set. A DatedCase gives both
 * calculations the same place, date and clock offset, and ExpectNearReference compares the results
 * in minutes. Further tests cover cutting to whole seconds, the text form, summer hours and
 * non-finite coordinates. The last one changes the process time zone to test the variant that
 * takes today's date from the host.
 */
#include "scheduler/sun_times.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <ctime>
#include <numbers>
#include <optional>
#include <string>

namespace scheduler {
namespace {

using namespace std::chrono;

// Reference for the checks below, written independently of the code under test: the NOAA solar
// position equations (Meeus' low-precision sun with nutation and aberration, equation of time),
// evaluated at the moment of the event itself and with 0.833 degrees of refraction and radius.
namespace reference {

double Rad(double degrees) {
  return degrees * std::numbers::pi / 180.0;
}
double Deg(double radians) {
  return radians * 180.0 / std::numbers::pi;
}

// Julian day of 0h UT of a Gregorian date.
double JulianDay(year_month_day date) {
  int y = static_cast<int>(date.year());
  int m = static_cast<int>(static_cast<unsigned>(date.month()));
  const int d = static_cast<int>(static_cast<unsigned>(date.day()));
  // January and February count as months 13 and 14 of the year before, which puts the leap day at
  // the end of the counted year.
  if (m <= 2) {
    y -= 1;
    m += 12;
  }
  // Gregorian correction for century years without a leap day. For 2000-01-01 the year becomes
  // 1999 and the month 13, so a is 19 and b is 2 - 19 + 4 = -13. The sum 2452653 + 428 + 1 - 13 -
  // 1524.5 is 2451544.5, half a day before noon of that date.
  const int a = y / 100;
  const int b = 2 - a + a / 4;
  return std::floor(365.25 * (y + 4716)) + std::floor(30.6001 * (m + 1)) + d + b - 1524.5;
}

// A positive equation of time means the sun is ahead of the clock, which is why EventMinutes
// subtracts it from noon.
struct Sun {
  double declination;       // degrees
  double equation_of_time;  // minutes
};

Sun SunAt(double julian_day) {
  // Julian centuries of 36525 days since noon on 1 January 2000; negative before that.
  const double t = (julian_day - 2451545.0) / 36525.0;
  const double mean_longitude = std::fmod(280.46646 + t * (36000.76983 + t * 0.0003032), 360.0);
  const double anomaly = 357.52911 + t * (35999.05029 - 0.0001537 * t);
  const double eccentricity = 0.016708634 - t * (0.000042037 + 0.0000001267 * t);
  // Equation of the centre: what the elliptical orbit adds to the mean longitude, in degrees.
  const double centre = std::sin(Rad(anomaly)) * (1.914602 - t * (0.004817 + 0.000014 * t)) +
                        std::sin(Rad(2 * anomaly)) * (0.019993 - 0.000101 * t) +
                        std::sin(Rad(3 * anomaly)) * 0.000289;
  const double omega = 125.04 - 1934.136 * t;
  const double apparent = mean_longitude + centre - 0.00569 - 0.00478 * std::sin(Rad(omega));
  // Degrees, arcminutes and arcseconds nested: at t = 0 this is 23 degrees 26' 21.448", or about
  // 23.4393 degrees.
  const double mean_obliquity =
      23.0 + (26.0 + (21.448 - t * (46.815 + t * (0.00059 - t * 0.001813))) / 60.0) / 60.0;
  const double obliquity = mean_obliquity + 0.00256 * std::cos(Rad(omega));
  const double declination = Deg(std::asin(std::sin(Rad(obliquity)) * std::sin(Rad(apparent))));
  const double y = std::pow(std::tan(Rad(obliquity / 2)), 2);
  const double l0 = Rad(mean_longitude);
  const double m = Rad(anomaly);
  const double e = eccentricity;
  const double eot = y * std::sin(2 * l0) - 2 * e * std::sin(m) +
                     4 * e * y * std::sin(m) * std::cos(2 * l0) - 0.5 * y * y * std::sin(4 * l0) -
                     1.25 * e * e * std::sin(2 * m);
  // The sum above is in radians. The earth turns one degree in 1440 / 360 = 4 minutes, hence the
  // factor.
  return {declination, 4 * Deg(eot)};
}

// Minutes after local midnight of the sunrise (rise) or sunset, or nothing on a polar day.
std::optional<double> EventMinutes(double longitude, double latitude, year_month_day date,
                                   double offset_hours, bool rise) {
  // A zone one hour ahead has its midnight at 23:00 UT of the day before, so the offset is
  // subtracted.
  const double midnight = JulianDay(date) - offset_hours / 24.0;  // 0h local, as a Julian day
  double local = 720.0;                                           // first guess: local noon
  // The sun moves during the day, so each pass takes its position at the time found by the
  // previous one, starting from noon.
  for (int pass = 0; pass < 6; ++pass) {
    const Sun sun = SunAt(midnight + local / 1440.0);
    const double cos_ha =
        std::cos(Rad(90.833)) / (std::cos(Rad(latitude)) * std::cos(Rad(sun.declination))) -
        std::tan(Rad(latitude)) * std::tan(Rad(sun.declination));
    // Below -1 the sun stays above the horizon for the whole day, above 1 it stays below. The arc
    // cosine has no value in either case.
    if (cos_ha < -1 || cos_ha > 1) return std::nullopt;
    const double hour_angle = Deg(std::acos(cos_ha));
    // Solar noon on this local date, however far the zone lies from the meridian.
    double noon = 720.0 - 4.0 * longitude - sun.equation_of_time + offset_hours * 60.0;
    // Moves noon by whole days to the one nearest 12:00. At longitude -157 on offset +14, without
    // the equation of time, noon is 720 + 628 + 840 = 2188, which becomes 748, or 12:28.
    noon -= 1440.0 * std::round((noon - 720.0) / 1440.0);
    // Sunrise and sunset lie the same hour angle before and after noon, at 4 minutes for each
    // degree.
    local = noon + (rise ? -4.0 : 4.0) * hour_angle;
  }
  // fmod keeps the sign, so a time before midnight needs the added day: -10 becomes 1430, which is
  // 23:50. The outer fmod brings the sum back below 1440.
  return std::fmod(std::fmod(local, 1440.0) + 1440.0, 1440.0);
}

}  // namespace reference

// Minutes after midnight, so 06:30:30 gives 390.5.
double Minutes(const ClockTime& time) {
  return time[0] * 60.0 + time[1] + time[2] / 60.0;
}

// Difference of two clock readings in minutes, across midnight when that is shorter.
double ClockDifference(double a, double b) {
  // The remainder lies between -720 and 720. 23:59 against 00:01 is 1439 - 1 = 1438, which becomes
  // -2.
  return std::remainder(a - b, 1440.0);
}

// Longitude counts positive to the east, latitude positive to the north, and the offset is in
// hours ahead of UT without summer time.
struct Place {
  const char* name;
  double longitude;
  double latitude;
  double standard_offset;
};

const Place kStockholm{"Stockholm", 18.0686, 59.3293, 1};
const Place kGothenburg{"Gothenburg", 11.9746, 57.7089, 1};
const Place kMalmo{"Malmo", 13.0038, 55.6050, 1};
const Place kMadrid{"Madrid", -3.7038, 40.4168, 1};
const Place kNewYork{"New York", -74.0060, 40.7128, -5};
const Place kSydney{"Sydney", 151.2093, -33.8688, 10};
const Place kGreenwich{"Greenwich", 0.0, 51.4769, 0};
const Place kLondon{"London", -0.1276, 51.5072, 0};

// `dst` is the number of summer hours added to the place's standard offset.
struct DatedCase {
  Place place;
  year_month_day date;
  std::int64_t dst;
};

std::string Describe(const DatedCase& c) {
  return std::string(c.place.name) + " " + std::to_string(static_cast<int>(c.date.year())) + "-" +
         std::to_string(static_cast<unsigned>(c.date.month())) + "-" +
         std::to_string(static_cast<unsigned>(c.date.day())) + " dst " + std::to_string(c.dst);
}

void ExpectNearReference(const DatedCase& c, double tolerance_minutes) {
  // The code under test takes the two offsets separately, while the reference wants their sum.
  const SunTimes times =
      ComputeSunTimes(c.place.longitude, c.place.latitude, c.date, c.place.standard_offset, c.dst);
  const double offset = c.place.standard_offset + static_cast<double>(c.dst);
  const auto rise =
      reference::EventMinutes(c.place.longitude, c.place.latitude, c.date, offset, true);
  const auto set =
      reference::EventMinutes(c.place.longitude, c.place.latitude, c.date, offset, false);
  // The values are dereferenced below, so a missing one has to stop here. The assertion leaves
  // this helper only, and the calling loop goes on with its next case.
  ASSERT_TRUE(rise && set) << Describe(c);
  EXPECT_LE(std::abs(ClockDifference(Minutes(times.Sunrise), *rise)), tolerance_minutes)
      << Describe(c) << " sunrise " << times.Texts[0];
  EXPECT_LE(std::abs(ClockDifference(Minutes(times.Sunset), *set)), tolerance_minutes)
      << Describe(c) << " sunset " << times.Texts[1];
}

TEST(SunTimes, PlacesInWinterAndSummerAgreeWithTheReferenceWithinTwoMinutes) {
  // Winter dates go with dst 0 and summer dates with 1, so Sydney has them the other way round.
  const DatedCase cases[] = {
      {kStockholm, 2026y / January / 20, 0},   {kStockholm, 2026y / July / 20, 1},
      {kGothenburg, 2025y / December / 21, 0}, {kGothenburg, 2025y / June / 21, 1},
      {kMalmo, 2026y / February / 10, 0},      {kMalmo, 2026y / August / 10, 1},
      {kMadrid, 2026y / January / 20, 0},      {kMadrid, 2026y / July / 20, 1},
      {kNewYork, 2025y / December / 21, 0},    {kNewYork, 2026y / June / 21, 1},
      {kSydney, 2026y / July / 20, 0},         {kSydney, 2026y / January / 20, 1},
      {kGreenwich, 2025y / December / 21, 0},  {kGreenwich, 2026y / June / 21, 1},
  };
  for (const DatedCase& c : cases) ExpectNearReference(c, 2.0);
}

// Equinox seasons at high latitude are where a drifting sun longitude shows first; the last two
// places keep a clock more than twelve hours from their meridian's, which tests the choice of day.
TEST(SunTimes, AgreeWithTheReferenceAllYearRoundForDecades) {
  // No place lies beyond 60 degrees. The sun's declination stays within about 23.4 degrees, so
  // each day there has a sunrise and a sunset, as ExpectNearReference requires.
  const Place places[] = {kStockholm,
                          kGothenburg,
                          kMalmo,
                          kMadrid,
                          kNewYork,
                          kSydney,
                          kGreenwich,
                          {"60N", 25.0, 60.0, 2},
                          {"60S", -68.0, -60.0, -4},
                          {"Equator", -78.5, 0.0, -5},
                          {"157W on +14", -157.0, 55.0, 14},
                          {"172E on -11", 172.0, -50.0, -11}};
  for (const Place& place : places) {
    // Five-day steps over 22 years give 1608 dates for each place. Standard time is enough here,
    // as summer hours have their own test.
    for (sys_days day = sys_days{2024y / January / 1}; day < sys_days{2046y / January / 1};
         day += days{5}) {
      ExpectNearReference({place, year_month_day{day}, 0}, 2.0);
    }
  }
}

// Published almanac values for a few cities, rounded to the minute (local clock, summer time
// where it applies). They pin both the reference and the code under test.
TEST(SunTimes, AgreeWithPublishedValues) {
  struct Published {
    DatedCase c;
    int rise_h, rise_m, set_h, set_m;
  };
  // Each city has a sunrise and a sunset on its date, which the dereferences of the reference
  // below rely on.
  const Published published[] = {
      {{kLondon, 2024y / June / 21, 1}, 4, 43, 21, 21},
      {{kLondon, 2024y / December / 21, 0}, 8, 4, 15, 53},
      {{kLondon, 2024y / March / 20, 0}, 6, 2, 18, 14},
      {{kNewYork, 2024y / June / 21, 1}, 5, 25, 20, 31},
      {{kNewYork, 2024y / December / 21, 0}, 7, 17, 16, 32},
      {{kStockholm, 2024y / June / 21, 1}, 3, 31, 22, 8},
      {{kStockholm, 2024y / December / 21, 0}, 8, 43, 14, 48},
      {{kSydney, 2024y / December / 21, 1}, 5, 41, 20, 5},
      {{kSydney, 2024y / June / 21, 0}, 7, 0, 16, 54},
  };
  // The reference is held to one minute first and the code under test to two after that, so a
  // failure shows which of them is off.
  for (const Published& p : published) {
    const DatedCase& c = p.c;
    const double rise = p.rise_h * 60.0 + p.rise_m;
    const double set = p.set_h * 60.0 + p.set_m;
    const double offset = c.place.standard_offset + static_cast<double>(c.dst);
    // The reference itself lies within the minute's rounding of the published value.
    EXPECT_LE(std::abs(*reference::EventMinutes(c.place.longitude, c.place.latitude, c.date, offset,
                                                true) -
                       rise),
              1.0)
        << Describe(c);
    EXPECT_LE(std::abs(*reference::EventMinutes(c.place.longitude, c.place.latitude, c.date, offset,
                                                false) -
                       set),
              1.0)
        << Describe(c);
    const SunTimes times = ComputeSunTimes(c.place.longitude, c.place.latitude, c.date,
                                           c.place.standard_offset, c.dst);
    // Plain differences will do, as the published times run from 03:31 to 22:08 and none comes
    // close to midnight.
    EXPECT_LE(std::abs(Minutes(times.Sunrise) - rise), 2.0) << Describe(c) << " " << times.Texts[0];
    EXPECT_LE(std::abs(Minutes(times.Sunset) - set), 2.0) << Describe(c) << " " << times.Texts[1];
  }
}

// Hemisphere and month choose the pair: the late one comes in June and August in the north and in
// December and January in the south. Two of the late cases have dst 1 and expect the same values,
// so summer hours do not shift the pairs.
TEST(SunTimes, DaysWithoutSunriseOrSunsetGiveTheFixedPairs) {
  struct Polar {
    double latitude;
    year_month_day date;
    std::int64_t dst;
    bool late_pair;  // "19:19.19"/"23:23:23", else "06:06.06"/"22:22:22"
  };
  const Polar cases[] = {
      {80, 2024y / June / 21, 0, true},
      {80, 2024y / December / 21, 0, false},
      {-80, 2024y / June / 21, 0, false},
      {-80, 2024y / December / 21, 1, true},
      {80, 2024y / August / 10, 1, true},
      {80, 2024y / November / 15, 0, false},
      // Midnight sun in April still takes the winter pair: only the month decides.
      {80, 2024y / April / 25, 0, false},
      {-80, 2024y / May / 20, 0, false},
      {89.9, 2024y / September / 1, 0, false},
      {-75, 2024y / January / 5, 0, true},
  };
  for (const Polar& c : cases) {
    const SunTimes times = ComputeSunTimes(15.0, c.latitude, c.date, 1, c.dst);
    const std::string where = std::to_string(c.latitude) + " month " +
                              std::to_string(static_cast<unsigned>(c.date.month()));
    if (c.late_pair) {
      // The sunset text of a pair has colons throughout, unlike what SunTimeText produces, so both
      // texts are compared literally.
      EXPECT_EQ(times.Texts, (std::array<std::string, 2>{"19:19.19", "23:23:23"})) << where;
      EXPECT_EQ(times.Sunrise, (ClockTime{19, 19, 19})) << where;
      EXPECT_EQ(times.Sunset, (ClockTime{23, 23, 23})) << where;
    } else {
      EXPECT_EQ(times.Texts, (std::array<std::string, 2>{"06:06.06", "22:22:22"})) << where;
      EXPECT_EQ(times.Sunrise, (ClockTime{6, 6, 6})) << where;
      EXPECT_EQ(times.Sunset, (ClockTime{22, 22, 22})) << where;
    }
  }
}

// Julian days begin at noon, so 2451545.0 is 12:00 UT, .25 is 18:00 and .5 is midnight. With
// offset -10, 2451545.0 - 0.25 is 06:00 UT and therefore 20:00 on the day before.
TEST(SunTimes, ClockTimeDropsTheFractionOfASecondAndTheDate) {
  struct Case {
    double julian_day;
    double offset;
    ClockTime expected;
  };
  // Near 2.45 million a double still resolves about 40 microseconds of a day, so a fraction such
  // as 5.999 seconds survives and shows the cut.
  const Case cases[] = {
      {2451545.25 + 0.9 / 86400, 0, {18, 0, 0}},  // not rounded up
      {2451545.0 + (3 * 3600 + 4 * 60 + 5.999) / 86400, 0, {15, 4, 5}},
      {2451545.5 + 1800.0 / 86400, 0, {0, 30, 0}},  // next day reads as morning
      {2451545.0 - 0.25, -10, {20, 0, 0}},          // the day before
      {2451545.0, 5.5, {17, 30, 0}},                // half-hour zone
      {2451545.5, 0, {0, 0, 0}},                    // exactly midnight
  };
  for (const Case& c : cases) {
    EXPECT_EQ(LocalClockTime(c.julian_day, c.offset), c.expected)
        << c.julian_day << " at " << c.offset;
  }
}

TEST(SunTimes, TextsAreTwoDigitHourMinuteAndSecond) {
  EXPECT_EQ(SunTimeText({6, 5, 22}), "06:05.22");
  EXPECT_EQ(SunTimeText({23, 0, 0}), "23:00.00");
  EXPECT_EQ(SunTimeText({0, 9, 59}), "00:09.59");

  // Away from the polar pairs, the texts must be exactly what SunTimeText makes of the two times.
  const SunTimes times =
      ComputeSunTimes(kStockholm.longitude, kStockholm.latitude, 2024y / June / 21, 1, 1);
  EXPECT_EQ(times.Texts[0], SunTimeText(times.Sunrise));
  EXPECT_EQ(times.Texts[1], SunTimeText(times.Sunset));
  EXPECT_EQ(times.Texts[0].substr(0, 3), "03:");
}

TEST(SunTimes, DaylightSavingHoursMoveBothTimesAndWrapPastMidnight) {
  const year_month_day midsummer = 2024y / June / 21;
  // Moves the hour alone and wraps it, so 23 plus 1 gives 0, while minutes and seconds stay.
  const auto shifted = [](const ClockTime& t, std::int64_t hours) {
    return ClockTime{(t[0] + hours) % 24, t[1], t[2]};
  };
  const SunTimes standard = ComputeSunTimes(13.0, 55.6, midsummer, 1, 0);
  const SunTimes summer = ComputeSunTimes(13.0, 55.6, midsummer, 1, 1);
  // Equality to the second means that the summer hour may move the clock reading but not the
  // moment computed.
  EXPECT_EQ(summer.Sunrise, shifted(standard.Sunrise, 1));
  EXPECT_EQ(summer.Sunset, shifted(standard.Sunset, 1));

  // Far west of its zone's meridian, the summer hour pushes the sunset past midnight.
  const SunTimes late = ComputeSunTimes(0.0, 60.0, midsummer, 2, 1);
  // At longitude 0 on a clock three hours ahead, solar noon falls near 15:00. At 60 degrees north
  // the midsummer sun sets more than nine hours later, which is after midnight.
  EXPECT_EQ(late.Sunset[0], 0) << late.Texts[1];
  EXPECT_EQ(late.Texts[1].substr(0, 3), "00:");
  EXPECT_EQ(late.Sunset, shifted(ComputeSunTimes(0.0, 60.0, midsummer, 2, 0).Sunset, 1));
}

// NaN and both infinities must give the result for longitude 0 on the equator, so bad coordinates
// still produce ordinary times.
TEST(SunTimes, NonFiniteCoordinatesCountAsZero) {
  const year_month_day date = 2024y / March / 20;
  const SunTimes zero = ComputeSunTimes(0, 0, date, 0, 0);
  const SunTimes nan = ComputeSunTimes(std::nan(""), std::nan(""), date, 0, 0);
  EXPECT_EQ(nan.Texts, zero.Texts);
  const SunTimes inf = ComputeSunTimes(INFINITY, -INFINITY, date, 0, 0);
  EXPECT_EQ(inf.Texts, zero.Texts);
}

// Sets the process time zone for one scope. The environment is shared by the whole process, so
// scopes must not overlap across threads.
class ScopedTimeZone {
 public:
  explicit ScopedTimeZone(const char* zone) {
    // Copied before setenv, which may invalidate the pointer from getenv. When TZ is not set,
    // saved_ stays empty and the destructor removes the variable again.
    if (const char* old = std::getenv("TZ")) saved_ = old;
    setenv("TZ", zone, 1);
    // Makes the C library read TZ again, as localtime_r is not required to do so itself.
    tzset();
  }
  ~ScopedTimeZone() {
    if (saved_) {
      setenv("TZ", saved_->c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }

 private:
  std::optional<std::string> saved_;
};

year_month_day LocalToday() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  // tm_year counts from 1900 and tm_mon from 0.
  return year{local.tm_year + 1900} / month{static_cast<unsigned>(local.tm_mon + 1)} /
         day{static_cast<unsigned>(local.tm_mday)};
}

// The host's standard offset is used all year; only the dst hours add summer time.
TEST(SunTimes, TodayUsesTheHostsLocalDateAndStandardOffset) {
  struct Zone {
    const char* tz;
    Place place;
  };
  const Zone zones[] = {{"Europe/Stockholm", kStockholm},
                        {"America/New_York", kNewYork},
                        {"Australia/Sydney", kSydney}};
  // In a host zone that is on summer time, the result must still be built on the standard offset:
  // for Stockholm in July that is 1 plus dst, not 2 plus dst.
  for (const Zone& zone : zones) {
    const ScopedTimeZone tz(zone.tz);
    for (const std::int64_t dst : {0, 1}) {
      // The date is read on both sides of the call, because midnight may pass in between. The
      // result has to match one of the two dates.
      const year_month_day before = LocalToday();
      const SunTimes today = getSunriseSunset(zone.place.longitude, zone.place.latitude, dst);
      const year_month_day after = LocalToday();
      const auto expected = [&](year_month_day date) {
        return ComputeSunTimes(zone.place.longitude, zone.place.latitude, date,
                               zone.place.standard_offset, dst)
            .Texts;
      };
      EXPECT_TRUE(today.Texts == expected(before) || today.Texts == expected(after))
          << zone.tz << " dst " << dst << ": " << today.Texts[0] << " " << today.Texts[1];
    }
  }
}

}  // namespace
}  // namespace scheduler
