// Zones and the order of light settings in the lights store.
#pragma once

#include <string_view>

#include "core/lumivanta_module.h"

namespace LumivantaModule {

// Appends a zone ("Z-" id, "New Zone") to the first myzones. Does not save. Without myzones it
// throws std::invalid_argument.
void AddLumivantaZONE(const xml::Document& lights);

// Links the first setting with `setting_id` to `zone_id` (at most one link per zone). An
// unknown setting changes nothing. Does not save.
void AddSettingToZone(const xml::Document& lights, std::string_view setting_id,
                      std::string_view zone_id);

// Removes every schedule targeting `setting_id`, then every setting with that id. Errors end it
// silently. Does not save.
void DeleteLightSetting(const xml::Document& lights, std::string_view setting_id);

// Moves the setting `move_id` in place directly in front of the setting `before_id` and saves
// the store. Unknown ids, or a setting moved in front of itself, change and save nothing.
// Errors, a failed save included, end it silently; held elements stay valid.
void ReIndexSetting(State& state, std::string_view move_id, std::string_view before_id);

}  // namespace LumivantaModule
