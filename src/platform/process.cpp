#include "platform/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <sstream>
#include <thread>

#include "platform/sigpipe_held_back.h"
#include "platform/unique_fd.h"

extern char** environ;

namespace platform {
namespace {

struct Pipe {
  UniqueFd read;
  UniqueFd write;
};

// Both ends close on exec; the child gets its end through a dup2, which clears that flag.
bool MakePipe(Pipe& pipe) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return false;
  pipe.read = UniqueFd(fds[0]);
  pipe.write = UniqueFd(fds[1]);
  return true;
}

class SpawnSetup {
 public:
  SpawnSetup() {
    posix_spawn_file_actions_init(&actions_);
    posix_spawnattr_init(&attributes_);
    // The child starts with default signal handling and nothing blocked, whatever the daemon set.
    sigset_t all;
    sigfillset(&all);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigdefault(&attributes_, &all);
    posix_spawnattr_setsigmask(&attributes_, &none);
    flags_ = POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK;
    posix_spawnattr_setflags(&attributes_, flags_);
  }
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions_);
    posix_spawnattr_destroy(&attributes_);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;

  void OwnProcessGroup() {
    posix_spawnattr_setpgroup(&attributes_, 0);
    flags_ |= POSIX_SPAWN_SETPGROUP;
    posix_spawnattr_setflags(&attributes_, flags_);
  }
  void Dup(int fd, int target) { posix_spawn_file_actions_adddup2(&actions_, fd, target); }
  // The read end of an input pipe, or -1 for none: the program then reads /dev/null.
  void StandardInput(int fd) {
    if (fd >= 0) {
      Dup(fd, STDIN_FILENO);
    } else {
      Open(STDIN_FILENO, "/dev/null", O_RDONLY);
    }
  }
  void Open(int target, const char* path, int flags) {
    posix_spawn_file_actions_addopen(&actions_, target, path, flags, 0);
  }

  // The child's pid, or -1 when the program could not be started.
  pid_t Spawn(const std::vector<std::string>& argv) {
    if (argv.empty() || argv[0].empty()) return -1;
    // Last, after its streams are in place: a descriptor the daemon opened without close-on-exec
    // (a listening socket among them) would otherwise outlive the daemon in a program still
    // running, a recording or the tunnel, and keep a restart from its ports.
    posix_spawn_file_actions_addclosefrom_np(&actions_, STDERR_FILENO + 1);
    std::vector<char*> pointers;
    pointers.reserve(argv.size() + 1);
    for (const std::string& argument : argv)
      pointers.push_back(const_cast<char*>(argument.c_str()));
    pointers.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawnp(&pid, argv[0].c_str(), &actions_, &attributes_, pointers.data(), environ) !=
        0) {
      return -1;
    }
    return pid;
  }

 private:
  posix_spawn_file_actions_t actions_;
  posix_spawnattr_t attributes_;
  short flags_ = 0;
};

int WaitForExit(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return status;
}

int ExitStatus(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

// Feeds `input` and collects the output at the same time, so neither side can fill its pipe and
// stall the other.
std::string Exchange(UniqueFd output, UniqueFd input_fd, std::string_view input) {
  SigpipeHeldBack hold;
  if (input_fd.Valid()) ::fcntl(input_fd.Get(), F_SETFL, O_NONBLOCK);
  if (input.empty()) input_fd.Reset();
  std::string collected;
  char buffer[65536];
  while (output.Valid()) {
    pollfd fds[2] = {{output.Get(), POLLIN, 0}, {input_fd.Get(), POLLOUT, 0}};
    const nfds_t count = input_fd.Valid() ? 2 : 1;
    if (::poll(fds, count, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (count == 2 && fds[1].revents != 0) {
      const ssize_t written = ::write(input_fd.Get(), input.data(), input.size());
      if (written > 0) input.remove_prefix(static_cast<std::size_t>(written));
      if ((written < 0 && errno != EAGAIN && errno != EINTR) || input.empty()) input_fd.Reset();
    }
    if (fds[0].revents != 0) {
      const ssize_t got = ::read(output.Get(), buffer, sizeof buffer);
      if (got > 0) {
        collected.append(buffer, static_cast<std::size_t>(got));
      } else if (got == 0 || (errno != EINTR && errno != EAGAIN)) {
        output.Reset();
      }
    }
  }
  return collected;
}

// Writes the input of a background program without holding up the caller.
void FeedInBackground(UniqueFd input_fd, std::string input) {
  std::thread([fd = std::move(input_fd), input = std::move(input)]() mutable {
    // Blocked for good on this thread: a SIGPIPE raised here stays pending here and dies with it.
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
    std::string_view rest = input;
    while (!rest.empty()) {
      const ssize_t written = ::write(fd.Get(), rest.data(), rest.size());
      if (written < 0 && errno == EINTR) continue;
      if (written <= 0) break;
      rest.remove_prefix(static_cast<std::size_t>(written));
    }
  }).detach();
}

// Waits for a program nobody watches any more, so it does not stay a zombie.
void ReapLater(pid_t pid) {
  std::thread([pid] { WaitForExit(pid); }).detach();
}

bool IsExecutableFile(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
         ::access(path.c_str(), X_OK) == 0;
}

}  // namespace

ProcessResult RunProcess(const std::vector<std::string>& argv,
                         const std::optional<std::string>& input) {
  ProcessResult result;
  Pipe output;
  Pipe in;
  if (!MakePipe(output) || (input && !MakePipe(in))) return result;
  SpawnSetup setup;
  setup.StandardInput(input ? in.read.Get() : -1);
  setup.Dup(output.write.Get(), STDOUT_FILENO);
  setup.Dup(output.write.Get(), STDERR_FILENO);
  const pid_t pid = setup.Spawn(argv);
  if (pid < 0) return result;
  result.started = true;
  output.write.Reset();
  in.read.Reset();
  result.output = Exchange(std::move(output.read), std::move(in.write),
                           input ? std::string_view(*input) : std::string_view());
  const int status = WaitForExit(pid);
  if (status >= 0) result.exit_status = ExitStatus(status);
  return result;
}

BackgroundProcess::~BackgroundProcess() {
  LetGo();
}

BackgroundProcess::BackgroundProcess(BackgroundProcess&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)), unreaped_(std::exchange(other.unreaped_, false)) {}

BackgroundProcess& BackgroundProcess::operator=(BackgroundProcess&& other) noexcept {
  if (this != &other) {
    LetGo();
    pid_ = std::exchange(other.pid_, -1);
    unreaped_ = std::exchange(other.unreaped_, false);
  }
  return *this;
}

void BackgroundProcess::LetGo() {
  if (unreaped_ && IsRunning()) ReapLater(pid_);
  unreaped_ = false;
}

bool BackgroundProcess::Start(const std::vector<std::string>& argv,
                              const std::optional<std::string>& input) {
  LetGo();
  pid_ = -1;
  Pipe in;
  if (input && !MakePipe(in)) return false;
  SpawnSetup setup;
  setup.OwnProcessGroup();
  setup.StandardInput(input ? in.read.Get() : -1);
  setup.Open(STDOUT_FILENO, "/dev/null", O_WRONLY);
  setup.Dup(STDOUT_FILENO, STDERR_FILENO);
  const pid_t pid = setup.Spawn(argv);
  if (pid < 0) return false;
  pid_ = pid;
  unreaped_ = true;
  if (input) {
    in.read.Reset();
    FeedInBackground(std::move(in.write), *input);
  }
  return true;
}

bool BackgroundProcess::IsRunning() {
  if (!unreaped_) return false;
  int status = 0;
  pid_t got;
  do {
    got = ::waitpid(pid_, &status, WNOHANG);
  } while (got < 0 && errno == EINTR);
  if (got == 0) return true;
  unreaped_ = false;  // ended and reaped, or already reaped elsewhere (ECHILD)
  return false;
}

void BackgroundProcess::Stop() {
  if (!IsRunning()) return;
  ::kill(-pid_, SIGTERM);
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  while (IsRunning() && std::chrono::steady_clock::now() < limit) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  if (IsRunning()) {
    ::kill(-pid_, SIGKILL);
    WaitForExit(pid_);
    unreaped_ = false;
  }
}

bool ProgramExists(const std::string& program) {
  if (program.empty()) return false;
  if (program.find('/') != std::string::npos) return IsExecutableFile(program);
  const char* path = std::getenv("PATH");
  std::istringstream folders(path != nullptr ? path : "/usr/local/bin:/usr/bin:/bin");
  std::string folder;
  while (std::getline(folders, folder, ':')) {
    if (IsExecutableFile((folder.empty() ? std::string(".") : folder) + "/" + program)) return true;
  }
  return false;
}

}  // namespace platform
