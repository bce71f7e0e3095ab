// The two lists of light settings the page's ListLightSettings operations show.
#pragma once

#include <string>

namespace admin {

class LumivantaAdminPage;

// A row per light setting of the store, in store order, from the top of the content pane.
void ListAllLightSettings(LumivantaAdminPage& page);

// The view of one zone: its title bar (when the zone exists), then a row per setting linked to
// it. The pane is empty when this starts.
void ListZoneLightSettings(LumivantaAdminPage& page, const std::string& zone_id);

}  // namespace admin
