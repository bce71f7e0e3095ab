// Finding the hue bridge through the discovery service, keeping a known bridge's address up to
// date in the lights store and registering a new one during a first scan. Nothing here saves
// the store. Call under the module lock: the network waits release it.
#pragma once

#include <cstdint>
#include <string>

#include "core/xml_document.h"

namespace LumivantaModule {

// The unit protocol mode in which a bridge that is not yet known gets registered.
inline constexpr int kFirstRunScan = 2;

// Asks the discovery service (platform::HueDiscoveryUrl() + "/api/nupnp", HTTPS with
// certificate checks, 5 s) and checks the first bridge it lists. An answer whose id is not a
// key or whose address is not an IPv4 address is ignored. Never throws.
void DetectPhilipsHueBridge(const xml::Document& lights, int UDPSock1Mode);
// The same with the module's own mode, read when the service has answered: the mode may change
// while the request waits.
void DetectPhilipsHueBridge(const xml::Document& lights, const std::int64_t& UDPSock1Mode);

// Sets `ip` on every unit element of the store whose `id` is `id`; when there is none and
// `UDPSock1Mode` is kFirstRunScan, registers the bridge. Errors go to the caller.
void CheckPhilipsHueBridge(const xml::Document& lights, int UDPSock1Mode, const std::string& ip,
                           const std::string& id);

// Probes http://<ip>/api/ (5 s); any non-empty answer appends an unpaired bridge unit to the
// unit registry and gives true. False when the bridge gave no answer, the address is not an
// IPv4 address, or the bridge was registered while the probe was waiting. Errors go to the
// caller.
bool AddPhilipsHueBridge(const xml::Document& lights, const std::string& ip, const std::string& id);

}  // namespace LumivantaModule
