#include "hue/hue_colour.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace LumivantaModule {
namespace {

struct ColourCase {
  ColourTriple rgb;
  ColourTriple hsv;
};

// Exact pairs: each RGB gives this HSV, and this HSV gives the RGB back.
const ColourCase kBothWays[] = {
    {{255, 0, 0}, {0, 255, 255}},
    {{0, 255, 0}, {21845, 255, 255}},
    {{0, 0, 255}, {43690, 255, 255}},
    {{255, 255, 0}, {10922, 255, 255}},
    {{0, 255, 255}, {32767, 255, 255}},
    {{255, 0, 255}, {54612, 255, 255}},
    {{128, 128, 128}, {0, 0, 128}},
    {{255, 255, 255}, {0, 0, 255}},
    {{0, 0, 0}, {0, 0, 0}},
    {{255, 128, 0}, {5482, 255, 255}},
    {{10, 20, 30}, {38228, 170, 30}},
    // Red with a trace of blue: the hue wraps to just below a full turn, never to a negative.
    {{255, 0, 1}, {65492, 255, 255}},
};

TEST(HueColour, RgbToHsvTable) {
  for (const auto& c : kBothWays) {
    EXPECT_EQ(RGBtoHSV(c.rgb[0], c.rgb[1], c.rgb[2]), c.hsv)
        << c.rgb[0] << "," << c.rgb[1] << "," << c.rgb[2];
  }
}

TEST(HueColour, HsvToRgbTable) {
  for (const auto& c : kBothWays) {
    EXPECT_EQ(HSVtoRGB(c.hsv[0], c.hsv[1], c.hsv[2]), c.rgb)
        << c.hsv[0] << "," << c.hsv[1] << "," << c.hsv[2];
  }
  const ColourCase more[] = {
      {{200, 200, 200}, {0, 0, 200}},      // no saturation: grey at any hue
      {{200, 200, 200}, {40000, 0, 200}},  //
      {{255, 0, 0}, {65535, 255, 255}},    // a full turn is red again, not out of range
      {{0, 0, 0}, {12345, 255, 0}},        // no value: black
  };
  for (const auto& c : more) {
    EXPECT_EQ(HSVtoRGB(c.hsv[0], c.hsv[1], c.hsv[2]), c.rgb)
        << c.hsv[0] << "," << c.hsv[1] << "," << c.hsv[2];
  }
}

TEST(HueColour, RoundTripWithinOneStep) {
  for (int r = 0; r <= 255; r += 15) {
    for (int g = 0; g <= 255; g += 17) {
      for (int b = 0; b <= 255; b += 51) {
        const ColourTriple hsv = RGBtoHSV(r, g, b);
        ASSERT_GE(hsv[0], 0);
        ASSERT_LT(hsv[0], 65535);
        ASSERT_GE(hsv[1], 0);
        ASSERT_LE(hsv[1], 255);
        ASSERT_EQ(hsv[2], std::max({r, g, b}));
        const ColourTriple back = HSVtoRGB(hsv[0], hsv[1], hsv[2]);
        EXPECT_LE(std::abs(back[0] - r), 1) << r << "," << g << "," << b;
        EXPECT_LE(std::abs(back[1] - g), 1) << r << "," << g << "," << b;
        EXPECT_LE(std::abs(back[2] - b), 1) << r << "," << g << "," << b;
      }
    }
  }
}

TEST(HueColour, ValuesOutsideTheRangesStayInRange) {
  EXPECT_EQ(RGBtoHSV(300, -5, 0), RGBtoHSV(255, 0, 0));
  EXPECT_EQ(HSVtoRGB(70000, 300, 300), HSVtoRGB(65535, 255, 255));
  EXPECT_EQ(HSVtoRGB(-1, -1, -1), (ColourTriple{0, 0, 0}));
}

}  // namespace
}  // namespace LumivantaModule
