// The unit view of a hue bridge: the bridge panel in the content pane, filled from the bridge's
// REST answers, which also bring the bridge's lamp elements in the lights store up to date.
#pragma once

#include "core/xml_document.h"

namespace admin {

class LumivantaAdminPage;

// Shows `bridge` (its unit element in the registry) in `page`'s cleared content pane, held in the
// session's MyHueBridge. Asks the bridge (up to 4 s, then 3 s; the event's answer is held
// meanwhile) whether it knows the stored user name and which lamps it has: an unreachable bridge
// gets a message and no panel; an unpaired one the panel with "Authorize" enabled and a message;
// a paired one the panel listing its lamps, whose names reach every lamp element of this bridge
// with the same key in the store, and whose lamps beyond the stored ones are appended. Saves
// nothing; an answer of the wrong form ends the view without a message and without a change.
void ShowHueBridge(LumivantaAdminPage& page, const xml::Node& bridge);

}  // namespace admin
