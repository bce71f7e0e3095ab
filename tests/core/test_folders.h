// Test helpers for the core: a throw-away application-data folder and stub programs first on PATH.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "support/temp_folder.h"

namespace coretest {

// Points XDG_CONFIG_HOME at a temporary folder for its lifetime, so the preference folder is new.
class TempConfigHome {
 public:
  TempConfigHome() = default;
  TempConfigHome(const TempConfigHome&) = delete;
  TempConfigHome& operator=(const TempConfigHome&) = delete;
  const std::filesystem::path& Path() const { return folder_.Path(); }
  // The daemon's preference folder inside it.
  std::filesystem::path PrefsFolder() const { return Path() / "LumivantaDaemonPrefs"; }

 private:
  testsupport::TempFolder folder_;
  testsupport::ScopedEnv config_home_{"XDG_CONFIG_HOME", folder_.Path().c_str()};
};

// Shell scripts put first on PATH for its lifetime. Each stub records its arguments, one per
// line, in "<name>.<run number>.<pid>.args" of Folder() before it runs its body.
class StubPrograms {
 public:
  StubPrograms();
  StubPrograms(const StubPrograms&) = delete;
  StubPrograms& operator=(const StubPrograms&) = delete;

  void Add(const std::string& name, const std::string& body = "");
  const std::filesystem::path& Folder() const { return folder_.Path(); }
  // The recorded argument lists of every run of `name`, in the order the runs began.
  std::vector<std::vector<std::string>> Calls(const std::string& name) const;
  // Calls(name) once at least `count` runs have recorded their arguments (up to 5 seconds).
  std::vector<std::vector<std::string>> WaitForCalls(const std::string& name,
                                                     std::size_t count) const;

 private:
  testsupport::TempFolder folder_;
  testsupport::ScopedEnv path_;
};

// The permission bits of a file or folder.
std::filesystem::perms Mode(const std::filesystem::path& path);

}  // namespace coretest
