#include "platform/files.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <csignal>
#include <cstdlib>
#include <limits>
#include <optional>
#include <random>
#include <system_error>
#include <vector>

#include "platform/unique_fd.h"

namespace fs = std::filesystem;

namespace platform {
namespace {

[[noreturn]] void ThrowErrno(int error, const std::string& what, const fs::path& path) {
  throw std::system_error(error, std::generic_category(), what + " " + path.string());
}

constexpr std::string_view kTemporaryMark = ".tmp-";

// A name beside the target that no other writer (thread or process) picks at the same time:
// "." target ".tmp-" writer's pid "-" counter "-" random number.
fs::path TemporaryName(const fs::path& path) {
  static std::atomic<unsigned> counter{0};
  thread_local std::mt19937 random(std::random_device{}());
  std::string name = "." + path.filename().string() + std::string(kTemporaryMark) +
                     std::to_string(::getpid()) + "-" + std::to_string(counter++) + "-" +
                     std::to_string(random() % 1000000);
  return path.parent_path() / name;
}

// The writer's pid in a name TemporaryName made; nullopt for any other name.
std::optional<pid_t> WriterOfTemporary(std::string_view name) {
  const std::size_t mark = name.rfind(kTemporaryMark);
  if (name.empty() || name[0] != '.' || mark == std::string_view::npos || mark == 0) {
    return std::nullopt;
  }
  const std::string_view tail = name.substr(mark + kTemporaryMark.size());
  std::array<unsigned long, 3> numbers{};
  const char* at = tail.data();
  const char* const end = tail.data() + tail.size();
  for (std::size_t i = 0; i < numbers.size(); ++i) {
    if (i > 0 && (at == end || *at++ != '-')) return std::nullopt;
    const auto [next, error] = std::from_chars(at, end, numbers[i]);
    if (error != std::errc() || next == at) return std::nullopt;
    at = next;
  }
  if (at != end || numbers[0] == 0 || numbers[0] > std::numeric_limits<pid_t>::max()) {
    return std::nullopt;
  }
  return static_cast<pid_t>(numbers[0]);
}

// A writer that can no longer be writing: this process (only before it writes itself) or one
// that has ended.
bool WriterGone(pid_t writer) {
  return writer == ::getpid() || (::kill(writer, 0) != 0 && errno == ESRCH);
}

void WriteAll(int fd, std::string_view data, const fs::path& path) {
  while (!data.empty()) {
    const ssize_t written = ::write(fd, data.data(), data.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      ThrowErrno(errno, "cannot write", path);
    }
    data.remove_prefix(static_cast<std::size_t>(written));
  }
}

void SyncFolder(const fs::path& folder) {
  UniqueFd fd(::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd.Valid()) ThrowErrno(errno, "cannot open folder", folder);
  if (::fsync(fd.Get()) != 0) ThrowErrno(errno, "cannot sync folder", folder);
}

// Removes the temporary file unless the write got as far as renaming it.
class TemporaryFile {
 public:
  explicit TemporaryFile(fs::path path) : path_(std::move(path)) {}
  ~TemporaryFile() {
    if (!path_.empty()) ::unlink(path_.c_str());
  }
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;
  const fs::path& Path() const { return path_; }
  void Keep() { path_.clear(); }

 private:
  fs::path path_;
};

fs::path HomeFolder() {
  if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') return home;
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* found = nullptr;
  if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 &&
      found != nullptr && found->pw_dir != nullptr) {
    return found->pw_dir;
  }
  throw std::system_error(ENOENT, std::generic_category(), "no home folder");
}

// An XDG folder variable: only an absolute path counts, anything else means the default.
fs::path FolderFromEnvironment(const char* name, const char* default_below_home) {
  if (const char* value = std::getenv(name); value != nullptr && value[0] == '/') return value;
  return HomeFolder() / default_below_home;
}

bool IsPlainCharacter(unsigned char c) {
  // Bytes of non-ASCII characters stay as they are: escaping one byte of a UTF-8 sequence would
  // split the character, and no shell gives them a meaning.
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '.' || c == '/' || c == '-' || c >= 0x80;
}

}  // namespace

void WriteFileAtomic(const fs::path& path, std::string_view data, fs::perms mode) {
  const auto raw_mode = static_cast<mode_t>(mode & fs::perms::mask);
  UniqueFd fd;
  fs::path temporary_path;
  for (int attempt = 0; !fd.Valid(); ++attempt) {
    temporary_path = TemporaryName(path);
    fd = UniqueFd(::open(temporary_path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (!fd.Valid() && (errno != EEXIST || attempt > 100)) {
      ThrowErrno(errno, "cannot create", temporary_path);
    }
  }
  TemporaryFile temporary(temporary_path);
  WriteAll(fd.Get(), data, temporary.Path());
  // The mode is set on the descriptor, so the umask plays no part and the file never shows up
  // under the target's name with looser rights.
  if (::fchmod(fd.Get(), raw_mode) != 0) ThrowErrno(errno, "cannot set the mode of", path);
  if (::fsync(fd.Get()) != 0) ThrowErrno(errno, "cannot sync", temporary.Path());
  if (::close(fd.Release()) != 0) ThrowErrno(errno, "cannot close", temporary.Path());
  if (::rename(temporary.Path().c_str(), path.c_str()) != 0) {
    ThrowErrno(errno, "cannot rename over", path);
  }
  temporary.Keep();
  SyncFolder(path.parent_path());
}

void RemoveStaleTemporaryFiles(const fs::path& folder) {
  std::error_code error;
  for (fs::directory_iterator entry(folder, error), end; !error && entry != end;
       entry.increment(error)) {
    const std::optional<pid_t> writer = WriterOfTemporary(entry->path().filename().native());
    std::error_code ignored;
    if (writer && entry->is_regular_file(ignored) && WriterGone(*writer)) {
      fs::remove(entry->path(), ignored);
    }
  }
}

std::string ReadFile(const fs::path& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.Valid()) ThrowErrno(errno, "cannot open", path);
  std::string content;
  char buffer[65536];
  for (;;) {
    const ssize_t got = ::read(fd.Get(), buffer, sizeof buffer);
    if (got < 0) {
      if (errno == EINTR) continue;
      ThrowErrno(errno, "cannot read", path);
    }
    if (got == 0) break;
    content.append(buffer, static_cast<std::size_t>(got));
  }
  return content;
}

void EnsureFolder(const fs::path& folder, fs::perms mode) {
  std::error_code error;
  if (fs::is_directory(folder, error)) return;
  if (fs::create_directories(folder, error)) {
    fs::permissions(folder, mode, error);
  } else if (!error && !fs::is_directory(folder, error)) {
    error = std::make_error_code(std::errc::not_a_directory);
  }
  if (error) throw fs::filesystem_error("cannot create folder", folder, error);
}

fs::path ApplicationDataFolder() {
  return FolderFromEnvironment("XDG_CONFIG_HOME", ".config");
}

fs::path MoviesFolder() {
  return FolderFromEnvironment("XDG_VIDEOS_DIR", "Videos");
}

fs::path ExecutableFolder() {
  return fs::read_symlink("/proc/self/exe").parent_path();
}

std::string ToShellPath(const fs::path& path) {
  const std::string& text = path.native();
  std::string shell;
  shell.reserve(text.size() + text.size() / 4);
  for (const char c : text) {
    if (!IsPlainCharacter(static_cast<unsigned char>(c))) shell += '\\';
    shell += c;
  }
  return shell;
}

fs::path FromShellPath(std::string_view shell_path) {
  std::string text;
  text.reserve(shell_path.size());
  for (std::size_t i = 0; i < shell_path.size(); ++i) {
    // A backslash takes the next character literally; a lone one at the end stays itself.
    if (shell_path[i] == '\\' && i + 1 < shell_path.size()) ++i;
    text += shell_path[i];
  }
  return text;
}

}  // namespace platform
