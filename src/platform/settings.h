// Settings taken from the environment: the hosts of outside services. An empty value means the
// job that uses it does nothing; a variable that is set, even to "", replaces the default.
#pragma once

#include <string>

namespace platform {

std::string UpdateServiceUrl();  // LUMIVANTA_UPDATE_URL, default empty
std::string AddressReportUrl();  // LUMIVANTA_REPORT_URL, default empty
// LUMIVANTA_REPORT_CONSTANT: the 12-character constant the address report's digest is keyed
// with, shared with the report service; default "LvnDaemon222".
std::string AddressReportConstant();
std::string RelayHost();  // LUMIVANTA_RELAY_HOST, default empty
// LUMIVANTA_HUE_DISCOVERY_URL, default the hue vendor's service: scheme and host (optionally a
// port) without a trailing "/"; the caller appends the path "/api/nupnp".
std::string HueDiscoveryUrl();
// LUMIVANTA_MAP_TILES, default a key-less tile source: a URL template with {z}, {x} and {y}.
std::string MapTilesUrl();

}  // namespace platform
