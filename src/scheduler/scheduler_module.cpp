/*
 * Connects the module state to the scenario players and the sun calculation. The player list is
 * made on first use and kept in the state; starting and stopping a scenario pass through to it.
 */
#include "scheduler/scheduler_module.h"

#include <memory>
#include <string>

#include "scheduler/scenario_timer.h"
#include "scheduler/sun_times.h"
#include "units/unit_protocol.h"

namespace LumivantaModule {

void CreateScenarioPlayers(State& state, platform::EventLoop& loop) {
  if (!state.MyScenarioTimers) {
    state.MyScenarioTimers = std::make_unique<scheduler::ScenarioTimerList>();
  }
  // Set before the players are made, because they keep a reference to this function object in the
  // list.
  state.MyScenarioTimers->SetLightSetting = [](const std::string& id, double factor) {
    SetLightSetting(id, factor);
  };
  state.MyScenarioTimers->CreatePlayers(loop, state.LumivantaLightXML);
}

void StartLumivantaLightScenario(State& state, std::string_view id) {
  if (state.MyScenarioTimers) {
    state.MyScenarioTimers->StartLumivantaLightScenario(state.LumivantaLightXML, id);
  }
}

void StopLumivantaLightScenario(State& state, std::string_view id) {
  if (state.MyScenarioTimers) state.MyScenarioTimers->StopLumivantaLightScenario(id);
}

std::array<std::string, 2> getSunriseSunset(State& state, double longitude, double latitude) {
  scheduler::SunTimes times =
      scheduler::getSunriseSunset(longitude, latitude, state.IsDaylightSavingsTime);
  // The numeric times go into the state for schedule matching; the texts are only returned.
  state.Sunrise = times.Sunrise;
  state.Sunset = times.Sunset;
  return times.Texts;
}

}  // namespace LumivantaModule
