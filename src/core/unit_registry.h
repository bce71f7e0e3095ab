// The unit registry, myunits/units of the lights store: light units found by the discovery.
#pragma once

#include <string_view>

#include "core/xml_document.h"

namespace LumivantaModule {

inline constexpr std::size_t kMaxRegistryUnits = 99;

// True when units of `type` have wall inputs: every type but "", "LED5.1" and "PoE1.0"
// (letter case ignored).
bool hasbuttons(std::string_view type);

// Appends a light unit with its name by kind, twelve default channels and, when it has inputs,
// six input presets. With 99 entries in the registry it shows "Sorry, you can only have up to
// 99 Lumivanta Light Units." and changes nothing. Does not save. A store without myunits/units
// throws std::invalid_argument.
void AddLumivantaLightUnit(const xml::Document& lights, std::string_view mac, std::string_view ip,
                           std::string_view port, std::string_view type);

}  // namespace LumivantaModule
