// Schedules, myschedules/schedule of the lights store.
#pragma once

#include <string_view>

#include "core/xml_document.h"

namespace LumivantaModule {

// With an empty `id`, appends a new schedule ("Sch-" id) to myschedules (nothing when there is
// none); otherwise rewrites every schedule with that id, leaving `id` and `disabled` alone.
// Values are stored as given. Does not save.
void AddEditLightSchedule(const xml::Document& lights, std::string_view id,
                          std::string_view setting, std::string_view name, std::string_view type,
                          std::string_view h, std::string_view m, std::string_view dim,
                          std::string_view sun, std::string_view offset);

}  // namespace LumivantaModule
