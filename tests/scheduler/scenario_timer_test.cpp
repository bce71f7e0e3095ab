/*
 * Tests scenario players, which step through a stored scenario tick by tick and apply light
 * settings at given offsets. Most tests leave the loop stopped and call the tick by hand, so the
 * exact tick of each event can be checked without waiting. A recording callback notes the tick,
 * setting and factor of everything applied. The final test lets real timers do the ticking and
 * checks order and elapsed time instead.
 */
#include "scheduler/scenario_timer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/event_loop.h"
#include "platform/module_lock.h"

namespace scheduler {
namespace {

using Mode = platform::Timer::Mode;

// One recorded light setting. Factors are compared exactly, which works for the values used:
// 50/250 rounds to the same double as the literal 0.2.
struct Applied {
  int tick;  // the tick (counted from 1 after the start) that applied it
  std::string id;
  double factor;
  bool operator==(const Applied&) const = default;
};

// Lets a failed comparison print the events in readable form.
std::ostream& operator<<(std::ostream& out, const Applied& applied) {
  return out << "tick " << applied.tick << ": " << applied.id << " at " << applied.factor;
}

// The lights store's scenarios and a recording light-setting applier; ticks are driven by hand.
class ScenarioPlayers : public ::testing::Test {
 protected:
  // Parses a fresh store and creates the players from it. Later edits to `lights` do not come
  // through here, so a player sees them only when it is started.
  void Store(const std::string& scenarios) {
    lights = xml::Document::Parse("<LumivantaLight><myscenarios>" + scenarios +
                                  "</myscenarios></LumivantaLight>");
    players.CreatePlayers(loop, lights);
  }

  // Ticks `player` until it turns off or `limit` ticks have passed; returns the ticks taken.
  int PlayOut(ScenarioTimer& player, int limit = 1000) {
    // The tick count runs on through a test, so only the difference from here belongs to this
    // call. The limit ends the loop if a player fails to turn itself off.
    const int before = ticks_;
    while (player.GetMode() == Mode::Multiple && ticks_ - before < limit) Tick(player);
    return ticks_ - before;
  }
  void Tick(ScenarioTimer& player) {
    // Counting before the action makes the first tick after a start number 1, so an event at
    // offset 0 is recorded at tick 1.
    ++ticks_;
    player.Event_Action();
  }

  platform::EventLoop loop;  // not running: the timers never fire on their own
  xml::Document lights;
  std::vector<Applied> applied;
  int ticks_ = 0;
  std::string failing_id;
  ScenarioTimerList players;

  ScenarioPlayers() {
    players.SetLightSetting = [this](const std::string& id, double factor) {
      // Throwing before the entry is added means that a failing event leaves no trace in
      // `applied`.
      if (id == failing_id) throw std::runtime_error("unit gone");
      applied.push_back({ticks_, id, factor});
    };
  }
};

TEST_F(ScenarioPlayers, PlaysEachPassAtItsTicksAndTurnsOffAfterTheLast) {
  Store(R"(<scenario id="S-1" period="1000" dur="3" loops="1">
             <event offset="0" t_id="L-a" dim="250"/><event offset="2" t_id="L-b" dim="125"/>
           </scenario>)");
  players.StartLumivantaLightScenario(lights, "S-1");
  ScenarioTimer& player = *players.Find("S-1");
  EXPECT_EQ(player.GetMode(), Mode::Multiple);
  EXPECT_EQ(player.Period(), 1000);
  EXPECT_TRUE(applied.empty()) << "the first event waits one period";

  // A duration of 3 covers offsets 0 to 3, so a pass has four ticks, and loops="1" adds one
  // repeat: 2 x 4 = 8. The second pass therefore applies its events at ticks 5 and 7.
  EXPECT_EQ(PlayOut(player), 8);
  EXPECT_EQ(applied, (std::vector<Applied>{
                         {1, "L-a", 1.0}, {3, "L-b", 0.5}, {5, "L-a", 1.0}, {7, "L-b", 0.5}}));
  EXPECT_EQ(player.GetMode(), Mode::Off);
  // Playing to the end clears Tocks, unlike a stop in mid-play, which keeps it.
  EXPECT_EQ(player.Tocks, 0);
  EXPECT_FALSE(players.IsPlaying("S-1"));
}

TEST_F(ScenarioPlayers, EventsPlayOnlyAtTheirPlainOffsetWithinTheDuration) {
  Store(R"(<scenario id="S-1" period="100" dur="5" loops="0">
             <event offset="4" t_id="L-first" dim="250"/>
             <event offset="05" t_id="L-padded" dim="250"/>
             <event offset="1" t_id="L-nodim"/>
             <event offset="9" t_id="L-beyond" dim="250"/>
             <event offset="4" t_id="L-last" dim="50"/>
           </scenario>)");
  players.StartLumivantaLightScenario(lights, "s-1");  // ids match ignoring case
  EXPECT_EQ(PlayOut(*players.Find("S-1")), 6);
  // The offset is matched as text, so "05" does not play at 5, and 9 lies past the duration. A
  // missing dim counts as 0. Of the two events at offset 4 only the later one is applied, at tick
  // 5 with 50/250 = 0.2.
  EXPECT_EQ(applied, (std::vector<Applied>{{2, "L-nodim", 0.0}, {5, "L-last", 0.2}}));
}

TEST_F(ScenarioPlayers, ScenarioWithoutEventsRunsAllItsTicks) {
  Store(R"(<scenario id="S-1" period="10" dur="2" loops="3"/>)");
  players.StartLumivantaLightScenario(lights, "S-1");
  // Three ticks a pass and four passes make 12, even with nothing to apply.
  EXPECT_EQ(PlayOut(*players.Find("S-1")), 12);
  EXPECT_TRUE(applied.empty());
}

TEST_F(ScenarioPlayers, MissingNumbersGiveOneTickOfOnePass) {
  Store(R"(<scenario id="S-1" period="10"><event offset="0" t_id="L-a" dim="250"/></scenario>)");
  players.StartLumivantaLightScenario(lights, "S-1");
  // A missing dur or loops counts as 0, which leaves offset 0 alone and no repeat.
  EXPECT_EQ(PlayOut(*players.Find("S-1")), 1);
  EXPECT_EQ(applied, (std::vector<Applied>{{1, "L-a", 1.0}}));
}

TEST_F(ScenarioPlayers, AFailingEventStillAdvances) {
  Store(R"(<scenario id="S-1" period="10" dur="1">
             <event offset="0" t_id="L-gone" dim="250"/><event offset="1" t_id="L-b" dim="250"/>
           </scenario>)");
  failing_id = "L-gone";
  players.StartLumivantaLightScenario(lights, "S-1");
  // The error on tick 1 must not hold the player at offset 0; tick 2 has to move on to L-b and end
  // the scenario.
  EXPECT_EQ(PlayOut(*players.Find("S-1")), 2);
  EXPECT_EQ(applied, (std::vector<Applied>{{2, "L-b", 1.0}}));
}

TEST_F(ScenarioPlayers, StopKeepsTheCountersAndStartBeginsAgain) {
  Store(R"(<scenario id="S-1" period="10" dur="1" loops="2">
             <event offset="0" t_id="L-a" dim="250"/>
           </scenario>)");
  players.StartLumivantaLightScenario(lights, "S-1");
  ScenarioTimer& player = *players.Find("S-1");
  // A pass has two ticks here. The second tick wraps Counter to 0 and raises loopcounter to 1, and
  // the third brings Counter back to 1, hence the two values checked below.
  for (int i = 0; i < 3; ++i) Tick(player);
  players.StopLumivantaLightScenario("S-1");
  EXPECT_EQ(player.GetMode(), Mode::Off);
  EXPECT_EQ(player.Counter, 1);
  EXPECT_EQ(player.loopcounter, 1);
  EXPECT_NE(player.Tocks, 0) << "a stop keeps the time of the last event";

  players.StartLumivantaLightScenario(lights, "S-1");
  EXPECT_EQ(player.GetMode(), Mode::Multiple);
  EXPECT_EQ(player.Counter, 0);
  EXPECT_EQ(player.loopcounter, 0);
  EXPECT_EQ(player.ID, "S-1");
}

TEST_F(ScenarioPlayers, StartOnAPlayingScenarioReloadsTheStore) {
  Store(
      R"(<scenario id="S-1" period="10" dur="3"><event offset="0" t_id="L-a" dim="250"/></scenario>)");
  players.StartLumivantaLightScenario(lights, "S-1");
  ScenarioTimer& player = *players.Find("S-1");
  Tick(player);
  lights.SelectFirst("//event").SetAttribute("t_id", "L-new");
  lights.SelectFirst("//scenario").SetAttribute("period", "1000");
  // Starting again reads the edited store and returns to offset 0. Without that, tick 2 would be
  // offset 1, where there is no event, and L-new would not be applied.
  players.StartLumivantaLightScenario(lights, "S-1");
  EXPECT_EQ(player.Period(), 1000);
  Tick(player);
  EXPECT_EQ(applied, (std::vector<Applied>{{1, "L-a", 1.0}, {2, "L-new", 1.0}}));
}

TEST_F(ScenarioPlayers, UnknownIdOrZeroPeriodStartsNothing) {
  Store(R"(<scenario id="S-1" period="10"/><scenario id="S-2" period="0"/>)");
  // Neither starting nor stopping an id that is not in the store may throw or add a player, so the
  // size stays 2.
  players.StartLumivantaLightScenario(lights, "S-9");
  players.StopLumivantaLightScenario("S-9");
  players.StartLumivantaLightScenario(lights, "S-2");
  EXPECT_EQ(players.size(), 2u);
  EXPECT_FALSE(players.IsPlaying("S-1"));
  EXPECT_FALSE(players.IsPlaying("S-2"));
}

TEST_F(ScenarioPlayers, PlayersFollowTheirScenarioWhenOthersAreDeleted) {
  // The white space between the elements becomes part of the text around them, so a scenario's
  // place among its siblings need not equal its player's index.
  Store(
      "\n  "
      R"(<scenario id="S-1" period="10" dur="5"/>)"
      "\n  "
      R"(<scenario id="S-2" period="10" dur="5"/>)"
      "\n  "
      R"(<scenario id="S-3" period="10" dur="5"/>)"
      "\n");
  players.StartLumivantaLightScenario(lights, "S-1");
  players.StartLumivantaLightScenario(lights, "S-2");
  // Kept to check below that removing another player neither replaces nor moves this one.
  ScenarioTimer* second = players.Find("S-2");

  // The editor deletes the first scenario: its element and its player go together.
  lights.SelectFirst("//scenario[@id='S-1']").Remove();
  players.Remove("S-1");
  EXPECT_EQ(players.size(), 2u);
  EXPECT_EQ(players.Find("S-1"), nullptr);
  EXPECT_TRUE(players.IsPlaying("S-2")) << "only the deleted scenario's player stops";
  EXPECT_EQ(players.Find("S-2"), second);

  players.StartLumivantaLightScenario(lights, "S-3");
  EXPECT_TRUE(players.IsPlaying("S-3"));
  players.StopLumivantaLightScenario("S-2");
  EXPECT_FALSE(players.IsPlaying("S-2"));
  EXPECT_TRUE(players.IsPlaying("S-3"));

  // A new scenario is appended with its player in the same step.
  lights.SelectFirst("//myscenarios").AppendElement("scenario").SetAttribute("id", "S-4");
  players.Add("S-4");
  EXPECT_FALSE(players.IsPlaying("S-4"));
  // With S-1 gone the list holds S-2, S-3 and S-4, so the new player is at index 2.
  EXPECT_EQ(&players[2], players.Find("S-4"));
}

TEST_F(ScenarioPlayers, StoredScenarioWithoutAPlayerGetsOne) {
  Store(R"(<scenario id="S-1" period="10"/>)");
  // The element is added after Store has created the players, so S-2 has none until it is started.
  // An id that is in the store gets a player then; an unknown one does not.
  lights.SelectFirst("//myscenarios").AppendElement("scenario").SetAttribute("id", "S-2");
  lights.SelectFirst("//scenario[@id='S-2']").SetAttribute("period", "10");
  players.StartLumivantaLightScenario(lights, "S-2");
  EXPECT_EQ(players.size(), 2u);
  EXPECT_TRUE(players.IsPlaying("S-2"));
}

// The players on a running loop: ticks come from their own timers.
TEST(ScenarioPlayersOnTheLoop, PlaysInOrderOnePeriodApartAndEnds) {
  platform::EventLoop loop;
  loop.Start();
  // Two ticks in each of two passes make four ticks of 20 ms. L-b's dim of 0 is still an event and
  // must be applied.
  xml::Document lights = xml::Document::Parse(
      R"(<LumivantaLight><myscenarios><scenario id="S-1" period="20" dur="1" loops="1">)"
      R"(<event offset="0" t_id="L-a" dim="250"/><event offset="1" t_id="L-b" dim="0"/>)"
      R"(</scenario></myscenarios></LumivantaLight>)");
  // Declared before `players`, so both lists outlive the callback that writes to them.
  std::vector<std::string> ids;  // written on the loop under the module lock
  std::vector<std::chrono::steady_clock::time_point> times;
  ScenarioTimerList players;
  players.SetLightSetting = [&](const std::string& id, double) {
    ids.push_back(id);
    times.push_back(std::chrono::steady_clock::now());
  };
  const auto start = std::chrono::steady_clock::now();
  {
    // The loop is already running, so the players are created and started under the module lock
    // that its callbacks take.
    platform::ModuleLock lock;
    players.CreatePlayers(loop, lights);
    players.StartLumivantaLightScenario(lights, "S-1");
  }
  // The lock is held for the reads below as well as for the wait; the players can still tick while
  // WaitUntil waits.
  platform::ModuleLock lock;
  EXPECT_TRUE(
      platform::WaitUntil([&] { return !players.IsPlaying("S-1"); }, std::chrono::seconds(5)));
  EXPECT_EQ(ids, (std::vector<std::string>{"L-a", "L-b", "L-a", "L-b"}));
  ASSERT_EQ(times.size(), 4u);
  // The clock was read before the start and the last event is on the fourth tick, so at least 4 x
  // 20 = 80 ms must have passed.
  EXPECT_GE(times.back() - start, std::chrono::milliseconds(80));
  players.Remove("S-1");
}

}  // namespace
}  // namespace scheduler
