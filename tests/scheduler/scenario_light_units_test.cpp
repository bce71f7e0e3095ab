// Scenario players driving simulated light units through the unit protocol on the test LAN.
#include "scheduler/scenario_timer.h"
#include "units/unit_protocol_fixture.h"

namespace unittest {
namespace {

// The simulated unit has the same address, port and MAC as the unit in the store, which lets the
// stored settings reach it.
const json kUnit = {{"units", {{{"ip", "10.77.0.2"}, {"port", 1000}, {"mac", "0.4.163.1.2.3"}}}}};

// Gives channel 1 the stated level; an event's dim, out of 250, scales it before it is sent.
std::string SettingXml(const std::string& id, int level) {
  return "<setting id=\"" + id +
         "\"><units><unit mac=\"0.4.163.1.2.3\" ip=\"10.77.0.2\" port=\"1000\" "
         "type=\"LED5.2\">" +
         ChannelsXml({"1," + std::to_string(level) + ",0,w"}) + "</unit></units></setting>";
}

// Plays scenarios from a list owned by the fixture, with the module used only to apply the light
// settings.
class ScenarioOnLightUnits : public UnitProtocolTest {
 protected:
  void SetUp() override {
    UnitProtocolTest::SetUp();
    // S-other has no events and so sends no frames. Its 51 ticks of 20 ms last about a second,
    // long enough to be playing still when S-1 ends after six ticks of 30 ms.
    UseStore(
        "<LumivantaLight><myunits><units><unit mac=\"0.4.163.1.2.3\" ip=\"10.77.0.2\" "
        "port=\"1000\" type=\"LED5.2\">" +
        ChannelsXml({}) + "</unit></units></myunits><mysettings>" + SettingXml("L-a", 250) +
        SettingXml("L-b", 100) +
        "</mysettings><myschedules/><myzones/><myscenarios>"
        "<scenario id=\"S-other\" period=\"20\" dur=\"50\"/>"
        "<scenario id=\"S-1\" period=\"30\" dur=\"2\" loops=\"1\">"
        "<event offset=\"2\" t_id=\"L-b\" dim=\"125\"/><event offset=\"0\" t_id=\"L-a\" "
        "dim=\"250\"/></scenario></myscenarios></LumivantaLight>");
    Locked([&] {
      // This link is the whole path from a player to the unit: a due event calls it, and the
      // module turns the setting into a command frame.
      players.SetLightSetting = [this](const std::string& id, double factor) {
        module->SetLightSetting(id, factor);
      };
      players.CreatePlayers(loop, state.LumivantaLightXML);
    });
  }
  void TearDown() override {
    // Removing the players stops their ticks before the base teardown begins.
    Locked([&] {
      players.Remove("S-1");
      players.Remove("S-other");
    });
    UnitProtocolTest::TearDown();
  }

  testsupport::LightUnitSim sim{kUnit};
  scheduler::ScenarioTimerList players;
};

TEST_F(ScenarioOnLightUnits, EachPassSendsItsEventsInOrderAtTheirTicks) {
  const auto start = std::chrono::steady_clock::now();
  Locked([&] {
    players.StartLumivantaLightScenario(state.LumivantaLightXML, "S-other");
    players.StartLumivantaLightScenario(state.LumivantaLightXML, "S-1");
  });
  // S-1 sends two events in each of its two passes, which makes four frames.
  const auto frames = CommandFrames(sim, "0", 4, 5s);
  ASSERT_EQ(frames.size(), 4u);
  std::vector<int> levels;
  for (const SimRecord& frame : frames) levels.push_back(std::uint8_t(frame.data.at(2)));
  // The events are stored with offset 2 first, yet L-a at 250 leads each pass; L-b follows with
  // 100 x 125/250 = 50.
  EXPECT_EQ(levels, (std::vector<int>{250, 50, 250, 50}));
  // The last event is the sixth tick's; a timer never fires early.
  EXPECT_GE(std::chrono::steady_clock::now() - start, 6 * 30ms - 5ms);

  Locked([&] {
    EXPECT_TRUE(platform::WaitUntil([&] { return !players.IsPlaying("S-1"); }, 2s));
    EXPECT_TRUE(players.IsPlaying("S-other"));
  });
  sim.Sync();
  // The count is taken after S-1 has ended, so a frame from an extra pass would show up as a
  // fifth.
  EXPECT_EQ(sim.Received("0", "cmd").size(), 4u);
}

}  // namespace
}  // namespace unittest
