// The default files the start-up writes when they are missing: fixed texts, and the pictures of
// the folder Resources beside the executable.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace core {

extern const std::string_view kDefaultStyleSheet;  // www/css.css
extern const std::string_view kWatchdogScript;     // CheckLumivantaDaemon.sh, mode 0700

// The folder Resources beside the executable.
std::filesystem::path ResourcesFolder();

// The bytes of the file `name` (e.g. "logo.bin") of `resources`, read the first time they are
// asked for and kept for the run; "" when the file cannot be read.
std::string DefaultResource(std::string_view name,
                            const std::filesystem::path& resources = ResourcesFolder());

}  // namespace core
