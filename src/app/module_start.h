// The module start: the daemon's working objects, made once by the open event.
#pragma once

#include <functional>

#include "core/lumivanta_module.h"
#include "scheduler/schedule_timer.h"

namespace platform {
class EventLoop;
}

namespace LumivantaModule {

// The minute scheduler's links to `state`: the lights store, the sun times, the counters,
// IsDaylightSavingsTime and MonitorCams; light settings through the unit protocol, with the
// report while MyReporterSock1 exists; scenarios through MyScenarioTimers; the rescan as a
// DiscoveryWindow in mode 0; the camera check through MyCaMonitorThread; the hue bridge
// detection; the address report (the App sets the web ports on the timer). The unit protocol
// works on the installed module, which must be `state`.
scheduler::ScheduleTimer::Links ScheduleLinks(State& state);

// Makes, in this order and on `loop`: the unit socket and its reassembly table, the
// network-settings socket and its table, today's sun times (preferences Longitude and
// Latitude), the scheduler timer (first run after 2 s) and the discovery timer; then loads the
// lights store (one stopped scenario player per stored scenario, and a DiscoveryWindow) or
// builds an empty one (and a FirstRunScan); then the alarm e-mail thread, the camera monitor
// thread and the spoken-warning timer; last the alarm store. Each step is contained: an error
// abandons that step only. A lights file without its LumivantaLight element is logged to the
// system log and `quit` is called with status 1; nothing more is made then.
void StartLumivantaLights(State& state, platform::EventLoop& loop,
                          const std::function<void(int status)>& quit);

}  // namespace LumivantaModule
