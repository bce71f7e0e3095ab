// Schedules and scenario players driving simulated light units through the unit protocol on the
// test LAN.
#include "app/module_start.h"
#include "scheduler/scenario_timer.h"
#include "scheduler/scheduler_module.h"
#include "units/unit_protocol_fixture.h"

namespace unittest {
namespace {

// Address, port and MAC match the unit in the store below, so commands for the stored unit reach
// this simulator.
const json kUnit = {{"units", {{{"ip", "10.77.0.2"}, {"port", 1000}, {"mac", "0.4.163.1.2.3"}}}}};

// Builds a setting that puts channel 1 of the one unit at the given level. A dim factor scales
// that level when the setting is applied, so the frame a test sees carries their product.
std::string SettingXml(const std::string& id, int level) {
  return "<setting id=\"" + id +
         "\"><units><unit mac=\"0.4.163.1.2.3\" ip=\"10.77.0.2\" port=\"1000\" "
         "type=\"LED5.2\">" +
         ChannelsXml({"1," + std::to_string(level) + ",0,w"}) + "</unit></units></setting>";
}

// Sets up a store with one unit, three settings, two schedules and two scenarios, then drives it
// through the module's own functions. S-other runs in the background with a level of its own, 30,
// so that its frames can be told from those of S-1.
class SchedulerOnLightUnits : public UnitProtocolTest {
 protected:
  void SetUp() override {
    UnitProtocolTest::SetUp();
    // Event dims are out of 250, while schedule dims are plain factors. S-1 has three ticks in
    // each of two passes and lists its events out of time order. S-other makes 1001 passes of one
    // 20 ms tick, about 20 s, so it outlasts each test.
    UseStore(
        "<LumivantaLight><myunits><units><unit mac=\"0.4.163.1.2.3\" ip=\"10.77.0.2\" "
        "port=\"1000\" type=\"LED5.2\">" +
        ChannelsXml({}) + "</unit></units></myunits><mysettings>" + SettingXml("L-a", 250) +
        SettingXml("L-b", 100) + SettingXml("L-c", 30) +
        "</mysettings><myschedules>"
        "<schedule setting=\"L-a\" h=\"6\" m=\"0\" dim=\"0.4\"/>"
        "<schedule setting=\"S-1\" h=\"6\" m=\"0\" dim=\"1\"/>"
        "</myschedules><myzones/><myscenarios>"
        "<scenario id=\"S-other\" period=\"20\" loops=\"1000\">"
        "<event offset=\"0\" t_id=\"L-c\" dim=\"250\"/></scenario>"
        "<scenario id=\"S-1\" period=\"30\" dur=\"2\" loops=\"1\">"
        "<event offset=\"2\" t_id=\"L-b\" dim=\"125\"/><event offset=\"0\" t_id=\"L-a\" "
        "dim=\"250\"/></scenario></myscenarios></LumivantaLight>");
    Locked([&] { LumivantaModule::CreateScenarioPlayers(state, loop); });
  }
  void TearDown() override {
    // S-other is usually still playing here; removing the players first stops their ticks before
    // the base fixture is taken down.
    Locked([&] {
      players.Remove("S-1");
      players.Remove("S-other");
    });
    UnitProtocolTest::TearDown();
  }

  // The level of channel 1 in each frame, leaving out the frames of S-other's L-c.
  static std::vector<int> Levels(const std::vector<SimRecord>& frames) {
    std::vector<int> levels;
    for (const SimRecord& frame : frames) {
      // Without the cast, a byte held as signed char would read 250 as -6.
      const int level = std::uint8_t(frame.data.at(2));
      if (level != 30) levels.push_back(level);
    }
    return levels;
  }
  std::vector<SimRecord> FramesOfLevel(int level, std::size_t count) {
    return sim.WaitForCount(
        [&](const SimRecord& r) {
          return r.received && r.socket == "cmd" && std::uint8_t(r.data.at(2)) == level;
        },
        count, 5s);
  }

  // A member, so the simulator is already up when SetUp fills the store and creates the players.
  testsupport::LightUnitSim sim{kUnit};
  // Made here rather than by CreateScenarioPlayers, so that the reference is good from the start.
  scheduler::ScenarioTimerList& players =
      *(state.MyScenarioTimers = std::make_unique<scheduler::ScenarioTimerList>());
};

TEST_F(SchedulerOnLightUnits, EachPassSendsItsEventsInOrderAtTheirTicks) {
  const auto start = std::chrono::steady_clock::now();
  Locked([&] {
    LumivantaModule::StartLumivantaLightScenario(state, "S-other");
    LumivantaModule::StartLumivantaLightScenario(state, "S-1");
  });
  // Level 50 is the last event of a pass, so two such frames mean that both passes have sent
  // everything.
  ASSERT_EQ(FramesOfLevel(50, 2).size(), 2u);
  // L-a gives 250 x 250/250 = 250 and L-b gives 100 x 125/250 = 50, once in each pass.
  EXPECT_EQ(Levels(sim.Received("0", "cmd")), (std::vector<int>{250, 50, 250, 50}));
  // The last event is the sixth tick's; a timer never fires early.
  EXPECT_GE(std::chrono::steady_clock::now() - start, 6 * 30ms - 5ms);

  Locked([&] {
    EXPECT_TRUE(platform::WaitUntil([&] { return !players.IsPlaying("S-1"); }, 2s));
    EXPECT_TRUE(players.IsPlaying("S-other"));
  });
  sim.Sync();
  // Counted after S-1 has turned itself off: still four frames, so no third pass was sent.
  EXPECT_EQ(Levels(sim.Received("0", "cmd")).size(), 4u);
}

TEST_F(SchedulerOnLightUnits, DeletingAPlayingScenarioSilencesItsOwnPlayerOnly) {
  Locked([&] {
    // The longer period has to be stored before the start, which reads it. It leaves time to
    // delete the scenario between its two events.
    state.LumivantaLightXML.SelectFirst("//scenario[@id='S-1']").SetAttribute("period", "200");
    LumivantaModule::StartLumivantaLightScenario(state, "S-1");
    LumivantaModule::StartLumivantaLightScenario(state, "S-other");
  });
  ASSERT_EQ(FramesOfLevel(250, 1).size(), 1u);
  Locked([&] {
    // The scenario editor's delete: the element and its player in one step.
    state.LumivantaLightXML.SelectFirst("//scenario[@id='S-1']").Remove();
    players.Remove("S-1");
  });
  const std::size_t other_before = FramesOfLevel(30, 1).size();
  // S-1's next event would have come 400 ms after its first.
  EXPECT_GE(FramesOfLevel(30, other_before + 30).size(), other_before + 30);
  sim.Sync();
  EXPECT_EQ(Levels(sim.Received("0", "cmd")), std::vector<int>{250});
  Locked([&] { EXPECT_TRUE(players.IsPlaying("S-other")); });
}

TEST_F(SchedulerOnLightUnits, ADueScheduleSetsTheLightsAndStartsTheScenario) {
  // The clock is pinned to the hour of both schedules, so they are due whatever the real time is.
  const platform::ScopedWallClock wednesday_six([] {
    platform::LocalDateTime now;
    now.day_of_week = 4;
    now.hour = 6;
    return now;
  });
  Locked([&] {
    scheduler::ScheduleTimer::Links links = LumivantaModule::ScheduleLinks(state);
    // Both links are replaced with empty functions, so this run neither searches for a bridge nor
    // sends a report.
    links.DetectPhilipsHueBridge = [] {};
    links.SendAddressReport = [] {};
    state.MyScheduleTimer = std::make_unique<scheduler::ScheduleTimer>(loop, std::move(links));
    state.MyScheduleTimer->Event_Action();
    // The one run was made by hand; switching the timer off keeps it from firing by itself while
    // the frames are awaited.
    state.MyScheduleTimer->SetMode(platform::Timer::Mode::Off);
  });
  ASSERT_EQ(FramesOfLevel(50, 2).size(), 2u);
  // The first schedule sets L-a at 0.4, which is 250 x 0.4 = 100. The second starts S-1, whose
  // first event waits one period and so comes after it.
  EXPECT_EQ(Levels(sim.Received("0", "cmd")), (std::vector<int>{100, 250, 50, 250, 50}));
}

}  // namespace
}  // namespace unittest
