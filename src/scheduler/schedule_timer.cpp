/*
 * Runs once a minute on a timer that re-aims itself at the next minute boundary. A run reads the
 * local clock once and hands that same reading to the sun-time and schedule steps, so they agree
 * on the minute even if the work takes long. Schedules are matched by day class and then by exact
 * hour and minute, taken from their own attributes or from the stored sunrise or sunset. The run
 * ends by moving two counters that pace the rescan and the daily jobs. Sun times and counters are
 * references to state held outside the timer, so other code that changes them steers the next run.
 */
#include "scheduler/schedule_timer.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <utility>

#include "core/preference_store.h"
#include "core/text_values.h"
#include "platform/contained.h"
#include "platform/ignoring_case.h"
#include "scheduler/address_report.h"

namespace scheduler {
namespace {

// Day classes: 0 every day, 1..7 that weekday (1 Sunday), 8 Monday to Friday, 9 the weekend.
bool IsForWeekday(double type, int weekday) {
  if (type == 0) return true;
  if (type >= 1 && type <= 7) return type == weekday;
  if (type == 8) return weekday >= 2 && weekday <= 6;
  if (type == 9) return weekday == 1 || weekday == 7;
  // Any other number, such as 2.5 or 10, matches no day, so the schedule stays silent.
  return false;
}

struct DueTime {
  double hour = 0;
  double minute = 0;
};

// A sun schedule is due at the sun's hour and minute (its second cut) plus `offset` minutes,
// added to a time whose second is the run's, wrapped around midnight either way.
DueTime SunDueTime(const ClockTime& sun, double offset, int second) {
  // Sunrise 00:10 with offset -30 in a run at second 0: 600 - 1800 = -1200, and fmod keeps the
  // sign, so a day is added: 85200, which is 23:40.
  double seconds =
      std::fmod(static_cast<double>(sun[0] * 3600 + sun[1] * 60 + second) + offset * 60.0, 86400.0);
  if (seconds < 0) seconds += 86400.0;
  const double whole = std::floor(seconds);
  return {std::floor(whole / 3600.0), std::floor(std::fmod(whole, 3600.0) / 60.0)};
}

DueTime ScheduleDueTime(const xml::Node& schedule, const ClockTime& sunrise,
                        const ClockTime& sunset, int second) {
  const double sun = core::Val(schedule.Attribute("sun"));
  const double offset = core::Val(schedule.Attribute("offset"));
  if (sun == 1) return SunDueTime(sunrise, offset, second);
  if (sun == 2) return SunDueTime(sunset, offset, second);
  return {core::Val(schedule.Attribute("h")), core::Val(schedule.Attribute("m"))};
}

}  // namespace

ScheduleTimer::ScheduleTimer(platform::EventLoop& loop, Links links)
    : platform::Timer(loop), links_(std::move(links)) {
  if (!links_.SendAddressReport) {
    // The ports are read when the report is sent, so a later SetWebPorts still takes effect.
    links_.SendAddressReport = [this] {
      scheduler::SendAddressReport(links_.Port, links_.SSLPort);
    };
  }
  Action = [this] { Event_Action(); };
  SetPeriod(2000);
  SetMode(Mode::Multiple);
}

void ScheduleTimer::SetWebPorts(int port, int ssl_port) {
  links_.Port = port;
  links_.SSLPort = ssl_port;
}

void ScheduleTimer::Event_Action() {
  // A run at second 15 sets 45000 ms, one at second 0 a full 60000. The clamp keeps the period at
  // 1000 ms or more even for a second of 60.
  const platform::LocalDateTime now = platform::LocalNow();
  // First, so that whatever follows, the next run comes at the start of the next minute.
  SetPeriod((60 - std::clamp(now.second, 0, 59)) * 1000);
  Reset();
  // Must precede the firing step, so that sun schedules are matched against the new day's times
  // from this run on.
  if (now.hour == 0 && now.minute == 1) platform::Contained([&] { RecomputeSunTimes(now); });
  platform::Contained([&] { FireDueSchedules(now); });
  CountAndRunJobs();
}

void ScheduleTimer::RecomputeSunTimes(const platform::LocalDateTime& now) {
  using namespace std::chrono;
  const double longitude = core::Val(KTRModule::GetPrefsValue("Longitude"));
  const double latitude = core::Val(KTRModule::GetPrefsValue("Latitude"));
  const year_month_day date{year{now.year}, month{static_cast<unsigned>(now.month)},
                            day{static_cast<unsigned>(now.day)}};
  const SunTimes times = ComputeSunTimes(longitude, latitude, date,
                                         platform::StandardGmtOffset(now.year, now.month, now.day),
                                         links_.IsDaylightSavingsTime);
  links_.Sunrise = times.Sunrise;
  links_.Sunset = times.Sunset;
}

void ScheduleTimer::FireDueSchedules(const platform::LocalDateTime& now) {
  for (const xml::Node& schedule : links_.LumivantaLightXML.Elements("//myschedules/schedule")) {
    // Contained one by one: a schedule that throws costs only itself, and each return below just
    // moves on to the next schedule.
    platform::Contained([&] {
      if (!IsForWeekday(core::Val(schedule.Attribute("type")), now.day_of_week)) return;
      const DueTime due = ScheduleDueTime(schedule, links_.Sunrise, links_.Sunset, now.second);
      // Equality, not "at or after": a minute without a run is not caught up later.
      if (due.hour != now.hour || due.minute != now.minute) return;
      if (schedule.Attribute("disabled") == "1") return;
      Fire(schedule);
    });
  }
}

void ScheduleTimer::Fire(const xml::Node& schedule) {
  const std::string setting = schedule.Attribute("setting");
  // The id's first letter picks the target: L in either case is a light setting, anything else is
  // started as a scenario.
  if (platform::StartsWithIgnoringCase(setting, "L")) {
    const double factor = core::Val(schedule.Attribute("dim"));
    if (links_.StatusForwardingOn && links_.StatusForwardingOn()) {
      if (links_.SetLightSettingReporting) links_.SetLightSettingReporting(setting, factor);
    } else if (links_.SetLightSetting) {
      links_.SetLightSetting(setting, factor);
    }
  } else if (links_.StartLumivantaLightScenario) {
    links_.StartLumivantaLightScenario(setting);
  }
}

void ScheduleTimer::CountAndRunJobs() {
  std::int64_t& day_ticker = links_.DayTicker;
  day_ticker = day_ticker > 1439 ? 0 : day_ticker + 1;

  std::int64_t& scan_ticker = links_.ScanTicker;
  // Counting from 0, the fifth run finds 4, opens the rescan and leaves 1; after that it opens on
  // every fourth run.
  if (scan_ticker > 3) {
    if (links_.OpenRescanWindow) platform::Contained(links_.OpenRescanWindow);
    scan_ticker = 0;
  }
  ++scan_ticker;

  platform::Contained([&] {
    // A check still running from an earlier minute is left alone, so checks started here don't
    // overlap.
    if (links_.MonitorCams && links_.CaMonitorRunning && links_.CaMonitorRun &&
        !links_.CaMonitorRunning())
      links_.CaMonitorRun();
  });

  if (day_ticker == 1) {
    if (links_.DetectPhilipsHueBridge) platform::Contained(links_.DetectPhilipsHueBridge);
    platform::Contained(links_.SendAddressReport);
  }
}

}  // namespace scheduler
