// What every harness shares: a property check that fails the run like a crash, a scratch home
// folder for code that writes files, and splitting one input into several.
#pragma once

#include <stdlib.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace fuzzsupport {

// Stops the run with `what` when a property does not hold; libFuzzer keeps the input.
inline void Require(bool holds, const char* what) {
  if (holds) return;
  std::fprintf(stderr, "property failed: %s\n", what);
  std::abort();
}

// A fresh folder made HOME and XDG_CONFIG_HOME, for code that keeps files in the preference
// folder; made once per process and removed when it ends. It lies in $TMPDIR when set, else in
// memory where the machine has /dev/shm: every save syncs to disk, which on a disk would cost more
// than the rest of a run.
class ScratchFolder {
 public:
  ScratchFolder() {
    std::string pattern = (Base() / "lv-fuzz-XXXXXX").string();
    if (!mkdtemp(pattern.data())) std::abort();
    path_ = pattern;
    setenv("HOME", pattern.c_str(), 1);
    unsetenv("XDG_CONFIG_HOME");
  }
  ~ScratchFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;

  const std::filesystem::path& Path() const { return path_; }

 private:
  static std::filesystem::path Base() {
    if (const char* tmpdir = std::getenv("TMPDIR"); tmpdir && *tmpdir) return tmpdir;
    std::error_code missing;
    if (std::filesystem::is_directory("/dev/shm", missing)) return "/dev/shm";
    return std::filesystem::temp_directory_path();
  }

  std::filesystem::path path_;
};

inline const std::filesystem::path& ScratchHome() {
  static const ScratchFolder folder;
  return folder.Path();
}

// The input cut at every occurrence of `separator`, so that one input holds several messages.
inline std::vector<std::string> Pieces(std::string_view input, std::string_view separator) {
  std::vector<std::string> pieces;
  for (;;) {
    const std::size_t at = input.find(separator);
    pieces.emplace_back(input.substr(0, at));
    if (at == std::string_view::npos) return pieces;
    input.remove_prefix(at + separator.size());
  }
}

}  // namespace fuzzsupport
