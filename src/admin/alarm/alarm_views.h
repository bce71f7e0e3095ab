// The alarm settings of the administration interface, installed for the admin sessions.
#pragma once

#include "admin/page/admin_services.h"

namespace admin {

// Installs the alarm settings view that the menu row "Alarm Config" opens.
void InstallAlarmViews(AdminViews& views);

}  // namespace admin
