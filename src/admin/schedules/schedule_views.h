// The schedule editor: the schedules of one day class (the menu's day-class rows) and the
// location settings (the menu's "Schedules" header).
#pragma once

#include "admin/page/admin_services.h"

namespace admin {

// Installs ShowSchedule and ScheduleSettings.
void InstallScheduleViews(AdminViews& views);

}  // namespace admin
