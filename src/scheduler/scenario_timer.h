// Scenario players: one ScenarioTimer per stored scenario (myscenarios/scenario of the lights
// store), stepping the scenario's timed light settings one tick per period.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/xml_document.h"
#include "platform/timer.h"

namespace scheduler {

// Applies the light setting with RecordId `id` at `factor` (0..1), the form that sends no status
// report. It may throw.
using ApplyLightSetting = std::function<void(const std::string& id, double factor)>;

class ScenarioTimer : public platform::Timer {
 public:
  // `scenario_id` (the ID) binds the player to its scenario; `apply` must outlive the player.
  // The timer's Action is the tick.
  ScenarioTimer(platform::EventLoop& loop, std::string scenario_id, const ApplyLightSetting& apply);

  std::int64_t loops = 0;                     // extra passes after the first
  std::int64_t loopcounter = 0;               // extra passes started so far
  std::map<std::string, std::string> events;  // offset text -> light-setting RecordId
  std::int64_t dur = 0;                       // offset of the last tick of a pass
  std::int64_t Counter = 0;                   // the tick number the next tick plays
  std::string ID;                             // RecordId of its scenario
  std::int64_t Tocks = 0;  // tick count (1/60 s) of the last applied event; 0 after a natural end
  std::map<std::string, std::string> dims;  // offset text -> level text (0..250)

  // Stops the player, loads `scenario` (a myscenarios/scenario element) and starts it at tick 0
  // of pass 0; the first tick comes one period later. A period below 1 ms leaves it loaded and
  // off.
  void Load(const xml::Node& scenario);

  // One tick: applies the event due at Counter and moves on. A failing application is dropped
  // and the tick still advances.
  void Event_Action();

 private:
  const ApplyLightSetting& apply_;
};

// LumivantaModule.MyScenarioTimers: the players, each bound to its scenario by the scenario's
// id (letter case ignored), so removing or reordering scenarios never shifts a player onto
// another scenario.
class ScenarioTimerList {
 public:
  using Players = std::vector<std::shared_ptr<ScenarioTimer>>;

  ScenarioTimerList() = default;
  // The players refer to SetLightSetting where it stands.
  ScenarioTimerList(const ScenarioTimerList&) = delete;
  ScenarioTimerList& operator=(const ScenarioTimerList&) = delete;

  // LumivantaModule.SetLightSetting(id, factor), called by every player's events; start-up
  // wires it. Unset, events apply nothing.
  ApplyLightSetting SetLightSetting;

  // The module start: the loop the players run on, and one player, off, for each scenario of
  // `lights`, in document order.
  void CreatePlayers(platform::EventLoop& loop, const xml::Document& lights);
  // A scenario was created: its player, off, goes to the end of the list. Throws
  // std::logic_error before CreatePlayers.
  ScenarioTimer& Add(std::string_view scenario_id);
  // A scenario was deleted: its players are stopped and removed.
  void Remove(std::string_view scenario_id);

  // The first player of the scenario with that id; nullptr when there is none.
  ScenarioTimer* Find(std::string_view scenario_id) const;
  // True while a player of that scenario plays (Mode 2).
  bool IsPlaying(std::string_view scenario_id) const;

  // Loads from `lights` and starts every stored scenario whose id equals `id`. A stored scenario
  // without a player gets one. An id that names no scenario does nothing.
  void StartLumivantaLightScenario(const xml::Document& lights, std::string_view id);
  // Turns off the players of the scenario; their counters and events stay.
  void StopLumivantaLightScenario(std::string_view id);

  std::size_t size() const { return players_.size(); }
  bool empty() const { return players_.empty(); }
  ScenarioTimer& operator[](std::size_t index) const { return *players_.at(index); }
  Players::const_iterator begin() const { return players_.begin(); }
  Players::const_iterator end() const { return players_.end(); }

 private:
  std::vector<ScenarioTimer*> PlayersOf(std::string_view scenario_id) const;

  platform::EventLoop* loop_ = nullptr;
  // Shared with the player's own tick, so a player removed while its light setting is being
  // applied (the lock may be given up there) lives until that tick returns.
  Players players_;
};

}  // namespace scheduler
