// The scheduler inside the central module: its timers bound to the module state, and the
// scenario routines the other subsystems call.
#pragma once

#include <string_view>

#include "core/lumivanta_module.h"
#include "scheduler/schedule_timer.h"

namespace LumivantaModule {

// The minute scheduler's links to `state`: the lights store, the sun times, the counters,
// IsDaylightSavingsTime and MonitorCams; the rescan through UDPSock1Mode and MyDelayTimer;
// status forwarding while MyReporterSock1 exists; scenarios through MyScenarioTimers; the camera
// check through MyCaMonitorThread; the address report with the web server's ports. The light
// settings and the hue detection are left for start-up to wire to their subsystems.
scheduler::ScheduleTimer::Links ScheduleLinks(State& state, int port = 80, int ssl_port = 443);

// Loads and starts every stored scenario with that id (letter case ignored) on its player.
void StartLumivantaLightScenario(State& state, std::string_view id);
// Turns off the players of the scenario with that id.
void StopLumivantaLightScenario(State& state, std::string_view id);

}  // namespace LumivantaModule
