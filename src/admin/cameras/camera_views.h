// The camera settings and the recordings list of the administration interface, installed for the
// admin sessions.
#pragma once

#include "admin/page/admin_services.h"

namespace admin {

// Installs the camera panel that a camera row of the menu opens and the recordings list of the
// menu's recordings row.
void InstallCameraViews(AdminViews& views);

}  // namespace admin
