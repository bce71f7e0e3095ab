// The JSON reading that the hue code applies to a bridge's or the discovery service's answers.
#pragma once

#include <nlohmann/json.hpp>

#include <string>
#include <string_view>

namespace LumivantaModule {

// Members keep the order of the answer, so a bridge's lamps are read in its key order.
using HueJSON = nlohmann::ordered_json;

// The first JSON value of `text`; whatever follows it is ignored, and an empty or blank text
// reads as an empty object. Throws nlohmann::json::parse_error when no value can be read, and
// platform::JsonTooDeep for a value nested past any bridge's answer.
HueJSON ReadHueJSON(std::string_view text);

// A text starting with "[" loses its first and its last character (a whole UTF-8 character,
// not a byte); any other text comes back unchanged.
std::string StripJSON(std::string_view text);

// Depth-first search for the first member called `name` in `item` (an object or an array); a
// member of the object itself wins over nested ones. The value as text (a number or Boolean
// in its JSON form), "" when no object holds it, "JSON Error" when `item` is missing, nests
// deeper than 64 levels where the search goes, or the search fails. Values that are neither objects
// nor arrays are skipped. Never throws.
std::string GetJSONname(std::string_view name, const HueJSON* item);

}  // namespace LumivantaModule
