#include "platform/settings.h"

#include <cstdlib>

namespace platform {
namespace {

// An unset variable gives the default; a variable set to "" switches the service off.
std::string Setting(const char* name, const char* default_value) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : default_value;
}

}  // namespace

std::string UpdateServiceUrl() {
  return Setting("LUMIVANTA_UPDATE_URL", "");
}
std::string AddressReportUrl() {
  return Setting("LUMIVANTA_REPORT_URL", "");
}
std::string AddressReportConstant() {
  return Setting("LUMIVANTA_REPORT_CONSTANT", "LvnDaemon222");
}
std::string RelayHost() {
  return Setting("LUMIVANTA_RELAY_HOST", "");
}
std::string HueDiscoveryUrl() {
  return Setting("LUMIVANTA_HUE_DISCOVERY_URL", "https://discovery.meethue.com");
}
std::string MapTilesUrl() {
  return Setting("LUMIVANTA_MAP_TILES", "https://tile.openstreetmap.org/{z}/{x}/{y}.png");
}

}  // namespace platform
