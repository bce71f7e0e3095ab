// The alarm engine's module properties and what it needs of the rest of the daemon.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/alarm_module_parts.h"
#include "core/text_values.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/whole_number.h"

namespace LumivantaModule {

// The daemon's services the alarm engine calls.
struct AlarmServices {
  // KTRModule.GetPrefsValue: "" for a missing key.
  std::function<std::string(std::string_view key)> GetPrefsValue;
  // KTRModule.SetPrefsValue: stores the value and saves the preferences.
  std::function<void(std::string_view key, std::string_view value)> SetPrefsValue;
  // KTRModule.prefsFolder: where files go when the alarm store names no recording folder.
  std::filesystem::path prefsFolder;
  // The application's major, minor and patch version joined by ".".
  std::string Version = "2.2.2";
  // A private CA that signs the mail server's certificate; empty: the system's CAs.
  std::string SmtpCaFile;
  // A private CA that signs the notification server's certificate; empty: the system's CAs.
  std::filesystem::path NotificationCaFile;
};

// The short name of an alarm state in the stores: "DA", "HA", "A", or "" for any other state.
inline std::string AlarmStateKey(std::int64_t state) {
  switch (state) {
    case 0:
      return "DA";
    case 1:
      return "HA";
    case 2:
      return "A";
    default:
      return "";
  }
}

// Where the alarm's files go (recordings, pictures, notification replies): the stored folder in
// shell notation, else `prefs_folder`; an empty one would put them at the root of the file system.
inline std::filesystem::path AlarmFilesFolder(const std::string& recloc,
                                              const std::filesystem::path& prefs_folder) {
  return recloc.empty() ? prefs_folder : platform::FromShellPath(recloc);
}

// The whole part of a stored number (core::Val), held to plus or minus 9e18 so that it fits, and
// so that a moment that far after the present still fits.
inline std::int64_t WholeVal(std::string_view text) {
  constexpr std::int64_t kLimit = 9'000'000'000'000'000'000;
  return platform::SaturatedWholeNumber<std::int64_t>(core::Val(text), -kLimit, kLimit);
}

}  // namespace LumivantaModule
