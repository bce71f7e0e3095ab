// The light-setting editor: one light setting opened in the content pane, with its title bar and
// one editor per light unit and per hue lamp of the setting, switched on at full level.
#pragma once

#include <string>

namespace admin {

class LumivantaAdminPage;

// Builds the editor of the setting `id` in the content pane the page has just cleared, then
// applies the setting at level 1.0. An id that names no setting shows nothing (and sends
// nothing). Errors end the building silently: what was placed stays.
void ShowLightSettingEditor(LumivantaAdminPage& page, const std::string& id);

}  // namespace admin
