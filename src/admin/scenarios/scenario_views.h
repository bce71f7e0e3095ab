// The scenario editor of the administration interface: the list of stored scenarios (play, open,
// delete) and the editor of one scenario's timed events, time unit and loop count.
#pragma once

#include "admin/page/admin_services.h"

namespace admin {

// Installs the page's ListLightScenarios and ShowScenario views.
void InstallScenarioViews(AdminViews& views);

}  // namespace admin
