/*
 * Converts between RGB and hexcone HSV, doing the arithmetic in doubles and scaling to integers at
 * the end. Both directions clamp their input first and treat the hue circle as six sectors, so
 * 65535 is one full turn.
 */
#include "hue/hue_colour.h"

#include <algorithm>
#include <cmath>

namespace LumivantaModule {
namespace {

constexpr double kHueTurn = 65535.0;
constexpr double kByte = 255.0;

// Rounds to the nearest step; the clamp holds a result that rounding error pushes past either end.
std::int64_t ToByte(double fraction) {
  return std::clamp<std::int64_t>(std::llround(fraction * kByte), 0, 255);
}

}  // namespace

ColourTriple RGBtoHSV(std::int64_t red, std::int64_t green, std::int64_t blue) {
  const double r = static_cast<double>(std::clamp<std::int64_t>(red, 0, 255));
  const double g = static_cast<double>(std::clamp<std::int64_t>(green, 0, 255));
  const double b = static_cast<double>(std::clamp<std::int64_t>(blue, 0, 255));
  const double max = std::max({r, g, b});
  const double min = std::min({r, g, b});
  const double d = max - min;

  // Hue in sectors: red sits at 0, green at 2, blue at 4, and the other two channels shift it by
  // up to one. Grey has no spread, so it keeps 0, which also avoids dividing by zero.
  double sixths = 0;
  if (d > 0) {
    if (max == r) {
      sixths = std::fmod((g - b) / d, 6.0);
      // A red with more blue than green comes out negative and is moved to the end of the circle,
      // between 5 and 6.
      if (sixths < 0) sixths += 6.0;
    } else if (max == g) {
      sixths = (b - r) / d + 2.0;
    } else {
      sixths = (r - g) / d + 4.0;
    }
  }
  const double h = sixths / 6.0;
  const double s = max > 0 ? d / max : 0.0;
  const double v = max / kByte;
  // For {255, 128, 0} `sixths` is about 0.502, so hue is 5482.67 cut to 5482, with saturation and
  // value 255.
  return {static_cast<std::int64_t>(h * kHueTurn), static_cast<std::int64_t>(s * kByte),
          static_cast<std::int64_t>(v * kByte)};
}

ColourTriple HSVtoRGB(std::int64_t hue, std::int64_t sat, std::int64_t value) {
  const double h = static_cast<double>(std::clamp<std::int64_t>(hue, 0, 65535)) / kHueTurn * 6.0;
  const double s = static_cast<double>(std::clamp<std::int64_t>(sat, 0, 255)) / kByte;
  const double v = static_cast<double>(std::clamp<std::int64_t>(value, 0, 255)) / kByte;

  // The fraction is taken before the full turn wraps to 0, so hue 65535 stays in range.
  const double whole = std::floor(h);
  const double f = h - whole;
  // Hue 65535 gives `whole` 6, which wraps to sector 0 with `f` 0, the same as hue 0.
  const int sector = static_cast<int>(whole) % 6;
  const double p = v * (1 - s);
  const double q = v * (1 - f * s);
  // `t` is the rising channel and `q` the falling one. Hue 5482 at full saturation and value has
  // `f` near 0.502, so green becomes 128.
  const double t = v * (1 - (1 - f) * s);

  double r = v, g = v, b = v;
  switch (sector) {
    case 0:
      r = v, g = t, b = p;
      break;
    case 1:
      r = q, g = v, b = p;
      break;
    case 2:
      r = p, g = v, b = t;
      break;
    case 3:
      r = p, g = q, b = v;
      break;
    case 4:
      r = t, g = p, b = v;
      break;
    default:
      r = v, g = p, b = q;
      break;
  }
  return {ToByte(r), ToByte(g), ToByte(b)};
}

}  // namespace LumivantaModule
