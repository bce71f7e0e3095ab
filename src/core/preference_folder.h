// The preference folder: where the daemon keeps every file it writes.
#pragma once

#include <filesystem>

namespace core {

// The child "LumivantaDaemonPrefs" of the user's application-data folder.
std::filesystem::path PreferenceFolder();
// PreferenceFolder(), created with mode 0700 when missing. Throws std::system_error when it
// cannot be made.
std::filesystem::path EnsurePreferenceFolder();

}  // namespace core
