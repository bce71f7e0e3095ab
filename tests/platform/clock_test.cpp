#include "platform/clock.h"

#include <gtest/gtest.h>
#include <time.h>

#include <thread>

#include "support/temp_folder.h"

namespace platform {
namespace {

// Switches the process's zone for a scope.
class ScopedZone {
 public:
  explicit ScopedZone(const char* zone) : env_("TZ", zone) { ::tzset(); }

 private:
  struct Retzset {
    ~Retzset() { ::tzset(); }
  } retzset_;  // destroyed after env_ has put TZ back
  testsupport::ScopedEnv env_;
};

std::time_t Utc(int year, int month, int day, int hour, int minute, int second) {
  std::tm utc{};
  utc.tm_year = year - 1900;
  utc.tm_mon = month - 1;
  utc.tm_mday = day;
  utc.tm_hour = hour;
  utc.tm_min = minute;
  utc.tm_sec = second;
  return ::timegm(&utc);
}

struct ZoneCase {
  const char* zone;
  int year, month, day;  // a local date; its noon is also converted with ToLocal
  double standard;
  double offset_at_noon;
  bool daylight_saving;
};

const ZoneCase kZoneCases[] = {
    {"Europe/Stockholm", 2026, 1, 15, 1, 1, false},
    {"Europe/Stockholm", 2026, 7, 1, 1, 2, true},
    {"Europe/Stockholm", 2026, 3, 29, 1, 2, true},  // the switch to summer time that night
    {"Europe/Stockholm", 2026, 10, 25, 1, 1, false},
    {"America/New_York", 2026, 1, 15, -5, -5, false},
    {"America/New_York", 2026, 8, 20, -5, -4, true},
    {"Australia/Sydney", 2026, 1, 15, 10, 11, true},
    {"Australia/Sydney", 2026, 7, 1, 10, 10, false},
    {"Australia/Adelaide", 2026, 12, 24, 9.5, 10.5, true},
    {"Asia/Kolkata", 2026, 6, 1, 5.5, 5.5, false},
    {"Australia/Lord_Howe", 2026, 1, 15, 10.5, 11, true},  // half an hour of daylight saving
    {"Europe/Moscow", 2012, 7, 1, 4, 4, false},  // the standard offset of that year, not today's
    {"UTC", 2026, 7, 1, 0, 0, false},
};

TEST(Clock, StandardOffsetLeavesDaylightSavingOut) {
  for (const ZoneCase& c : kZoneCases) {
    ScopedZone zone(c.zone);
    EXPECT_DOUBLE_EQ(StandardGmtOffset(c.year, c.month, c.day), c.standard)
        << c.zone << " " << c.year << "-" << c.month << "-" << c.day;
  }
}

TEST(Clock, LocalTimeCarriesItsOffsetAndDaylightSaving) {
  for (const ZoneCase& c : kZoneCases) {
    ScopedZone zone(c.zone);
    const double hours = c.offset_at_noon;
    const auto offset_seconds = static_cast<std::time_t>(hours * 3600);
    const std::time_t noon = Utc(c.year, c.month, c.day, 12, 0, 0) - offset_seconds;
    const LocalDateTime local = ToLocal(noon);
    EXPECT_EQ(local.hour, 12) << c.zone;
    EXPECT_EQ(local.minute, 0) << c.zone;
    EXPECT_EQ(local.day, c.day) << c.zone;
    EXPECT_DOUBLE_EQ(local.gmt_offset, c.offset_at_noon) << c.zone;
    EXPECT_EQ(local.daylight_saving, c.daylight_saving) << c.zone;
    EXPECT_EQ(local.epoch, noon);
  }
}

TEST(Clock, LocalTimeFields) {
  ScopedZone zone("Europe/Stockholm");
  const LocalDateTime local = ToLocal(Utc(2026, 12, 14, 8, 40, 51));  // a Monday
  EXPECT_EQ(local.year, 2026);
  EXPECT_EQ(local.month, 12);
  EXPECT_EQ(local.day, 14);
  EXPECT_EQ(local.hour, 9);
  EXPECT_EQ(local.minute, 40);
  EXPECT_EQ(local.second, 51);
  EXPECT_EQ(local.day_of_week, 2);  // 1 is Sunday
  EXPECT_EQ(local.day_of_year, 348);

  const LocalDateTime new_year = ToLocal(Utc(2023, 12, 31, 23, 30, 0));  // Monday 00:30, 1 Jan
  EXPECT_EQ(new_year.year, 2024);
  EXPECT_EQ(new_year.day_of_year, 1);
  EXPECT_EQ(new_year.day_of_week, 2);
  const LocalDateTime leap_end = ToLocal(Utc(2024, 12, 31, 12, 0, 0));
  EXPECT_EQ(leap_end.day_of_year, 366);
  EXPECT_EQ(leap_end.day_of_week, 3);
}

TEST(Clock, NowIsTheCurrentInstant) {
  const std::time_t before = std::time(nullptr);
  const LocalDateTime now = LocalNow();
  EXPECT_GE(now.epoch, before);
  EXPECT_LE(now.epoch, std::time(nullptr));
}

TEST(Clock, MicrosecondsCountForward) {
  const std::int64_t first = Microseconds();
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  const std::int64_t second = Microseconds();
  EXPECT_GE(second - first, 20000);
  EXPECT_LT(second - first, 5000000);
  EXPECT_GT(first, 0);
}

TEST(WallClock, AReplacementIsReadUntilItEndsAndTheOneBeforeComesBack) {
  LocalDateTime outer;
  outer.year = 2030;
  {
    ScopedWallClock fixed([&] { return outer; });
    EXPECT_EQ(LocalNow().year, 2030);
    outer.year = 2031;  // a moving clock: read anew each time
    EXPECT_EQ(LocalNow().year, 2031);
    {
      ScopedWallClock inner([] {
        LocalDateTime t;
        t.year = 1999;
        return t;
      });
      EXPECT_EQ(LocalNow().year, 1999);
    }
    EXPECT_EQ(LocalNow().year, 2031);
  }
  EXPECT_NEAR(static_cast<double>(LocalNow().epoch), static_cast<double>(std::time(nullptr)), 2);
}

}  // namespace
}  // namespace platform
