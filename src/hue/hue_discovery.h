// Finding the hue bridge through the discovery service, keeping a known bridge's address up to
// date in the lights store and registering a new one during a first scan. Nothing here saves
// the store. Call under the module lock, with a module installed whose loop runs: the requests
// go out on background workers and each step after an answer runs on that loop under the module
// lock, so no thread waits for the network. `done`, when set, runs there once the step has
// ended, whatever became of it.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "core/xml_document.h"

namespace LumivantaModule {

// The unit protocol mode in which a bridge that is not yet known gets registered.
inline constexpr int kFirstRunScan = 2;

// Asks the discovery service (platform::HueDiscoveryUrl() + "/api/nupnp", HTTPS with
// certificate checks, 5 s) and checks the first bridge it lists. An answer whose id is not a
// key or whose address is not an IPv4 address is ignored. Never throws.
void DetectPhilipsHueBridge(const xml::Document& lights, int UDPSock1Mode,
                            std::function<void()> done = {});
// The same with the module's own mode, read when the service has answered: the mode may change
// while the request waits. `UDPSock1Mode` must outlive the detection.
void DetectPhilipsHueBridge(const xml::Document& lights, const std::int64_t& UDPSock1Mode,
                            std::function<void()> done = {});

// Sets `ip` on every unit element of the store whose `id` is `id`; when there is none and
// `UDPSock1Mode` is kFirstRunScan, registers the bridge (AddPhilipsHueBridge). Errors before
// the probe go to the caller (and `done` does not run); later ones end the step.
void CheckPhilipsHueBridge(const xml::Document& lights, int UDPSock1Mode, const std::string& ip,
                           const std::string& id, std::function<void()> done = {});

// Probes http://<ip>/api/ (5 s); any non-empty answer appends an unpaired bridge unit to the
// unit registry, and `done` gets true. It gets false when the bridge gave no answer, the
// address is not an IPv4 address, the bridge was registered while the probe was waiting, or
// the store has no unit registry.
void AddPhilipsHueBridge(const xml::Document& lights, const std::string& ip, const std::string& id,
                         std::function<void(bool)> done = {});

}  // namespace LumivantaModule
