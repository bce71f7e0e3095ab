// Colours of hue lamps: the red, green and blue of the editor's sliders against the hue,
// saturation and brightness that the lights store keeps and a bridge takes.
#pragma once

#include <array>
#include <cstdint>

namespace LumivantaModule {

// {hue 0..65535, saturation 0..255, value 0..255}, or {red, green, blue} each 0..255.
using ColourTriple = std::array<std::int64_t, 3>;

// Hexcone HSV of a colour; hue and saturation are truncated, so hue never reaches 65535.
// Channels outside 0..255 are taken at the nearest end.
ColourTriple RGBtoHSV(std::int64_t red, std::int64_t green, std::int64_t blue);

// The colour of a stored hue, saturation and value, each channel rounded to the nearest step.
// Values outside their ranges are taken at the nearest end; hue 65535 is red again.
ColourTriple HSVtoRGB(std::int64_t hue, std::int64_t sat, std::int64_t value);

}  // namespace LumivantaModule
