/*
 * Runs the minute scheduler by hand and checks which calls it makes at a given local time. The
 * fixture owns the state the timer is linked to, a clock that tests set and a log of calls; a test
 * loads schedules as XML, calls RunAt with a time and compares the log it returns. State fields
 * and run counters carry over between the runs of one test, while the log starts empty at each
 * run. The last test starts a real event loop instead and measures the delay before the first run.
 */
#include "scheduler/schedule_timer.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/preference_store.h"
#include "platform/event_loop.h"
#include "platform/module_lock.h"
#include "support/temp_folder.h"

namespace scheduler {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Weekdays count from Sunday as 1, so Saturday is 7.
constexpr int kSunday = 1, kMonday = 2, kFriday = 6, kSaturday = 7;

// The date stays 2026-06-21, a Sunday, whatever weekday is passed. Day and date need not agree:
// schedules are tested by day_of_week, while the sun times are computed from the date.
platform::LocalDateTime At(int weekday, int hour, int minute, int second = 0) {
  platform::LocalDateTime now;
  now.year = 2026;
  now.month = 6;
  now.day = 21;
  now.day_of_week = weekday;
  now.hour = hour;
  now.minute = minute;
  now.second = second;
  return now;
}

// The scheduler on a loop that is not running: each test drives the runs itself with the clock
// it sets, and every neighbour the scheduler calls writes a line into `calls`.
class MinuteScheduler : public ::testing::Test {
 protected:
  // Replaces the whole document, so schedules from an earlier call are gone. The timer is linked
  // to `lights` itself and sees the new content at its next run.
  void Schedules(const std::string& schedules) {
    lights = xml::Document::Parse("<LumivantaLight><myschedules>" + schedules +
                                  "</myschedules></LumivantaLight>");
  }

  // The clock has to be set before Event_Action, which reads it during the run. The returned log
  // is a copy, so a later run does not change a result already taken.
  std::vector<std::string> RunAt(const platform::LocalDateTime& when) {
    now = when;
    calls.clear();
    timer.Event_Action();
    return calls;
  }

  // Default stream formatting drops trailing zeros, so 1.0 is logged as "1" and 0.5 as "0.5", the
  // form the expected lines use.
  static std::string Number(double value) {
    std::ostringstream text;
    text << value;
    return text.str();
  }

  platform::EventLoop loop;
  xml::Document lights = xml::Document::Parse("<LumivantaLight><myschedules/></LumivantaLight>");
  // Hour, minute and second. The seconds are not zero, which shows that sun schedules go by the
  // minute: 06:58:40 with offset 2 is due at 07:00.
  ClockTime sunrise{6, 58, 40};
  ClockTime sunset{21, 47, 55};
  std::int64_t dst = 0;
  // Starts at 0, which makes the first run of a fresh fixture do the daily jobs.
  std::int64_t day_ticker = 0;
  std::int64_t scan_ticker = 0;
  bool monitor_cams = false;
  bool camera_check_running = false;
  bool forwarding = false;
  platform::LocalDateTime now = At(kMonday, 12, 0);
  // The lambda reads `now` at each call, so assigning `now` is enough to move the time.
  platform::ScopedWallClock wall_clock{[this] { return now; }};
  std::vector<std::string> calls;
  std::set<std::string> failing;  // light settings and scenarios whose call throws

  // The line is logged before the throw, so a failing call still shows in the log. Jobs pass no
  // target, and since `failing` holds no empty string they do not throw.
  void Call(const std::string& line, const std::string& target = {}) {
    calls.push_back(line);
    if (failing.count(target) != 0) throw std::runtime_error("no such unit");
  }

  // Declared last, so that the fields it refers to are built before it and destroyed after it.
  ScheduleTimer timer{loop,
                      {
                          .LumivantaLightXML = lights,
                          .Sunrise = sunrise,
                          .Sunset = sunset,
                          .IsDaylightSavingsTime = dst,
                          .DayTicker = day_ticker,
                          .ScanTicker = scan_ticker,
                          .MonitorCams = monitor_cams,
                          .SetLightSetting =
                              [this](const std::string& id, double factor) {
                                Call("light " + id + " " + Number(factor), id);
                              },
                          .SetLightSettingReporting =
                              [this](const std::string& id, double factor) {
                                Call("light+report " + id + " " + Number(factor), id);
                              },
                          .StatusForwardingOn = [this] { return forwarding; },
                          .StartLumivantaLightScenario =
                              [this](const std::string& id) { Call("scenario " + id, id); },
                          .OpenRescanWindow = [this] { Call("rescan"); },
                          .CaMonitorRunning = [this] { return camera_check_running; },
                          .CaMonitorRun = [this] { Call("camera check"); },
                          .DetectPhilipsHueBridge = [this] { Call("hue"); },
                          .SendAddressReport = [this] { Call("address report"); },
                      }};
};

// The schedule calls of a run, without the daily and rescan jobs.
std::vector<std::string> Fired(std::vector<std::string> calls) {
  // These are the four lines that Call logs without a target. A new job line has to be added here,
  // or it would turn up among the expected schedules.
  std::erase_if(calls, [](const std::string& call) {
    return call == "hue" || call == "address report" || call == "rescan" || call == "camera check";
  });
  return calls;
}

// Each run sets the period to the time left in the current minute: at second 17 that is 60 - 17 =
// 43 seconds. At second 0 it is a full minute and not zero.
TEST_F(MinuteScheduler, StartsTwoSecondsAfterCreationAndRealignsToTheWholeMinute) {
  EXPECT_EQ(timer.GetMode(), platform::Timer::Mode::Multiple);
  EXPECT_EQ(timer.Period(), 2000);
  RunAt(At(kMonday, 12, 0, 17));
  EXPECT_EQ(timer.Period(), 43000);
  RunAt(At(kMonday, 12, 1, 0));
  EXPECT_EQ(timer.Period(), 60000);
  RunAt(At(kMonday, 12, 1, 59));
  EXPECT_EQ(timer.Period(), 1000);
}

TEST_F(MinuteScheduler, DayClassesChooseTheWeekdays) {
  // One clock schedule per day class, all due at 08:30.
  const std::vector<std::string> types = {"", "0", "1", "7", "8", "9", "10", "8.5", "x"};
  std::string schedules;
  for (const std::string& type : types) {
    // The type is repeated in the setting name, so the log tells which class fired. For the empty
    // entry the attribute is left out altogether, which tests a missing type.
    schedules += R"(<schedule setting="S-)" + type + R"(" h="8" m="30")" +
                 (type.empty() ? std::string() : R"( type=")" + type + R"(")") + "/>";
  }
  Schedules(schedules);
  const std::vector<std::pair<int, std::vector<std::string>>> expected = {
      {kSunday, {"scenario S-", "scenario S-0", "scenario S-1", "scenario S-9", "scenario S-x"}},
      {kMonday, {"scenario S-", "scenario S-0", "scenario S-8", "scenario S-x"}},
      {kFriday, {"scenario S-", "scenario S-0", "scenario S-8", "scenario S-x"}},
      {kSaturday, {"scenario S-", "scenario S-0", "scenario S-7", "scenario S-9", "scenario S-x"}},
  };
  for (const auto& [weekday, fired] : expected) {
    // Comparing whole vectors also checks that due schedules run in document order.
    EXPECT_EQ(Fired(RunAt(At(weekday, 8, 30))), fired) << "weekday " << weekday;
  }
  EXPECT_THAT(Fired(RunAt(At(kMonday, 8, 31))), IsEmpty());

  // Sun schedules keep to their day class too (sunrise 06:58, sunset 21:47).
  Schedules(R"(<schedule setting="L-dawn" type="8" sun="1" offset="2" dim="1"/>
               <schedule setting="L-dusk" type="9" sun="2" offset="-1" dim="1"/>)");
  // 06:58 plus 2 minutes is 07:00, and 21:47 minus 1 is 21:46. Each pair of runs keeps the time
  // and changes the day to one outside the class.
  EXPECT_THAT(Fired(RunAt(At(kFriday, 7, 0))), ElementsAre("light L-dawn 1"));
  EXPECT_THAT(Fired(RunAt(At(kSaturday, 7, 0))), IsEmpty());
  EXPECT_THAT(Fired(RunAt(At(kSaturday, 21, 46))), ElementsAre("light L-dusk 1"));
  EXPECT_THAT(Fired(RunAt(At(kMonday, 21, 46))), IsEmpty());
}

// A leading zero is accepted, so "07" matches hour 7, while 7.5 does not match 07:05. Missing h
// and m count as 0, which makes L-d due at 00:00.
TEST_F(MinuteScheduler, ClockSchedulesFireInTheirMinuteWhateverTheSecond) {
  Schedules(R"(<schedule setting="L-a" h="7" m="5" dim="0.5"/>
               <schedule setting="L-b" h="07" m="05" dim="1"/>
               <schedule setting="L-c" h="7.5" m="5" dim="1"/>
               <schedule setting="L-d" dim="1"/>)");
  EXPECT_THAT(Fired(RunAt(At(kMonday, 7, 5, 0))), ElementsAre("light L-a 0.5", "light L-b 1"));
  EXPECT_THAT(Fired(RunAt(At(kMonday, 7, 5, 59))), ElementsAre("light L-a 0.5", "light L-b 1"));
  EXPECT_THAT(Fired(RunAt(At(kMonday, 7, 6, 0))), IsEmpty());
  EXPECT_THAT(Fired(RunAt(At(kMonday, 0, 0, 30))), ElementsAre("light L-d 1"));
}

// One sun schedule with the sun times it is measured from. `sun` is "1" for sunrise and "2" for
// sunset, and `offset` is the attribute text in minutes.
struct SunCase {
  ClockTime sunrise;
  ClockTime sunset;
  std::string sun;
  std::string offset;
  platform::LocalDateTime due;  // fires in this minute
  platform::LocalDateTime not_due;
};

// The due minute wraps around the day in both directions: 23:50 plus 30 is 00:20, and 00:10 minus
// 30 is 23:40. An offset of 1440 comes back to the same minute, and an empty offset counts as 0.
TEST_F(MinuteScheduler, SunSchedulesFireAtTheSunMinutePlusTheirOffset) {
  // With a fractional offset the due minute depends on the second of the run. The two 0.5 cases
  // fit a sun time that takes its second from the clock: 06:58:40 plus 30 seconds is 06:59:10, so
  // 06:59 is due, while 06:58:20 plus 30 seconds stays within 06:58.
  const std::vector<SunCase> cases = {
      {{6, 58, 40}, {21, 47, 55}, "2", "-15", At(kMonday, 21, 32), At(kMonday, 21, 47)},
      {{6, 58, 40}, {21, 47, 55}, "1", "0", At(kMonday, 6, 58), At(kMonday, 6, 59)},
      {{6, 58, 40}, {23, 50, 0}, "2", "30", At(kMonday, 0, 20), At(kMonday, 23, 50)},
      {{0, 10, 0}, {21, 0, 0}, "1", "-30", At(kSunday, 23, 40), At(kSunday, 0, 10)},
      {{6, 58, 40}, {21, 0, 0}, "1", "", At(kMonday, 6, 58), At(kMonday, 7, 0)},
      {{6, 58, 0}, {21, 0, 0}, "1", "0.5", At(kMonday, 6, 59, 40), At(kMonday, 6, 58, 40)},
      {{6, 58, 0}, {21, 0, 0}, "1", "0.5", At(kMonday, 6, 58, 20), At(kMonday, 6, 59, 20)},
      {{6, 58, 0}, {21, 0, 0}, "1", "1440", At(kMonday, 6, 58), At(kMonday, 6, 59)},
  };
  for (const SunCase& c : cases) {
    // The clock time 12:00 is a decoy. No case is due by the sun in that minute, so a call at
    // 12:00 could come only from h and m.
    Schedules(R"(<schedule setting="L-sun" dim="1" h="12" m="0" sun=")" + c.sun + R"(" offset=")" +
              c.offset + R"("/>)");
    // None of the runs below is at 00:01, where the timer would overwrite these values with
    // computed ones.
    sunrise = c.sunrise;
    sunset = c.sunset;
    const std::string what = "sun " + c.sun + " offset " + c.offset;
    EXPECT_THAT(Fired(RunAt(c.due)), ElementsAre("light L-sun 1")) << what;
    EXPECT_THAT(Fired(RunAt(c.not_due)), IsEmpty()) << what;
    EXPECT_THAT(Fired(RunAt(At(kMonday, 12, 0))), IsEmpty()) << what << ": h and m are not read";
  }
}

TEST_F(MinuteScheduler, OnlyDisabledOneKeepsADueScheduleQuiet) {
  // S-1 shows that the flag holds for scenarios as well as for lights.
  Schedules(R"(<schedule setting="L-1" h="9" m="0" dim="1" disabled="1"/>
               <schedule setting="L-0" h="9" m="0" dim="1" disabled="0"/>
               <schedule setting="L-empty" h="9" m="0" dim="1" disabled=""/>
               <schedule setting="L-none" h="9" m="0" dim="1"/>
               <schedule setting="S-1" h="9" m="0" disabled="1"/>)");
  EXPECT_THAT(Fired(RunAt(At(kMonday, 9, 0))),
              ElementsAre("light L-0 1", "light L-empty 1", "light L-none 1"));
}

// The setting's prefix picks the target, and a lower-case "l-" still means a light. A missing dim
// is passed as 0, a scenario gets no factor, and a light listed twice is called twice.
TEST_F(MinuteScheduler, TargetsAreLightSettingsOrScenariosInDocumentOrder) {
  Schedules(R"(<schedule setting="L-x" h="9" m="0" dim="0.2"/>
               <schedule setting="S-1" h="9" m="0" dim="0.7"/>
               <schedule setting="l-lower" h="9" m="0"/>
               <schedule setting="L-x" h="9" m="0" dim="0.8"/>)");
  EXPECT_THAT(Fired(RunAt(At(kMonday, 9, 0))),
              ElementsAre("light L-x 0.2", "scenario S-1", "light l-lower 0", "light L-x 0.8"));
  // Forwarding is asked for during the run, so switching it on takes effect at once. It changes
  // which light function is called and leaves scenarios as they were.
  forwarding = true;
  EXPECT_THAT(Fired(RunAt(At(kMonday, 9, 0))),
              ElementsAre("light+report L-x 0.2", "scenario S-1", "light+report l-lower 0",
                          "light+report L-x 0.8"));
}

TEST_F(MinuteScheduler, AFailingScheduleLeavesTheOthersAndTheJobsToRun) {
  Schedules(R"(<schedule setting="L-bad" h="9" m="0" dim="1"/>
               <schedule setting="S-bad" h="9" m="0"/>
               <schedule setting="L-good" h="9" m="0" dim="1"/>)");
  failing = {"L-bad", "S-bad"};
  // Schedules come before the jobs in a run, and an exception ends just the schedule that threw.
  // The counters still advance and the period is still realigned, here to 60 - 30 = 30 seconds.
  EXPECT_THAT(RunAt(At(kMonday, 9, 0, 30)), ElementsAre("light L-bad 1", "scenario S-bad",
                                                        "light L-good 1", "hue", "address report"));
  EXPECT_EQ(day_ticker, 1);
  EXPECT_EQ(scan_ticker, 1);
  EXPECT_EQ(timer.Period(), 30000);
}

// The clock stands still at 03:03, so the jobs are shown to go by the number of runs and not by
// the time of day.
TEST_F(MinuteScheduler, RescanEveryFourthRunAndDailyJobsEvery1441) {
  std::vector<int> rescans, daily;
  // 2883 is the third daily run, 1 + 2 * 1441, so the loop ends exactly on it.
  for (int run = 1; run <= 2883; ++run) {
    for (const std::string& call : RunAt(At(kMonday, 3, 3))) {
      if (call == "rescan") rescans.push_back(run);
      if (call == "hue") daily.push_back(run);
    }
  }
  EXPECT_EQ(std::vector<int>(rescans.begin(), rescans.begin() + 3), (std::vector<int>{5, 9, 13}));
  EXPECT_EQ(rescans.size(), 720u);  // runs 5, 9, ..., 2881
  EXPECT_EQ(daily, (std::vector<int>{1, 1442, 2883}));
}

TEST_F(MinuteScheduler, DailyJobsDetectHueThenReport) {
  EXPECT_THAT(RunAt(At(kMonday, 3, 3)), ElementsAre("hue", "address report"));
  EXPECT_THAT(RunAt(At(kMonday, 3, 4)), IsEmpty());
}

// The three runs stay below the fifth, so no rescan mixes into the lists.
TEST_F(MinuteScheduler, CameraCheckStartsWhileMonitoringAndNoneRuns) {
  day_ticker = 5;  // past the daily jobs
  EXPECT_THAT(RunAt(At(kMonday, 3, 3)), IsEmpty());
  monitor_cams = true;
  EXPECT_THAT(RunAt(At(kMonday, 3, 4)), ElementsAre("camera check"));
  camera_check_running = true;
  EXPECT_THAT(RunAt(At(kMonday, 3, 5)), IsEmpty());
}

TEST_F(MinuteScheduler, SunTimesAreRecomputedAtOneMinutePastMidnightBeforeTheSchedules) {
  testsupport::TempFolder config;
  // Has to be set before InnitiatePrefs, so that the preferences go to the temporary folder. The
  // folder is declared first and therefore outlives the setting.
  testsupport::ScopedEnv config_home("XDG_CONFIG_HOME", config.Path().c_str());
  KTRModule::InnitiatePrefs();
  KTRModule::SetPrefsValue("Longitude", "18.07");
  KTRModule::SetPrefsValue("Latitude", "59.33");
  dst = 1;
  const platform::LocalDateTime midnight = At(kMonday, 0, 1, 5);
  // Uses the host's own standard offset, so the test does not depend on the zone it runs in.
  const SunTimes expected = ComputeSunTimes(18.07, 59.33, std::chrono::year{2026} / 6 / 21,
                                            platform::StandardGmtOffset(2026, 6, 21), 1);
  // A sunrise schedule due at 00:01 only with the new sunrise.
  const std::int64_t offset = 1 - (expected.Sunrise[0] * 60 + expected.Sunrise[1]);
  // With a sunrise at 03:31, for example, the offset is 1 - 211 = -210, and minute 211 - 210 = 1
  // is 00:01.
  Schedules(R"(<schedule setting="L-dawn" sun="1" dim="1" offset=")" + std::to_string(offset) +
            R"("/>)");
  // From this old value the same offset would lead to 20:30, so the schedule fires below only if
  // the sunrise is recomputed before the schedules are read.
  sunrise = {0, 0, 0};

  EXPECT_THAT(Fired(RunAt(midnight)), ElementsAre("light L-dawn 1"));
  EXPECT_EQ(sunrise, expected.Sunrise);
  EXPECT_EQ(sunset, expected.Sunset);

  sunrise = sunset = {1, 2, 3};
  RunAt(At(kMonday, 0, 2));
  EXPECT_EQ(sunrise, (ClockTime{1, 2, 3})) << "only the run at 00:01 recomputes";
}

// The timer on a running loop: the first run comes two seconds after creation.
TEST(MinuteSchedulerOnTheLoop, FirstRunComesAfterTwoSeconds) {
  platform::EventLoop loop;
  loop.Start();
  xml::Document lights;
  ClockTime sunrise{}, sunset{};
  std::int64_t dst = 0, day_ticker = 0, scan_ticker = 0;
  bool monitor_cams = false;
  int runs = 0;
  const auto start = std::chrono::steady_clock::now();
  std::chrono::steady_clock::duration first_run{};
  // The clock doubles as the probe: its first reading stamps the delay. This relies on the timer
  // not reading the time while it is being constructed.
  const platform::ScopedWallClock wall_clock([&] {
    if (runs++ == 0) first_run = std::chrono::steady_clock::now() - start;
    return At(kMonday, 12, 0, 17);
  });
  // With day_ticker at 0 the first run does the daily jobs, so the address report is given an
  // empty function.
  ScheduleTimer timer(loop, {.LumivantaLightXML = lights,
                             .Sunrise = sunrise,
                             .Sunset = sunset,
                             .IsDaylightSavingsTime = dst,
                             .DayTicker = day_ticker,
                             .ScanTicker = scan_ticker,
                             .MonitorCams = monitor_cams,
                             .SendAddressReport = [] {}});
  // Declared after the timer, so it is released before the timer is destroyed.
  platform::ModuleLock lock;
  ASSERT_TRUE(platform::WaitUntil([&] { return runs > 0; }, std::chrono::seconds(5)));
  // Ten milliseconds of slack below the two seconds; the wait above sets the upper limit.
  EXPECT_GE(first_run, std::chrono::milliseconds(1990));
  // The next run is 43 seconds away, so day_ticker can be expected to still be 1.
  EXPECT_EQ(timer.Period(), 43000);
  EXPECT_EQ(day_ticker, 1);
  timer.SetMode(platform::Timer::Mode::Off);
}

}  // namespace
}  // namespace scheduler
