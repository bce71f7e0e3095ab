// Files and folders: atomic writes, the shell-notation paths the stores keep, and the user's
// folders.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace platform {

// Writes `data` to `path` so that a crash or a full disk leaves either the old file or the new one,
// never a torn one: a temporary file beside it, fsync, rename over, fsync of the folder. The file
// gets `mode`. Throws std::system_error when any step fails; the old file is then untouched.
void WriteFileAtomic(const std::filesystem::path& path, std::string_view data,
                     std::filesystem::perms mode = std::filesystem::perms::owner_read |
                                                   std::filesystem::perms::owner_write);

// Removes the temporary files that WriteFileAtomic left in `folder` when a process was killed
// during a write: those of writers that have ended, and this process's own. So call it before
// this process writes into `folder`, or while no write of it runs. Files that cannot be removed
// stay; nothing is thrown.
void RemoveStaleTemporaryFiles(const std::filesystem::path& folder);

// The whole file as bytes. Throws std::system_error when it cannot be read.
std::string ReadFile(const std::filesystem::path& path);

// Creates `folder` (and missing parents) when missing and gives the folder it created `mode`;
// an existing folder keeps its mode (it may be the user's own). Throws std::filesystem_error.
void EnsureFolder(const std::filesystem::path& folder,
                  std::filesystem::perms mode = std::filesystem::perms::owner_all);

// The user's application-data folder: $XDG_CONFIG_HOME, else ~/.config.
std::filesystem::path ApplicationDataFolder();
// The user's movies folder: $XDG_VIDEOS_DIR, else ~/Videos.
std::filesystem::path MoviesFolder();
// The folder that holds the running executable.
std::filesystem::path ExecutableFolder();

// Shell notation as the stores keep folder paths: every character that a shell would treat
// specially is preceded by a backslash ("/home/a b" <-> "/home/a\ b").
// Every ASCII character other than letters, digits and "_./-" is escaped, bytes of non-ASCII
// characters are not; FromShellPath takes the character after any backslash literally, so every
// path (a newline included) makes the round trip.
std::string ToShellPath(const std::filesystem::path& path);
std::filesystem::path FromShellPath(std::string_view shell_path);

}  // namespace platform
