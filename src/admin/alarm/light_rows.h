// The rows of a popup that chooses a light reaction: "No lights", then every light setting and
// every scenario of the lights store.
#pragma once

#include <string>

#include "ui/ui.h"

namespace admin {

// Adds "No lights" (value "") and one row per light setting and per scenario, each showing its
// name with its id as the row's value, and selects the row of `selected`: row 0 for "", else the
// last row whose value equals it ignoring letter case, or no row. A lights store without its
// settings or scenarios section throws.
void FillLightRows(ui::PopupMenu& popup, const std::string& selected);

}  // namespace admin
