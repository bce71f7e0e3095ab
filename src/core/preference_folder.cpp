#include "core/preference_folder.h"

#include "platform/files.h"

namespace core {

namespace fs = std::filesystem;

fs::path PreferenceFolder() {
  return platform::ApplicationDataFolder() / "LumivantaDaemonPrefs";
}

fs::path EnsurePreferenceFolder() {
  const fs::path folder = PreferenceFolder();
  platform::EnsureFolder(folder, fs::perms::owner_all);
  // A folder made by an earlier version or by hand is closed to others too.
  std::error_code error;
  if ((fs::status(folder, error).permissions() & fs::perms::mask) != fs::perms::owner_all) {
    fs::permissions(folder, fs::perms::owner_all, error);
  }
  return folder;
}

}  // namespace core
