// The scheduler inside the central module: its timers bound to the module state, and the
// scenario routines the other subsystems call.
#pragma once

#include <string_view>

#include "core/lumivanta_module.h"
#include "scheduler/schedule_timer.h"

namespace LumivantaModule {

// The minute scheduler's links to `state`: the lights store, the sun times, the counters,
// IsDaylightSavingsTime and MonitorCams; light settings through the unit protocol, with the
// report while MyReporterSock1 exists; scenarios through MyScenarioTimers; the rescan as a
// DiscoveryWindow in mode 0; the camera check through MyCaMonitorThread; the hue bridge
// detection; the address report (the App sets the web ports on the timer). The unit protocol
// works on the installed module, which must be `state`.
scheduler::ScheduleTimer::Links ScheduleLinks(State& state);

// The module start's players: one per stored scenario, off, on `loop`, applying their events
// through SetLightSetting.
void CreateScenarioPlayers(State& state, platform::EventLoop& loop);

// Loads and starts every stored scenario with that id (letter case ignored) on its player.
void StartLumivantaLightScenario(State& state, std::string_view id);
// Turns off the players of the scenario with that id.
void StopLumivantaLightScenario(State& state, std::string_view id);

}  // namespace LumivantaModule
