/*
 * Checks that scheduler runs reach the rest of the module through the links that ScheduleLinks
 * builds from a State. The fixture fills the State, replaces the light, address report and Hue
 * links with stubs and hands the links to the timer. Scenario players and the delay timer stay
 * real, and since the loop is not running, tests call Event_Action themselves.
 */
#include "scheduler/scheduler_module.h"
#include "app/module_start.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/event_loop.h"
#include "scheduler/scenario_timer.h"
#include "units/unit_sockets.h"

namespace LumivantaModule {
namespace {

// The scheduler bound to a module state, as the module start binds it.
class SchedulerInTheModule : public ::testing::Test {
 protected:
  SchedulerInTheModule() {
    state.LumivantaLightXML = xml::Document::Parse(
        R"(<LumivantaLight><myschedules>)"
        R"(<schedule setting="S-2" h="6" m="0"/><schedule setting="L-1" h="6" m="0" dim="0.5"/>)"
        R"(</myschedules><myscenarios>)"
        R"(<scenario id="S-1" period="1000"/><scenario id="S-2" period="1000"/>)"
        R"(</myscenarios></LumivantaLight>)");
    state.MyDelayTimer = std::make_unique<units::delayTimer>(loop);
    state.MyDelayTimer->SetPeriod(1000);
    state.MyScenarioTimers = std::make_unique<scheduler::ScenarioTimerList>();
    // Needs the document parsed above, from which the players S-1 and S-2 come.
    state.MyScenarioTimers->CreatePlayers(loop, state.LumivantaLightXML);
    scheduler::ScheduleTimer::Links links = ScheduleLinks(state);
    // The stubs have to be in place before the links are moved into the timer below.
    links.SetLightSetting = [this](const std::string& id, double) { applied.push_back(id); };
    links.SetLightSettingReporting = [this](const std::string& id, double) {
      applied.push_back(id + " reported");
    };
    links.SendAddressReport = [] {};
    links.DetectPhilipsHueBridge = [] {};
    state.MyScheduleTimer = std::make_unique<scheduler::ScheduleTimer>(loop, std::move(links));
  }

  // A Monday at 06:00, when both schedules are due.
  platform::ScopedWallClock monday_six{[] {
    platform::LocalDateTime now;
    now.day_of_week = 2;
    now.hour = 6;
    return now;
  }};
  platform::EventLoop loop;  // not running
  State state;
  ScopedModule installed{state};
  std::vector<std::string> applied;
};

TEST_F(SchedulerInTheModule, SchedulesReachTheScenarioPlayersAndTheLights) {
  state.MyScheduleTimer->Event_Action();
  EXPECT_TRUE(state.MyScenarioTimers->IsPlaying("S-2"));
  EXPECT_FALSE(state.MyScenarioTimers->IsPlaying("S-1"));
  EXPECT_EQ(applied, std::vector<std::string>{"L-1"});
  EXPECT_EQ(state.DayTicker, 1);
  EXPECT_EQ(state.ScanTicker, 1);

  // The presence of this socket is what switches lights to the reporting function.
  state.MyReporterSock1 = std::make_unique<units::ReporterSock1>(loop);
  state.MyScheduleTimer->Event_Action();
  EXPECT_EQ(applied, (std::vector<std::string>{"L-1", "L-1 reported"}));

  // The lower-case id stops the player S-2, so ids match whatever their case.
  StopLumivantaLightScenario(state, "s-2");
  EXPECT_FALSE(state.MyScenarioTimers->IsPlaying("S-2"));
}

TEST_F(SchedulerInTheModule, TheFifthRunOpensARescanWindow) {
  // Both start away from 0, so that the reset by the rescan shows.
  state.UDPSock1Mode = 20;
  state.MyDelayTimer->tics = 3;
  for (int run = 1; run <= 4; ++run) state.MyScheduleTimer->Event_Action();
  EXPECT_EQ(state.MyDelayTimer->GetMode(), platform::Timer::Mode::Off);
  EXPECT_EQ(state.UDPSock1Mode, 20);
  state.MyScheduleTimer->Event_Action();
  EXPECT_EQ(state.MyDelayTimer->GetMode(), platform::Timer::Mode::Multiple);
  EXPECT_EQ(state.MyDelayTimer->tics, 0);
  EXPECT_EQ(state.UDPSock1Mode, 0);
  // The fifth run restarts the count and is itself counted, so the next window comes four runs
  // later.
  EXPECT_EQ(state.ScanTicker, 1);
}

}  // namespace
}  // namespace LumivantaModule
