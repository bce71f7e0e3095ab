// The scenario players inside the central module, and the scenario routines the other
// subsystems call.
#pragma once

#include <array>
#include <string>
#include <string_view>

#include "core/lumivanta_module.h"

namespace LumivantaModule {

// The module start's players (MyScenarioTimers, made here): one per stored scenario, off, on
// `loop`, applying their events through SetLightSetting.
void CreateScenarioPlayers(State& state, platform::EventLoop& loop);

// Loads and starts every stored scenario with that id (letter case ignored) on its player. Both
// do nothing before the players are made.
void StartLumivantaLightScenario(State& state, std::string_view id);
// Turns off the players of the scenario with that id.
void StopLumivantaLightScenario(State& state, std::string_view id);

// Today's sunrise and sunset at the place (longitude east positive), plus IsDaylightSavingsTime
// hours, into Sunrise and Sunset, so that the scheduler follows them; gives them as display texts.
std::array<std::string, 2> getSunriseSunset(State& state, double longitude, double latitude);

}  // namespace LumivantaModule
