/*
 * Builds the services object through which the page learns the version and reaches detection, with
 * hooks that refer to `units` and so need it to outlive them.
 */
#include "admin/page/daemon_services.h"

#include "hue/hue_discovery.h"

namespace admin {

std::shared_ptr<AdminServices> MakeDaemonServices(LumivantaModule::UnitProtocol& units, int major,
                                                  int minor, int release) {
  auto services = std::make_shared<AdminServices>();
  services->MajorVersion = major;
  services->MinorVersion = minor;
  services->BugVersion = release;
  services->SetUDPSock1Mode = [&units](std::int64_t mode) { units.UDPSock1Mode = mode; };
  services->DetectLumivantaUnits = [&units] { units.DetectLumivantaUnits(); };
  // The mode is read when the hook runs, so an earlier SetUDPSock1Mode call counts.
  services->DetectPhilipsHueBridge = [&units] {
    LumivantaModule::DetectPhilipsHueBridge(units.Module.LumivantaLightXML,
                                            static_cast<int>(units.UDPSock1Mode));
  };
  return services;
}

}  // namespace admin
