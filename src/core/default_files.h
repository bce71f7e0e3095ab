// Fixed texts of the default files the start-up writes when they are missing.
#pragma once

#include <string_view>

namespace core {

extern const std::string_view kDefaultStyleSheet;  // www/css.css
extern const std::string_view kWatchdogScript;     // CheckLumivantaDaemon.sh, mode 0744

}  // namespace core
