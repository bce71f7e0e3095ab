// The module start: the daemon's working objects, made once by the open event.
#pragma once

#include <array>
#include <functional>
#include <string>

#include "core/lumivanta_module.h"

namespace platform {
class EventLoop;
}

namespace LumivantaModule {

// Today's sunrise and sunset at the place, plus IsDaylightSavingsTime hours, into Sunrise and
// Sunset; gives them as display texts.
std::array<std::string, 2> getSunriseSunset(State& state, double longitude, double latitude);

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
