// Light settings, mysettings/setting of the lights store, with their copies of registry units.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/xml_document.h"

namespace LumivantaModule {

// Appends a new light setting ("L-" id, "New Light Setting") and returns its id. With at most
// five registry entries it holds a copy of every light unit and paired hue bridge (all on at 40
// for a lone entry, else all left unchanged) and one `music`; with six or more it is empty.
// Does not save. A store without its sections throws std::invalid_argument.
std::string AddLightSetting(const xml::Document& lights);

// Appends a copy of the registry `unit` (channels on at 50, hue lamps on at 40) and another
// `music` to `setting`. Does not save.
void AddUnitToLightSetting(const xml::Node& setting, const xml::Node& unit);

// The unit copies of every setting with `id` (`//setting[@id=$id]/units/unit`), from the index.
std::vector<xml::Node> UnitsOfSetting(const xml::Document& lights, std::string_view id);

// The settings linked to `zone_id` (`//mysettings/setting[./zones/zone/@zid = $zone]`), in
// document order, from the index.
std::vector<xml::Node> SettingsInZone(const xml::Document& lights, std::string_view zone_id);

}  // namespace LumivantaModule
