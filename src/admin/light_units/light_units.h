// The view of one registered unit, opened from its row in the navigation menu: a light unit's
// panel (light_unit.h), or the hue bridge view for a bridge.
#pragma once

#include <string>

#include "admin/page/admin_views.h"

namespace admin {

// Installs the unit view for the page's ShowLightUnit.
void InstallLightUnitViews(AdminViews& views);

// Shows the unit whose `mac` is exactly `mac` in the page's content pane (cleared already): a hue
// bridge by the hue bridge view (hue_bridge_view.h), a light unit by a new panel, held in the
// session's MyLightUnit, with the tabs its version allows, and is asked for its input settings,
// whose answers reach only the store. Nothing is awaited. An error ends the view silently where it
// happens.
void ShowLightUnit(LumivantaAdminPage& page, const std::string& mac);

}  // namespace admin
