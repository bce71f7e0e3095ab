// The page's hooks as the daemon fills them: the unit socket and lookup of the unit protocol and
// the hue bridge detection. The update check and the views of later subsystems stay unset.
#pragma once

#include <memory>

#include "admin/page/admin_services.h"
#include "units/unit_protocol.h"

namespace admin {

std::shared_ptr<AdminServices> MakeDaemonServices(LumivantaModule::UnitProtocol& units, int major,
                                                  int minor, int release);

}  // namespace admin
