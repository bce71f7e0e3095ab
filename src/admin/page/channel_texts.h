// The value texts of the channel editors (a unit inside a light setting, and a unit's default
// lights and input presets): a level as a percentage of its slider's maximum, and a transition
// time given in tenths as seconds.
#pragma once

#include <string>

namespace admin {

// "50.8%", "0.4%", "100%": at most seven significant digits, no trailing zeros.
std::string LevelText(double level, double maximum);
// ".0 sec", ".8 sec", "2.5 sec": the pattern "##.0".
std::string TransitionText(int tenths);

}  // namespace admin
