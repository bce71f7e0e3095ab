// Settings taken from the environment: the hosts of outside services. An empty value means the
// job that uses it does nothing.
#pragma once

#include <string>

namespace platform {

std::string UpdateServiceUrl();    // LUMIVANTA_UPDATE_URL, default empty
std::string AddressReportUrl();    // LUMIVANTA_REPORT_URL, default empty
std::string RelayHost();           // LUMIVANTA_RELAY_HOST, default empty
std::string HueDiscoveryUrl();     // LUMIVANTA_HUE_DISCOVERY_URL, default the hue vendor's service
std::string MapTilesUrl();         // LUMIVANTA_MAP_TILES, default a key-less tile source

}  // namespace platform
