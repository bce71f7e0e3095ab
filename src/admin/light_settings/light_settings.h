// The views of the light settings: the lists of all settings or of one zone, the title bar that
// heads a zone's list and a setting's editor, and the light-setting editor.
#pragma once

#include "admin/page/admin_services.h"

namespace admin {

// Installs the light-setting lists and the light-setting editor for the page's list and show
// operations.
void InstallLightSettingViews(AdminViews& views);

}  // namespace admin
