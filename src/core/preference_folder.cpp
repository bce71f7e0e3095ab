#include "core/preference_folder.h"

#include "platform/files.h"

namespace core {

std::filesystem::path PreferenceFolder() {
  return platform::ApplicationDataFolder() / "LumivantaDaemonPrefs";
}

std::filesystem::path EnsurePreferenceFolder() {
  std::filesystem::path folder = PreferenceFolder();
  platform::EnsureFolder(folder);
  return folder;
}

}  // namespace core
